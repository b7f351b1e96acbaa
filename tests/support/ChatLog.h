#pragma once

#include <QByteArray>
#include <QList>

#include <cstring>
#include <optional>

// Writes chat-store logs for tests and benchmarks: conversation records in the browser engine's value
// serialisation, in write batches, framed into the key-value store's 32 KiB log blocks.
namespace ChatLog {

inline QByteArray varint(quint64 n) {
    QByteArray out;
    do {
        char byte = char(n & 0x7f);
        n >>= 7;
        if (n)
            byte = char(byte | 0x80);
        out.append(byte);
    } while (n);
    return out;
}

// A one-byte string: the tag '"', its length, its bytes. Keys are written the same way.
inline QByteArray string(const QByteArray& text) {
    return '"' + varint(quint64(text.size())) + text;
}
inline QByteArray number(double value) {
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    return 'N' + QByteArray(bytes, 8);
}
inline QByteArray integer(qint64 value) {
    return 'I' + varint((quint64(value) << 1) ^ quint64(value >> 63));
}

struct Conversation {
    QByteArray uuid;
    QByteArray name = "A chat";
    std::optional<double> updatedMs;
    std::optional<double> openedMs;
    std::optional<qint64> messageCount;
    std::optional<qint64> approxBytes;
};

// One serialised conversation object, with the fields a real one has around the ones that are read.
inline QByteArray value(const Conversation& c) {
    QByteArray out = "\xff\x0f"
                     "o";
    int fields = 0;
    const auto field = [&](const QByteArray& key, const QByteArray& encoded) {
        out += string(key) + encoded;
        ++fields;
    };
    field("conversationUuid", string(c.uuid));
    field("name", string(c.name));
    field("isStarred", "F");
    if (c.updatedMs)
        field("conversationUpdatedAt", number(*c.updatedMs));
    if (c.openedMs)
        field("lastOpenedAt", number(*c.openedMs));
    if (c.messageCount)
        field("messageCount", integer(*c.messageCount));
    if (c.approxBytes)
        field("approxBytes", integer(*c.approxBytes));
    field("model", string("some-model"));
    out += '{' + varint(quint64(fields));
    return out;
}

// The store's key of a conversation: a few prefix bytes and the id as UTF-16.
inline QByteArray key(const QByteArray& uuid) {
    QByteArray out("\x00\x01\x01\x01\x01", 5);
    out += varint(quint64(uuid.size()));
    for (char c : uuid)
        out += QByteArray(1, '\0') + c;
    return out;
}

// A write batch: sequence number, entry count, then puts (key and value) and deletes (key only).
struct Batch {
    QByteArray bytes = QByteArray(12, '\0');
    int count = 0;
    Batch& put(const QByteArray& k, const QByteArray& v) {
        bytes += '\x01' + varint(quint64(k.size())) + k + varint(quint64(v.size())) + v;
        return bump();
    }
    Batch& remove(const QByteArray& k) {
        bytes += '\x00' + varint(quint64(k.size())) + k;
        return bump();
    }
    Batch& bump() {
        ++count;
        for (int i = 0; i < 4; ++i)
            bytes[8 + i] = char((count >> (8 * i)) & 0xff);
        return *this;
    }
};

constexpr qsizetype blockSize = 32768;
constexpr qsizetype headerSize = 7;

// Frames records into blocks: each fragment gets a header (checksum left zero: nothing here checks it), a
// record that does not fit is split over the next blocks, and a block tail too short for a header is zeros.
inline void append(QByteArray& log, const QByteArray& record) {
    qsizetype at = 0;
    bool first = true;
    do {
        qsizetype left = blockSize - log.size() % blockSize;
        if (left < headerSize) {
            log += QByteArray(left, '\0');
            left = blockSize;
        }
        const qsizetype take = std::min(left - headerSize, record.size() - at);
        const bool last = at + take == record.size();
        const char type = first && last ? 1 : first ? 2 : last ? 4 : 3;
        log += QByteArray(4, '\0');
        log += char(take & 0xff);
        log += char((take >> 8) & 0xff);
        log += type;
        log += record.mid(at, take);
        at += take;
        first = false;
    } while (at < record.size());
}

} // namespace ChatLog
