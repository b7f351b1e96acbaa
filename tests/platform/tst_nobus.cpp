// Without a usable accessibility bus the bridge reads nothing, says why, and the process runs on: no session
// bus, a session bus without the accessibility bus, one whose accessibility bus service never answers, and GTK in
// the process. Quit ends the bridge's thread within its wait while a check waits on a bus that never answers.
#include "claudeapp/ChatMirror.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/AtspiAccessibility.h"
#include "platform/ClaudeApp.h"

#include "support/QuitTiming.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>

namespace {
// A private session bus that offers no services.
const char* busConfig = "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";

const char* quitCaseVariable = "WISPDECK_NOBUS_QUIT_CASE";

// Quit ends the accessibility thread for good, so each quit case runs in a process of its own (this program started
// again with the case's name): the thread starts the case's step, is caught in it, and is stopped as the app's quit
// stops it. Prints whether it ended within the quit's wait, and how long it took to end.
int runQuitCase(const QString& name) {
    AccessibilityThread::post([name] {
        if (name == QLatin1String("check"))
            AtspiAccessibility::shared().isTrusted();
        else
            AtspiAccessibility::shared().switchOn();
    });
    // Well into the step's wait for the bus.
    QThread::msleep(300);
    stopAndTell();
    std::_Exit(0);
}
} // namespace

class TestNoBus : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcess bus_, launcher_;
    QLocalServer silent_;
    MemoryApplications apps_;

    void stop(QProcess& p) {
        if (p.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(p.processId()), SIGCONT);
        p.kill();
        p.waitForFinished(3000);
    }
    bool startBus() {
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(busConfig);
        config.close();
        bus_.setProgram(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")));
        bus_.setArguments({QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        bus_.start();
        QElapsedTimer t;
        t.start();
        while (!bus_.canReadLine() && t.elapsed() < 10000 && bus_.state() != QProcess::NotRunning)
            bus_.waitForReadyRead(100);
        const QByteArray address = bus_.readLine().trimmed();
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

    // What the bridge reports, asked as the app asks: on the accessibility thread. Within the checks' bounds.
    void expectUnavailable(const QString& reason) {
        AtspiAccessibility::shared().retryNow();
        QElapsedTimer t;
        t.start();
        bool trusted = true;
        QString dump;
        AccessibilityThread::run([&] {
            trusted = AtspiAccessibility::shared().isTrusted();
            dump = ChatMirror::debugDump();
        });
        QVERIFY(!trusted);
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(AtspiAccessibility::shared().unavailableReason().contains(reason),
                 qPrintable(AtspiAccessibility::shared().unavailableReason()));
        QVERIFY2(dump.contains(QStringLiteral("Why: ")), qPrintable(dump));

        // The mirror's read finds nothing and delivers nothing while the Claude app "runs".
        ChatMirror mirror;
        int updates = 0;
        mirror.onUpdate = [&](const std::optional<ChatScreen>&) { ++updates; };
        AccessibilityThread::run([&] { mirror.poll(); });
        QCoreApplication::processEvents();
        QCOMPARE(updates, 0);
    }

    // A private session bus whose accessibility bus service holds its name and is frozen.
    bool freezeAccessibilityService() {
        if (launcher_.state() == QProcess::Running)
            return true;
        const QString launcher =
            QStandardPaths::findExecutable(QStringLiteral("at-spi-bus-launcher"),
                                           {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/at-spi2-core")});
        if ((bus_.state() != QProcess::Running && !startBus()) || launcher.isEmpty())
            return false;
        launcher_.setProgram(launcher);
        launcher_.start();
        if (!launcher_.waitForStarted(5000))
            return false;
        // Until it owns its name.
        QElapsedTimer t;
        t.start();
        bool owned = false;
        while (!owned && t.elapsed() < 10000) {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.a11y.Bus")});
            ask.waitForFinished(3000);
            owned = ask.readAllStandardOutput().contains("true");
            if (!owned)
                QTest::qWait(100);
        }
        if (!owned)
            return false;
        ::kill(pid_t(launcher_.processId()), SIGSTOP);
        return true;
    }

private Q_SLOTS:
    void initTestCase() {
        qunsetenv("AT_SPI_BUS_ADDRESS");
        // This process stands in for the Claude app: the bridge would read it if it could.
        apps_.runningApps = {{QCoreApplication::applicationPid(), ClaudeApp::bundleId, {}}};
        Applications::install(&apps_);
    }
    void cleanupTestCase() {
        Applications::install(nullptr);
        stop(launcher_);
        stop(bus_);
    }

    void noSessionBus() {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        expectUnavailable(QStringLiteral("no session bus"));
    }

    void noAccessibilityBus() {
        if (!startBus())
            QSKIP("dbus-daemon is missing or did not start");
        expectUnavailable(QStringLiteral("no accessibility bus"));
    }

    // The accessibility bus service holds its name and never answers.
    void aBusThatNeverAnswers() {
        if (!freezeAccessibilityService())
            QSKIP("no private bus or no at-spi-bus-launcher");
        expectUnavailable(QStringLiteral("no accessibility bus"));
    }

    // Quit while a check of the buses, or the switch that turns assistive technology on, waits on a bus that never
    // answers: a session bus that takes the connection and says nothing (it was 3 s, the check's own bound), and
    // one whose accessibility bus service holds its name and never answers (3 s again). The thread ends within the
    // quit's wait, so the app ends through its ordinary exit, which hands the clipboard to the desktop.
    void quitWhileABusNeverAnswers_data() {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("step");
        QTest::newRow("a silent session bus, the check") << "silent"
                                                         << "check";
        QTest::newRow("a silent session bus, switching on") << "silent"
                                                            << "switch";
        QTest::newRow("a silent accessibility bus service, the check") << "frozen service"
                                                                       << "check";
        QTest::newRow("a silent accessibility bus service, switching on") << "frozen service"
                                                                          << "switch";
    }
    void quitWhileABusNeverAnswers() {
        QFETCH(QString, bus);
        QFETCH(QString, step);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        if (bus == QLatin1String("silent")) {
            // Takes connections and never says a word.
            if (!silent_.isListening())
                QVERIFY(silent_.listen(dir_.filePath(QStringLiteral("silent-bus"))));
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + silent_.fullServerName());
        } else {
            if (!freezeAccessibilityService())
                QSKIP("no private bus or no at-spi-bus-launcher");
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        }
        env.insert(QString::fromLatin1(quitCaseVariable), step);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(40000));
        const QByteArray out = child.readAllStandardOutput().trimmed();
        qInfo("%s: %s", qPrintable(QTest::currentDataTag()), out.constData());
        QVERIFY2(out.startsWith("stopped=1 "), out.constData());
    }

    // GTK in the process (loaded here by hand, as a GTK platform theme would load it) runs its event sources on the
    // context the bridge reads the bus from: the bridge stays off, whatever the buses, and says why, in the log too.
    // Last: GTK stays loaded.
    void gtkInTheProcess() {
        if (!dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL))
            QSKIP("GTK 3 is not installed");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Claude app bridge: off, GTK ")));
        expectUnavailable(QStringLiteral("GTK (libgtk-3.so.0) is loaded in this process"));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(quitCaseVariable))
        return runQuitCase(qEnvironmentVariable(quitCaseVariable));
    TestNoBus test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_nobus.moc"
