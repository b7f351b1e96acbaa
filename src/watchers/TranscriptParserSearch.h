#pragma once

#include <QByteArrayView>

// Plain byte searches over raw transcript lines, fast enough that a line which holds no needle costs
// little more than reading it.
namespace TranscriptSearch {

// A fixed byte string. Two of its bytes, at anchorA and anchorB, screen candidate positions before a
// full compare; picking rare bytes keeps the screen tight.
struct Needle {
    const char* bytes;
    int length;
    int anchorA;
    int anchorB;
};

// Position of the first (find) or last (findLast) occurrence, or -1.
qsizetype find(QByteArrayView haystack, const Needle& needle);
qsizetype findLast(QByteArrayView haystack, const Needle& needle);
inline bool contains(QByteArrayView haystack, const Needle& needle) {
    return find(haystack, needle) >= 0;
}

// Whether a JSON text may hold a string equal to "assistant": it either holds those bytes, quoted, or
// escapes one of their letters as \u00XX. False proves that no record in it can be of that type.
bool mayHoldAssistant(QByteArrayView json);

} // namespace TranscriptSearch
