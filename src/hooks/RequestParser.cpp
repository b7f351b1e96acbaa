#include "hooks/RequestParser.h"

#include <QStringDecoder>

#include <limits>

namespace {

constexpr QByteArrayView blankLine("\r\n\r\n");

// Spaces, tabs and the other Unicode space separators; line ends are not trimmed.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmed(QStringView s) {
    qsizetype from = 0, to = s.size();
    while (from < to && isBlank(s[from]))
        ++from;
    while (to > from && isBlank(s[to - 1]))
        --to;
    return s.sliced(from, to - from).toString();
}

// A decimal integer: an optional sign, then ASCII digits only. None for anything else, overflow included.
std::optional<qint64> decimal(QStringView s) {
    bool negative = false;
    if (!s.isEmpty() && (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-'))) {
        negative = s[0] == QLatin1Char('-');
        s = s.sliced(1);
    }
    if (s.isEmpty())
        return std::nullopt;
    // Accumulate negatively so that the lowest value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == lowest)
        return std::nullopt;
    return -value;
}

// The request line and headers of `head` (the bytes before the blank line), with the body's length.
// None when the head is unusable: not UTF-8, fewer than two words on the request line, or a negative
// Content-Length (which would otherwise make the body's extent meaningless).
std::optional<HTTPRequest> parseHead(QByteArrayView head, qint64& contentLength) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(head);
    if (utf8.hasError())
        return std::nullopt;

    const QList<QStringView> lines = QStringView(text).split(QStringLiteral("\r\n"));
    const QList<QStringView> words = lines.front().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return std::nullopt;

    HTTPRequest request;
    request.method = words[0].toString();
    request.path = words[1].toString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        request.headers.insert(line.first(colon).toString().toLower(), trimmed(line.sliced(colon + 1)));
    }

    const auto length = decimal(request.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
    contentLength = length.value_or(0);
    if (contentLength < 0)
        return std::nullopt;
    return request;
}

} // namespace

std::optional<HTTPRequest> HTTPRequest::parse(QByteArrayView data) {
    const qsizetype separator = data.indexOf(blankLine);
    if (separator < 0)
        return std::nullopt;
    qint64 length = 0;
    auto request = parseHead(data.first(separator), length);
    const qsizetype bodyStart = separator + blankLine.size();
    if (!request || data.size() - bodyStart < length)
        return std::nullopt;
    request->body = data.sliced(bodyStart, qsizetype(length)).toByteArray();
    return request;
}

RequestBuffer::State RequestBuffer::feed(QByteArrayView data) {
    while (state_ == State::NeedMore && !data.isEmpty()) {
        const qsizetype n = std::min(chunk, data.size());
        buffer_.append(data.first(n));
        data = data.sliced(n);
        check();
    }
    return state_;
}

void RequestBuffer::check() {
    if (separator_ < 0) {
        // The blank line may straddle two pieces: look again at the last three bytes seen.
        const qsizetype from = std::max<qsizetype>(0, scanned_ - (blankLine.size() - 1));
        separator_ = buffer_.indexOf(blankLine, from);
        scanned_ = buffer_.size();
        if (separator_ >= 0) {
            head_ = parseHead(QByteArrayView(buffer_).first(separator_), contentLength_);
            if (!head_) {
                state_ = State::Unusable;
                return;
            }
        }
    }
    const qsizetype bodyStart = separator_ + blankLine.size();
    if (separator_ >= 0 && buffer_.size() - bodyStart >= contentLength_) {
        request_ = std::move(head_);
        request_->body = buffer_.mid(bodyStart, qsizetype(contentLength_));
        state_ = State::Complete;
        return;
    }
    if (buffer_.size() > cap)
        state_ = State::TooLarge;
}
