// Starts the real wispdeck binary with a temporary home and talks to it over loopback.
#include "support/Programs.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {
const QString binary = QStringLiteral(WISPDECK_BINARY_DIR "/wispdeck");

struct Reply {
    int status = 0;
    QByteArray body;
};

// One request on a fresh connection, read until the server closes it.
Reply request(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& token,
              const QByteArray& body = {}) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray head =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n";
    if (!token.isNull())
        head += "x-wispdeck-token: " + token + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    socket.write(head + body);
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000) {
        socket.waitForReadyRead(200);
        data += socket.readAll();
    }
    data += socket.readAll();
    Reply reply;
    const qsizetype split = data.indexOf("\r\n\r\n");
    const QList<QByteArray> statusLine = data.left(data.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2)
        reply.status = statusLine.at(1).toInt();
    if (split >= 0)
        reply.body = data.mid(split + 4);
    return reply;
}

// A started copy of the app, always ended when it goes out of scope.
class App {
public:
    explicit App(const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(binary, args);
    }
    ~App() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
};

QString supportFile(const TempHome& home, const QString& name) {
    return home.file(".local/share/Wispdeck/" + name);
}

// Waits until `test` holds, while the app keeps running.
bool waitFor(const std::function<bool()>& test, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (test())
            return true;
        QTest::qWait(50);
    }
    return test();
}

// The app's port once its start-up has finished. The server thread writes the port file while the main
// thread may still be clearing pauses and refreshing the hooks; a diagnostic route runs on the main
// thread, so its answer comes only after all of that. 0 when the app never gets there.
quint16 startedPort(const TempHome& home) {
    quint16 port = 0;
    const bool ready = waitFor([&] {
        port = quint16(home.read(".local/share/Wispdeck/port").trimmed().toUInt());
        const QByteArray token = home.read(".local/share/Wispdeck/token").trimmed();
        return port && !token.isEmpty() && request(port, "GET", "/debug/state", token).status == 200;
    });
    return ready ? port : 0;
}

// A copy of the app in a fresh home, past its start-up; port 0 when it never got there.
struct Started {
    TempHome home;
    App app;
    quint16 port = startedPort(home);
    QByteArray token = home.read(".local/share/Wispdeck/token").trimmed();
};

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runToEnd(const QStringList& args) {
    App app(args);
    Run run;
    if (!app.process.waitForFinished(15000))
        return run;
    run.exitCode = app.process.exitStatus() == QProcess::NormalExit ? app.process.exitCode() : -2;
    run.out = app.process.readAllStandardOutput();
    run.err = app.process.readAllStandardError();
    return run;
}
} // namespace

class TestApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneShotFlags_data();
    void oneShotFlags();
    void failedInstallGoesToStandardError();
    void startsListensAndEndsThroughTheQuitStep();
    void secondCopyEndsAtOnceAndChangesNothing();
    void unusableDataFolderEndsWithTheReason_data();
    void unusableDataFolderEndsWithTheReason();
    void damagedPinsAreSaidAndKeptAside();
    void pausedHookGoesOnWhenTheAppIsKilled();
    void diagnosticRoutes();
    void snapshotWritesThePanel_data();
    void snapshotWritesThePanel();
    void failedSnapshotSaysSo();
    void claudeAppFilesReachTheStore();
};

void TestApp::oneShotFlags_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("autostart");
    QTest::addColumn<bool>("hooks");

    const QString done = "Wispdeck: done (--install-hooks). Settings: %1\n";
    QTest::newRow("login item status") << QStringList{"--login-item"} << "Open at login: off\n" << false << false;
    QTest::newRow("login item on") << QStringList{"--login-item", "on"} << "Open at login: on\n" << true << false;
    QTest::newRow("unknown login value changes nothing") << QStringList{"--login-item", "yes"} << "Open at login: off\n"
                                                         << false << false;
    QTest::newRow("login item wins over hooks")
        << QStringList{"--install-hooks", "--login-item", "on"} << "Open at login: on\n"
        << true << false;
    QTest::newRow("install wins over uninstall")
        << QStringList{"--uninstall-hooks", "--install-hooks"} << done << false << true;
}

void TestApp::oneShotFlags() {
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    QFETCH(bool, autostart);
    QFETCH(bool, hooks);

    TempHome home;
    const QString settings = home.file(".claude/settings.json");
    const Run run = runToEnd(args);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), out.contains("%1") ? out.arg(settings) : out);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(QFile::exists(home.file(".config/autostart/wispdeck.desktop")), autostart);
    QCOMPARE(home.read(".claude/settings.json").contains("wispdeck-hook"), hooks);
    // A one-shot run starts nothing: no server, no port file.
    QVERIFY(!QFile::exists(supportFile(home, "port")));

    if (autostart) {
        const QString exec = "Exec=\"" + QFileInfo(binary).canonicalFilePath() + "\"\n";
        QVERIFY(home.read(".config/autostart/wispdeck.desktop").contains(exec.toUtf8()));
        const Run off = runToEnd({"--login-item", "off"});
        QCOMPARE(QString::fromUtf8(off.out), QStringLiteral("Open at login: off\n"));
        QVERIFY(!QFile::exists(home.file(".config/autostart/wispdeck.desktop")));
    }
}

void TestApp::failedInstallGoesToStandardError() {
    TempHome home;
    home.write(".claude/settings.json", "{ not json");
    const Run run = runToEnd({"--install-hooks"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("Wispdeck: ") && run.err.endsWith("\n"), run.err.constData());
    QCOMPARE(home.read(".claude/settings.json"), QByteArray("{ not json"));
}

void TestApp::startsListensAndEndsThroughTheQuitStep() {
    TempHome home;
    // A marker left by an earlier run, and hooks installed by an older build (no script in place).
    home.write(".local/share/Wispdeck/paused/stale-session", "");
    home.write(".claude/settings.json",
               R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"/old/wispdeck-hook Stop"}]}]}})");

    App app;
    const quint16 port = startedPort(home);
    QVERIFY2(port >= 47321 && port <= 47331, QByteArray::number(port).constData());
    QCOMPARE(request(port, "GET", "/health", {}).status, 200);
    // Stale pauses are cleared and the hooks refreshed right after the server starts listening.
    QVERIFY(waitFor([&] { return !QFile::exists(supportFile(home, "paused/stale-session")); }));
    QVERIFY(waitFor([&] { return QFile::exists(supportFile(home, "bin/wispdeck-hook")); }));

    // An agent that is pinned and paused when the session ends.
    const QByteArray token = home.read(".local/share/Wispdeck/token").trimmed();
    const QByteArray event = QJsonDocument(QJsonObject{{"session_id", "sess-quit-1"},
                                                       {"hook_event_name", "UserPromptSubmit"},
                                                       {"prompt", "tidy the tests"},
                                                       {"cwd", home.path()}})
                                 .toJson(QJsonDocument::Compact);
    QCOMPARE(request(port, "POST", "/hook", token, event).status, 200);
    QVERIFY(waitFor([&] {
        return request(port, "GET", "/debug/pin?session=sess-quit-1&on=1", token).body.endsWith(" pinned=true\n");
    }));
    QCOMPARE(request(port, "GET", "/debug/pause?session=sess-quit-1&on=1", token).status, 200);
    QVERIFY(QFile::exists(supportFile(home, "paused/sess-quit-1")));
    QFile::remove(supportFile(home, "pins.json"));

    ::kill(pid_t(app.process.processId()), SIGTERM);
    QVERIFY(app.process.waitForFinished(10000));
    QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFile::exists(supportFile(home, "paused/sess-quit-1")));
    QVERIFY(home.read(".local/share/Wispdeck/pins.json").contains("sess-quit-1"));
}

void TestApp::unusableDataFolderEndsWithTheReason_data() {
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << true << "No space left on device";
    QTest::newRow("read-only") << false << (::geteuid() == 0 ? "Read-only file system" : "Permission denied");
}

// A data folder that takes no file is not "another copy runs": the app says why and ends with status 1.
void TestApp::unusableDataFolderEndsWithTheReason() {
    QFETCH(bool, full);
    QFETCH(QString, reason);
    TempHome home;
    SmallDisk disk;
    const QString folder = disk.unavailable().isEmpty() ? disk.file("Wispdeck") : home.file(".local/share/Wispdeck");
    QVERIFY(QDir().mkpath(folder));
    if (!disk.unavailable().isEmpty()) {
        // Without a disk of its own only an unwritable folder can be made, and only without root.
        if (full || ::geteuid() == 0)
            QSKIP(qPrintable(disk.unavailable()));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path()));
        QVERIFY(full ? (disk.fill(), true) : disk.makeReadOnly());
    }
    const Run run = runToEnd({});
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(run.exitCode, 1);
    const QByteArray said =
        "\nWispdeck: can't start: the data folder " + QFile::encodeName(folder) + " can't be written: ";
    QVERIFY2(("\n" + run.err).contains(said + reason.toUtf8() + "\n"), run.err.constData());
    QVERIFY(!QFile::exists(folder + "/port"));
}

// A damaged pins file is said on standard error and kept aside; the app runs on.
void TestApp::damagedPinsAreSaidAndKeptAside() {
    TempHome home;
    home.write(".local/share/Wispdeck/pins.json", "{\"pins\": [");
    App app;
    QVERIFY(startedPort(home));
    QByteArray err;
    QVERIFY(waitFor([&] {
        err += app.process.readAllStandardError();
        return err.contains("kept it as");
    }));
    QVERIFY2(("\n" + err).contains("\nWispdeck: pins.json isn't valid JSON; kept it as pins.json.bad-"),
             err.constData());
    const QStringList aside = QDir(home.file(".local/share/Wispdeck")).entryList({"pins.json.bad-*"});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(home.read(".local/share/Wispdeck/" + aside.first()), QByteArray("{\"pins\": ["));
}

void TestApp::secondCopyEndsAtOnceAndChangesNothing() {
    TempHome home;
    App first;
    // Its own start-up clears pauses: the marker below must come after that.
    QVERIFY(startedPort(home));
    const QByteArray port = home.read(".local/share/Wispdeck/port");
    // The running copy's paused agent.
    home.write(".local/share/Wispdeck/paused/kept-session", "");
    QFile::remove(supportFile(home, "port"));

    const Run second = runToEnd({});
    QCOMPARE(second.exitCode, 0);
    QVERIFY(QFile::exists(supportFile(home, "paused/kept-session")));
    QVERIFY2(!QFile::exists(supportFile(home, "port")), "the second copy must not listen");
    QCOMPARE(first.process.state(), QProcess::Running);
    QCOMPARE(request(quint16(port.trimmed().toUInt()), "GET", "/health", {}).status, 200);

    // The demo skips the check and neither listens nor clears anything.
    App demo({"--demo"});
    QVERIFY(!demo.process.waitForFinished(1500));
    QVERIFY(!QFile::exists(supportFile(home, "port")));
    QVERIFY(QFile::exists(supportFile(home, "paused/kept-session")));
}

void TestApp::pausedHookGoesOnWhenTheAppIsKilled() {
    Started started;
    QVERIFY(started.port);
    auto& [home, app, port, token] = started;
    const QByteArray prompt = R"({"session_id":"sess-crash","hook_event_name":"UserPromptSubmit","prompt":"go"})";
    QCOMPARE(request(port, "POST", "/hook", token, prompt).status, 200);
    QVERIFY(waitFor([&] {
        return request(port, "GET", "/debug/pause?session=sess-crash&on=1", token).body.startsWith("paused=true");
    }));

    ProgramRun hook("wispdeck-hook", {"PreToolUse"},
                    R"({"session_id":"sess-crash","hook_event_name":"PreToolUse","tool_name":"Bash"})");
    QVERIFY(hook.stillRunningAfter(1500));
    // A crash leaves the marker behind; the step must go on all the same, within a few seconds.
    ::kill(pid_t(app.process.processId()), SIGKILL);
    QVERIFY(app.process.waitForFinished(5000));
    QVERIFY(hook.finish(15000));
    QCOMPARE(hook.process.exitCode(), 0);
    QCOMPARE(hook.process.readAllStandardOutput(), QByteArray());
    QVERIFY(QFile::exists(supportFile(home, "paused/sess-crash")));
}

void TestApp::diagnosticRoutes() {
    Started started;
    QVERIFY(started.port);
    auto& [home, app, port, token] = started;

    QCOMPARE(request(port, "GET", "/debug/state", {}).status, 403);
    QCOMPARE(request(port, "GET", "/debug/state", "wrong-token").status, 403);
    QCOMPARE(request(port, "GET", "/debug/state/", token).status, 403);
    QCOMPARE(request(port, "GET", "/debug/state?x=1", token).status, 403);

    struct Case {
        QByteArray path;
        QByteArray body;
    };
    const Case cases[] = {
        {"/debug/pause?session=ab%2Dcd&on=1", "paused=true held=false activity=Pausing after this step…\n"},
        {"/debug/pause?on=0&session=ab-cd", "paused=false held=false activity=Starting…\n"},
        {"/debug/pin?session=never-seen", "not listed pinned=false\n"},
        // Ids that could name another file are refused before they reach the store.
        {"/debug/pause?session=..%2F..%2Fescape&on=1", "paused=false held=false activity=-\n"},
        {"/debug/pause?session=.hidden&on=1", "paused=false held=false activity=-\n"},
        {"/debug/pause?on=1", "paused=false held=false activity=-\n"},
        {"/debug/pin?session=a%2Fb&on=1", "not listed pinned=false\n"},
    };
    for (const Case& c : cases) {
        const Reply reply = request(port, "GET", c.path, token);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, c.body);
    }
    QVERIFY(!QFile::exists(supportFile(home, "paused/ab-cd")));
    // The state report is the store's, with its event log.
    const Reply state = request(port, "GET", "/debug/state", token);
    QVERIFY2(state.body.contains("LAST HOUR ") && state.body.contains("paused · ab-cd"), state.body.constData());
    QVERIFY(!QFile::exists(supportFile(home, "escape")));
    QVERIFY(!QFile::exists(home.file(".local/escape")));
    QCOMPARE(QDir(supportFile(home, "paused")).entryList(QDir::Files), QStringList());

    // Nothing pinned: the quit step writes no pins file.
    ::kill(pid_t(app.process.processId()), SIGTERM);
    QVERIFY(app.process.waitForFinished(10000));
    QVERIFY(!QFile::exists(supportFile(home, "pins.json")));
}

void TestApp::snapshotWritesThePanel_data() {
    QTest::addColumn<QStringList>("scaleArgs");
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 2") << QStringList{"--scale", "2"} << 2.0;
    QTest::newRow("scale 1.5") << QStringList{"--scale", "1.5"} << 1.5;
    QTest::newRow("no scale") << QStringList{} << 1.0;
    QTest::newRow("zero scale") << QStringList{"--scale", "0"} << 1.0;
    QTest::newRow("negative scale") << QStringList{"--scale", "-2"} << 1.0;
    QTest::newRow("not a number") << QStringList{"--scale", "big"} << 1.0;
}

void TestApp::snapshotWritesThePanel() {
    QFETCH(QStringList, scaleArgs);
    QFETCH(double, scale);
    TempHome home;
    const QString path = home.file("panel.png");
    App app(QStringList{"--demo", "--snapshot", path} + scaleArgs);
    QVERIFY(!app.process.waitForFinished(1500));
    QVERIFY2(!QFile::exists(path), "the picture is taken 2.5 s after start");
    QVERIFY(waitFor([&] { return QFile::exists(path); }));
    QImage image;
    QVERIFY(image.load(path, "PNG"));
    // The panel is 376 points wide and as tall as its content, at least its first 140.
    QCOMPARE(image.width(), int(376 * scale));
    const double points = std::round(image.height() / scale);
    QVERIFY(points >= 140);
    QCOMPARE(image.height(), int(points * scale));
}

void TestApp::failedSnapshotSaysSo() {
    TempHome home;
    const QString path = home.file("missing-folder/panel.png");
    App app({"--demo", "--snapshot", path});
    QByteArray err;
    QVERIFY(waitFor([&] {
        err += app.process.readAllStandardError();
        return err.contains("snapshot");
    }));
    QVERIFY2(err.contains(path.toUtf8()), err.constData());
    QVERIFY(!QFile::exists(path));
}

// The Claude app's Cowork task and Code-session records, written before launch, are read by the running app.
void TestApp::claudeAppFilesReachTheStore() {
    TempHome home;
    const QString claude = ".config/Claude/";
    home.write(claude + "local-agent-mode-sessions/g/f/local_e2e1.json", R"({"title":"Sort the invoices"})");
    home.write(claude + "local-agent-mode-sessions/g/f/local_e2e1/audit.jsonl",
               R"({"type":"user","message":{"content":"Sort the invoices by month"}})"
               "\n");
    home.write(claude + "claude-code-sessions/a/local_1.json",
               R"({"sessionId":"local_code1","title":"Named in the app","cliSessionId":"sess-indexed"})");

    App app;
    QVERIFY(waitFor([&] { return QFile::exists(supportFile(home, "port")); }));
    const quint16 port = quint16(home.read(".local/share/Wispdeck/port").trimmed().toUInt());
    const QByteArray token = home.read(".local/share/Wispdeck/token").trimmed();
    const QByteArray event = QJsonDocument(QJsonObject{{"session_id", "sess-indexed"},
                                                       {"hook_event_name", "UserPromptSubmit"},
                                                       {"prompt", "carry on"}})
                                 .toJson(QJsonDocument::Compact);
    QCOMPARE(request(port, "POST", "/hook", token, event).status, 200);
    QByteArray state;
    QVERIFY2(waitFor([&] {
                 state = request(port, "GET", "/debug/state", token).body;
                 return state.contains("| Sort the invoices | Cowork | task=Sort the invoices by month") &&
                        state.contains("| Named in the app | Claude app |");
             }),
             state.constData());
}

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
