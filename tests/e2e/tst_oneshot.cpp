/*
 * Starts the real wispdeck program with one-shot flags, or without a display, and checks its exit
 * code, both output streams and the files it leaves. Each test first creates a temporary home,
 * then calls runApp(), which copies the environment of the moment, so the order matters. Success
 * is one line on standard output with code 0; failure is one line on standard error with code 1
 * and settings left as they were.
 */
#include "support/SmallDisk.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

// The exit code stays -1 when the program hangs or crashes, which differs from both 0 and the 1 of
// a reported error.
struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

// Starts the real app with `args` in the temporary home, without any display.
Result runApp(const QStringList& args, const QMap<QString, QString>& extraEnv = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With a display or a chosen Qt platform inherited from the developer's session, the display
    // tests would depend on where they run.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    // Added after the removals, so a value given by a test wins.
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(WISPDECK_BINARY_DIR "/wispdeck"), args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        // Waits for the killed process to end, so that QProcess is not destroyed while it still
        // runs.
        p.waitForFinished();
        return {};
    }
    // After a crash the exit code has no meaning, so -1 takes its place.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Looks at the Stop event as a sample. Text that is not JSON, or lacks the key, counts as 0 groups
// and gives false; a doubled install would give 2 and false as well.
bool hasOurHooks(const QByteArray& settings) {
    return QJsonDocument::fromJson(settings).object()["hooks"].toObject()["Stop"].toArray().size() == 1;
}

} // namespace

class TestOneShot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Starts without a settings file, so after the uninstall nothing but an empty object may be
    // left.
    void installThenUninstall() {
        TempHome home;
        const QString settings = home.file(".claude/settings.json");

        const Result installed = runApp({"--install-hooks"});
        QCOMPARE(installed.exitCode, 0);
        QCOMPARE(installed.out, "Wispdeck: done (--install-hooks). Settings: " + settings.toUtf8() + "\n");
        QCOMPARE(installed.err, QByteArray());
        QVERIFY(hasOurHooks(home.read(".claude/settings.json")));
        // The hook commands run these copies, so a copy without the executable bit would be
        // useless.
        QVERIFY(QFileInfo(home.file(".local/share/Wispdeck/bin/wispdeck-hook")).isExecutable());
        QVERIFY(QFileInfo(home.file(".local/share/Wispdeck/bin/wispdeck-statusline")).isExecutable());

        const Result removed = runApp({"--uninstall-hooks"});
        QCOMPARE(removed.exitCode, 0);
        QCOMPARE(removed.out, "Wispdeck: done (--uninstall-hooks). Settings: " + settings.toUtf8() + "\n");
        QCOMPARE(QJsonDocument::fromJson(home.read(".claude/settings.json")).object(), QJsonObject());
    }

    // The uninstall flag comes first here, so taking the first flag would fail the test.
    void installWinsWhateverTheOrder() {
        TempHome home;
        const Result r = runApp({"--uninstall-hooks", "--install-hooks"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith("Wispdeck: done (--install-hooks). Settings: "));
        QVERIFY(hasOurHooks(home.read(".claude/settings.json")));
    }

    // The folder "elsewhere" is not created by the test, so the install has to make it. The
    // printed path must be the overridden one.
    void settingsOverridePrinted() {
        TempHome home;
        const QString other = home.file("elsewhere/cc.json");
        const Result r = runApp({"--install-hooks"}, {{"WISPDECK_SETTINGS", other}});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, "Wispdeck: done (--install-hooks). Settings: " + other.toUtf8() + "\n");
        QVERIFY(hasOurHooks(home.read("elsewhere/cc.json")));
    }

    void errorsGoToStandardError_data() {
        QTest::addColumn<QString>("flag");
        QTest::newRow("install") << "--install-hooks";
        QTest::newRow("uninstall") << "--uninstall-hooks";
    }
    void errorsGoToStandardError() {
        QFETCH(QString, flag);
        TempHome home;
        // Broken on purpose: the text cannot be parsed, so rewriting it would lose what the user
        // had.
        home.write(".claude/settings.json", "{ not json");
        const Result r = runApp({flag});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray("Wispdeck: ~/.claude/settings.json isn't valid JSON, so Wispdeck left it alone.\n"));
        QCOMPARE(home.read(".claude/settings.json"), QByteArray("{ not json"));
    }

    // Anything but a file at the settings path is refused at once with the reason: a pipe is not waited on.
    void notAFileFailsAtOnce_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("folder") << QByteArray("<folder>") << QByteArray("it is a folder");
        QTest::newRow("named pipe") << QByteArray("<pipe>") << QByteArray("it is not a file");
        QTest::newRow("socket") << QByteArray("<socket>") << QByteArray("it is not a file");
    }
    void notAFileFailsAtOnce() {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, reason);
        TempHome home;
        const QString settings = home.file(".claude/settings.json");
        // The special file needs its parent folder, which a fresh home is not assumed to have.
        QVERIFY(QDir().mkpath(home.file(".claude")));
        QVERIFY(makeSpecialFile(settings, kind));
        // A program stuck on the pipe would be killed after 20 seconds and return -1, so the
        // expected code 1 also proves that it did not wait.
        const Result r = runApp({"--install-hooks"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, "Wispdeck: Couldn't read " + settings.toUtf8() + ": " + reason + "\n");
    }

    // Settings on a disk with room for the backup but not for the new file: the install says why and
    // fails, and the user's file is as it was.
    void fullDiskFailsAndKeepsTheSettings() {
        SmallDisk disk;
        // A machine that cannot provide the small disk skips the test and shows the reason.
        if (!disk.unavailable().isEmpty())
            QSKIP(qPrintable(disk.unavailable()));
        // The scripts go to this home, so the small disk has to hold just the settings and their
        // backup.
        TempHome home;
        const QString settings = disk.file("settings.json");
        const QByteArray before = R"({"model": "opus", "statusLine": {"type": "command", "command": "mine"}})";
        QVERIFY(disk.write("settings.json", before));
        // Leaves 4096 bytes free. The backup is written first and uses them up, so writing the new
        // settings is the step that fails.
        disk.fill(4096);
        const Result r = runApp({"--install-hooks"}, {{"WISPDECK_SETTINGS", settings}});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, "Wispdeck: Couldn't write " + settings.toUtf8() + ": No space left on device\n");
        // Read directly, because the file lies outside the temporary home.
        QFile f(settings);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // Without any display the panel cannot start: one plain line says what is needed (the one-shot flags
    // above run the same way and still work).
    void noDisplaySaysWhatIsNeeded_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("plain start") << QStringList();
        QTest::newRow("demo") << QStringList{"--demo"};
    }
    void noDisplaySaysWhatIsNeeded() {
        QFETCH(QStringList, args);
        TempHome home;
        const Result r = runApp(args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray("Wispdeck: no display found. The panel needs a graphical session: an X11 session, "
                                   "or XWayland under Wayland.\n"));
        // A port file would mean that the app had started its server before it noticed the missing
        // display.
        QVERIFY(!QFile::exists(home.file(".local/share/Wispdeck/port")));
    }
};

// The test program itself needs no display either, so it can run on a machine without a graphical
// session.
QTEST_GUILESS_MAIN(TestOneShot)
#include "tst_oneshot.moc"
