/*
 * Calls install(), uninstall() and refreshIfNeeded() directly on settings files in a temporary
 * home and checks the result on disk. A Fixture supplies the home, a folder with the two scripts
 * and a fixed clock, so backup names can be predicted. Tests write settings, run an operation,
 * then compare the parsed settings, the copied scripts, the saved status line and the backups.
 * Most move the clock by a second between two operations, because the second is part of a backup's
 * name. The cases for bad input and full disks check that a failed operation leaves the user's
 * settings as they were.
 */
#include "hooks/HookInstaller.h"
#include "hooks/Support.h"
#include "platform/Clock.h"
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
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace HookInstaller;

namespace {

// Gives the permission bits, including the special ones, or 0 when the path cannot be examined.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Text that is not JSON, or is not an object, gives an empty object.
QJsonObject parse(const QByteArray& data) {
    return QJsonDocument::fromJson(data).object();
}

// QJsonObject keeps its keys sorted, so equal objects give equal bytes whatever order they were
// built in.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A file that cannot be opened reads as empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The groups of `event` whose entries run our hook script.
QJsonArray ourGroups(const QJsonObject& settings, const QString& event) {
    QJsonArray out;
    // A missing event, or a value of another type, turns into an empty array, so the loop simply
    // does not run.
    for (const QJsonValue& g : settings["hooks"].toObject()[event].toArray()) {
        // One entry with our marker is enough, and the group is returned whole, with a user's
        // entries if it has some.
        const QJsonArray entries = g.toObject()["hooks"].toArray();
        if (std::any_of(entries.begin(), entries.end(),
                        [](const QJsonValue& e) { return e.toObject()["command"].toString().contains(marker); }))
            out.append(g);
    }
    return out;
}

// What `op` throws, or an empty text when it returns.
QString failureOf(void (*op)()) {
    // Other exception types pass through and fail the test.
    try {
        op();
    } catch (const Error& e) {
        return e.description();
    }
    return {};
}

// Expects a group with at least one entry.
QJsonObject firstEntry(const QJsonValue& group) {
    return group.toObject()["hooks"].toArray()[0].toObject();
}

// A fake app bundle with both scripts and a temporary home; the clock is fixed so backups get known
// names.
struct Fixture {
    TempHome home;
    QTemporaryDir bundle;
    // The half second shows that the fraction is dropped: backups are named 1800000000, where
    // rounding up would give 1800000001.
    ScopedTestClock clock{1800000000.5};

    // Passing false leaves the status line script out of the bundle. The folder is filled before
    // the installer is pointed at it.
    explicit Fixture(bool withStatusScript = true) {
        writeScript("wispdeck-hook", "#!/bin/sh\necho \"hook $1\"\n");
        if (withStatusScript)
            writeScript("wispdeck-statusline", "#!/bin/sh\necho status\n");
        setBundleDirForTesting(bundle.path());
    }
    // The bundle folder is a global setting. It is reset before the members are destroyed, so that
    // the next test is not left with a deleted folder.
    ~Fixture() { setBundleDirForTesting(QString()); }

    // Replaces the old content, so a test can also change a script after an install.
    void writeScript(const QString& name, const QByteArray& content) const {
        QFile f(bundle.path() + "/" + name);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    QString settingsPath() const { return home.file(".claude/settings.json"); }
    void writeSettings(const QByteArray& data) const { home.write(".claude/settings.json", data); }
    QByteArray rawSettings() const { return home.read(".claude/settings.json"); }
    QJsonObject settings() const { return parse(rawSettings()); }
    // Sorted by name, which puts a backup without a suffix before the ones ending in -1 and -2. It
    // looks in .claude alone, not beside an overridden settings file.
    QStringList backups() const {
        return QDir(home.file(".claude")).entryList({"settings.json.wispdeck-backup-*"}, QDir::Files, QDir::Name);
    }
    // The command the installer should write when the path contains no single quote, such as
    // '/data/bin/wispdeck-hook' Stop. quotedPaths() covers the other case.
    QString hookCommand(const QString& event) const { return "'" + Support::path("bin/wispdeck-hook") + "' " + event; }
};

// Settings with something to lose in each place: keys we do not know, a path with slashes, an
// escaped letter, a status line with an extra key, a user's hook on an event we use too, and a
// hook value that is not an array.
const QByteArray userSettings = R"json({
  "env": {"PATH_HINT": "/opt/tools/bin", "GREETING": "h\u00e9llo"},
  "permissions": {"allow": ["Bash(ls:*)"], "deny": []},
  "model": "opus",
  "statusLine": {"type": "command", "command": "bunx ccstatus --dir ~/x", "padding": 2},
  "hooks": {
    "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "/usr/bin/guard"}]}],
    "Custom": "left alone"
  }
})json";

// One group holding an old entry of ours beside a user's entry.
const QByteArray sharedGroup = "{\"hooks\": {\"Stop\": [{\"hooks\": ["
                               "{\"type\": \"command\", \"command\": \"\\u0027/old/bin/wispdeck-hook\\u0027 Stop\"},"
                               "{\"type\": \"command\", \"command\": \"notify-send done\"}]}]}}";

} // namespace

// The tests share no fixture object: each builds its own, so its files and its clock start afresh.
class TestHookInstaller : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsPathFollowsHomeOrOverride() {
        TempHome home;
        QCOMPARE(settingsURL(), home.file(".claude/settings.json"));
        // With both available, the variable wins over the home folder.
        qputenv("WISPDECK_SETTINGS", "/tmp/elsewhere/cc.json");
        QCOMPARE(settingsURL(), QString("/tmp/elsewhere/cc.json"));
    }

    void installIntoMissingFile() {
        Fixture fx;
        // Stale saved status lines go when the user has none.
        fx.home.write(".local/share/Wispdeck/statusline-previous.sh", "old");
        fx.home.write(".local/share/Wispdeck/statusline-previous.json", "{}");

        install();

        // There was no file to keep, so no backup is made.
        QVERIFY(fx.backups().isEmpty());
        const QJsonObject s = fx.settings();
        QCOMPARE(s.keys(), QStringList({"hooks", "statusLine"}));
        const QJsonObject hooks = s["hooks"].toObject();
        QCOMPARE(hooks.size(), 10);
        // Walks the installer's own event table, so a new event is checked too, but the count of
        // 10 above has to change with it.
        for (const HookEvent& e : events) {
            const QString name = e.name;
            const QJsonArray groups = hooks[name].toArray();
            QCOMPARE(groups.size(), 1);
            const QJsonObject group = groups[0].toObject();
            // The matcher key is present just for the events that the table marks, and then it
            // matches everything.
            QCOMPARE(group.contains("matcher"), e.matcher);
            if (e.matcher)
                QCOMPARE(group["matcher"].toString(), QString("*"));
            QCOMPARE(group["hooks"].toArray().size(), 1);
            const QJsonObject entry = firstEntry(group);
            QCOMPARE(entry["type"].toString(), QString("command"));
            QCOMPARE(entry["command"].toString(), fx.hookCommand(name));
            // The values are seconds. A permission may wait 600, ten minutes, for the user; a step
            // before a tool may be held for 86400, a full day; the remaining events get 5.
            const int timeout = name == "PermissionRequest" ? 600 : name == "PreToolUse" ? 86400 : 5;
            QCOMPARE(entry["timeout"].toInt(), timeout);
            // The agent has to wait for these two, as one returns a decision and the other can
            // hold a step. An async entry would let the agent go on without them.
            const bool sync = name == "PermissionRequest" || name == "PreToolUse";
            QCOMPARE(entry.contains("async"), !sync);
            if (!sync)
                QCOMPARE(entry["async"], QJsonValue(true));
        }
        const QJsonObject wrapper = s["statusLine"].toObject();
        // Compared as compact text, so an unexpected extra key fails as well.
        QCOMPARE(json(wrapper), json(QJsonObject{{"command", "'" + Support::path("bin/wispdeck-statusline") + "'"},
                                                 {"refreshInterval", 10},
                                                 {"type", "command"}}));
        // Left in place, the old copies could bring back a status line that the user no longer
        // has.
        QVERIFY(!QFileInfo::exists(Support::path("statusline-previous.sh")));
        QVERIFY(!QFileInfo::exists(Support::path("statusline-previous.json")));

        for (const QString name : {"wispdeck-hook", "wispdeck-statusline"}) {
            QCOMPARE(readFile(Support::path("bin/" + name)), readFile(fx.bundle.path() + "/" + name));
            // Everyone may read and run the copies, but their owner alone may change them.
            QCOMPARE(modeOf(Support::path("bin/" + name)), 0755u);
        }

        // Pretty-printed, keys sorted, slashes as they are.
        const QByteArray raw = fx.rawSettings();
        // The four spaces before the key show the indented layout.
        QVERIFY(raw.contains("\n    \"hooks\": {"));
        QVERIFY(raw.indexOf("\"hooks\"") < raw.indexOf("\"statusLine\""));
        QVERIFY(raw.contains("/bin/wispdeck-hook' SessionStart\""));
        // An escaped slash would be valid JSON but would alter how the user's paths look in the
        // file.
        QVERIFY(!raw.contains("\\/"));
    }

    void installKeepsForeignKeysAndUninstallRestores() {
        Fixture fx;
        fx.writeSettings(userSettings);
        const QJsonObject before = parse(userSettings);

        install();

        QCOMPARE(fx.backups(), QStringList({"settings.json.wispdeck-backup-1800000000"}));
        // The backup holds the original bytes, not a reformatted version.
        QCOMPARE(fx.home.read(".claude/settings.json.wispdeck-backup-1800000000"), userSettings);
        const QJsonObject s = fx.settings();
        for (const QString key : {"env", "permissions", "model"})
            QCOMPARE(s[key], before[key]);
        // Not an array and not one of our events, so it is passed over rather than corrected.
        QCOMPARE(s["hooks"].toObject()["Custom"], QJsonValue("left alone"));
        QVERIFY(fx.rawSettings().contains("\"PATH_HINT\": \"/opt/tools/bin\""));

        // The user's group stays first, ours follows.
        const QJsonArray pre = s["hooks"].toObject()["PreToolUse"].toArray();
        QCOMPARE(pre.size(), 2);
        QCOMPARE(pre[0], before["hooks"].toObject()["PreToolUse"].toArray()[0]);
        QCOMPARE(pre[1].toObject()["matcher"].toString(), QString("*"));
        QCOMPARE(firstEntry(pre[1])["timeout"].toInt(), 86400);
        QVERIFY(!firstEntry(pre[1]).contains("async"));

        const QJsonObject wrapper = s["statusLine"].toObject();
        // Extra keys of the user's status line carry over to ours; the refresh interval is added
        // because the user had none.
        QCOMPARE(wrapper["padding"].toInt(), 2);
        QCOMPARE(wrapper["refreshInterval"].toInt(), 10);
        // The line is saved twice: the bare command as a script that can be run, and the whole
        // object so that uninstall can restore its other keys.
        QCOMPARE(readFile(Support::path("statusline-previous.sh")), QByteArray("bunx ccstatus --dir ~/x"));
        QCOMPARE(parse(readFile(Support::path("statusline-previous.json"))), before["statusLine"].toObject());

        // A new second gives the next backup a plain name of its own.
        fx.clock.clock.advance(1);
        uninstall();

        // Equal as parsed objects; the layout of the text may differ from what the user wrote.
        QCOMPARE(fx.settings(), before);
        QCOMPARE(fx.backups().size(), 2);
        // The scripts and the saved status line stay.
        QVERIFY(QFileInfo::exists(Support::path("bin/wispdeck-hook")));
        QVERIFY(QFileInfo::exists(Support::path("statusline-previous.json")));
    }

    // The second install meets its own entries and its own status line. It must replace the first
    // and must not save the second as the user's, or the wrapper would end up calling itself.
    void installTwice() {
        Fixture fx;
        fx.writeSettings(userSettings);
        install();
        fx.clock.clock.advance(1);
        install();

        const QJsonObject s = fx.settings();
        for (const HookEvent& e : events)
            QCOMPARE(ourGroups(s, e.name).size(), 1);
        // The user's group and one of ours.
        QCOMPARE(s["hooks"].toObject()["PreToolUse"].toArray().size(), 2);
        QCOMPARE(s["statusLine"].toObject()["padding"].toInt(), 2);
        QCOMPARE(readFile(Support::path("statusline-previous.sh")), QByteArray("bunx ccstatus --dir ~/x"));
    }

    // Runs within one second each keep their own backup of the file as it was before them.
    void runsInOneSecondTakeTheNextFreeBackupName() {
        Fixture fx;
        fx.writeSettings(userSettings);
        install();
        const QByteArray first = fx.rawSettings();
        // The added newline makes this file differ from what the installer wrote, so the second
        // backup can be told from the third.
        fx.writeSettings(first + "\n");
        install();
        const QByteArray second = fx.rawSettings();
        // The clock has not moved since the start, so all three runs want the name ending in
        // 1800000000 and the later two get -1 and -2.
        uninstall();

        QCOMPARE(fx.backups(),
                 QStringList({"settings.json.wispdeck-backup-1800000000", "settings.json.wispdeck-backup-1800000000-1",
                              "settings.json.wispdeck-backup-1800000000-2"}));
        QCOMPARE(fx.home.read(".claude/settings.json.wispdeck-backup-1800000000"), userSettings);
        QCOMPARE(fx.home.read(".claude/settings.json.wispdeck-backup-1800000000-1"), first + "\n");
        // Taken before the uninstall, so it still holds our entries.
        QCOMPARE(fx.home.read(".claude/settings.json.wispdeck-backup-1800000000-2"), second);
        QCOMPARE(fx.settings(), parse(userSettings));
    }

    // Our old entry names a folder that is no longer used, so it has to be recognised by its
    // marker and not by its full path. It is removed from the shared group, while the user's entry
    // keeps its place there.
    void sharedGroupKeepsUserEntry() {
        Fixture fx;
        fx.writeSettings(sharedGroup);
        install();
        QJsonArray stop = fx.settings()["hooks"].toObject()["Stop"].toArray();
        QCOMPARE(stop.size(), 2);
        QCOMPARE(stop[0].toObject()["hooks"].toArray().size(), 1);
        QCOMPARE(firstEntry(stop[0])["command"].toString(), QString("notify-send done"));
        QCOMPARE(firstEntry(stop[1])["command"].toString(), fx.hookCommand("Stop"));

        fx.clock.clock.advance(1);
        uninstall();
        const QJsonObject hooks = fx.settings()["hooks"].toObject();
        // Events that held nothing but our group disappear with it, instead of staying behind as
        // empty arrays.
        QCOMPARE(hooks.keys(), QStringList({"Stop"}));
        stop = hooks["Stop"].toArray();
        QCOMPARE(stop.size(), 1);
        QCOMPARE(stop[0].toObject()["hooks"].toArray().size(), 1);
        QCOMPARE(firstEntry(stop[0])["command"].toString(), QString("notify-send done"));
    }

    // For an event we use, a value that is not an array, or elements that are not groups, give way
    // to our group. The same oddities under a foreign event are kept.
    void oddEventValues() {
        Fixture fx;
        fx.writeSettings(R"({"hooks": {"Stop": "weird", "Notification": [1, 2], "Custom": [{"x": 1}]}})");
        install();
        const QJsonObject hooks = fx.settings()["hooks"].toObject();
        QCOMPARE(hooks["Stop"].toArray().size(), 1);
        QCOMPARE(ourGroups(fx.settings(), "Stop").size(), 1);
        QCOMPARE(hooks["Notification"].toArray().size(), 1);
        QCOMPARE(hooks["Custom"], QJsonValue(QJsonArray{QJsonObject{{"x", 1}}}));
    }

    // A null "before" stands for no settings file. The other rows each expect a backup, even when
    // the file held nothing of ours, because it is still rewritten.
    void uninstallCases_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("backup");
        QTest::newRow("no settings file") << QByteArray() << QByteArray("{}") << false;
        QTest::newRow("nothing of ours, rewritten sorted") << QByteArray(R"({"z": 1, "a": {"y": "/p", "b": 2}})")
                                                           << QByteArray(R"({"a":{"b":2,"y":"/p"},"z":1})") << true;
        // With the entry gone the group, the event and the hooks object are empty in turn, and all
        // of them are removed. Our status line goes too, as nothing was saved to put in its place.
        QTest::newRow("only our hooks, nothing saved")
            << QByteArray(R"({"hooks": {"Stop": [{"hooks": [{"command": "x/wispdeck-hook Stop"}]}]},
                             "statusLine": {"command": "/a/wispdeck-statusline"}})")
            << QByteArray("{}") << true;
        // The empty hooks object is dropped, but a status line without our script name is not ours
        // to remove.
        QTest::newRow("foreign status line left alone")
            << QByteArray(R"({"statusLine": {"command": "mine"}, "hooks": {}})")
            << QByteArray(R"({"statusLine":{"command":"mine"}})") << true;
    }
    void uninstallCases() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, backup);
        Fixture fx;
        // Null and empty differ here: an empty array would still create a file.
        if (!before.isNull())
            fx.writeSettings(before);
        uninstall();
        QCOMPARE(json(fx.settings()), after);
        QCOMPARE(fx.backups().size(), backup ? 1 : 0);
        if (backup)
            QCOMPARE(fx.home.read(".claude/" + fx.backups()[0]), before);
    }

    // A null savedJson keeps the copy that the installer made, while an empty or broken one
    // overwrites it. Then the command comes from the saved script and the padding from our own
    // status line, and "type" is added, which is why those rows expect a key that the original
    // lacked.
    void statusLineRoundTrips_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("savedJson");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no status line") << QByteArray(R"({"model": "opus"})") << QByteArray()
                                        << QByteArray(R"({"model":"opus"})");
        // The command saved beside it gives the status line back.
        QTest::newRow("saved copy broken")
            << QByteArray(R"({"statusLine": {"command": "mine", "padding": 1}})") << QByteArray("[1]")
            << QByteArray(R"({"statusLine":{"command":"mine","padding":1,"type":"command"}})");
        QTest::newRow("saved copy empty") << QByteArray(R"({"statusLine": {"command": "mine"}})") << QByteArray("")
                                          << QByteArray(R"({"statusLine":{"command":"mine","type":"command"}})");
        QTest::newRow("refresh interval of any type kept")
            << QByteArray(R"({"statusLine": {"command": "mine", "refreshInterval": "5"}})") << QByteArray()
            << QByteArray(R"({"statusLine":{"command":"mine","refreshInterval":"5"}})");
    }
    void statusLineRoundTrips() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, savedJson);
        QFETCH(QByteArray, after);
        Fixture fx;
        fx.writeSettings(before);
        install();
        const QJsonObject prev = parse(before)["statusLine"].toObject();
        const QJsonObject wrapper = fx.settings()["statusLine"].toObject();
        QCOMPARE(wrapper.contains("padding"), prev.contains("padding"));
        // The user's interval is taken over with its type, so the text "5" stays text; 10 is the
        // value when there was none.
        QCOMPARE(wrapper["refreshInterval"], prev.contains("refreshInterval") ? prev["refreshInterval"] : 10);
        // Spoils the copy between install and uninstall, the moment at which a user's disk could
        // have lost it.
        if (!savedJson.isNull())
            fx.home.write(".local/share/Wispdeck/statusline-previous.json", savedJson);
        fx.clock.clock.advance(1);
        uninstall();
        QCOMPARE(json(fx.settings()), after);
    }

    // With neither saved copy usable nothing is guessed: the settings stay as they are and the reason is
    // given; the user's line is never dropped.
    void unusableSavedStatusLineLeavesTheSettings() {
        Fixture fx;
        fx.writeSettings(R"({"statusLine": {"command": "mine"}})");
        install();
        // Both copies are emptied, as either one alone would be enough to restore the line.
        fx.home.write(".local/share/Wispdeck/statusline-previous.json", "");
        fx.home.write(".local/share/Wispdeck/statusline-previous.sh", "");
        const QByteArray installed = fx.rawSettings();
        fx.clock.clock.advance(1);
        const QString text = failureOf(&uninstall);
        QVERIFY2(text.contains("statusline-previous.json is damaged"), qPrintable(text));
        // Our status line and hooks are still in place, so the user can repair the copies and try
        // again.
        QCOMPARE(fx.rawSettings(), installed);
        // The one backup is from the install; the failed uninstall stopped before making its own.
        QCOMPARE(fx.backups().size(), 1);
    }

    // A settings file that is there but cannot be read is never taken for an empty one, and what is not a
    // file is not waited on: a pipe's open would wait for a writer.
    void unreadableSettingsAreLeftAlone_data() {
        // The reason tells a folder apart from other things that are not files.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << QByteArray("<folder>") << "it is a folder";
        QTest::newRow("named pipe") << QByteArray("<pipe>") << "it is not a file";
        QTest::newRow("socket") << QByteArray("<socket>") << "it is not a file";
        QTest::newRow("device") << QByteArray("<device>") << "it is not a file";
    }
    void unreadableSettingsAreLeftAlone() {
        QFETCH(QByteArray, kind);
        QFETCH(QString, reason);
        Fixture fx;
        QVERIFY(QDir().mkpath(fx.home.file(".claude")));
        QVERIFY(makeSpecialFile(fx.settingsPath(), kind));
        const QFileInfo before(fx.settingsPath());
        // Both operations read the settings in the same way, so the message must be equal too.
        for (auto op : {&install, &uninstall}) {
            const QString text = failureOf(op);
            QCOMPARE(text, "Couldn't read " + fx.settingsPath() + ": " + reason);
        }
        HookInstaller::refreshIfNeeded(); // reads the same file on its own
        const QFileInfo after(fx.settingsPath());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isDir(), before.isDir());
        // A link to /dev/null must stay that link and not be replaced by a regular file.
        QVERIFY(!after.isSymLink() || after.symLinkTarget() == "/dev/null");
        // A failed read comes before the backup step, so there is nothing to find here.
        QVERIFY(fx.backups().isEmpty());
    }

    // Settings on a disk with room for the backup but not for the new file: the install fails with the
    // reason and the user's file is as it was.
    void fullDiskKeepsTheSettings() {
        SmallDisk disk;
        if (!disk.unavailable().isEmpty())
            QSKIP(qPrintable(disk.unavailable()));
        Fixture fx;
        const QString settings = disk.file("settings.json");
        // Puts the settings on the small disk, while the scripts still go to the data folder in
        // the temporary home.
        qputenv("WISPDECK_SETTINGS", QFile::encodeName(settings));
        disk.write("settings.json", userSettings);
        disk.fill(4096); // one page: the backup's
        // The backup takes the free page, so the new settings file finds no room. The old file has
        // to survive until the new one is complete.
        const QString text = failureOf(&install);
        QVERIFY2(text.contains("No space left on device"), qPrintable(text));
        QCOMPARE(readFile(settings), userSettings);
    }

    // A data folder with room for the saved command but not for the saved object: install fails before
    // it touches the settings, so a later uninstall still finds the user's line.
    void fullDataFolderKeepsTheStatusLine() {
        SmallDisk disk;
        if (!disk.unavailable().isEmpty())
            QSKIP(qPrintable(disk.unavailable()));
        Fixture fx;
        // Moves the data folder to the small disk; the settings stay in the home, where there is
        // room.
        qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path()));
        fx.writeSettings("{}");
        // Done while the disk still has space, so that the second install has just the saved
        // status line to write there.
        install(); // the scripts are in place; no status line was saved
        fx.clock.clock.advance(1);
        fx.writeSettings(userSettings);
        disk.fill(4096); // room for one small file
        // The saved command takes the free page and the saved object then fails. Had the settings
        // been changed first, the user's padding and other keys would be lost.
        const QString text = failureOf(&install);
        QVERIFY2(text.contains("No space left on device"), qPrintable(text));
        QCOMPARE(fx.rawSettings(), userSettings);
        // A half-written copy must not stay behind, since a later uninstall would look for it.
        QVERIFY(!QFileInfo::exists(Support::path("statusline-previous.json")));
    }

    // Our status line would point to a script that is not there, so the installer leaves the
    // user's alone and still installs the hooks.
    void withoutStatusScriptTheStatusLineStays() {
        Fixture fx(false);
        fx.writeSettings(R"({"statusLine": {"command": "mine", "type": "command"}})");
        install();
        QCOMPARE(fx.settings()["statusLine"].toObject()["command"].toString(), QString("mine"));
        QVERIFY(!QFileInfo::exists(Support::path("bin/wispdeck-statusline")));
    }

    // The last two rows are valid JSON but not objects, so they have no place for our keys.
    void badSettings_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"a\": ");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("string") << QByteArray("\"text\"");
    }
    void badSettings() {
        QFETCH(QByteArray, content);
        Fixture fx;
        fx.writeSettings(content);
        for (auto op : {&install, &uninstall}) {
            // Stays empty if nothing is thrown, which then fails the comparison below.
            std::optional<InstallError> thrown;
            QString text;
            try {
                op();
            } catch (const Error& e) {
                thrown = e.installError();
                text = e.description();
            }
            QCOMPARE(thrown, std::optional(InstallError::badSettings));
            QCOMPARE(text, QString("~/.claude/settings.json isn't valid JSON, so Wispdeck left it alone."));
        }
        QCOMPARE(fx.rawSettings(), content);
        // The content is checked before a backup is made, so repeated failures do not pile up
        // files.
        QVERIFY(fx.backups().isEmpty());
    }

    // A file of zero bytes counts as {} and not as broken JSON. It does exist, though, so unlike a
    // missing file it gets a backup.
    void emptySettingsFileIsAnEmptyObject() {
        Fixture fx;
        fx.writeSettings("");
        install();
        QCOMPARE(fx.settings()["hooks"].toObject().size(), 10);
        QCOMPARE(fx.backups().size(), 1);
    }

    // The check for the script comes before the first write: even the bin folder is not created.
    void missingScriptTouchesNothing() {
        Fixture fx;
        QFile::remove(fx.bundle.path() + "/wispdeck-hook");
        fx.writeSettings(userSettings);
        std::optional<InstallError> thrown;
        try {
            install();
        } catch (const Error& e) {
            thrown = e.installError();
            QCOMPARE(e.description(), QString("The hook script is missing from the app bundle."));
        }
        QCOMPARE(thrown, std::optional(InstallError::missingScript));
        QCOMPARE(fx.rawSettings(), userSettings);
        QVERIFY(!QFileInfo::exists(Support::path("bin")));
    }

    void settingsFolderBlockedReportsFileError() {
        Fixture fx;
        // A file where the settings folder should be.
        fx.home.write(".claude", "not a folder");
        bool thrown = false;
        try {
            install();
        } catch (const Error& e) {
            thrown = true;
            // A failure of the file system has no InstallError value, so callers have to rely on
            // the description.
            QVERIFY(!e.installError());
            QVERIFY(!e.description().isEmpty());
        }
        QVERIFY(thrown);
    }

    void rewriteKeepsPrivateMode() {
        Fixture fx;
        fx.writeSettings(userSettings);
        // Settings can hold secrets, so neither the rewrite nor the backup may open them to
        // others. A newly created file would often be readable by everyone.
        QFile::setPermissions(fx.settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        install();
        QCOMPARE(modeOf(fx.settingsPath()), 0600u);
        QCOMPARE(modeOf(fx.home.file(".claude/" + fx.backups().value(0))), 0600u);
    }

    void overriddenSettingsPath() {
        Fixture fx;
        fx.home.write("conf/cc.json", R"({"model": "x"})");
        qputenv("WISPDECK_SETTINGS", QFile::encodeName(fx.home.file("conf/cc.json")));
        install();
        // With an override the usual path must not appear, not even as an empty file.
        QVERIFY(!QFileInfo::exists(fx.settingsPath()));
        QCOMPARE(parse(fx.home.read("conf/cc.json"))["model"].toString(), QString("x"));
        QCOMPARE(ourGroups(parse(fx.home.read("conf/cc.json")), "Stop").size(), 1);
        // The backup lies beside the overridden file, but its name still begins with settings.json
        // and not with cc.json.
        QCOMPARE(fx.home.read("conf/settings.json.wispdeck-backup-1800000000"), QByteArray(R"({"model": "x"})"));

        fx.home.write("conf/cc.json", "nope");
        QString text;
        try {
            uninstall();
        } catch (const Error& e) {
            text = e.description();
        }
        // The message names the usual path even when another file was read.
        QVERIFY(text.startsWith("~/.claude/settings.json isn't valid JSON"));
    }

    // The cases in which an existing install has to be renewed, and the two in which the settings
    // must not be touched: never installed, and already up to date.
    void refreshIfNeeded_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("reinstalls");
        QTest::newRow("never installed") << "none" << false;
        QTest::newRow("up to date") << "current" << false;
        QTest::newRow("async PreToolUse") << "async" << true;
        QTest::newRow("script changed in the bundle") << "script" << true;
        QTest::newRow("installed script missing") << "gone" << true;
        QTest::newRow("marker only outside PreToolUse") << "noPre" << true;
    }
    void refreshIfNeeded() {
        QFETCH(QString, setup);
        QFETCH(bool, reinstalls);
        Fixture fx;
        if (setup == "none") {
            fx.writeSettings(userSettings);
        } else {
            install();
            // A reinstall then gets a backup with a plain name, apart from the one that this
            // install may make.
            fx.clock.clock.advance(1);
            QJsonObject s = fx.settings();
            QJsonObject hooks = s["hooks"].toObject();
            if (setup == "async") {
                // Imitates an entry that the agent does not wait for, which could not hold a
                // paused step.
                hooks["PreToolUse"] = QJsonArray{QJsonObject{
                    {"hooks", QJsonArray{QJsonObject{{"command", fx.hookCommand("PreToolUse")}, {"async", true}}}}}};
            } else if (setup == "noPre") {
                // Our marker is still found under the other events, so this counts as installed
                // but incomplete.
                hooks.remove("PreToolUse");
            } else if (setup == "script") {
                // The settings stay the same here; the difference lies between the bundle's script
                // and the installed copy.
                fx.writeScript("wispdeck-hook", "#!/bin/sh\n# newer\n");
            } else if (setup == "gone") {
                QFile::remove(Support::path("bin/wispdeck-hook"));
            }
            s["hooks"] = hooks;
            fx.writeSettings(QJsonDocument(s).toJson());
        }
        // Taken after the setup, because writing the settings back can change their layout.
        const QByteArray before = fx.rawSettings();
        const qsizetype backupsBefore = fx.backups().size();

        HookInstaller::refreshIfNeeded();

        // Installing over an existing file makes one backup, so the count shows whether a
        // reinstall took place.
        QCOMPARE(fx.backups().size(), backupsBefore + (reinstalls ? 1 : 0));
        if (!reinstalls) {
            QCOMPARE(fx.rawSettings(), before);
            return;
        }
        QVERIFY(!firstEntry(ourGroups(fx.settings(), "PreToolUse")[0]).contains("async"));
        QCOMPARE(readFile(Support::path("bin/wispdeck-hook")), readFile(fx.bundle.path() + "/wispdeck-hook"));
    }

    // The text contains our script's name but cannot be parsed. An exception leaving the call
    // would fail the test, so the refresh has to end quietly and leave the text alone.
    void refreshSwallowsErrors() {
        Fixture fx;
        fx.writeSettings("{ \"broken\": wispdeck-hook");
        HookInstaller::refreshIfNeeded();
        QCOMPARE(fx.rawSettings(), QByteArray("{ \"broken\": wispdeck-hook"));
    }

    // Folder names that a shell would split, expand or end early if the path were not quoted.
    void quotedPaths_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "data";
        QTest::newRow("single quote") << "it\u0027s data";
        QTest::newRow("shell characters") << "a $b `c` \"d\" \\e";
    }
    void quotedPaths() {
        QFETCH(QString, folder);
        Fixture fx;
        qputenv("XDG_DATA_HOME", QFile::encodeName(fx.home.file(folder)));
        install();
        const QString script = Support::path("bin/wispdeck-hook");
        QVERIFY(script.contains(folder));
        const QString command = firstEntry(ourGroups(fx.settings(), "Stop")[0])["command"].toString();
        const QChar quote(0x27);
        QString quoted = script;
        // Inside single quotes a shell has no escape, so a quote in the path closes the text, adds
        // an escaped quote and opens it again: it's becomes 'it'\''s' with the outer quotes.
        quoted.replace(quote, QString(quote) + "\\" + quote + quote);
        QCOMPARE(command, quote + quoted + quote + " Stop");

        // The shell runs exactly the installed script with the event name.
        QProcess sh;
        // A real shell has the last word. The fixture's script prints "hook" and its first
        // argument, so a wrongly split path or a lost event name would change the output.
        sh.start("/bin/sh", {"-c", command});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.readAllStandardOutput(), QByteArray("hook Stop\n"));
    }
};

// The installer works on files alone, so an application object without a display is enough.
QTEST_GUILESS_MAIN(TestHookInstaller)
#include "tst_hookinstaller.moc"
