// libFuzzer target for the loopback server's request parser. Feeds each input whole to HTTPRequest::parse
// and in pieces to RequestBuffer, and stops on any disagreement between the two or a broken invariant.
#include "hooks/RequestParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

static void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "request parser: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto whole = HTTPRequest::parse(input);
    if (whole) {
        check(!whole->method.isEmpty() && !whole->path.isEmpty(), "empty method or path");
        check(!whole->method.contains(QLatin1Char(' ')) && !whole->path.contains(QLatin1Char(' ')),
              "space inside a request-line word");
        check(whole->body.size() <= input.size(), "body longer than the input");
        for (auto it = whole->headers.cbegin(); it != whole->headers.cend(); ++it)
            check(it.key() == it.key().toLower() && !it.key().contains(QLatin1Char(':')), "header key not normalised");
        const qsizetype bodyStart = input.indexOf("\r\n\r\n") + 4;
        check(input.sliced(bodyStart).startsWith(QByteArrayView(whole->body)), "body not right after the head");
    }

    // Piece sizes from the first byte, so the fuzzer explores where the pieces split.
    const qsizetype step = size ? (data[0] % 23) + 1 : 1;
    RequestBuffer buffer;
    for (qsizetype i = 0; i < input.size() && buffer.state() == RequestBuffer::State::NeedMore; i += step)
        buffer.feed(input.sliced(i, std::min(step, input.size() - i)));
    // Inputs here stay far below the cap, so the two must agree exactly.
    check(buffer.state() != RequestBuffer::State::TooLarge, "too large below the cap");
    check((buffer.state() == RequestBuffer::State::Complete) == whole.has_value(), "buffer and parse disagree");
    if (buffer.state() == RequestBuffer::State::Unusable) {
        // Refused at once, so no later byte may be able to mend it.
        check(input.indexOf("\r\n\r\n") >= 0, "unusable before the head is complete");
        QByteArray longer = input.toByteArray();
        longer.append(4096, 'x');
        check(!HTTPRequest::parse(longer), "unusable head completes with more bytes");
    }
    if (whole) {
        const HTTPRequest& piecewise = *buffer.request();
        check(piecewise.method == whole->method && piecewise.path == whole->path, "request line differs");
        check(piecewise.headers == whole->headers, "headers differ");
        check(piecewise.body == whole->body, "body differs");
    }
    return 0;
}
