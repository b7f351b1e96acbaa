#include "claudeapp/DesktopSessions.h"
#include "platform/Applications.h"
#include "platform/Clock.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using OptUrl = std::optional<QUrl>;
// The data tables keep their cells as meta-types, so addColumn<OptUrl>() and QFETCH need this
// declaration. It has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(OptUrl)

namespace {

// 36 characters with lower-case hex letters, so toUpper() really changes it and left(35) is
// exactly one character short.
const QString uuid = QStringLiteral("0f8e3a52-6c1d-4b9e-9a7f-2d4c5b6a7e8f");

QByteArray record(const QJsonObject& fields) {
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

// Moves a file's modification time, so a rewrite within the file system's granularity still shows.
void touch(const QString& path, double seconds) {
    // The first entry is the access time, the second the modification time. The cast drops
    // fractions, so only whole seconds can be set.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    // On failure QVERIFY returns from this helper alone; the calling test runs on with the failure
    // already recorded.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

} // namespace

// One object serves the whole run, so the test functions share home_. They stay independent by
// using different folders in it: "work" and the app's own folder, "work2" and "roots/two", and
// "nowhere", which is not created.
class TestDesktopSessions : public QObject {
    Q_OBJECT

    TempHome home_;
    QString root() const { return home_.file(".config/Claude/claude-code-sessions"); }
    // rel may name subfolders, as in "g/h/local_3.json", which is how the tests place records at
    // different depths.
    void put(const QString& rel, const QJsonObject& fields) const {
        home_.write(".config/Claude/claude-code-sessions/" + rel, record(fields));
    }

private Q_SLOTS:
    void links_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<OptUrl>("link");
        // For the expected links; a refused id is written as a bare OptUrl() instead.
        const auto url = [](const char* text) { return OptUrl(QUrl(QString::fromLatin1(text))); };
        QTest::newRow("chat") << "chat" << uuid << url("claude://claude.ai/chat/0f8e3a52-6c1d-4b9e-9a7f-2d4c5b6a7e8f");
        QTest::newRow("chat upper case") << "chat" << uuid.toUpper() << OptUrl();
        QTest::newRow("chat 35 characters") << "chat" << uuid.left(35) << OptUrl();
        QTest::newRow("chat with a path in it") << "chat"
                                                << "0f8e3a52-6c1d-4b9e-9a7f-2d4c5b6a/../x" << OptUrl();
        QTest::newRow("cowork") << "cowork"
                                << "local_ab-12" << url("claude://claude.ai/cowork/local_ab-12");
        // The prefix alone is not an id: at least one character has to follow "local_".
        QTest::newRow("cowork no suffix") << "cowork"
                                          << "local_" << OptUrl();
        // 64 characters after the prefix is the longest id accepted; the next row has 65 and gets
        // no link.
        QTest::newRow("session") << "session"
                                 << "local_" + QString(64, 'a')
                                 << OptUrl(QUrl("claude://code/continue?session=local_" + QString(64, 'a') +
                                                "&source=wispdeck"));
        QTest::newRow("session 65 characters") << "session"
                                               << "local_" + QString(65, 'a') << OptUrl();
        QTest::newRow("session underscore") << "session"
                                            << "local_a_b" << OptUrl();
        // The session id becomes a query value, so an "&" or "=" let through would add a parameter
        // of its own to the link.
        QTest::newRow("session query smuggled") << "session"
                                                << "local_a&source=x" << OptUrl();
        // é counts as a letter in Unicode, so the check has to be for ASCII letters and not for
        // letters in general.
        QTest::newRow("session non-ascii letter") << "session" << QString::fromUtf8("local_é") << OptUrl();
        QTest::newRow("session wrong prefix") << "session"
                                              << "remote_ab" << OptUrl();
    }
    void links() {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(OptUrl, link);
        // Any kind other than "chat" and "cowork" falls through to sessionLink(), so a misspelt
        // kind in the table would test the wrong builder.
        const OptUrl built = kind == "chat"     ? DesktopSessions::chatLink(id)
                             : kind == "cowork" ? DesktopSessions::coworkLink(id)
                                                : DesktopSessions::sessionLink(id);
        QCOMPARE(built, link);
    }

    // The mode travels as an int and is cast back in newTaskLinks(). An empty folder leaves the
    // folder parameter out altogether.
    void newTaskLinks_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("link");
        QTest::newRow("code without folder") << int(DesktopSessions::NewMode::code) << ""
                                             << "claude://code/new?source=wispdeck";
        QTest::newRow("cowork with folder") << int(DesktopSessions::NewMode::cowork) << "/home/u/My Project"
                                            << "claude://cowork/new?folder=/home/u/My%20Project&source=wispdeck";
        // Characters with a meaning in a query must be escaped, while slashes stay. The percent
        // sign is escaped too: "%41" becomes "%2541", as otherwise it would be read back as "A".
        QTest::newRow("folder with delimiters")
            << int(DesktopSessions::NewMode::code) << "/tmp/a&b=c#d+e%41"
            << "claude://code/new?folder=/tmp/a%26b%3Dc%23d%2Be%2541&source=wispdeck";
        // Other scripts are escaped by their UTF-8 bytes: ü is C3 BC and プ is E3 83 97.
        QTest::newRow("folder in other scripts") << int(DesktopSessions::NewMode::cowork) << "/home/ü/プ"
                                                 << "claude://cowork/new?folder=/home/%C3%BC/%E3%83%97&source=wispdeck";
        QTest::newRow("chat ignores folder") << int(DesktopSessions::NewMode::chat) << "/tmp"
                                             << "claude://claude.ai/new?surface=chat&source=wispdeck";
    }
    void newTaskLinks() {
        QFETCH(int, mode);
        QFETCH(QString, folder);
        QFETCH(QString, link);
        // Compared in fully encoded form, because a decoded form could hide whether a character
        // was escaped.
        QCOMPARE(DesktopSessions::newTaskLink(DesktopSessions::NewMode(mode), folder).toString(QUrl::FullyEncoded),
                 link);
    }

    // Refused ids must not reach the application layer, so "nope" and a bare "local_" leave no
    // entry in the list. A link that was tried and failed does leave one, as "local_z3" shows.
    void opening() {
        MemoryApplications apps;
        Applications::install(&apps);
        QVERIFY(DesktopSessions::openChat(uuid));
        QVERIFY(DesktopSessions::openCowork("local_x1"));
        QVERIFY(DesktopSessions::open("local_y2"));
        QVERIFY(!DesktopSessions::openChat("nope"));
        QVERIFY(!DesktopSessions::open("local_"));
        // Nothing is returned here; the fourth URL in the expected list is the evidence that it
        // was opened.
        DesktopSessions::openQuietly(QUrl("claude://claude.ai/chat/" + uuid));
        apps.openSucceeds = false;
        QVERIFY(!DesktopSessions::openCowork("local_z3"));
        // Taken out before the comparison, since QCOMPARE returns on failure and the installed
        // pointer would outlive the local object.
        Applications::install(nullptr);
        const QList<QUrl> expected = {
            *DesktopSessions::chatLink(uuid),          *DesktopSessions::coworkLink("local_x1"),
            *DesktopSessions::sessionLink("local_y2"), *DesktopSessions::chatLink(uuid),
            *DesktopSessions::coworkLink("local_z3"),
        };
        QCOMPARE(apps.opened, expected);
    }

    void records() {
        ScopedTestClock clock;
        QDir().mkpath(home_.file("work/a"));
        QDir().mkpath(home_.file("work/b"));
        QDir().mkpath(home_.file("work/scratch-workspaces/s"));
        const QString a = home_.file("work/a"), b = home_.file("work/b");
        // "originCwd" wins over "cwd", so this record counts for folder a at 100 and not for b.
        // Both of its CLI ids lead to the same session.
        put("local_1.json", {{"sessionId", "local_one"},
                             {"title", "Fix the build"},
                             {"originCwd", a},
                             {"cwd", b},
                             {"lastActivityAt", 100},
                             {"cliSessionId", "cli-1"},
                             {"lastAssistantCliSessionId", "cli-1b"}});
        // Deeper levels and other names; the empty title is none; "cwd" is read when there is no "originCwd".
        put("g/local_2.json", {{"sessionId", "local_two"},
                               {"title", ""},
                               {"cwd", b},
                               {"lastActivityAt", 300},
                               {"cliSessionId", "cli-2"}});
        // Names folder a again with an older time, 50, so a keeps its 100.
        put("g/h/local_3.json",
            {{"sessionId", "local_three"}, {"cwd", a}, {"lastActivityAt", 50}, {"cliSessionId", "cli-3"}});
        // This record lies three folders deep, the next is called other.json and the third sits in
        // a hidden folder; their ids cli-4, cli-5 and cli-6 must stay unknown.
        put("g/h/i/local_4.json", {{"sessionId", "local_four"}, {"cliSessionId", "cli-4"}});
        put("g/other.json", {{"sessionId", "local_other"}, {"cliSessionId", "cli-5"}});
        put(".hidden/local_6.json", {{"sessionId", "local_six"}, {"cliSessionId", "cli-6"}});
        // An empty "originCwd" hides "cwd"; scratch folders and deleted folders are not offered.
        put("local_7.json", {{"sessionId", "local_seven"},
                             {"originCwd", ""},
                             {"cwd", home_.file("work/c")},
                             {"lastActivityAt", 900},
                             {"cliSessionId", "cli-7"}});
        // This folder exists and has the highest time, 999, so it would head the list if scratch
        // folders were offered.
        put("local_8.json",
            {{"sessionId", "local_eight"}, {"cwd", home_.file("work/scratch-workspaces/s")}, {"lastActivityAt", 999}});
        put("local_9.json", {{"sessionId", "local_nine"}, {"cwd", home_.file("work/gone")}, {"lastActivityAt", 500}});
        put("local_10.json", {{"title", "no session id"}, {"cliSessionId", "cli-10"}});
        // Broken JSON must not keep the scan from reading the other records.
        home_.write(".config/Claude/claude-code-sessions/local_11.json", "{not json");
        // Records that are not files are passed over without being opened: a pipe would hold the scan for ever.
        QVERIFY(makeSpecialFile(root() + "/local_12.json", "<pipe>"));
        QVERIFY(makeSpecialFile(root() + "/g/local_13.json", "<socket>"));

        DesktopSessions::CodeSessionIndex index(root());
        // Newest first: b has 300 from local_2, a has 100 from local_1.
        QCOMPARE(index.recentFolders(), (QStringList{b, a}));
        const DesktopSessions::Info one{"local_one", QStringLiteral("Fix the build")};
        QCOMPARE(index.info("cli-1"), one);
        QCOMPARE(index.info("cli-1b"), one);
        QCOMPARE(index.info("cli-2"), (DesktopSessions::Info{"local_two", std::nullopt}));
        QCOMPARE(index.info("cli-3")->localId, QStringLiteral("local_three"));
        for (const char* missing : {"cli-4", "cli-5", "cli-6", "cli-10", ""})
            QCOMPARE(index.info(missing), std::nullopt);

        // A fixed record is read once it changes; within 3 s of the last scan a miss does not scan.
        clock.clock.advance(10);
        // 10 s have passed, so this miss scans again. The record still lacks a session id, and the
        // 3 s wait now counts from here.
        QCOMPARE(index.info("cli-10"), std::nullopt);
        const QString fixed = root() + "/local_10.json";
        put("local_10.json", {{"sessionId", "local_ten"}, {"cliSessionId", "cli-10"}});
        touch(fixed, 2'000'000'000);
        // Exactly 3 s is still too early; the extra half second below makes it 3.5 s, and the miss
        // scans.
        clock.clock.advance(3);
        QCOMPARE(index.info("cli-10"), std::nullopt);
        clock.clock.advance(0.5);
        QCOMPARE(index.info("cli-10")->localId, QStringLiteral("local_ten"));

        // A record is read again only when its modification time changed.
        const QString first = root() + "/local_1.json";
        // Keeps the old times to the nanosecond, so that the rewritten file can be made to look
        // untouched.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(first).constData(), &before), 0);
        put("local_1.json", {{"sessionId", "local_changed"}, {"cliSessionId", "cli-1"}});
        const struct timespec same[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(first).constData(), same, 0), 0);
        // The clock has not moved since the last scan, yet the scan after the next touch() finds
        // the change: the 3 s wait holds back misses, not direct calls.
        index.scan();
        QCOMPARE(index.info("cli-1"), one);
        touch(first, 2'000'000'000);
        index.scan();
        QCOMPARE(index.info("cli-1")->localId, QStringLiteral("local_changed"));
        // Entries stay when their record goes; folders that went are dropped.
        QFile::remove(root() + "/local_1.json");
        QVERIFY(QDir(b).removeRecursively());
        index.scan();
        // The rewritten record no longer named cli-1b, so that id still has its first answer.
        QCOMPARE(index.info("cli-1b"), one);
        QCOMPARE(index.recentFolders(), QStringList{a});
    }

    // If local_2 replaced the 500 of local_1 with its 10, folder a would fall behind b at 200. A
    // time that is not a number, "late", must not lift b above a either.
    void twoRecordsKeepTheLatestActivity() {
        const QString a = home_.file("work2/a"), b = home_.file("work2/b");
        QDir().mkpath(a);
        QDir().mkpath(b);
        const auto write = [&](const QString& name, const QJsonObject& fields) {
            home_.write("roots/two/x/" + name, record(fields));
        };
        write("local_1.json", {{"sessionId", "s1"}, {"cwd", a}, {"lastActivityAt", 500}});
        write("local_2.json", {{"sessionId", "s2"}, {"cwd", a}, {"lastActivityAt", 10}});
        write("local_3.json", {{"sessionId", "s3"}, {"cwd", b}, {"lastActivityAt", "late"}});
        write("local_4.json", {{"sessionId", "s4"}, {"cwd", b}, {"lastActivityAt", 200}});
        DesktopSessions::CodeSessionIndex index(home_.file("roots/two"));
        QCOMPARE(index.recentFolders(), (QStringList{a, b}));
    }

    // A root folder that does not exist gives empty answers and no error.
    void missingRootIsEmpty() {
        DesktopSessions::CodeSessionIndex index(home_.file("nowhere"));
        QCOMPARE(index.info("x"), std::nullopt);
        QCOMPARE(index.recentFolders(), QStringList{});
    }

    // Ties the shared index to the folder that put() writes to.
    void sharedIndexReadsTheAppFolder() { QCOMPARE(DesktopSessions::index().root(), root()); }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDesktopSessions)
#include "tst_desktopsessions.moc"
