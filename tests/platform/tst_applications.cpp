/*
 * Checks how installed applications are found from desktop entries and running ones from a process
 * folder. The tests write entries and a made-up proc tree into a temporary home, point
 * XDG_DATA_DIRS at its system folder and ask LinuxApplications what it sees. initTestCase has to
 * run first, as it writes the entries that most later checks look up. The home and the variable
 * are shared, so what one test leaves there is seen by the tests after it.
 */
#include "model/Models.h"
#include "platform/ApplicationsLinux.h"
#include "platform/ClaudeApp.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"
#include "support/Within.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using OptArgs = std::optional<QStringList>;
// Lets the test tables carry the optional list in a QVariant, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(OptArgs)

namespace {
// The extra text goes after Exec, so it can add keys to the main group or open a further group, as
// the entry with an action does.
QByteArray entry(const QByteArray& name, const QByteArray& exec, const QByteArray& extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}
} // namespace

class TestApplications : public QObject {
    Q_OBJECT

    TempHome home_;
    // qgetenv gives an empty array both for an unset and for an empty variable. The flag tells the
    // two apart, so that cleanup can restore either state.
    QByteArray savedDataDirs_;
    bool hadDataDirs_ = false;

    QString sys(const QString& rel) const { return QStringLiteral("sys/applications/") + rel; }
    QString user(const QString& rel) const { return QStringLiteral(".local/share/applications/") + rel; }

private Q_SLOTS:
    void initTestCase() {
        hadDataDirs_ = qEnvironmentVariableIsSet("XDG_DATA_DIRS");
        savedDataDirs_ = qgetenv("XDG_DATA_DIRS");
        // The relative folder is ignored; the system folder of the test comes after the user's.
        qputenv("XDG_DATA_DIRS", QFile::encodeName("relative:" + home_.file("sys")));

        // The same id is written to both folders with different names, so a lookup shows which
        // folder won. The \s in the name is the desktop entry escape for a space.
        home_.write(user("org.example.Editor.desktop"),
                    entry("Editor\\sUser", "editor-user %F", "Icon=ed-user\nName[de]=Bearbeiter\n"));
        home_.write(sys("org.example.Editor.desktop"), entry("Editor System", "editor-system"));
        home_.write(user("org.example.Gone.desktop"), entry("Gone", "gone", "Hidden=true\n"));
        home_.write(sys("org.example.Gone.desktop"), entry("Gone System", "gone"));
        // The program here is /opt/tool/bin/tool, not env: runningFromProc expects a process with
        // that path to belong to this entry.
        home_.write(sys("vendor/tool.desktop"), entry("Tool", "env LANG=C /opt/tool/bin/tool --go"));
        home_.write(sys("org.example.Link.desktop"), "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x\n");
        home_.write(sys("org.example.Bad.desktop"), entry("Bad", "bad \"unterminated"));
        home_.write(sys("org.example.Script.desktop"),
                    entry("Script", "editor-script", "[Desktop Action new]\nExec=other\nName=Other\n"));
    }
    void cleanupTestCase() {
        if (hadDataDirs_)
            qputenv("XDG_DATA_DIRS", savedDataDirs_);
        else
            qunsetenv("XDG_DATA_DIRS");
    }

    // An optional without a list means that the whole Exec line is rejected. That differs from a
    // list without items, which the empty line gives.
    void parseExec_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<OptArgs>("args");
        QTest::newRow("field code dropped") << "foo %U" << OptArgs(QStringList{"foo"});
        QTest::newRow("every known code")
            << "foo %f %F %u %U %i %c %k %d %D %n %N %v %m" << OptArgs(QStringList{"foo"});
        QTest::newRow("quoted program") << "\"/opt/My App/bin\" --x %f" << OptArgs({"/opt/My App/bin", "--x"});
        QTest::newRow("escapes in quotes") << "p \"a \\\"q\\\" \\$x \\\\ \\`\"" << OptArgs({"p", "a \"q\" $x \\ `"});
        QTest::newRow("percent") << "p 100%%" << OptArgs({"p", "100%"});
        // Only the code itself goes; the text around it stays as an argument, unlike a code that
        // stands alone, which leaves no argument behind.
        QTest::newRow("code inside an argument") << "p --file=%f" << OptArgs({"p", "--file="});
        QTest::newRow("empty quoted argument") << "p \"\"" << OptArgs({"p", ""});
        // Only the spaces split this line. The semicolon, dollar sign and bar stay ordinary
        // characters, and $HOME is not expanded.
        QTest::newRow("no shell meaning") << "p a;rm -rf $HOME|x" << OptArgs({"p", "a;rm", "-rf", "$HOME|x"});
        QTest::newRow("unterminated quote") << "p \"a" << OptArgs();
        QTest::newRow("unknown field code") << "p %z" << OptArgs();
        QTest::newRow("lone percent") << "p %" << OptArgs();
        QTest::newRow("empty") << "" << OptArgs(QStringList{});
    }
    void parseExec() {
        QFETCH(QString, exec);
        QFETCH(OptArgs, args);
        QCOMPARE(DesktopEntry::parseExec(exec), args);
    }

    void catalogue() {
        LinuxApplications apps;
        const std::optional<AppEntry> editor = apps.find("org.example.Editor");
        QVERIFY(editor);
        // The user's folder wins; escapes in values are read; localised names are not the name.
        QCOMPARE(editor->name, QStringLiteral("Editor User"));
        QCOMPARE(editor->icon, std::optional<QString>("ed-user"));
        QCOMPARE(editor->command, QStringList{"editor-user"});

        // A hidden entry hides the same id in the folders after it.
        QCOMPARE(apps.find("org.example.Gone"), std::nullopt);
        // Subfolders make part of the id.
        QVERIFY(apps.find("vendor-tool"));
        // The id for vendor/tool.desktop is vendor-tool, with the slash turned into a dash; the
        // path form is not accepted as a second name.
        QCOMPARE(apps.find("vendor/tool"), std::nullopt);
        // Not applications, unusable Exec, other case, not installed.
        for (const char* id : {"org.example.Link", "org.example.Bad", "org.example.editor", "org.example.None", ""})
            QCOMPARE(apps.find(id), std::nullopt);
        // An entry's actions are not its command.
        QCOMPARE(apps.find("org.example.Script")->command, QStringList{"editor-script"});

        // New entries are seen on the next lookup.
        home_.write(sys("org.example.New.desktop"), entry("New", "new"));
        // The same object is asked again, so this fails if the catalogue read by the earlier
        // lookups is kept without noticing the added file. The removal below checks the other
        // direction.
        QVERIFY(apps.find("org.example.New"));
        QFile::remove(home_.file(sys("org.example.New.desktop")));
        QCOMPARE(apps.find("org.example.New"), std::nullopt);
    }

    // Under a .desktop name, something other than a file (here behind a link, which the folder walk follows) is
    // passed over unopened: a pipe would hold up the catalogue for good, a device would be opened.
    void entryThatIsNotAFileIsPassedOver_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("pipe") << QByteArray("<pipe>");
        QTest::newRow("device") << QByteArray("<device>");
    }
    void entryThatIsNotAFileIsPassedOver() {
        QFETCH(QByteArray, kind);
        const QString target = home_.file(QStringLiteral("special"));
        const QString entry = home_.file(sys(QStringLiteral("org.example.Special.desktop")));
        // Runs on every way out, including a failed check. A pipe or device left behind would be
        // met by the later tests that read the same folder.
        const auto remove = qScopeGuard([&] {
            QFile::remove(entry);
            QFile::remove(target);
        });
        QVERIFY(makeSpecialFile(target, kind));
        QVERIFY(QFile::link(target, entry));
        // The catalogue is read under a limit of 5 seconds, so a read stuck on the pipe becomes a
        // failed check instead of a hanging test. The lambda captures nothing and builds its own
        // objects.
        const auto found = resultWithin(5000, [] {
            return std::make_pair(LinuxApplications().find(QStringLiteral("org.example.Special")).has_value(),
                                  LinuxApplications().find(QStringLiteral("org.example.Editor")).has_value());
        });
        QVERIFY2(found, "the entry was opened, and the read waits for a writer");
        QVERIFY(!found->first);
        // An ordinary entry is still found, so passing over the special one does not end the
        // folder walk.
        QVERIFY(found->second);
    }

    void hostLabelFromCatalogue() {
        LinuxApplications apps;
        Applications::install(&apps);
        QCOMPARE((Host{QStringLiteral("org.example.Editor"), std::nullopt}.label()), QStringLiteral("Editor User"));
        // The hidden entry is not in the catalogue, so the label falls back to "Claude Code"
        // rather than to the id.
        QCOMPARE((Host{QStringLiteral("org.example.Gone"), std::nullopt}.label()), QStringLiteral("Claude Code"));
        QCOMPARE((Host{QStringLiteral("org.example.Editor"), std::nullopt}.icon()), std::optional<QString>("ed-user"));
        // apps goes out of scope here, so the installed pointer to it must be cleared first.
        Applications::install(nullptr);
    }

    void runningFromProc() {
        const QString proc = home_.file("proc");
        // Builds one process folder. An empty exe leaves out the link; the link's target need not
        // exist, as only its text names the program.
        const auto process = [&](const QString& pid, const QString& exe, const QByteArray& cmdline) {
            QDir().mkpath(proc + "/" + pid);
            if (!exe.isEmpty())
                QVERIFY(QFile::link(exe, proc + "/" + pid + "/exe"));
            home_.write("proc/" + pid + "/cmdline", cmdline);
        };
        // The length is given because a QByteArray made from a plain C string stops at the first
        // NUL. It counts the closing NUL too: 11 characters and 1 make 12.
        process("100", "/opt/editor/bin/editor-user", QByteArray("editor-user\0", 12));
        // The program is the interpreter, so only the first argument, editor-script, leads to the
        // entry. The expected path is still that of the interpreter.
        process("200", "/usr/bin/python3", QByteArray("/usr/local/bin/editor-script\0--x\0", 33));
        process("300", "/usr/bin/unrelated", QByteArray("unrelated\0", 10));
        process("400", "", {});
        // Linux adds " (deleted)" to the exe link when the program file has been removed, for
        // example by an update. The suffix must go before the path is compared and reported.
        process("50", "/opt/tool/bin/tool (deleted)", {});
        QDir().mkpath(proc + "/self-ish");

        LinuxApplications apps(proc);
        // Sorted by process id as a number: 50 comes before 100, which text order would reverse.
        // Process 300 matches no entry, 400 has no exe link and self-ish is not a number, so all
        // three are left out.
        const QList<RunningApp> expected = {
            {50, "vendor-tool", "/opt/tool/bin/tool"},
            {100, "org.example.Editor", "/opt/editor/bin/editor-user"},
            {200, "org.example.Script", "/usr/bin/python3"},
        };
        QCOMPARE(apps.running(), expected);

        // Without an activePid function there is no frontmost application.
        QCOMPARE(apps.frontmost(), std::nullopt);
        std::optional<qint64> active = 100;
        // Captured by reference, so each new value of active is what the next call sees.
        apps.activePid = [&active] { return active; };
        QCOMPARE(apps.frontmost(), std::optional<RunningApp>(expected.at(1)));
        active = 300;
        // A process that matches no entry is still reported as frontmost, with an empty id,
        // although running() leaves it out.
        QCOMPARE(apps.frontmost(), std::optional<RunningApp>(RunningApp{300, "", "/usr/bin/unrelated"}));
        active = 999;
        QCOMPARE(apps.frontmost(), std::nullopt);
    }

    // The Claude app is known by one id whichever way it was installed or started.
    void claudeAppInAnyForm() {
        TempHome home;
        qputenv("XDG_DATA_DIRS", QFile::encodeName(home.file("sys")));
        const QString proc = home.file("proc");
        const auto process = [&](const QString& pid, const QString& exe, const QByteArray& argv0) {
            QDir().mkpath(proc + "/" + pid);
            QVERIFY(QFile::link(exe, proc + "/" + pid + "/exe"));
            home.write("proc/" + pid + "/cmdline", argv0 + '\0');
        };
        // Three ways to be recognised without an entry: 10 by its install folder, 11 by the
        // program's file name, 12 by its first argument although node runs it. 13 is unknown so
        // far, and 14 sits in a folder whose name merely starts the same.
        process("10", "/usr/lib/claude-desktop/electron", "/usr/lib/claude-desktop/electron");
        process("11", "/opt/Claude/bin/claude-desktop", "claude-desktop");
        process("12", "/usr/bin/node", "/usr/local/bin/claude-desktop");
        process("13", "/opt/other/launcher", "launcher");
        process("14", "/usr/lib/claude-desktop-extra/x", "x");
        LinuxApplications none(proc);
        QCOMPARE(none.find(ClaudeApp::bundleId), std::nullopt);
        const QString id = ClaudeApp::bundleId;
        QCOMPARE(none.running(), (QList<RunningApp>{{10, id, "/usr/lib/claude-desktop/electron"},
                                                    {11, id, "/opt/Claude/bin/claude-desktop"},
                                                    {12, id, "/usr/bin/node"}}));

        // A desktop entry of the app names it too, and is what our id finds; the preferred id wins.
        home.write("sys/applications/claude-desktop.desktop", entry("Claude (deb)", "claude-desktop %u"));
        home.write("sys/applications/com.anthropic.Claude.desktop", entry("Claude", "/opt/other/launcher %u"));
        LinuxApplications apps(proc);
        const std::optional<AppEntry> app = apps.find(ClaudeApp::bundleId);
        QVERIFY(app);
        QCOMPARE(app->id, ClaudeApp::bundleId);
        QCOMPARE(app->name, QStringLiteral("Claude"));
        // The fourth is process 13, whose program is the Exec of the new entry. Process 14 stays
        // out.
        QCOMPARE(apps.running().size(), 4);
        QCOMPARE(apps.running().at(3), (RunningApp{13, id, "/opt/other/launcher"}));
        QVERIFY(ClaudeApp::isWindowClass("Claude"));
        // The window class is compared with its case.
        QVERIFY(!ClaudeApp::isWindowClass("claude"));
        // Puts back the value set in initTestCase, so that the tests after this one see the shared
        // home again.
        qputenv("XDG_DATA_DIRS", QFile::encodeName("relative:" + home_.file("sys")));
    }

    // The Claude app's lock in its data folder names its process: found at once, while the process list is read
    // for it only every 30 s; a lock naming another program finds nothing.
    void claudeAppByItsLock() {
        TempHome home;
        const QString proc = home.file("proc");
        QDir().mkpath(proc + "/77");
        QVERIFY(QFile::link("/usr/bin/other", proc + "/77/exe"));
        const QString config = home.file(".config/Claude");
        QVERIFY(QDir().mkpath(config));
        // The lock is a symbolic link whose target is host name, dash, process id. The host name
        // may contain dashes itself, so the id is what follows the last one: some-host-77 gives
        // 77.
        QVERIFY(QFile::link("some-host-77", config + "/SingletonLock"));
        LinuxApplications apps(proc);
        // Process 77 exists but runs another program, so its lock is not believed. This call also
        // reads the process list, which starts the wait before the next reading.
        QCOMPARE(apps.runningApp(ClaudeApp::bundleId), std::optional<RunningApp>());
        // Started meanwhile: the process list is not read again so soon, the lock names it.
        QDir().mkpath(proc + "/4242");
        QVERIFY(QFile::link("/usr/lib/claude-desktop/electron", proc + "/4242/exe"));
        // The old link has to go first, because QFile::link does not replace an existing name.
        QFile::remove(config + "/SingletonLock");
        QVERIFY(QFile::link("some-host-4242", config + "/SingletonLock"));
        QCOMPARE(apps.runningApp(ClaudeApp::bundleId),
                 std::optional<RunningApp>(RunningApp{4242, ClaudeApp::bundleId, "/usr/lib/claude-desktop/electron"}));
    }

    void openLaunchesWithoutShell() {
        const QString out = home_.file("out");
        QDir().mkpath(out);
        // The quoted part is one argument with a space and a semicolon in it, so touch gets a
        // single file name. %U is dropped, as there is nothing to open.
        home_.write(user("org.example.Touch.desktop"),
                    entry("Touch", "touch \"" + out.toUtf8() + "/made; touch injected\" %U"));
        LinuxApplications apps;
        Applications::install(&apps);
        Host{QStringLiteral("org.example.Touch"), std::nullopt}.open();
        Applications::install(nullptr);
        // A shell would have made "made" and, in the home folder where apps start, "injected".
        QTRY_VERIFY(QFile::exists(out + "/made; touch injected"));
        // Checked after the wait above: before the program has run, both files would be missing
        // whatever way it was started.
        QVERIFY(!QFile::exists(out + "/made"));
        QVERIFY(!QFile::exists(home_.file("injected")));
    }
};

QTEST_GUILESS_MAIN(TestApplications)
#include "tst_applications.moc"
