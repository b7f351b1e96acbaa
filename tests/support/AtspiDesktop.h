#pragma once

// A private desktop with an accessibility bus: a session bus of its own (the accessibility bus starts on it by
// activation), an Xvfb display, and a Chromium window showing a page served from loopback under the Claude web
// host's name. The tests of the AT-SPI backend and its benchmark use it. Header-only: most tests never include it.

#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/AtspiAccessibility.h"
#include "platform/ClaudeApp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <memory>

// The main of a suite that reads over the accessibility bus: the process is set up for libatspi before the
// application object exists, as the app's own main does (QTEST_GUILESS_MAIN otherwise).
#define WISPDECK_ATSPI_TEST_MAIN(TestObject)                                                                           \
    int main(int argc, char** argv) {                                                                                  \
        AccessibilityThread::prepareProcess();                                                                         \
        QCoreApplication app(argc, argv);                                                                              \
        AccessibilityThread::restoreEnvironment();                                                                     \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

class AtspiDesktop {
public:
    ~AtspiDesktop() {
        stop(browser_);
        stop(xvfb_);
        stop(bus_);
    }

    // Starts the session bus and switches assistive technology on. False, with the reason, when no accessibility
    // bus can start here.
    bool startBus(QString* why) {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString launcher =
            QStandardPaths::findExecutable(QStringLiteral("at-spi-bus-launcher"),
                                           {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/at-spi2-core")});
        if (dbus.isEmpty() || launcher.isEmpty()) {
            *why = QStringLiteral("dbus-daemon or at-spi-bus-launcher is missing");
            return false;
        }
        bus_.setProgram(dbus);
        bus_.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        bus_.start();
        const QString address = firstLine(bus_, 10000);
        if (address.isEmpty()) {
            *why = QStringLiteral("the session bus did not come up");
            return false;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        qunsetenv("AT_SPI_BUS_ADDRESS");
        // Before the browser starts, as on a desktop with assistive technology on.
        if (!AtspiAccessibility::shared().switchOn() || !AtspiAccessibility::shared().isTrusted()) {
            *why = QStringLiteral("the accessibility bus did not answer");
            return false;
        }
        return true;
    }

    // openPage with the contents of the page file `file`.
    bool openFile(const QString& file, const QString& path, QString* why) {
        QFile html(file);
        if (!html.open(QIODevice::ReadOnly)) {
            *why = file + QStringLiteral(": ") + html.errorString();
            return false;
        }
        return openPage(html.readAll(), path, why);
    }

    // Starts Xvfb and Chromium on http://claude.ai:<port><path>, which serves `html`. False, with the reason.
    bool openPage(const QByteArray& html, const QString& path, QString* why) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        chromium_ = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (xvfb.isEmpty() || chromium_.isEmpty()) {
            *why = QStringLiteral("Xvfb and chromium are needed (scripts/setup installs them)");
            return false;
        }
        xvfb_.setProgram(xvfb);
        xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-noreset")});
        xvfb_.start();
        const QString display = firstLine(xvfb_, 10000);
        if (display.isEmpty()) {
            *why = QStringLiteral("Xvfb did not start");
            return false;
        }
        qputenv("DISPLAY", ":" + display.toUtf8());

        page_ = html;
        if (!web_.listen(QHostAddress::LocalHost)) {
            *why = QStringLiteral("no loopback port");
            return false;
        }
        QObject::connect(&web_, &QTcpServer::newConnection, &web_, [this] {
            while (QTcpSocket* socket = web_.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    const QByteArray target = request->left(request->indexOf('\r')).split(' ').value(1);
                    if (!target.startsWith("/cmd")) {
                        reply(socket, "text/html; charset=utf-8", page_);
                        return;
                    }
                    // The page's request for its next command, held until there is one.
                    report_ = QUrlQuery(QUrl::fromEncoded(target).query());
                    if (waiting_)
                        reply(waiting_, "text/plain", {});
                    waiting_ = socket;
                    answer();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });

        browser_.setProgram(chromium_);
        browser_.setArguments(
            browserArguments(dir_.filePath(QStringLiteral("profile")),
                             QStringLiteral("http://claude.ai:%1%2").arg(web_.serverPort()).arg(path)));
        browser_.setStandardOutputFile(QProcess::nullDevice());
        browser_.setStandardErrorFile(QProcess::nullDevice());
        browser_.start();
        if (!browser_.waitForStarted(10000)) {
            *why = QStringLiteral("chromium did not start");
            return false;
        }
        return true;
    }

    // The process behind a name on the accessibility bus ("org.freedesktop.DBus": the bus's own daemon;
    // "org.a11y.atspi.Registry": the registry); 0 when it cannot be told.
    static qint64 accessibilityBusProcess(const QString& name) {
        const auto ask = [](const QStringList& arguments) {
            QProcess p;
            p.start(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--print-reply")} + arguments);
            p.waitForFinished(5000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        const QString address = ask({QStringLiteral("--session"), QStringLiteral("--dest=org.a11y.Bus"),
                                     QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")})
                                    .section(QLatin1Char('"'), 1, 1);
        if (address.isEmpty())
            return 0;
        const QString pid =
            ask({QStringLiteral("--bus=") + address, QStringLiteral("--dest=org.freedesktop.DBus"),
                 QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), QStringLiteral("string:") + name});
        return pid.section(QStringLiteral("uint32 "), 1, 1).trimmed().toLongLong();
    }

    qint64 browserPid() const { return browser_.processId(); }
    // The browser as the process list shows the Claude app.
    RunningApp asClaudeApp() const { return {browserPid(), ClaudeApp::bundleId, browserProgram()}; }
    // Freezes or thaws the browser (SIGSTOP, SIGCONT), as a hung app.
    void freezeBrowser(bool frozen) { ::kill(pid_t(browser_.processId()), frozen ? SIGSTOP : SIGCONT); }
    // Kills the browser and starts it again, on the same page or on another path of the same server.
    bool restartBrowser(const QString& path = {}) {
        ::kill(pid_t(browser_.processId()), SIGCONT);
        browser_.kill();
        browser_.waitForFinished(5000);
        report_ = QUrlQuery();
        commands_.clear();
        // The killed browser's helpers may outlive it for a moment and still hold its profile, to which a new
        // browser on the same profile would hand its page and quit: each start gets a profile of its own.
        QStringList arguments = browser_.arguments();
        for (QString& argument : arguments) {
            if (argument.startsWith(QLatin1String("--user-data-dir=")))
                argument =
                    QStringLiteral("--user-data-dir=") + dir_.filePath(QStringLiteral("profile-%1").arg(++starts_));
        }
        if (!path.isEmpty())
            arguments.last() = QStringLiteral("--app=http://claude.ai:%1%2").arg(web_.serverPort()).arg(path);
        browser_.setArguments(arguments);
        browser_.start();
        return browser_.waitForStarted(10000);
    }
    QString browserProgram() const { return chromium_; }
    // Starts another accessible application on the display (a small Chromium window of its own), as programs
    // start beside the Claude app on a desktop; it ends with the returned process. After openPage.
    std::unique_ptr<QProcess> startOtherApp() {
        auto app = std::make_unique<QProcess>();
        app->setProgram(chromium_);
        app->setArguments(
            browserArguments(dir_.filePath(QStringLiteral("other-%1").arg(++starts_)),
                             QStringLiteral("data:text/html,<title>Other</title><h1>Other</h1>"
                                            "<p>A paragraph</p><button>One</button><button>Two</button>")));
        app->setStandardOutputFile(QProcess::nullDevice());
        app->setStandardErrorFile(QProcess::nullDevice());
        app->start();
        return app->waitForStarted(10000) ? std::move(app) : nullptr;
    }
    static void endApp(QProcess& app) { stop(app); }

    // Pages that drive themselves from here (long-chat.html) ask GET /cmd for their next command, the request
    // held open until there is one, and report in its query what they have done ("done", "elements").
    void send(const QByteArray& command) {
        commands_ << command;
        answer();
    }
    // The query of the page's last request for a command; empty before the first.
    QUrlQuery report() const { return report_; }
    // Sends a command to a page that counts the commands it has done ("done") and runs events until the page reports
    // it done; false when it did not within `ms`.
    bool sendAndWait(const QByteArray& command, int ms = 10000) {
        const auto done = [this] { return report_.queryItemValue(QStringLiteral("done")).toInt(); };
        const int before = done();
        send(command);
        QElapsedTimer timer;
        timer.start();
        while (done() <= before) {
            if (timer.hasExpired(ms))
                return false;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

private:
    // An app window, without the browser's own bars, as the Claude app has it. Chromium builds its tree for
    // assistive technology only when started with it on.
    static QStringList browserArguments(const QString& profile, const QString& url) {
        return {QStringLiteral("--no-sandbox"),
                QStringLiteral("--disable-gpu"),
                QStringLiteral("--no-first-run"),
                QStringLiteral("--disable-background-networking"),
                QStringLiteral("--disable-component-update"),
                QStringLiteral("--disable-sync"),
                QStringLiteral("--disable-dev-shm-usage"),
                QStringLiteral("--password-store=basic"),
                QStringLiteral("--disable-features=HttpsUpgrades"),
                QStringLiteral("--force-renderer-accessibility"),
                QStringLiteral("--host-resolver-rules=MAP claude.ai 127.0.0.1"),
                QStringLiteral("--user-data-dir=") + profile,
                QStringLiteral("--app=") + url};
    }
    static QString firstLine(QProcess& process, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (!process.canReadLine() && timer.elapsed() < ms && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    static void reply(QTcpSocket* socket, const QByteArray& type, const QByteArray& body) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    void answer() {
        if (waiting_ && waiting_->state() == QAbstractSocket::ConnectedState && !commands_.isEmpty()) {
            reply(waiting_, "text/plain", commands_.takeFirst());
            waiting_ = nullptr;
        }
    }
    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    QTemporaryDir dir_;
    QProcess bus_, xvfb_, browser_;
    QTcpServer web_;
    QByteArray page_;
    QPointer<QTcpSocket> waiting_;
    QList<QByteArray> commands_;
    QUrlQuery report_;
    QString chromium_;
    int starts_ = 0;
};
