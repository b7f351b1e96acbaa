#pragma once

#include "model/Records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// What the watcher keeps from a parse of a large file's last part while the rest is caught up.
struct TailState {
    std::optional<QString> task;
    std::optional<double> taskAt;
    QList<PlanItem> plan;
    std::optional<QString> model;
    std::optional<TaskInfo::TurnAsk> pendingAsk;
    std::optional<TranscriptUpdate::PendingQuestion> pendingQuestion;
    std::optional<QString> lastStamp;
};

// Token usage and first-seen time per message key (the message id, else the record's uuid). Keys are
// kept as the record's bytes, packed into blocks of their own, so a new message costs no allocation of
// its own; a record without either key gets an entry that no later record can find.
class MessageTable {
public:
    struct Entry {
        TokenUsage tokens;
        // First-seen time.
        double at = 0;
        // Where the key is kept (empty for the unfindable ones), for copying.
        QByteArrayView key;
    };

    MessageTable() = default;
    MessageTable(const MessageTable& other) { *this = other; }
    MessageTable& operator=(const MessageTable& other);
    MessageTable(MessageTable&& other) noexcept;
    MessageTable& operator=(MessageTable&& other) noexcept;

    qsizetype size() const { return qsizetype(entries_.size()); }
    Entry* find(QByteArrayView key);
    // A new entry under `key`, which must not be present yet; without a key, one that is never found.
    Entry& insert(std::optional<QByteArrayView> key, const Entry& entry);
    std::optional<double> firstSeen(QByteArrayView key) {
        const Entry* e = find(key);
        return e ? std::optional<double>(e->at) : std::nullopt;
    }

    // Entries in first-seen order, as (time, index) pairs; equal times in no fixed order.
    const std::deque<std::pair<double, quint32>>& byTime() const { return byTime_; }
    const Entry& at(quint32 index) const { return entries_[index]; }

private:
    QByteArrayView store(QByteArrayView key);

    QHash<QByteArrayView, quint32> index_;
    // In blocks: growing moves nothing, and references stay valid.
    std::deque<Entry> entries_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    qsizetype blockFree_ = 0;
    std::deque<std::pair<double, quint32>> byTime_;
};

// The parse state of one followed transcript.
struct FileState {
    quint64 offset = 0;
    // The unfinished last line of what was read so far.
    QByteArray remainder;
    // The line being read is longer than any record (TranscriptParser::maxLine) or began before the
    // reading did: its bytes are dropped up to its line feed.
    bool skipping = false;
    // Token usage per message key, replaced (never added) when a key recurs, with its first-seen time.
    MessageTable messages;
    TokenUsage total;
    std::optional<QString> model;
    std::optional<QString> cwd;
    std::optional<QString> task;
    std::optional<double> taskAt;
    QList<PlanItem> plan;
    std::optional<TaskInfo::TurnAsk> pendingAsk;
    std::optional<TranscriptUpdate::PendingQuestion> pendingQuestion;
    std::optional<TailState> tail;
    quint64 catchUpTo = 0;
    std::optional<QString> lastStamp;

    // The running token sum of the messages first seen after `hourCutoff`, so the last hour is found
    // without walking every message on every poll.
    double hourCutoff = -1e300;
    qint64 hourSum = 0;

    // Tokens of the messages first seen after `cutoff`. Moving the cutoff forward only walks the
    // messages that leave the window.
    qint64 tokensSince(double cutoff);

    // The raw bytes behind model, lastStamp and task while a read runs: their text is made once at the
    // end of each ingest, feed or read, not for every record.
    QByteArray modelBytes;
    QByteArray stampBytes;
    bool stampChanged = false;
    QByteArray taskBytes;
    bool taskChanged = false;
};

// Folds transcript lines into a FileState. Cheap byte gates decide which steps need the line's JSON,
// and the JSON is parsed at most once per line.
namespace TranscriptParser {

// No record Claude Code writes comes near this; a longer line is skipped whole, so that a line without an
// end never holds more memory than this.
inline constexpr qsizetype maxLine = 16 << 20;

// One complete line, without its line feed, never empty.
void ingest(QByteArrayView line, FileState& state);

// Hands each complete line of `data`, appended to the state's remainder, to ingest(); the bytes after
// the last line feed become the new remainder and wait for the rest of their line. Lines longer than
// maxLine are skipped.
void feed(const char* data, qsizetype size, FileState& state);

// Reads from `fd` at the state's offset, at most `budget` bytes or to the end of the file, in chunks
// through `buffer` (kept by the caller and reused), and hands every complete line, the remainder
// first, to ingest(); what follows the last line feed becomes the new remainder. Lines longer than
// maxLine are skipped. Advances the offset by the bytes read and returns their count; 0 when the first
// read fails or finds nothing.
quint64 read(int fd, quint64 budget, FileState& state, std::vector<char>& buffer);

// A JSON number as a signed 64-bit integer (cut toward zero, clamped), a boolean as 1 or 0, else 0.
qint64 toInt(const QJsonValue& value);

// Internet date-time with fractional seconds (`iso`) and without them (`isoPlain`), as seconds since 1970.
std::optional<double> iso(QByteArrayView text);
std::optional<double> isoPlain(QByteArrayView text);

// Field-wise sums that stop at the limits of the type instead of overflowing.
TokenUsage added(const TokenUsage& a, const TokenUsage& b);
TokenUsage subtracted(const TokenUsage& a, const TokenUsage& b);
qint64 saturatedAdd(qint64 a, qint64 b);
// The four counts added up.
qint64 sum(const TokenUsage& usage);

} // namespace TranscriptParser
