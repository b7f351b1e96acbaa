// The bridge as the app runs it, over a real accessibility bus: the mirror and the reply sender on the
// accessibility thread, the store on this (GUI) thread, against Chromium showing a long chat whose approval prompt
// is its last item. A main-thread timer measures the longest time the GUI thread was kept from its events.
#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ReplierTools.h"
#include "claudeapp/ReplySender.h"
#include "model/AgentStore.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/AtspiMainContext.h"
#include "platform/ClaudeApp.h"
#include "platform/Keyboard.h"
#include "platform/Pasteboard.h"

#include "support/AtspiDesktop.h"
#include "support/ChatBridge.h"
#include "support/Eventually.h"
#include "support/QuitTiming.h"
#include "support/TempHome.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <glib-object.h>

// X11's macros after Qt's headers.
#include "support/TypingKeyboard.h"

namespace {
const QString kChat = QStringLiteral("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
const char* quitCaseVariable = "WISPDECK_BRIDGEBUS_QUIT_CASE";

// Quit while the accessibility thread waits on the accessibility bus's daemon, frozen, for an application's process.
// Quit ends the thread for good, so this runs in a process of its own (this program started again, on the running
// desktop): it finds the browser, freezes the daemon, starts the read and is stopped as the app's quit stops it.
// Prints whether the thread ended within the quit's wait, and how long it took to end.
int runQuitCase() {
    const qint64 browser = qEnvironmentVariable("WISPDECK_BROWSER_PID").toLongLong();
    const pid_t daemon = pid_t(qEnvironmentVariable("WISPDECK_BUS_DAEMON_PID").toLongLong());
    std::optional<AXElement> app;
    AccessibilityThread::run([&] {
        if (AtspiAccessibility::shared().isTrusted())
            app = AtspiAccessibility::shared().application(browser);
    });
    if (!app || daemon <= 0) {
        std::printf("no browser on the bus\n");
        std::fflush(stdout);
        std::_Exit(0);
    }
    ::kill(daemon, SIGSTOP);
    AccessibilityThread::post([app] { AX::pid(*app); });
    QThread::msleep(100);
    // The daemon stays frozen until the thread has ended: libatspi's own read waits libdbus's 25 s for it.
    stopAndTell();
    ::kill(daemon, SIGCONT);
    std::_Exit(0);
}
} // namespace

class TestBridgeBus : public QObject {
    Q_OBJECT

    TempHome home_;
    AtspiDesktop desktop_;
    MemoryApplications apps_;
    MemoryPasteboard board_;
    TypingKeyboard keys_;
    ChatBridge bridge_;
    QTimer beat_;
    QElapsedTimer sinceBeat_;
    qint64 longestGap_ = 0;
    // One bus call made on this thread against a frozen app would stall it for the call's whole
    // timeout (250 ms); a loaded machine's scheduler alone stalls it up to ~170 ms now and then.
    static constexpr qint64 stalledByACall = 240;

    std::optional<PermissionItem> approvalCard() const {
        for (const PermissionItem& item : bridge_.store->requests()) {
            if (item.kind == PermissionItem::Kind::chatApproval)
                return item;
        }
        return std::nullopt;
    }
    std::optional<Agent> chatAgent() const { return bridge_.store->agent(QStringLiteral("chat_") + kChat); }
    void useBrowser() { apps_.runningApps = {desktop_.asClaudeApp()}; }
    // The chat's web area, read on the accessibility thread; none until the page shows.
    std::optional<AXElement> chatArea() {
        std::optional<AXElement> area;
        AccessibilityThread::run([&] {
            const auto app = ChatMirror::claudeElement();
            area = app ? ChatMirror::chatWebArea(*app) : std::nullopt;
        });
        sinceBeat_.restart();
        return area;
    }
    // One read on the accessibility thread: its value, and whether it met a fault.
    struct Read {
        std::optional<AXValue> value;
        bool faulted = false;
        // Every fault of it was of the page changing under the read.
        bool changed = false;
        // The app answered after every fault of it: the page changed under the read, or the app was busy a moment.
        bool answered = false;
    };
    Read readOnBusThread(const AXElement& node, const QString& attribute) {
        return readOnBusThread([&] { return node.node()->attribute(attribute); });
    }
    template <typename F> Read readOnBusThread(F read) {
        Read out;
        AccessibilityThread::run([&] {
            AX::clearFault();
            out.value = read();
            out.faulted = AX::faulted();
            out.changed = AX::onlyChanged();
            out.answered = AX::appAnswered();
        });
        sinceBeat_.restart();
        return out;
    }
    // The chat's list of messages below `area` (the node with the most children near the top), read on the
    // accessibility thread.
    static std::optional<AXElement> messageList(const AXElement& area) {
        std::optional<AXElement> list;
        int most = 0;
        PageNodes::walk({area}, 400, [&](const AXElement& node) {
            if (const int count = AX::childCount(node).value_or(0); count > most) {
                most = count;
                list = node;
            }
            return PageNodes::Visit::descend;
        });
        return list;
    }
    // A read while `busy` is frozen for longer than a call waits, and back before the ping that follows the call
    // has given up.
    template <typename F> Read readWhileBusy(pid_t busy, F read) {
        ::kill(busy, SIGSTOP);
        std::thread thaw([busy] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ::kill(busy, SIGCONT);
        });
        const Read out = readOnBusThread(read);
        thaw.join();
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QString why;
        if (!desktop_.startBus(&why))
            QSKIP(qPrintable(QStringLiteral("No accessibility bus can start here: ") + why));
        QVERIFY2(desktop_.openFile(QStringLiteral(WISPDECK_FIXTURES "/claude-app/long-chat.html"),
                                   QStringLiteral("/chat/") + kChat + QStringLiteral("?n=350"), &why),
                 qPrintable(why));
        useBrowser();

        bridge_.start(&apps_, &board_, &keys_);

        beat_.setInterval(10);
        connect(&beat_, &QTimer::timeout, this, [this] {
            if (sinceBeat_.isValid())
                longestGap_ = qMax(longestGap_, sinceBeat_.elapsed());
            sinceBeat_.restart();
        });
        sinceBeat_.start();
        beat_.start();
    }
    void cleanupTestCase() { bridge_.stop(); }

    // The approval at the end of a 350-message chat reaches the store, and pressing it works.
    void approvalAtTheEndOfALongChat() {
        QTRY_VERIFY_WITH_TIMEOUT(approvalCard().has_value(), 90000);
        const auto screen = chatAgent();
        QVERIFY(screen);
        bool done = false, pressed = false;
        bridge_.mirror->press(ChatApprovalButton::allowOnce, kChat, [&](bool ok) {
            done = true;
            pressed = ok;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(pressed);
        // Read at the next change or check; the shared machine may slow both.
        QTRY_COMPARE_WITH_TIMEOUT(chatAgent() ? chatAgent()->title : QString(), QStringLiteral("Allowed"), 30000);
    }

    // Accessible applications start and end while the long chat is read: libatspi opens a connection to each
    // one it hears of and fills its table from there, all of it on the accessibility thread (a stray dispatch is
    // fatal in the tests, and counted).
    void otherAppsComeAndGoDuringReads() {
        QVERIFY(chatAgent());
        for (int wave = 0; wave < 2; ++wave) {
            std::vector<std::unique_ptr<QProcess>> others;
            for (int i = 0; i < 3; ++i) {
                others.push_back(desktop_.startOtherApp());
                QVERIFY(others.back());
            }
            // Reads of the whole chat meanwhile, beside the mirror's own.
            QElapsedTimer t;
            t.start();
            int reads = 0;
            while (t.elapsed() < 8000) {
                AccessibilityThread::run([&] {
                    const auto app = ChatMirror::claudeElement();
                    if (app && ChatMirror::read(*app))
                        ++reads;
                });
                sinceBeat_.restart();
                QTest::qWait(200);
            }
            QVERIFY(reads > 0);
            for (auto& other : others)
                AtspiDesktop::endApp(*other);
            QTest::qWait(1000);
        }
        QCOMPARE(AtspiMainContext::strayDispatches(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(approvalCard().has_value() || chatAgent()->title == QLatin1String("Allowed"), 30000);
    }

    // A reply at the end of the long chat: its message box and the Send button beside it are found there, and Send
    // is pressed (no Return), as on a short chat.
    void aReplyOnTheLongChat() {
        // Without a window manager the browser is the one in front, and it gets the keys while the pointer is over
        // its window.
        apps_.frontmostPid = desktop_.browserPid();
        std::optional<QRectF> window;
        AccessibilityThread::run([&] {
            const auto app = ChatMirror::claudeElement();
            const QList<AXElement> windows = app ? AX::elements(*app, QStringLiteral("AXWindows")) : QList<AXElement>();
            const auto frame = windows.isEmpty() ? std::nullopt : windows.first().node()->attribute("AXFrame");
            if (const QRectF* rect = frame ? std::get_if<QRectF>(&*frame) : nullptr)
                window = *rect;
        });
        sinceBeat_.restart();
        if (window)
            TypingKeyboard::pointAt(int(window->center().x()), int(window->center().y()));
        keys_.posted.clear();
        longestGap_ = 0;
        std::optional<Replier::Result> result;
        bridge_.replier.send(QStringLiteral("hello long chat"), Replier::Target::chat(kChat),
                             *DesktopSessions::chatLink(kChat), [&](Replier::Result r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000);
        if (result->kind == Replier::Result::Kind::copiedOnly && result->note.startsWith("Couldn't put the cursor"))
            QSKIP("The keys did not reach the browser: this X server gives the keyboard focus elsewhere");
        QCOMPARE(*result, Replier::Result::sent());
        QVERIFY(!keys_.posted.contains(Keys::returnKey));
        QVERIFY2(longestGap_ < stalledByACall, qPrintable(QString::number(longestGap_)));
        // The page's Send button took the text (read from here: the beat's gap does not count).
        std::optional<QString> left;
        AccessibilityThread::run([&] {
            const auto app = ChatMirror::claudeElement();
            const auto page = app ? Replier::page(*app, Replier::Target::chat(kChat)) : std::nullopt;
            const auto box = page ? Replier::composer(*page) : std::nullopt;
            left = box ? AX::string(*box, QStringLiteral("AXValue")) : std::nullopt;
        });
        sinceBeat_.restart();
        QCOMPARE(left, std::optional<QString>(QString()));
    }

    // A frozen app: the GUI thread runs on, the store keeps the last screen, a reply fails within its deadline with
    // its text on the clipboard.
    void aFrozenApp() {
        const auto before = chatAgent();
        QVERIFY(before);
        longestGap_ = 0;
        const int abandonedBefore = AtspiAccessibility::abandonedCalls();
        desktop_.freezeBrowser(true);
        QTest::qWait(7000); // reads during the freeze, across two of the app's rests
        std::optional<Replier::Result> result;
        qint64 took = 0;
        QElapsedTimer t;
        t.start();
        bridge_.replier.send(QStringLiteral("hello from the test"), Replier::Target::chat(kChat),
                             *DesktopSessions::chatLink(kChat), [&](Replier::Result r) {
                                 result = r;
                                 took = t.elapsed();
                             });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000);
        // Each call libatspi gives up on leaves its pending call behind: the one that found the app frozen, not
        // one for each rest (a read and the reply, racing, may both find it).
        const int abandoned = AtspiAccessibility::abandonedCalls() - abandonedBefore;
        qInfo("%d operations ran out their time while the app was frozen", abandoned);
        desktop_.freezeBrowser(false);
        QVERIFY2(abandoned <= 2, qPrintable(QString::number(abandoned)));
        // Its 10 s deadline, counted from the click.
        qInfo("the reply ended %lld ms after the click", took);
        QVERIFY2(took <= 10000, qPrintable(QString::number(took)));
        QCOMPARE(result->kind, Replier::Result::Kind::copiedOnly);
        QCOMPARE(board_.string(), std::optional<QString>(QStringLiteral("hello from the test")));
        QVERIFY(chatAgent());
        QCOMPARE(chatAgent()->title, before->title);
        QVERIFY2(longestGap_ < stalledByACall, qPrintable(QString::number(longestGap_)));
    }

    // Killed and started again: the mirror reads the new page (its approval is back).
    void aRestartedApp() {
        QVERIFY(desktop_.restartBrowser());
        useBrowser();
        QTRY_VERIFY_WITH_TIMEOUT(chatAgent() && chatAgent()->title != QLatin1String("Allowed"), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(approvalCard().has_value(), 30000);
    }

    // A read whose call ran out its time while the app was busy for a moment is no answer, though the app answers
    // again right after: libatspi hands back a default value (an empty name, no state) without an error for it, and
    // for a level indicator's value whatever number was on the stack. The app's process is asked of the bus's
    // daemon, on which libatspi's own read would wait 25 s: the daemon is the one busy there.
    void aReadThatRanOutIsNoAnswer_data() {
        QTest::addColumn<QString>("read");
        QTest::newRow("a name") << "AXTitle";
        QTest::newRow("a state") << "AXFocused";
        QTest::newRow("a level indicator's value") << "AXValue";
        QTest::newRow("the app's process, the bus daemon busy") << "pid";
    }
    void aReadThatRanOutIsNoAnswer() {
        QFETCH(QString, read);
        // Nothing else reads meanwhile.
        bridge_.mirror.reset();
        const bool value = read == QLatin1String("AXValue"), process = read == QLatin1String("pid");
        std::optional<AXElement> area, node;
        QVERIFY(eventually(60000, [&] { return (area = chatArea()).has_value(); }));
        AccessibilityThread::run([&] {
            if (process) {
                node = ChatMirror::claudeElement();
            } else if (value) {
                PageNodes::walk({*area}, 2000, [&](const AXElement& e) {
                    if (AX::role(e) != QLatin1String("AXLevelIndicator"))
                        return PageNodes::Visit::descend;
                    node = e;
                    return PageNodes::Visit::stop;
                });
            } else {
                // A node of the page none of the readers asked about, whose answers libatspi holds no copy of.
                QList<AXElement> level = AX::children(*area);
                for (int depth = 0; depth < 4 && !level.isEmpty(); ++depth) {
                    node = level.first();
                    level = AX::children(*node);
                }
            }
        });
        sinceBeat_.restart();
        QVERIFY(node);
        const auto readIt = [&]() -> std::optional<AXValue> {
            if (!process)
                return node->node()->attribute(read);
            const auto pid = AX::pid(*node);
            return pid ? std::optional<AXValue>(double(*pid)) : std::nullopt;
        };
        const std::optional<AXValue> answer = value     ? std::optional<AXValue>(42.0)
                                              : process ? std::optional<AXValue>(double(desktop_.browserPid()))
                                                        : std::nullopt;
        // Read once while all answer: libatspi knows the level indicator's interfaces from then on, and asks only
        // for its number.
        if (value)
            QCOMPARE(readOnBusThread(readIt).value, answer);
        const pid_t busy = pid_t(process ? AtspiDesktop::accessibilityBusProcess(QStringLiteral("org.freedesktop.DBus"))
                                         : desktop_.browserPid());
        QVERIFY(busy > 0);
        const Read ranOut = readWhileBusy(busy, readIt);
        const QString gave = ranOut.value && std::holds_alternative<double>(*ranOut.value)
                                 ? QStringLiteral("it gave %1").arg(std::get<double>(*ranOut.value))
                                 : QString();
        QVERIFY2(ranOut.faulted, qPrintable(gave));
        QVERIFY(!ranOut.changed);
        QVERIFY2(!ranOut.value, qPrintable(gave));
        // Of a kind that has the reader read again soon rather than leave the app alone.
        QVERIFY(ranOut.answered);
        // The app answered the ping: it is not left alone, and the node reads again at once.
        const Read again = readOnBusThread(readIt);
        QVERIFY(!again.faulted);
        QVERIFY(again.value);
        if (answer)
            QCOMPARE(again.value, answer);
    }

    // A lookup that ran out is no answer, never "not running": the app frozen and left alone after a call ran out
    // (the one found last time is checked first), and the registry frozen (a fresh lookup, and the check of access,
    // ask it). After either, the app is found again.
    void aLookupThatRanOutIsNoAnswer_data() {
        QTest::addColumn<QString>("frozen");
        QTest::newRow("the app, left alone after a call ran out") << "app";
        QTest::newRow("the registry") << "registry";
    }
    void aLookupThatRanOutIsNoAnswer() {
        QFETCH(QString, frozen);
        bridge_.mirror.reset();
        const qint64 browser = desktop_.browserPid();
        std::optional<AXElement> app;
        QVERIFY(eventually(60000, [&] {
            AccessibilityThread::run([&] { app = AtspiAccessibility::shared().application(browser); });
            return app.has_value();
        }));
        const bool registry = frozen == QLatin1String("registry");
        const pid_t busy = pid_t(
            registry ? AtspiDesktop::accessibilityBusProcess(QStringLiteral("org.a11y.atspi.Registry")) : browser);
        QVERIFY(busy > 0);
        bool trusted = true;
        // A fresh lookup: the one found last time was another process's.
        if (registry)
            AccessibilityThread::run([&] { AtspiAccessibility::shared().application(1); });
        ::kill(busy, SIGSTOP);
        const auto thaw = qScopeGuard([busy] { ::kill(busy, SIGCONT); });
        if (!registry) {
            // A call that runs out, and a ping after it that does too: the app is left alone a while.
            AccessibilityThread::run([&] { AX::children(*app); });
        }
        const Read lookup = readOnBusThread([&]() -> std::optional<AXValue> {
            const auto found = AtspiAccessibility::shared().application(browser);
            return found ? std::optional<AXValue>(*found) : std::nullopt;
        });
        QVERIFY(lookup.faulted);
        QVERIFY(!lookup.changed);
        QVERIFY(!lookup.value);
        if (registry) {
            const Read check = readOnBusThread([&] {
                trusted = AtspiAccessibility::shared().isTrusted();
                return std::optional<AXValue>();
            });
            QVERIFY(!trusted);
            QVERIFY(check.faulted);
            QVERIFY(!check.changed);
        }
        ::kill(busy, SIGCONT);
        QVERIFY(eventually(10000, [&] {
            AccessibilityThread::run([&] { app = AtspiAccessibility::shared().application(browser); });
            sinceBeat_.restart();
            return app.has_value();
        }));
    }

    // Quit while the accessibility bus's daemon is frozen under a read of an application's process (libatspi's own
    // waits libdbus's 25 s for it): the thread ends within the quit's wait.
    void quitWhileTheBusDaemonIsFrozen() {
        const qint64 daemon = AtspiDesktop::accessibilityBusProcess(QStringLiteral("org.freedesktop.DBus"));
        QVERIFY(daemon > 0);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(quitCaseVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("WISPDECK_BROWSER_PID"), QString::number(desktop_.browserPid()));
        env.insert(QStringLiteral("WISPDECK_BUS_DAEMON_PID"), QString::number(daemon));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        const bool finished = child.waitForFinished(60000);
        ::kill(pid_t(daemon), SIGCONT);
        QVERIFY(finished);
        const QByteArray out = child.readAllStandardOutput().trimmed();
        qInfo("%s", out.constData());
        sinceBeat_.restart();
        QVERIFY2(out.startsWith("stopped=1 "), out.constData());
    }

    // A node the page removed answers as defunct, with no role and no state: a read of it is no answer (a walk that
    // met it read a page that changed under it), but the app answered, so it is not left alone.
    void aNodeThatWentIsNoAnswer_data() {
        QTest::addColumn<QString>("attribute");
        QTest::newRow("its role") << "AXRole";
        QTest::newRow("a state") << "AXFocused";
    }
    void aNodeThatWentIsNoAnswer() {
        QFETCH(QString, attribute);
        bridge_.mirror.reset();
        std::optional<AXElement> deny, area;
        const auto done = [this] { return desktop_.report().queryItemValue(QStringLiteral("done")).toInt(); };
        int before = done();
        desktop_.send("approval on");
        QTRY_VERIFY_WITH_TIMEOUT(done() > before, 10000);
        QVERIFY(eventually(10000, [&] {
            area = chatArea();
            AccessibilityThread::run([&] {
                const auto buttons = area ? ChatMirror::lastButtons(*area) : QList<PageNodes::Button>();
                for (const PageNodes::Button& b : buttons) {
                    if (b.label == QLatin1String("Deny"))
                        deny = b.element;
                }
            });
            sinceBeat_.restart();
            return deny.has_value();
        }));
        before = done();
        desktop_.send("approval off");
        QTRY_VERIFY_WITH_TIMEOUT(done() > before, 10000);
        // The page's tree follows the document a moment later.
        Read gone;
        QTRY_VERIFY_WITH_TIMEOUT((gone = readOnBusThread(*deny, attribute)).faulted, 5000);
        QVERIFY(!gone.value);
        QVERIFY(gone.changed);
        const Read page = readOnBusThread(*area, QStringLiteral("AXRole"));
        QVERIFY(!page.faulted);
        QVERIFY(page.value);
    }

    // A node libatspi let go of (as it does when the toolkit withdraws one from its cache) has no application any
    // more, and answers every call "The application no longer exists", or from what libatspi had cached of it: a
    // read of it is of the page changing under the read, so that readers drop it and find the page afresh. The app,
    // which answers, is not left alone for it, nor is anything under the empty name of no application.
    void aNodeLetGoOfIsGone() {
        bridge_.mirror.reset();
        std::optional<AXElement> area, button;
        QVERIFY(eventually(60000, [&] { return (area = chatArea()).has_value(); }));
        AccessibilityThread::run([&] {
            // A button of the first message, which neither the readers nor the tests after this one read.
            const std::optional<AXElement> list = messageList(*area);
            const QList<AXElement> messages = list ? AX::children(*list) : QList<AXElement>();
            const QList<PageNodes::Button> buttons =
                messages.isEmpty() ? QList<PageNodes::Button>() : PageNodes::buttons(messages.first());
            if (!buttons.isEmpty())
                button = buttons.first().element;
        });
        sinceBeat_.restart();
        QVERIFY(button);
        QVERIFY(readOnBusThread(*button, QStringLiteral("AXTitle")).value);
        AccessibilityThread::run([&] { g_object_run_dispose(G_OBJECT(AtspiAccessibility::accessibleOf(*button))); });
        for (const char* attribute : {"AXTitle", "AXRole", "AXChildren"}) {
            const Read gone = readOnBusThread(*button, QString::fromLatin1(attribute));
            QVERIFY2(gone.faulted, attribute);
            QVERIFY2(gone.changed, attribute);
            QVERIFY2(!gone.value, attribute);
        }
        QVERIFY(!AtspiAccessibility::leftAlone().contains(QString()));
        const Read page = readOnBusThread(*area, QStringLiteral("AXRole"));
        QVERIFY(!page.faulted);
        QVERIFY(page.value);
    }

    // Quit while the app is frozen in the middle of a walk of a long list (the chat's messages, one call a child):
    // each call the walk has left fails at once, so the accessibility thread ends within the quit's wait (one call)
    // and the app needs no forced exit.
    void quitWhileFrozen() {
        bridge_.mirror.reset();
        std::optional<AXElement> area, list;
        QVERIFY(eventually(60000, [&] { return (area = chatArea()).has_value(); }));
        AccessibilityThread::run([&] { list = messageList(*area); });
        sinceBeat_.restart();
        QVERIFY(list);
        std::atomic<bool> walking{false};
        AccessibilityThread::post([&walking, list] {
            walking = true;
            for (bool answered = true; answered;) {
                AX::clearFault();
                AX::children(*list);
                answered = !AX::faulted();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(walking, 10000);
        desktop_.freezeBrowser(true);
        QTest::qWait(100);
        QElapsedTimer t;
        t.start();
        const bool stopped = AccessibilityThread::stop(AccessibilityThread::quitWaitMs);
        qInfo("the accessibility thread %s after %lld ms", stopped ? "ended" : "was still busy", t.elapsed());
        desktop_.freezeBrowser(false);
        QVERIFY(stopped);
    }
};

int main(int argc, char** argv) {
    AccessibilityThread::prepareProcess();
    QCoreApplication app(argc, argv);
    AccessibilityThread::restoreEnvironment();
    if (qEnvironmentVariableIsSet(quitCaseVariable))
        return runQuitCase();
    TestBridgeBus test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_bridgebus.moc"
