#include "hooks/Support.h"
#include "support/TempHome.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

static unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class TestSupport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshTokenIsPrivateHex() {
        TempHome home;
        const QString token = Support::token();
        QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{48}")).match(token).hasMatch());
        QFile f(Support::path("token"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), token.toUtf8());
        QCOMPARE(modeOf(Support::path("token")), 0600u);
        QCOMPARE(modeOf(Support::dir()), 0700u);
        QCOMPARE(Support::token(), token);
        QVERIFY(Support::dir().startsWith(home.path() + "/.local/share/"));
    }

    void existingToken_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("reused");
        QTest::newRow("32 chars, not hex") << QByteArray(32, 'z') << true;
        QTest::newRow("31 chars") << QByteArray(31, 'a') << false;
        QTest::newRow("line end trimmed") << QByteArray(40, 'b') + "\n" << true;
        QTest::newRow("not utf-8") << QByteArray(40, '\xff') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void existingToken() {
        QFETCH(QByteArray, content);
        QFETCH(bool, reused);
        TempHome home;
        Support::ensureDir();
        home.write(".local/share/Wispdeck/token", content);
        const QString token = Support::token();
        if (reused) {
            QCOMPARE(token, QString::fromUtf8(content).trimmed());
            QCOMPARE(home.read(".local/share/Wispdeck/token"), content); // not rewritten
        } else {
            QCOMPARE(token.size(), 48);
            QCOMPARE(home.read(".local/share/Wispdeck/token"), token.toUtf8());
        }
    }

    void portFileHoldsDigitsOnly() {
        TempHome home;
        Support::writePort(47322);
        QCOMPARE(home.read(".local/share/Wispdeck/port"), QByteArray("47322"));
    }
};

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
