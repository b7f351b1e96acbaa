// The bridge follows a chat page that changes in place, over a real accessibility bus, as the app runs it: the
// mirror on the accessibility thread, the store on this thread, against Chromium showing a chat whose messages sit
// in a scrolling container (a node of its own in the browser's tree). The page moves to other chats without
// loading and renders its container anew, as the Claude app does; every step reaches the store, and the approval
// button and a reply reach the chat shown after the moves.
#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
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

// X11's macros after Qt's headers.
#include "support/TypingKeyboard.h"

namespace {
const QString kFirst = QStringLiteral("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
const QString kSecond = QStringLiteral("1c2d3e4f-5061-7283-94a5-b6c7d8e9f0a1");
const QString kShort = QStringLiteral("2d3e4f50-6172-8394-a5b6-c7d8e9f0a1b2");
// Generous beside the goal of about a second: the test says whether the bridge follows, the benchmark how fast.
constexpr int stepMs = 20000;
} // namespace

class TestMovingChatBus : public QObject {
    Q_OBJECT

    TempHome home_;
    AtspiDesktop desktop_;
    MemoryApplications apps_;
    MemoryPasteboard board_;
    TypingKeyboard keys_;
    ChatBridge bridge_;

    std::optional<PermissionItem> card(const QString& chat) const {
        for (const PermissionItem& item : bridge_.store->requests()) {
            if (item.kind == PermissionItem::Kind::chatApproval && item.sessionId == QStringLiteral("chat_") + chat)
                return item;
        }
        return std::nullopt;
    }
    // Sends a command to the page and waits until it is done; false when the page did not take it.
    bool step(const QByteArray& command) { return desktop_.sendAndWait(command); }
    // The time from `command` done on the page until `test` holds of the store, or -1.
    template <typename Test> qint64 until(const QByteArray& command, Test test) {
        if (!step(command))
            return -1;
        QElapsedTimer t;
        t.start();
        const bool held = eventually(stepMs, test);
        const qint64 ms = t.elapsed();
        qInfo("%s: %lld ms", command.constData(), held ? ms : -1LL);
        return held ? ms : -1;
    }

private Q_SLOTS:
    void initTestCase() {
        QString why;
        if (!desktop_.startBus(&why))
            QSKIP(qPrintable(QStringLiteral("No accessibility bus can start here: ") + why));
        QVERIFY2(desktop_.openFile(QStringLiteral(WISPDECK_FIXTURES "/claude-app/moving-chat.html"),
                                   QStringLiteral("/chat/") + kFirst, &why),
                 qPrintable(why));
        apps_.runningApps = {desktop_.asClaudeApp()};

        bridge_.start(&apps_, &board_, &keys_);
    }
    void cleanupTestCase() { bridge_.stop(); }

    // The chat's approval reaches the store, however long the browser takes to show the page first.
    void theFirstChat() {
        QVERIFY(eventually(90000, [&] { return card(kFirst).has_value(); }));
    }

    // To another chat without loading: a new address and title, the container replaced, an approval at its end.
    void toAnotherChatInPlace() {
        QVERIFY(until("goto " + kSecond.toLatin1() + " 100 on", [&] { return card(kSecond).has_value(); }) >= 0);
    }

    // The same chat rendered anew without its approval: the card goes; then the approval comes back.
    void theContainerReplaced() {
        QVERIFY(until("render off", [&] { return !card(kSecond); }) >= 0);
        QVERIFY(until("approval on", [&] { return card(kSecond).has_value(); }) >= 0);
    }

    // To a chat too short to have a list of messages.
    void toAShortChat() {
        QVERIFY(until("goto " + kShort.toLatin1() + " 3 on", [&] { return card(kShort).has_value(); }) >= 0);
    }

    // After the moves, the card's button pressed in the panel presses that chat's button in the page.
    void theCardPressesTheChatShown() {
        const auto item = card(kShort);
        QVERIFY(item);
        QElapsedTimer t;
        t.start();
        bridge_.store->decideChat(*item, ChatApprovalButton::allowOnce);
        QVERIFY(eventually(stepMs, [&] { return !card(kShort); }));
        qInfo("the press: %lld ms", t.elapsed());
        QVERIFY(step("noop"));
        QCOMPARE(desktop_.report().queryItemValue(QStringLiteral("pressed"), QUrl::FullyDecoded),
                 QStringLiteral("/chat/") + kShort + QStringLiteral(" Allow once"));
    }

    // A reply from the panel to the chat now shown is sent there.
    void aReplyToTheChatShown() {
        // Without a window manager the browser is the one in front, and it gets the keys while the pointer is over
        // its window.
        apps_.frontmostPid = desktop_.browserPid();
        TypingKeyboard::pointAt(640, 450);
        std::optional<Replier::Result> result;
        bridge_.replier.send(QStringLiteral("hello moved chat"), Replier::Target::chat(kShort),
                             *DesktopSessions::chatLink(kShort), [&](Replier::Result r) { result = r; });
        QVERIFY(eventually(30000, [&] { return result.has_value(); }));
        if (result->kind == Replier::Result::Kind::copiedOnly && result->note.startsWith("Couldn't put the cursor"))
            QSKIP("The keys did not reach the browser: this X server gives the keyboard focus elsewhere");
        QCOMPARE(*result, Replier::Result::sent());
        QVERIFY(step("noop"));
        QCOMPARE(desktop_.report().queryItemValue(QStringLiteral("sent"), QUrl::FullyDecoded),
                 QStringLiteral("hello moved chat"));
    }
};

WISPDECK_ATSPI_TEST_MAIN(TestMovingChatBus)
#include "tst_movingchatbus.moc"
