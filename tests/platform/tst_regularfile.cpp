// Files that are only read: a regular file opened for reading reads as any file does (a file system that honours
// non-blocking reads would otherwise answer "try again", taken as damage); and the settings files that QSettings
// opens on its own get the same check as every other file read, so that a pipe or a device in the place of one is
// passed over rather than opened.
#include "platform/RegularFile.h"
#include "platform/SettingsFiles.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"
#include "support/Within.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class TestRegularFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openedFileReadsBlocking() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("pins.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[]");
        file.close();
        QString error;
        const int fd = RegularFile::open(QFile::encodeName(file.fileName()), &error);
        QVERIFY2(fd >= 0, qPrintable(error));
        const int flags = ::fcntl(fd, F_GETFL);
        ::close(fd);
        QVERIFY(flags >= 0);
        QVERIFY((flags & O_NONBLOCK) == 0);
    }

    void settingsPassOverWhatIsNotAFile_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("own file, pipe") << ".config/Wispdeck/Wispdeck.conf" << QByteArray("<pipe>");
        QTest::newRow("own file, device") << ".config/Wispdeck/Wispdeck.conf" << QByteArray("<device>");
        QTest::newRow("own file, socket") << ".config/Wispdeck/Wispdeck.conf" << QByteArray("<socket>");
        QTest::newRow("organization's file, pipe") << ".config/Wispdeck.conf" << QByteArray("<pipe>");
        QTest::newRow("system-wide file, pipe") << "etc/Wispdeck/Wispdeck.conf" << QByteArray("<pipe>");
        QTest::newRow("system-wide organization's file, pipe") << "etc/Wispdeck.conf" << QByteArray("<pipe>");
        // The lock file QSettings takes beside the file it writes: one that stands there is opened and read.
        QTest::newRow("own lock file, pipe") << ".config/Wispdeck/Wispdeck.conf.lock" << QByteArray("<pipe>");
        QTest::newRow("own lock file, folder") << ".config/Wispdeck/Wispdeck.conf.lock" << QByteArray("<folder>");
        QTest::newRow("own lock file, socket") << ".config/Wispdeck/Wispdeck.conf.lock" << QByteArray("<socket>");
    }
    void settingsPassOverWhatIsNotAFile() {
        QFETCH(QString, place);
        QFETCH(QByteArray, kind);
        TempHome home;
        const std::optional<QByteArray> savedDirs =
            qEnvironmentVariableIsSet("XDG_CONFIG_DIRS") ? std::optional(qgetenv("XDG_CONFIG_DIRS")) : std::nullopt;
        const auto restore = qScopeGuard([&] {
            if (savedDirs)
                qputenv("XDG_CONFIG_DIRS", *savedDirs);
            else
                qunsetenv("XDG_CONFIG_DIRS");
        });
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home.file(QStringLiteral("etc"))));
        const QString path = home.file(place);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(makeSpecialFile(path, kind));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path)));
        SettingsFiles::guard(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
        // QSettings reads every file of its scopes as it is made; what is set this run is kept this run.
        const auto read = resultWithin(5000, [] {
            QSettings settings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
            settings.setValue(QStringLiteral("shown"), 7);
            return std::make_pair(settings.fileName(), settings.value(QStringLiteral("shown")).toInt());
        });
        QVERIFY2(read, "QSettings waits on what stands in for its file");
        QVERIFY(read->first != path);
        QCOMPARE(read->second, 7);
    }

    // Beside regular files nothing changes: QSettings reads the user's own file.
    void settingsReadAsEverBesideFiles() {
        TempHome home;
        home.write(QStringLiteral(".config/Wispdeck/Wispdeck.conf"), "[General]\nshown=3\n");
        QVERIFY(SettingsFiles::guard(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck")).isEmpty());
        QSettings settings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
        QCOMPARE(settings.fileName(), home.file(QStringLiteral(".config/Wispdeck/Wispdeck.conf")));
        QCOMPARE(settings.value(QStringLiteral("shown")).toInt(), 3);
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
