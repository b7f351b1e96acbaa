/*
 * Checks how raw HTTP request bytes are split into a method, path, headers and body, both in one
 * go with HTTPRequest::parse and bit by bit with RequestBuffer. The parse table gives one expected
 * outcome per input, and every row is run through both routes so that they can't drift apart. A
 * buffer is fed until it leaves NeedMore, and its request is read only once it is Complete. The
 * later tests use megabytes of filler to pin down the size limit and which outcome wins when
 * several could apply.
 */
#include "hooks/RequestParser.h"

#include <QTest>

using State = RequestBuffer::State;

// Feeds `data` in pieces of `step` bytes, as a connection might deliver it.
static RequestBuffer fedInPieces(const QByteArray& data, qsizetype step) {
    RequestBuffer buffer;
    // The last piece is clipped to what is left: 7 bytes in steps of 3 go in as 3, 3 and 1. A step
    // of zero would never end. Empty data skips the loop and returns the buffer in its starting
    // state.
    for (qsizetype i = 0; i < data.size() && buffer.state() == State::NeedMore; i += step)
        buffer.feed(QByteArrayView(data).sliced(i, std::min(step, data.size() - i)));
    return buffer;
}

// The filler has no line break in it, so a head made of it never ends.
static QByteArray big(qsizetype n) {
    return QByteArray(n, 'x');
}

class TestRequestParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows that don't end in Complete leave method, path and body empty, because parse() compares
    // those only when there is a request.
    void parse_data() {
        QTest::addColumn<QByteArray>("input");
        // What a buffer fed these bytes says; parsing the whole gives a request only when Complete.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // One header to look at: its lower-cased key and the value expected (a null string: absent).
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        // A null string differs from the "" used further down: null says the header must be
        // missing, "" says it must be there with an empty value.
        const QString none;
        QTest::newRow("plain get") << QByteArray("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n")
                                   << int(State::Complete) << "GET"
                                   << "/health" << QByteArray() << "host"
                                   << "localhost";
        // Content-Length 2 takes just "{}", so "trailing" is in neither the body nor an error.
        QTest::newRow("body, extra bytes ignored")
            << QByteArray("POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}trailing") << int(State::Complete)
            << "POST"
            << "/hook" << QByteArray("{}") << "content-length"
            << "2";
        // The first blank line ends the head, and the second is part of the six body bytes. The
        // total is 18 + 19 + 2 + 6 = 45 bytes.
        QTest::newRow("body may hold a blank line and any byte")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: 6\r\n\r\na\r\n\r\n\xff", 45) << int(State::Complete)
            << "POST"
            << "/h" << QByteArray("a\r\n\r\n\xff", 6) << "content-length"
            << "6";
        // Five of the ten promised bytes are there, so the request is unfinished rather than
        // broken.
        QTest::newRow("body not all there")
            << QByteArray("POST /hook HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345") << int(State::NeedMore) << ""
            << "" << QByteArray() << "" << none;
        QTest::newRow("no blank line yet")
            << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\n") << int(State::NeedMore) << ""
            << "" << QByteArray() << "" << none;
        // Only CR LF pairs make the blank line that ends a head. Two bare line feeds leave the
        // buffer waiting for more.
        QTest::newRow("bare line feeds") << QByteArray("GET /health HTTP/1.1\nHost: x\n\n") << int(State::NeedMore)
                                         << ""
                                         << "" << QByteArray() << "" << none;
        // The query stays in the path and %20 is not decoded, so code that uses the path sees it
        // as it was sent.
        QTest::newRow("runs of spaces, raw path, method case kept")
            << QByteArray("get    /hook/x?a=%20b     HTTP/1.1\r\n\r\n") << int(State::Complete) << "get"
            << "/hook/x?a=%20b" << QByteArray() << "" << none;
        QTest::newRow("no version needed") << QByteArray("GET /health\r\n\r\n") << int(State::Complete) << "GET"
                                           << "/health" << QByteArray() << "" << none;
        // The path has to come from the request line itself; the header line below it doesn't
        // supply the second word.
        QTest::newRow("one word") << QByteArray("GET\r\nHost: x\r\n\r\n") << int(State::Unusable) << ""
                                  << "" << QByteArray() << "" << none;
        // Only spaces split the request line, so this counts as one word and fails like the row
        // above.
        QTest::newRow("tab is not a word separator") << QByteArray("GET\t/health\r\n\r\n") << int(State::Unusable) << ""
                                                     << "" << QByteArray() << "" << none;
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 can't continue one. One bad header value
        // makes the whole head unusable.
        QTest::newRow("head not UTF-8") << QByteArray("GET /health HTTP/1.1\r\nX-A: \xc3\x28\r\n\r\n")
                                        << int(State::Unusable) << ""
                                        << "" << QByteArray() << "" << none;
        // 0xE2 0x82 needs a third byte, and the line end comes instead. This must be final, not
        // NeedMore, since the head is already closed.
        QTest::newRow("head cut inside a UTF-8 sequence")
            << QByteArray("GET /health HTTP/1.1\r\nX-A: \xe2\x82\r\n\r\n") << int(State::Unusable) << ""
            << "" << QByteArray() << "" << none;
        // Both spellings become the same lower-cased key, so the second value replaces the first.
        QTest::newRow("repeated header, later wins")
            << QByteArray("GET /d HTTP/1.1\r\nX-Wispdeck-Token: first\r\nx-wispdeck-token: second\r\n\r\n")
            << int(State::Complete) << "GET"
            << "/d" << QByteArray() << "x-wispdeck-token"
            << "second";
        QTest::newRow("key lower-cased, value case kept")
            << QByteArray("GET /d HTTP/1.1\r\nX-WISPDECK-Host: Com.Example.Term\r\n\r\n") << int(State::Complete)
            << "GET"
            << "/d" << QByteArray() << "x-wispdeck-host"
            << "Com.Example.Term";
        // 0xC2 0xA0 is a no-break space and 0xE2 0x80 0x83 an em space. Trimming works on decoded
        // characters, not bytes, and leaves the space between v and w.
        QTest::newRow("value trimmed of spaces, tabs and no-break spaces")
            << QByteArray("GET /d HTTP/1.1\r\nX-A:\t \xc2\xa0 v w \t\xe2\x80\x83\r\n\r\n") << int(State::Complete)
            << "GET"
            << "/d" << QByteArray() << "x-a"
            << "v w";
        QTest::newRow("value keeps later colons")
            << QByteArray("GET /d HTTP/1.1\r\nHost: a:b:c\r\n\r\n") << int(State::Complete) << "GET"
            << "/d" << QByteArray() << "host"
            << "a:b:c";
        QTest::newRow("empty value") << QByteArray("GET /d HTTP/1.1\r\nOrigin:\r\n\r\n") << int(State::Complete)
                                     << "GET"
                                     << "/d" << QByteArray() << "origin"
                                     << "";
        QTest::newRow("line without colon skipped")
            << QByteArray("GET /d HTTP/1.1\r\nnonsense\r\nA: 1\r\n\r\n") << int(State::Complete) << "GET"
            << "/d" << QByteArray() << "nonsense" << none;
        // The key keeps its last space, so a lookup of "content-length" finds nothing. The length
        // is then 0 and "{}" stays out of the body.
        QTest::newRow("space before colon stays in key, length 0")
            << QByteArray("POST /hook HTTP/1.1\r\nContent-Length : 2\r\n\r\n{}") << int(State::Complete) << "POST"
            << "/hook" << QByteArray() << "content-length "
            << "2";
        QTest::newRow("no length, empty body")
            << QByteArray("POST /hook HTTP/1.1\r\n\r\n{}") << int(State::Complete) << "POST"
            << "/hook" << QByteArray() << "" << none;
        // A length that can't be read as a number counts as 0 and the request still completes. The
        // next rows hold the same rule for junk after digits, an empty value, a lone sign and
        // overflow.
        QTest::newRow("length not a number")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: abc\r\n\r\n{}") << int(State::Complete) << "POST"
            << "/h" << QByteArray() << "" << none;
        QTest::newRow("length with trailing junk")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: 2x\r\n\r\n{}") << int(State::Complete) << "POST"
            << "/h" << QByteArray() << "" << none;
        QTest::newRow("length empty") << QByteArray("POST /h HTTP/1.1\r\nContent-Length:\r\n\r\n{}")
                                      << int(State::Complete) << "POST"
                                      << "/h" << QByteArray() << "" << none;
        QTest::newRow("length sign only")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: +\r\n\r\n{}") << int(State::Complete) << "POST"
            << "/h" << QByteArray() << "" << none;
        // Twenty nines don't fit in a signed 64-bit number, so this is "not a number" and gives
        // length 0, unlike the largest value that does fit, which waits below.
        QTest::newRow("length overflows") << QByteArray("POST /h HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n"
                                                        "\r\n{}")
                                          << int(State::Complete) << "POST"
                                          << "/h" << QByteArray() << "" << none;
        QTest::newRow("length with plus sign")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}x") << int(State::Complete) << "POST"
            << "/h" << QByteArray("{}") << "" << none;
        // Minus zero reads as plain 0, so the sign alone doesn't make a length unusable.
        QTest::newRow("length minus zero")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: -0\r\n\r\n{}") << int(State::Complete) << "POST"
            << "/h" << QByteArray() << "" << none;
        // The two bytes are the Arabic-Indic digit two. It isn't read as 2, so the length is 0.
        QTest::newRow("length in other digits")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: \xd9\xa2\r\n\r\n{}") << int(State::Complete) << "POST"
            << "/h" << QByteArray() << "" << none;
        // A length that does read as a number but is below zero ends the request, where an
        // unreadable one only means 0.
        QTest::newRow("negative length unusable")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: -1\r\n\r\n{}") << int(State::Unusable) << ""
            << "" << QByteArray() << "" << none;
        QTest::newRow("lowest length unusable")
            << QByteArray("POST /h HTTP/1.1\r\nContent-Length: -9223372036854775808\r\n\r\n{}") << int(State::Unusable)
            << ""
            << "" << QByteArray() << "" << none;
        // This is the largest signed 64-bit value. Adding the head's size to it would overflow,
        // and the row requires that such a length still just waits for more.
        QTest::newRow("huge length waits") << QByteArray("POST /h HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n"
                                                         "\r\n{}")
                                           << int(State::NeedMore) << ""
                                           << "" << QByteArray() << "" << none;
        QTest::newRow("empty input") << QByteArray() << int(State::NeedMore) << ""
                                     << "" << QByteArray() << "" << none;
    }
    void parse() {
        QFETCH(QByteArray, input);
        QFETCH(int, state);
        // NeedMore and Unusable both make parse() return nothing; only the buffer's state tells
        // them apart.
        const bool complete = state == int(State::Complete);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, key);
        QFETCH(QString, value);

        const auto request = HTTPRequest::parse(input);
        // QCOMPARE leaves the test when it fails, so the loop below may use request whenever
        // complete is true.
        QCOMPARE(request.has_value(), complete);
        if (request) {
            QCOMPARE(request->method, method);
            QCOMPARE(request->path, path);
            QCOMPARE(request->body, body);
            if (!key.isEmpty()) {
                QCOMPARE(request->hasHeader(key), !value.isNull());
                QCOMPARE(request->header(key), value.isNull() ? QString() : value);
            }
        }

        // However the bytes arrive, the buffer agrees with parsing the whole.
        for (qsizetype step : {qsizetype(1), qsizetype(3), input.size() + 1}) {
            const RequestBuffer buffer = fedInPieces(input, step);
            QCOMPARE(int(buffer.state()), state);
            if (complete) {
                QCOMPARE(buffer.request()->path, request->path);
                QCOMPARE(buffer.request()->headers, request->headers);
                QCOMPARE(buffer.request()->body, request->body);
            }
        }
    }

    void cap_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("expected");
        const QByteArray head = "POST /hook HTTP/1.1\r\nContent-Length: ";
        QTest::newRow("no blank line past the cap") << big(RequestBuffer::cap + 1) << int(State::TooLarge);
        // Holding exactly the cap is still allowed; the row above shows that one byte more is not.
        QTest::newRow("no blank line at the cap") << big(RequestBuffer::cap) << int(State::NeedMore);
        QTest::newRow("whole request under the cap")
            << head + "7000000\r\n\r\n" + big(7'000'000) << int(State::Complete);
        // The single feed() call is given the complete request and still ends in TooLarge, because
        // the limit is met long before the last body byte.
        QTest::newRow("body longer than the cap") << head + "9000000\r\n\r\n" + big(9'000'000) << int(State::TooLarge);
        // The whole input is larger than the cap, yet the negative length is known once the head
        // ends, so Unusable wins over TooLarge.
        QTest::newRow("negative length stops at once")
            << head + "-5\r\n\r\n" + big(RequestBuffer::cap) << int(State::Unusable);
    }
    void cap() {
        QFETCH(QByteArray, input);
        QFETCH(int, expected);
        RequestBuffer buffer;
        QCOMPARE(int(buffer.feed(input)), expected);
        // The upper bound shows that the buffer stops within one chunk of the cap instead of
        // storing everything it was handed.
        if (expected == int(State::TooLarge))
            QVERIFY(buffer.size() > RequestBuffer::cap && buffer.size() <= RequestBuffer::cap + RequestBuffer::chunk);
    }

    // The piece that carries the buffer past the cap still completes a request when it holds its end.
    void completionWinsOverCap() {
        const QByteArray head = "POST /hook HTTP/1.1\r\nContent-Length: 8000000\r\n\r\n";
        const QByteArray all = head + big(8'000'000);
        RequestBuffer buffer;
        // Stopping 10 bytes short leaves the crossing of the cap and the last body byte to the
        // next call.
        QCOMPARE(buffer.feed(QByteArrayView(all).first(RequestBuffer::cap - 10)), State::NeedMore);
        QCOMPARE(buffer.feed(QByteArrayView(all).sliced(RequestBuffer::cap - 10)), State::Complete);
        QCOMPARE(buffer.request()->body.size(), 8'000'000);
        // Nothing more is taken once complete.
        QCOMPARE(buffer.feed("more"), State::Complete);
        // The size still equals the one request, so the four bytes of "more" were not stored.
        QCOMPARE(buffer.size(), all.size());
    }
};

// No widgets are used, so the test runs without a GUI application. The moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRequestParser)
#include "tst_requestparser.moc"
