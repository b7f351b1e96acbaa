/*
 * Checks the small files kept in the app's data directory: a token that is made once and then
 * reused, and a port number. The tests run in a temporary home, put an old file in place where one
 * is needed, call Support and then compare the returned value with what is on disk. The last test
 * moves the data directory to a tiny full disk to show that a failed write keeps the old content
 * and reports why.
 */
#include "hooks/Support.h"
#include "support/SmallDisk.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

// A failed stat gives 0, which equals none of the expected modes, so a missing file fails the
// comparison.
static unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class TestSupport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshTokenIsPrivateHex() {
        // The temporary home has to exist before the first Support call, or the token would land
        // in the user's real data directory.
        TempHome home;
        const QString token = Support::token();
        QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{48}")).match(token).hasMatch());
        QFile f(Support::path("token"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), token.toUtf8());
        QCOMPARE(modeOf(Support::path("token")), 0600u);
        QCOMPARE(modeOf(Support::dir()), 0700u);
        // A second call reads the saved token back instead of making a new one.
        QCOMPARE(Support::token(), token);
        QVERIFY(Support::dir().startsWith(home.path() + "/.local/share/"));
    }

    void existingToken_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("reused");
        // Length decides, not the alphabet: 32 characters are enough and 31 are not, even though a
        // new token is 48 hex digits.
        QTest::newRow("32 chars, not hex") << QByteArray(32, 'z') << true;
        QTest::newRow("31 chars") << QByteArray(31, 'a') << false;
        QTest::newRow("line end trimmed") << QByteArray(40, 'b') + "\n" << true;
        // Forty bytes would be long enough, but 0xFF never occurs in UTF-8, so the content is
        // refused.
        QTest::newRow("not utf-8") << QByteArray(40, '\xff') << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Read at start: never waited on, and replaced by a file.
        QTest::newRow("named pipe") << QByteArray("<pipe>") << false;
        QTest::newRow("socket") << QByteArray("<socket>") << false;
    }
    void existingToken() {
        QFETCH(QByteArray, content);
        QFETCH(bool, reused);
        TempHome home;
        Support::ensureDir();
        // A leading "<" marks a row that wants a special file, so plain content in the table must
        // not begin with it.
        if (content.startsWith('<'))
            QVERIFY(makeSpecialFile(home.file(".local/share/Wispdeck/token"), content));
        else
            home.write(".local/share/Wispdeck/token", content);
        const QString token = Support::token();
        if (reused) {
            // For the "line end trimmed" row, 41 bytes are stored and the token has 40 characters,
            // while the file keeps its line end.
            QCOMPARE(token, QString::fromUtf8(content).trimmed());
            QCOMPARE(home.read(".local/share/Wispdeck/token"), content); // not rewritten
        } else {
            QCOMPARE(token.size(), 48);
            QCOMPARE(home.read(".local/share/Wispdeck/token"), token.toUtf8());
        }
    }

    void portFileHoldsDigitsOnly() {
        TempHome home;
        QCOMPARE(Support::writePort(47322), std::nullopt);
        QCOMPARE(home.read(".local/share/Wispdeck/port"), QByteArray("47322"));
    }

    // On a full disk the old file stays whole and the reason comes back.
    void fullDiskKeepsTheOldFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("old");
        // Nine characters are too few to reuse, which forces token() to try a write on the full
        // disk.
        QTest::newRow("token") << "token" << QByteArray("too short");
        QTest::newRow("port") << "port" << QByteArray("47321");
    }
    void fullDiskKeepsTheOldFile() {
        QFETCH(QString, name);
        QFETCH(QByteArray, old);
        SmallDisk disk;
        if (!disk.unavailable().isEmpty())
            QSKIP(qPrintable(disk.unavailable()));
        TempHome home;
        // This moves the data directory onto the small disk, so it must come before ensureDir().
        qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path()));
        Support::ensureDir();
        QVERIFY(disk.write("Wispdeck/" + name, old));
        // The disk is filled only after the old file is stored, or that file could not be written
        // either.
        disk.fill();
        QString problem;
        if (name == "token") {
            QCOMPARE(Support::token(&problem).size(), 48); // still good for this run
        } else {
            // Success would leave problem empty and so fail the check below.
            problem = Support::writePort(47400).value_or(QString());
        }
        QVERIFY2(problem.contains("No space left on device"), qPrintable(problem));
        QCOMPARE(disk.read("Wispdeck/" + name), old);
        QVERIFY(Support::checkWritable().value_or("").endsWith("can't be written: No space left on device"));
    }
};

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
