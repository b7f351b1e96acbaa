#pragma once

// Qt Core only: the fuzz target links this file on its own.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

// One request read from a connection.
struct HTTPRequest {
    // First word of the request line, case kept.
    QString method;
    // Second word of the request line, raw: query included, nothing decoded.
    QString path;
    // Lower-cased key (white space around it kept), value trimmed; a later line replaces an earlier one.
    QHash<QString, QString> headers;
    // Exactly Content-Length bytes after the head.
    QByteArray body;

    bool hasHeader(const QString& key) const { return headers.contains(key); }
    QString header(const QString& key) const { return headers.value(key); }

    // The request at the start of `data`, or none while it is incomplete or unusable.
    static std::optional<HTTPRequest> parse(QByteArrayView data);
};

// The bytes of one connection, fed as they arrive. Gives the same answer as running HTTPRequest::parse over
// the whole buffer after every receive of at most `chunk` bytes, without rescanning what it has seen.
class RequestBuffer {
public:
    // The reader's receive size and the point past which it gives up on a request that never completes.
    static constexpr qsizetype chunk = 65'536;
    static constexpr qsizetype cap = 8'000'000;

    // Unusable: the head is complete but can never make a request (not UTF-8, fewer than two words on the
    // request line, a negative Content-Length); no further bytes can mend it.
    enum class State { NeedMore, Complete, TooLarge, Unusable };

    // Appends `data`, taken `chunk` bytes at a time; stops at the first piece that completes the request,
    // shows its head unusable, or leaves more than `cap` bytes without one. Feeding after that changes nothing.
    State feed(QByteArrayView data);
    State state() const { return state_; }
    // The request once state() is Complete.
    const std::optional<HTTPRequest>& request() const { return request_; }
    qsizetype size() const { return buffer_.size(); }

private:
    void check();

    QByteArray buffer_;
    State state_ = State::NeedMore;
    std::optional<HTTPRequest> request_;
    // Where the search for the blank line resumes.
    qsizetype scanned_ = 0;
    // Position of the blank line once found.
    qsizetype separator_ = -1;
    // The parsed head (body still empty) once the blank line is found; none when the head is unusable.
    std::optional<HTTPRequest> head_;
    qint64 contentLength_ = 0;
};
