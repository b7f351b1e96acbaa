#pragma once

#include <QByteArrayView>

#include <functional>

// Plain byte searches over raw transcript lines, fast enough that a line which holds no needle costs
// little more than reading it.
namespace TranscriptSearch {

// A fixed byte string. Two or three of its bytes, at anchorA, anchorB and anchorC, screen candidate
// positions before a full compare; picking rare bytes keeps the screen tight.
struct Needle {
    const char* bytes;
    int length;
    int anchorA;
    int anchorB;
    // -1: two anchors only.
    int anchorC = -1;
    // When set, a match counts only if this accepts the bytes from the match to the end of the text.
    bool (*accept)(QByteArrayView rest) = nullptr;
};

// Where a needle occurs first and last, -1 when it does not.
struct Hit {
    qsizetype first = -1;
    qsizetype last = -1;
};

// The byte needles that gate the parser's steps: plain substrings of the raw line, no decoding. The
// anchors are rare bytes of each needle; where two needles of one set share anchor offsets the block
// search loads those bytes once.
bool escapesAssistantLetter(QByteArrayView rest);
// The every-line needles share the offsets 0, 1 and 10; a quote at both ends rules out most of the text.
inline constexpr Needle stampKey{"\"timestamp\":\"", 13, 0, 1, 10};
inline constexpr Needle cwdKey{"\"cwd\"", 5, 1, 2};
inline constexpr Needle userKey{"\"type\":\"user\"", 13, 2, 8};
inline constexpr Needle toolResultKey{"tool_result", 11, 4, 5};
inline constexpr Needle askUserQuestionKey{"AskUserQuestion", 15, 0, 3};
inline constexpr Needle exitPlanModeKey{"ExitPlanMode", 12, 0, 4};
inline constexpr Needle wrapUpKey{"wrap_up", 7, 0, 4};
inline constexpr Needle updatePlanKey{"update_plan", 11, 6, 7};
inline constexpr Needle todoWriteKey{"TodoWrite", 9, 0, 4};
inline constexpr Needle usageKey{"\"usage\"", 7, 1, 4};
// A string equal to "assistant" ends in a quote that is not escaped, so unless a letter of it is
// escaped (\u00XX) the raw text holds it quoted. Without either, no record in the text is of that type.
inline constexpr Needle assistantString{"\"assistant\"", 11, 0, 1, 10};
inline constexpr Needle assistantLetterEscape{"\\u00", 4, 0, 1, -1, escapesAssistantLetter};

// What every line is searched for: its last timestamp key, and whether it may be an assistant record.
struct LineGates {
    enum { stamp, assistant, escape, count };
    static constexpr Needle needles[count] = {stampKey, assistantString, assistantLetterEscape};
};

// What only assistant records are searched for.
struct AssistantGates {
    enum { askUserQuestion, exitPlanMode, wrapUp, updatePlan, todoWrite, usage, count };
    static constexpr Needle needles[count] = {askUserQuestionKey, exitPlanModeKey, wrapUpKey,
                                              updatePlanKey,      todoWriteKey,    usageKey};
};

// One pass over the text for all needles of a set; hits[k] is filled for Set::needles[k].
template <class Set> void scan(QByteArrayView haystack, Hit* hits);

// The line gates over every line of `region`, which ends with a line feed, in one pass that also finds
// the line feeds. onLine gets each line's start and end (its line feed) and the hits inside it, all as
// positions in region. Up to `readable` bytes from the region's start may be read.
void scanLines(QByteArrayView region, qsizetype readable,
               const std::function<void(qsizetype, qsizetype, const Hit*)>& onLine);

// Position of the first occurrence, or -1.
qsizetype find(QByteArrayView haystack, const Needle& needle);
// Position of the last occurrence, or -1: searched from the end, for needles that sit near it.
qsizetype findLast(QByteArrayView haystack, const Needle& needle);
inline bool contains(QByteArrayView haystack, const Needle& needle) {
    return find(haystack, needle) >= 0;
}

} // namespace TranscriptSearch
