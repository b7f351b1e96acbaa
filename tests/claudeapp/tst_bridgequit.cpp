// Quit while the accessibility thread is in the middle of a step: a fill or a paste that waits for the clipboard on
// the main thread, a question answer paging through its card. The main thread does what the app's quit does (it
// runs no more events, asks the thread to stop and waits for it): the thread must end within that wait, so that
// nothing it uses is destroyed under it. Quit ends the thread for good, so each case runs in a process of its own:
// this program started again with the case's name.
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ReplierTools.h"
#include "claudeapp/ReplySender.h"
#include "platform/AccessibilityThread.h"
#include "platform/ClaudeApp.h"
#include "platform/Keyboard.h"
#include "platform/MemoryAccessibility.h"
#include "platform/Pasteboard.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr qint64 claudePid = 500;
const QString uuid = QStringLiteral("0f3c2a9e-5b7d-4c1e-9a8b-112233445566");
const QString localId = QStringLiteral("local_abc-123");
const char* caseVariable = "WISPDECK_QUIT_CASE";

// The Claude app in front, showing a page whose message box ignores values set through the accessibility value,
// so that text goes in by pasting.
struct StandIn {
    MemoryAccessibility ax;
    MemoryApplications apps;
    MemoryKeyboard keys;
    MemoryPasteboard board;
    std::shared_ptr<MemoryAXNode> app, window, area, box, send;

    explicit StandIn(const QString& url) {
        apps.runningApps = {{claudePid, ClaudeApp::bundleId, QStringLiteral("/usr/lib/claude-desktop/claude")}};
        apps.frontmostPid = claudePid;
        app = ax.addApplication(claudePid);
        window = app->add(QStringLiteral("AXWindow"), QStringLiteral("Claude"));
        area = window->add(QStringLiteral("AXWebArea"));
        area->set(QStringLiteral("AXURL"), QUrl(url));
        auto form = area->add(QStringLiteral("AXGroup"));
        box = form->add(QStringLiteral("AXTextArea"), QStringLiteral("Write your prompt to Claude"));
        box->readOnly << QStringLiteral("AXValue");
        send = form->add(QStringLiteral("AXButton"), QStringLiteral("Send"));
        Accessibility::install(&ax);
        Applications::install(&apps);
        Keyboard::install(&keys);
        Pasteboard::install(&board);
    }
};

// Starts the case's step on the accessibility thread; the main thread then runs no events, as once quit began.
void startCase(const QString& name, StandIn& s) {
    if (name == QLatin1String("fill")) {
        const AXElement box(s.box), app(s.app);
        AccessibilityThread::post([box, app] { Replier::fill(QStringLiteral("a new task"), box, app); });
    } else if (name == QLatin1String("paste")) {
        static ClaudeAppReplier replier;
        replier.send(QStringLiteral("a reply"), Replier::Target::chat(uuid),
                     QUrl(QStringLiteral("claude://claude.ai/chat/") + uuid), [](Replier::Result) {});
    } else if (name == QLatin1String("fill's pause")) {
        // The value is ignored, so the fill pastes, and pauses before giving the user's clipboard back.
        s.board.setString(QStringLiteral("the user's own"));
        const AXElement box(s.box), app(s.app);
        AccessibilityThread::post([box, app] { Replier::fill(QStringLiteral("a new task"), box, app); });
    } else if (name == QLatin1String("paste's pause")) {
        // The paste lands and Send is pressed; the user's clipboard is given back 0.6 s later.
        s.board.setString(QStringLiteral("the user's own"));
        const std::shared_ptr<MemoryAXNode> box = s.box;
        MemoryPasteboard* board = &s.board;
        s.keys.onPost = [box, board](const MemoryKeyboard::Press& press) {
            if (press.code == Keys::v && press.flags == KeyFlags::command)
                box->set(QStringLiteral("AXValue"), board->string().value_or(QString()));
        };
        static ClaudeAppReplier replier;
        replier.send(QStringLiteral("a reply"), Replier::Target::chat(uuid),
                     QUrl(QStringLiteral("claude://claude.ai/chat/") + uuid), [](Replier::Result) {});
    } else if (name == QLatin1String("copied")) {
        // A draft in the box: the reply ends at once, copied only.
        s.box->set(QStringLiteral("AXValue"), QStringLiteral("a draft"));
        static ClaudeAppReplier replier;
        replier.send(QStringLiteral("a reply"), Replier::Target::chat(uuid),
                     QUrl(QStringLiteral("claude://claude.ai/chat/") + uuid), [](Replier::Result) {});
    } else if (name == QLatin1String("answer")) {
        // A card whose Next does nothing: the answer pages six times, with a pause after each press.
        auto card = s.area->add(QStringLiteral("AXGroup"));
        auto body = card->add(QStringLiteral("AXGroup"));
        body->add(QStringLiteral("AXStaticText"))->set(QStringLiteral("AXValue"), QStringLiteral("1 of 3"));
        body->add(QStringLiteral("AXCheckBox"), QStringLiteral("A"));
        auto nav = card->add(QStringLiteral("AXGroup"));
        nav->add(QStringLiteral("AXButton"), QStringLiteral("Show next question"));
        ClaudeAppReplier replier;
        replier.answerQuestion(Replier::Target::session(localId), *DesktopSessions::sessionLink(localId), 2,
                               {QStringLiteral("A")}, [](bool, std::optional<QString>) {});
    }
}

// One case, in the process started for it: prints how long the stop took and whether the thread ended.
int runCase(const QString& name) {
    const bool fills = name.startsWith(QLatin1String("fill"));
    const QString url = name == QLatin1String("answer") ? QStringLiteral("https://claude.ai/epitaxy/") + localId
                        : fills                         ? QStringLiteral("https://claude.ai/new")
                                                        : QStringLiteral("https://claude.ai/chat/") + uuid;
    StandIn s(url);
    startCase(name, s);
    if (name == QLatin1String("fill's pause")) {
        // The main thread runs until the fill has put its text on the clipboard and pasted it.
        const bool pasted = QTest::qWaitFor([&] { return s.board.string() == QStringLiteral("a new task"); }, 5000);
        if (!pasted)
            std::printf("the fill never pasted ");
        QThread::msleep(100);
    } else if (name == QLatin1String("paste's pause")) {
        // The main thread runs until the pasted reply's Send was pressed.
        const bool pressed = QTest::qWaitFor([&] { return !s.send->performed().isEmpty(); }, 5000);
        if (!pressed)
            std::printf("Send was never pressed ");
        QThread::msleep(100);
    } else {
        // Into the step: the fill (after 0.35 s) and the paste (after 0.7 s) now wait for the main thread; the
        // answer pages for 1.5 s from the start; the copied reply has posted its copy.
        QThread::msleep(name == QLatin1String("paste") ? 1200 : name == QLatin1String("answer") ? 200 : 500);
    }
    QElapsedTimer t;
    t.start();
    const bool ended = AccessibilityThread::stop(1000);
    const qint64 took = t.elapsed();
    // As the app's quit does next, on this (main) thread.
    Replier::endAtQuit();
    std::printf("stopped=%d ms=%lld board=%s\n", ended ? 1 : 0, static_cast<long long>(took),
                qPrintable(s.board.string().value_or(QString())));
    std::fflush(stdout);
    // A thread that has not ended must not see this process's statics go.
    std::_Exit(0);
}
} // namespace

class TestBridgeQuit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // `board`: what the clipboard holds once quit is done, when the case has a say in it.
    void quitEndsTheThreadInTime_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("board");
        QTest::newRow("new-task fill waiting for the clipboard") << "fill"
                                                                 << "";
        QTest::newRow("reply's paste waiting for the clipboard: the reply is on the clipboard") << "paste"
                                                                                                << "a reply";
        QTest::newRow("question answer paging") << "answer"
                                                << "";
        QTest::newRow("new-task fill pausing after its paste: the user's clipboard is given back") << "fill's pause"
                                                                                                   << "the user's own";
        QTest::newRow("reply's paste sent, before the user's clipboard is given back: it is given back")
            << "paste's pause"
            << "the user's own";
        QTest::newRow("a reply copied only as quit begins: the reply is on the clipboard") << "copied"
                                                                                           << "a reply";
    }
    void quitEndsTheThreadInTime() {
        QFETCH(QString, name);
        QFETCH(QString, board);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(caseVariable), name);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        const QByteArray out = child.readAllStandardOutput().trimmed();
        qInfo("%s: %s", qPrintable(name), out.constData());
        // Without the thread's end the main thread waits out the whole second, and the thread runs on.
        QVERIFY2(out.startsWith("stopped=1 "), out.constData());
        if (!board.isEmpty())
            QVERIFY2(out.endsWith(" board=" + board.toUtf8()), out.constData());
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(caseVariable)) {
        QCoreApplication app(argc, argv);
        return runCase(qEnvironmentVariable(caseVariable));
    }
    QCoreApplication app(argc, argv);
    TestBridgeQuit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bridgequit.moc"
