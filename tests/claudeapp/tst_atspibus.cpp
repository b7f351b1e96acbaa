// Reads a real application's interface over a private accessibility bus: a Chromium window under Xvfb that shows a
// page shaped like the Claude app's chat page, served from loopback under the Claude web host's name.
#include "claudeapp/ChatMirror.h"
#include "claudeapp/UsageReader.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/AtspiAccessibility.h"
#include "platform/ClaudeApp.h"

#include "support/AtspiDesktop.h"
#include "support/Eventually.h"

#include <QtTest>

#include <atomic>

namespace {
const QString kChat = QStringLiteral("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
} // namespace

class TestAtspiBus : public QObject {
    Q_OBJECT

    AtspiDesktop desktop_;
    MemoryApplications apps_;

    std::optional<AXElement> app() { return ChatMirror::claudeElement(); }

private Q_SLOTS:
    void initTestCase() {
        QString why;
        if (!desktop_.startBus(&why))
            QSKIP(qPrintable(QStringLiteral("No accessibility bus can start here: ") + why));
        QVERIFY2(desktop_.openFile(QStringLiteral(WISPDECK_FIXTURES "/claude-app/chat-page.html"),
                                   QStringLiteral("/chat/") + kChat, &why),
                 qPrintable(why));
        // The browser stands in for the Claude app.
        apps_.runningApps = {desktop_.asClaudeApp()};
        Applications::install(&apps_);
    }

    void cleanupTestCase() { Applications::install(nullptr); }

    void readsTheChatPage() {
        std::optional<ChatScreen> screen;
        // The browser needs a few seconds to start, load the page and expose it; a read made while it is still
        // exposing the page's end (its Stop button, its prompt) sees part of it, so the test waits for both.
        QVERIFY(eventually(60000, [&] {
            return (screen = app() ? ChatMirror::read(*app()) : std::nullopt).has_value() && screen->generating &&
                   screen->approval;
        }));
        QCOMPARE(screen->uuid, kChat);
        QCOMPARE(screen->title, QStringLiteral("Fix tests"));
        QVERIFY(screen->generating);
        QVERIFY(screen->approval);
        QCOMPARE(screen->approval->prompt, QStringLiteral("Claude wants to use Bash"));
        const std::map<ChatApprovalButton, QString> labels = {{ChatApprovalButton::allowOnce, "Allow once"},
                                                              {ChatApprovalButton::deny, "Deny"}};
        QCOMPARE(screen->approval->labels, labels);
        QCOMPARE(screen->model, std::optional<QString>("Opus 4.1"));
        QCOMPARE(screen->lastUserMessage, std::optional<QString>("Run the tests please"));
        QCOMPARE(screen->latestAction, std::optional<QString>("Read notes.md"));
    }

    void readsUsage() {
        QVERIFY(app());
        const auto compact = UsageReader::readUsage(*app());
        QVERIFY(compact);
        QCOMPARE(compact->five, std::optional<double>(45));
        const auto popover = UsageReader::readUsagePopover(*app());
        QVERIFY(popover);
        QCOMPARE(popover->five, std::optional<double>(70));
        QVERIFY(popover->fiveResets);
        const auto banner = UsageReader::readChatBanner(*app());
        QVERIFY(banner);
        QCOMPARE(banner->seven, std::optional<double>(90));
        QVERIFY(ChatMirror::debugDump().contains(QLatin1String("BUTTONS IN CHAT PAGE: ")));
    }

    // As the app runs it: reads on the accessibility thread while this thread runs its own event loop, which must
    // not take the replies meant for them (each would then wait out its timeout and count as a fault).
    void readsBesideARunningLoop() {
        QVERIFY(app());
        std::atomic<int> reads{0}, faults{0};
        QEventLoop loop;
        for (int i = 0; i < 20; ++i) {
            AccessibilityThread::post([&] {
                AX::clearFault();
                const auto a = ChatMirror::claudeElement();
                if (!a || !ChatMirror::read(*a) || AX::faulted())
                    ++faults;
                if (++reads == 20)
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
        }
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(reads.load(), 20);
        QCOMPARE(faults.load(), 0);
    }

    void pressesAButton() {
        ChatMirror mirror;
        std::optional<bool> pressed;
        mirror.press(ChatApprovalButton::allowOnce, kChat, [&](bool ok) { pressed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(pressed.has_value(), 30000);
        QVERIFY(*pressed);
        QVERIFY(eventually(10000, [&] {
            return app() && ChatMirror::read(*app()).value_or(ChatScreen()).title == QLatin1String("Allowed");
        }));
    }

    // Chromium's text fields offer no editable-text interface on AT-SPI: the focus goes in, and a value set through
    // the backend is reported as not taken rather than as done (the reply sender then pastes).
    void focusesTheMessageBox() {
        const auto area = ChatMirror::chatWebArea(*app());
        QVERIFY(area);
        std::optional<AXElement> box;
        PageNodes::walk({*area}, 2000, [&](const AXElement& e) {
            if (AX::role(e) == QLatin1String("AXTextArea")) {
                box = e;
                return PageNodes::Visit::stop;
            }
            return PageNodes::Visit::descend;
        });
        QVERIFY(box);
        QCOMPARE(PageNodes::label(*box), std::optional<QString>("Write your prompt to Claude"));
        QVERIFY(AX::set(*box, QStringLiteral("AXFocused"), true));
        QTRY_COMPARE_WITH_TIMEOUT(AX::flag(*box, QStringLiteral("AXFocused")), std::optional<bool>(true), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(AX::element(*app(), QStringLiteral("AXFocusedUIElement")), box, 5000);
        QVERIFY(!AX::set(*box, QStringLiteral("AXValue"), QStringLiteral("hello")));
        QCOMPARE(AX::string(*box, QStringLiteral("AXValue")), std::optional<QString>(QString()));
    }
};

WISPDECK_ATSPI_TEST_MAIN(TestAtspiBus)
#include "tst_atspibus.moc"
