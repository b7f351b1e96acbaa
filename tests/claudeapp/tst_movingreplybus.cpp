// A reply or a question answer under way while the chat page moves in place to another chat, as a click in the
// Claude app's sidebar moves it, over a real accessibility bus: the bridge as the app runs it, against Chromium
// showing a chat page whose message box keeps its node across the move and shows the other chat's draft. The page
// moves at a chosen point of the reply (the focus going into the box, the text in the box before Send) or of the
// answer (a paging press, a tick before Submit); the chat moved to gets nothing, the reply or answer ends undone with
// a note that says why, and one to the chat then shown goes there.
#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ReplierTools.h"
#include "claudeapp/ReplySender.h"
#include "model/AgentStore.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/Keyboard.h"
#include "platform/Pasteboard.h"

#include "support/AtspiDesktop.h"
#include "support/ChatBridge.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

// X11's macros after Qt's headers.
#include "support/TypingKeyboard.h"

namespace {
// A chat of its own for each step, so that what one step leaves in the page's reports tells nothing of another.
QString chat(char c) {
    return QString(8, QLatin1Char(c)) + QStringLiteral("-4f50-6172-8394-a5b6c7d8e9f0");
}
QString path(const QString& chat) {
    return QStringLiteral("/chat/") + chat;
}
const QString kFirst = chat('0');
const QString movedReplyNote =
    QStringLiteral("The Claude app moved to another chat, so the reply wasn't sent. Your text is copied.");
const QString movedAnswerNote =
    QStringLiteral("The Claude app moved to another chat, so the question wasn't answered. Open it to answer.");

QString shown(const Replier::Result& result) {
    switch (result.kind) {
    case Replier::Result::Kind::sent:
        return QStringLiteral("sent");
    case Replier::Result::Kind::needsPermission:
        return QStringLiteral("needs permission");
    case Replier::Result::Kind::copiedOnly:
        break;
    }
    return QStringLiteral("copied: ") + result.note;
}
QString shown(bool ok, const std::optional<QString>& note) {
    return (ok ? QStringLiteral("answered") : QStringLiteral("not answered")) +
           (note ? QStringLiteral(": ") + *note : QString());
}
} // namespace

class TestMovingReplyBus : public QObject {
    Q_OBJECT

    TempHome home_;
    AtspiDesktop desktop_;
    MemoryApplications apps_;
    MemoryPasteboard board_;
    TypingKeyboard keys_;
    ChatBridge bridge_;
    // The keys reach the browser on this X server (a reply to the chat shown was sent).
    bool keysReach_ = false;

    // Sends a command to the page and waits until it is done; false when the page did not take it.
    bool step(const QByteArray& command) { return desktop_.sendAndWait(command); }
    // A field of the page's report, fresh.
    QString reported(const QString& field) {
        if (!step("noop"))
            return QStringLiteral("(the page did not answer)");
        return desktop_.report().queryItemValue(field, QUrl::FullyDecoded);
    }
    // A field of the page's report that holds "PATH=LABELS" entries: the labels by chat path.
    QHash<QString, QString> byChat(const QString& field) {
        QHash<QString, QString> labels;
        for (const QString& entry : reported(field).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            labels.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        return labels;
    }
    // The chat's page in the browser, on the accessibility thread.
    static std::optional<AXElement> chatPage(const QString& id) {
        const auto app = ChatMirror::claudeElement();
        return app ? Replier::page(*app, Replier::Target::chat(id)) : std::nullopt;
    }
    // Whether the chat's page and its message box show over the bus.
    bool boxShows(const QString& id) {
        bool shows = false;
        AccessibilityThread::run([&] {
            const auto page = chatPage(id);
            shows = page && Replier::composer(*page);
        });
        return shows;
    }
    // A reply from the panel to the chat, as the store sends one; its result, however it ends. The result is kept
    // where a completion that comes after the wait finds it still.
    Replier::Result reply(const QString& text, const QString& id, const char* what) {
        const auto result = std::make_shared<std::optional<Replier::Result>>();
        QElapsedTimer t;
        t.start();
        bridge_.replier.send(text, Replier::Target::chat(id), *DesktopSessions::chatLink(id),
                             [result](Replier::Result r) { *result = r; });
        if (!eventually(30000, [&] { return result->has_value(); }))
            return Replier::Result::copiedOnly(QStringLiteral("(no result)"));
        qInfo("%s: %s in %lld ms", what, qPrintable(shown(**result)), t.elapsed());
        return **result;
    }
    // An answer from the panel to the chat's question card: the question `step` (0-based), the options ticked.
    QString answer(const QString& id, int step, const QStringList& choices, const char* what) {
        const auto outcome = std::make_shared<std::optional<QString>>();
        QElapsedTimer t;
        t.start();
        bridge_.replier.answerQuestion(Replier::Target::chat(id), *DesktopSessions::chatLink(id), step, choices,
                                       [outcome](bool ok, std::optional<QString> note) { *outcome = shown(ok, note); });
        if (!eventually(30000, [&] { return outcome->has_value(); }))
            return QStringLiteral("(no result)");
        qInfo("%s: %s in %lld ms", what, qPrintable(**outcome), t.elapsed());
        return **outcome;
    }
    // A reply to the chat shown is sent there.
    void replyReaches(const QString& id, const QString& text) {
        QCOMPARE(shown(reply(text, id, "the reply to the chat shown")), QStringLiteral("sent"));
        QCOMPARE(reported(QStringLiteral("sentIn")), path(id));
        QCOMPARE(reported(QStringLiteral("sent")), text);
    }
    // An answer to the card of the chat shown, on its last question, ticks and submits there.
    void answerReaches(const QString& id, const QString& choice) {
        QCOMPARE(answer(id, 1, {choice}, "the answer to the chat shown"), QStringLiteral("answered"));
        QCOMPARE(byChat(QStringLiteral("ticked")).value(path(id)), choice);
        QCOMPARE(byChat(QStringLiteral("answered")).value(path(id)), choice);
    }

private Q_SLOTS:
    void initTestCase() {
        QString why;
        if (!desktop_.startBus(&why))
            QSKIP(qPrintable(QStringLiteral("No accessibility bus can start here: ") + why));
        QVERIFY2(desktop_.openFile(QStringLiteral(WISPDECK_FIXTURES "/claude-app/moving-chat.html"),
                                   path(kFirst) + QStringLiteral("?n=6&approval=off"), &why),
                 qPrintable(why));
        apps_.runningApps = {desktop_.asClaudeApp()};
        // Without a window manager the browser is the one in front, and it gets the keys while the pointer is over
        // its window.
        apps_.frontmostPid = desktop_.browserPid();
        bridge_.start(&apps_, &board_, &keys_);
        TypingKeyboard::pointAt(640, 450);
        // The browser needs a few seconds to start, load the page and show it over the bus.
        QVERIFY(eventually(90000, [&] { return boxShows(kFirst); }));
    }
    void cleanupTestCase() { bridge_.stop(); }

    // With the page staying put, a reply goes into the chat's box and is sent there.
    void aReplyToTheChatShown() {
        const Replier::Result result = reply(QStringLiteral("hello first chat"), kFirst, "a reply");
        if (result.kind == Replier::Result::Kind::copiedOnly && result.note.startsWith("Couldn't put the cursor"))
            QSKIP("The keys did not reach the browser: this X server gives the keyboard focus elsewhere");
        QCOMPARE(shown(result), QStringLiteral("sent"));
        keysReach_ = true;
        QCOMPARE(reported(QStringLiteral("sentIn")), path(kFirst));
        QCOMPARE(reported(QStringLiteral("sent")), QStringLiteral("hello first chat"));
    }

    // With the page staying put, the card shows over the bus as the answer reads it and is answered: paged to its
    // second question, the option ticked, Submit pressed.
    void anAnswerToTheCardShown() {
        QVERIFY(step("question on"));
        Replier::CardReading reading;
        bool found = false;
        QVERIFY(eventually(10000, [&] {
            AccessibilityThread::run([&] {
                const auto page = chatPage(kFirst);
                const auto area = page ? Replier::questionArea(*page) : std::nullopt;
                found = area && area->prev;
                if (found)
                    reading = Replier::pageInfo(area->root);
            });
            return found && reading.options.size() == 2;
        }));
        QCOMPARE(reading.page, 0);
        QCOMPARE(reading.options[0].first, QStringLiteral("Red"));
        QCOMPARE(reading.options[1].first, QStringLiteral("Blue"));
        QVERIFY(reading.buttons.contains(QStringLiteral("Next")));
        answerReaches(kFirst, QStringLiteral("Small"));
    }

    // The page moves during a reply, before Send: nothing is sent, the text is on the clipboard, the note says why;
    // a reply then to the chat moved to is sent there.
    void aReplyWhileThePageMoves_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QByteArray>("when");
        QTest::addColumn<QString>("text");
        const QString early = QStringLiteral("moved before the text");
        const QString late = QStringLiteral("moved before send");
        // Before the text goes in: the box shows the other chat's empty draft as the text comes.
        QTest::newRow("the focus goes into the box") << chat('1') << chat('2') << QByteArray("focus") << early;
        // The text is in the box, Send is not pressed yet: the box shows the other chat's draft in its place.
        QTest::newRow("the text is in the box") << chat('3') << chat('4') << QByteArray("typed") << late;
    }
    void aReplyWhileThePageMoves() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QByteArray, when);
        QFETCH(QString, text);
        if (!keysReach_)
            QSKIP("The keys do not reach the browser on this X server");
        QVERIFY(step("goto " + from.toLatin1() + " 3 off"));
        QVERIFY(eventually(10000, [&] { return boxShows(from); }));
        const QString sentBefore = reported(QStringLiteral("sentIn"));
        // Typed moves once the box holds the whole text.
        QVERIFY(step("arm " + when + ' ' + to.toLatin1() + ' ' + QByteArray::number(text.size())));
        board_.setString(QStringLiteral("the user's clipboard"));

        const Replier::Result result = reply(text, from, "the reply as the page moves");
        // The page moved as armed.
        QCOMPARE(reported(QStringLiteral("path")), path(to));
        const QString sentIn = reported(QStringLiteral("sentIn"));
        QVERIFY2(sentIn != path(to),
                 qPrintable("sent in the chat the page moved to: " + reported(QStringLiteral("sent"))));
        QCOMPARE(sentIn, sentBefore);
        QCOMPARE(shown(result), shown(Replier::Result::copiedOnly(movedReplyNote)));
        QCOMPARE(board_.string(), std::optional<QString>(text));

        replyReaches(to, QStringLiteral("hello moved chat"));
    }

    // The page moves during an answer, to a chat with a question card of its own: nothing is ticked or submitted
    // there, the answer ends undone and the note says why; an answer then to the card shown goes there.
    void anAnswerWhileThePageMoves_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QByteArray>("when");
        // The card pages to the second question: the press moves the page instead, its card on the first.
        QTest::newRow("a paging press") << chat('5') << chat('6') << QByteArray("page");
        // On the second question the option is ticked, then the page moves, its card on the second question.
        QTest::newRow("the tick before Submit") << chat('7') << chat('8') << QByteArray("tick");
    }
    void anAnswerWhileThePageMoves() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QByteArray, when);
        QVERIFY(step("goto " + from.toLatin1() + " 3 off q"));
        QVERIFY(eventually(10000, [&] { return boxShows(from); }));
        QVERIFY(step("arm " + when + ' ' + to.toLatin1()));

        const QString outcome = answer(from, 1, {QStringLiteral("Small")}, "the answer as the page moves");
        // The page moved as armed.
        QCOMPARE(reported(QStringLiteral("path")), path(to));
        const QHash<QString, QString> ticked = byChat(QStringLiteral("ticked"));
        const QHash<QString, QString> answered = byChat(QStringLiteral("answered"));
        QVERIFY2(!ticked.contains(path(to)), qPrintable("ticked in the chat moved to: " + ticked.value(path(to))));
        QVERIFY2(!answered.contains(path(to)),
                 qPrintable("submitted in the chat moved to, with: \"" + answered.value(path(to)) + '"'));
        QVERIFY(!answered.contains(path(from)));
        QCOMPARE(outcome, shown(false, movedAnswerNote));

        answerReaches(to, QStringLiteral("Large"));
    }
};

WISPDECK_ATSPI_TEST_MAIN(TestMovingReplyBus)
#include "tst_movingreplybus.moc"
