/*
 * Tests the open-at-login switch and its command-line flag against an in-memory service, and the
 * XDG autostart service against real files in a temporary home. The switch tests install their
 * service with setService() and withdraw it before the first check, since a failing check returns
 * at once and would leave a pointer to a dead local. The autostart tests go through the entry
 * file: they write it, read the status back from it and take its Exec value apart again.
 */
#include "app/shell/LoginItem.h"
#include "platform/LoginService.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"
#include "support/Within.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using Status = LoginService::Status;

class TestLoginItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void setFollowsTheServiceOutcome_data();
    void setFollowsTheServiceOutcome();
    void flagSwitchesAndReports_data();
    void flagSwitchesAndReports();
    void autostartEntryIsWrittenReadAndRemoved();
    void entryThatIsNotAFileReadsAsOff_data();
    void entryThatIsNotAFileReadsAsOff();
    void execLineSurvivesAwkwardPaths_data();
    void execLineSurvivesAwkwardPaths();
};

void TestLoginItem::setFollowsTheServiceOutcome_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("statusAfterRegister");
    // Used only by rows that name a failure; the others keep the status the service starts with.
    QTest::addColumn<int>("statusWhenFailing");
    // An empty message stands for a set() that returns no value.
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("settingsOpened");

    // Statuses travel through the table as int and are cast back in the test, so the enum needs no
    // meta-type registration.
    const int enabled = int(Status::enabled);
    const int approval = int(Status::requiresApproval);
    const int off = int(Status::notRegistered);
    QTest::newRow("on works") << true << QString() << enabled << off << QString() << 0;
    QTest::newRow("off works") << false << QString() << enabled << off << QString() << 0;
    QTest::newRow("on fails") << true << "disk full" << enabled << off << "Couldn't change it: disk full" << 0;
    QTest::newRow("off fails") << false << "read-only" << enabled << enabled << "Couldn't change it: read-only" << 0;
    QTest::newRow("on needs approval") << true << QString() << approval << off
                                       << "Turn Wispdeck on in the Login Items list that just opened." << 1;
    // A pending approval outranks the error: the user is sent to the list and never sees "denied".
    QTest::newRow("on fails while approval pending")
        << true << "denied" << enabled << approval << "Turn Wispdeck on in the Login Items list that just opened." << 1;
    // Switching off with approval pending drops the error altogether: no message, and the settings
    // stay closed.
    QTest::newRow("off fails while approval pending") << false << "denied" << enabled << approval << QString() << 0;
}

void TestLoginItem::setFollowsTheServiceOutcome() {
    QFETCH(bool, on);
    QFETCH(QString, failure);
    QFETCH(int, statusAfterRegister);
    QFETCH(int, statusWhenFailing);
    QFETCH(QString, message);
    QFETCH(int, settingsOpened);

    InMemoryLoginService service;
    service.statusAfterRegister = Status(statusAfterRegister);
    if (!failure.isEmpty()) {
        service.failure = failure;
        service.status_ = Status(statusWhenFailing);
    }
    LoginItem::setService(&service);
    const auto result = LoginItem::set(on);
    LoginItem::setService(nullptr);

    QCOMPARE(result.value_or(QString()), message);
    // value_or() makes an empty message look like no message; this check tells the two apart.
    QCOMPARE(result.has_value(), !message.isEmpty());
    QCOMPARE(service.settingsOpened, settingsOpened);
}

void TestLoginItem::flagSwitchesAndReports_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("after");

    const int on = int(Status::enabled);
    const int off = int(Status::notRegistered);
    QTest::newRow("on") << QStringList{"wispdeck", "--login-item", "on"} << off << "Open at login: on\n" << on;
    QTest::newRow("off") << QStringList{"wispdeck", "--login-item", "off"} << on << "Open at login: off\n" << off;
    // With no word after it, the flag only reports the status.
    QTest::newRow("last argument means status")
        << QStringList{"wispdeck", "--login-item"} << on << "Open at login: on\n"
        << on;
    // The word is matched with its case: "On" isn't "on", so it reports the status and switches
    // nothing.
    QTest::newRow("other word changes nothing")
        << QStringList{"wispdeck", "--login-item", "On"} << off << "Open at login: off\n"
        << off;
    // Only the word after the first flag is read. It asks for the status, so the later "on" has no
    // effect.
    QTest::newRow("first flag counts") << QStringList{"wispdeck", "--login-item", "status", "--login-item", "on"} << off
                                       << "Open at login: off\n"
                                       << off;
    // The output knows just on and off, and a pending approval counts as off while the stored
    // status stays as it was.
    QTest::newRow("approval is not enabled")
        << QStringList{"wispdeck", "--login-item", "status"} << int(Status::requiresApproval) << "Open at login: off\n"
        << int(Status::requiresApproval);
}

void TestLoginItem::flagSwitchesAndReports() {
    QFETCH(QStringList, args);
    QFETCH(int, before);
    QFETCH(QString, output);
    QFETCH(int, after);

    InMemoryLoginService service;
    service.status_ = Status(before);
    LoginItem::setService(&service);
    QString text;
    QTextStream out(&text);
    const auto status = LoginItem::runFlag(args, out);
    LoginItem::setService(nullptr);

    // The value is the exit code, and it is 0 even for a word the flag doesn't know.
    QCOMPARE(status, std::optional<int>(0));
    QCOMPARE(text, output);
    QCOMPARE(int(service.status()), after);

    QString none;
    QTextStream quiet(&none);
    // Without the flag the result is empty and nothing is printed, which lets a caller tell "not
    // my flag" from exit code 0.
    QVERIFY(!LoginItem::runFlag({"wispdeck", "--install-hooks"}, quiet));
    QVERIFY(none.isEmpty());
}

void TestLoginItem::autostartEntryIsWrittenReadAndRemoved() {
    TempHome home;
    // The space in the path makes the quotes in the Exec line matter.
    XdgAutostartLoginService service(QStringLiteral("/opt/wisp deck/wispdeck"));
    const QString path = home.file(".config/autostart/wispdeck.desktop");
    QCOMPARE(XdgAutostartLoginService::entryPath(), path);
    QCOMPARE(service.status(), Status::notRegistered);
    // Registering and unregistering return an error or nothing, so the negation means success.
    QVERIFY(!service.unregisterItem()); // nothing to remove is no failure

    QVERIFY(!service.registerItem());
    QCOMPARE(service.status(), Status::enabled);
    const QString text = QString::fromUtf8(home.read(".config/autostart/wispdeck.desktop"));
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    // The leading line break makes sure that the key starts its line.
    QVERIFY(text.contains("\nExec=\"/opt/wisp deck/wispdeck\"\n"));

    // Switched off in the desktop's own settings.
    home.write(".config/autostart/wispdeck.desktop", text.toUtf8() + "Hidden=true\n");
    // The file is still there, so the status has to come from its contents and not from its
    // existence.
    QCOMPARE(service.status(), Status::notRegistered);

    // A hidden entry is deleted like any other; keeping the file would keep the Hidden line too.
    QVERIFY(!service.unregisterItem());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(service.status(), Status::notRegistered);
}

void TestLoginItem::entryThatIsNotAFileReadsAsOff_data() {
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("pipe") << QByteArray("<pipe>");
    QTest::newRow("device") << QByteArray("<device>");
    QTest::newRow("socket") << QByteArray("<socket>");
    QTest::newRow("folder") << QByteArray("<folder>");
}

// Something else in the entry's place is not opened (a pipe would hold up the caller, the GUI thread, for good).
void TestLoginItem::entryThatIsNotAFileReadsAsOff() {
    QFETCH(QByteArray, kind);
    TempHome home;
    // The folder has to exist first, as the special file is created directly inside it.
    QVERIFY(QDir().mkpath(home.file(".config/autostart")));
    QVERIFY(makeSpecialFile(XdgAutostartLoginService::entryPath(), kind));
    // The function captures nothing and makes its own service, so a read that hangs past the 5 s
    // uses no local of this test.
    const auto status = resultWithin(5000, [] { return XdgAutostartLoginService(QStringLiteral("/x")).status(); });
    QVERIFY2(status, "the entry was opened, and the read waits for a writer");
    QCOMPARE(*status, Status::notRegistered);
}

void TestLoginItem::execLineSurvivesAwkwardPaths_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << "/usr/bin/wispdeck";
    QTest::newRow("space and quote") << "/tmp/my \"apps\"/wispdeck";
    // In C++ source the double backslash is one character, so this path holds a dollar sign, two
    // backquotes and a single backslash.
    QTest::newRow("shell characters") << "/tmp/$HOME/`id`/a\\b/wispdeck";
    // A percent sign starts a field code in an Exec line, and %f is a real one, so both must come
    // through as plain text.
    QTest::newRow("percent") << "/tmp/100%/%f/wispdeck";
}

// Reads the Exec line back as a desktop environment would: string escapes first, then the quoting,
// and checks the program path comes out unchanged.
void TestLoginItem::execLineSurvivesAwkwardPaths() {
    QFETCH(QString, program);
    const QString value = XdgAutostartLoginService::execArgument(program);

    // First level, the string escapes. One backslash in the path needs four in the value: this
    // pass leaves two and the next leaves one.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            unescaped += n == 'n' ? QChar('\n') : n == 't' ? QChar('\t') : n == 'r' ? QChar('\r') : n;
        } else {
            unescaped += value[i];
        }
    }
    QVERIFY(unescaped.startsWith('"') && unescaped.endsWith('"'));
    QString argument;
    // Second level, the quoting. The loop starts after the opening quote and stops before the
    // closing one.
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == '\\') {
            const QChar n = unescaped[++i];
            QVERIFY2(QStringLiteral("\"`$\\").contains(n), "only reserved characters take a backslash");
            argument += n;
        } else if (c == '%') {
            // A literal percent sign must be doubled: 100% is written as 100%% and read back as
            // one sign.
            QCOMPARE(unescaped[++i], QChar('%'));
            argument += c;
        } else {
            QVERIFY2(c != '"' && c != '`' && c != '$', "reserved characters are escaped");
            argument += c;
        }
    }
    QCOMPARE(argument, program);
}

// Creates a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
