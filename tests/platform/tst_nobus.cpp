// Without a usable accessibility bus the bridge reads nothing, says why, and the process runs on: no session
// bus, a session bus without the accessibility bus, one whose accessibility bus service never answers, and GTK in
// the process.
#include "claudeapp/ChatMirror.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/AtspiAccessibility.h"
#include "platform/ClaudeApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <dlfcn.h>

namespace {
// A private session bus that offers no services.
const char* busConfig = "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
} // namespace

class TestNoBus : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcess bus_, launcher_;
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
        const QString launcher =
            QStandardPaths::findExecutable(QStringLiteral("at-spi-bus-launcher"),
                                           {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/at-spi2-core")});
        if (bus_.state() != QProcess::Running || launcher.isEmpty())
            QSKIP("no private bus or no at-spi-bus-launcher");
        launcher_.setProgram(launcher);
        launcher_.start();
        QVERIFY(launcher_.waitForStarted(5000));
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
        QVERIFY(owned);
        ::kill(pid_t(launcher_.processId()), SIGSTOP);
        expectUnavailable(QStringLiteral("no accessibility bus"));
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

QTEST_GUILESS_MAIN(TestNoBus)
#include "tst_nobus.moc"
