// Runs the real wispdeck binary in demo mode inside a temporary home.
#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <cmath>
#include <csignal>

namespace {
// Every entry under `root` with its content and modification time.
QMap<QString, QString> tree(const QString& root) {
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString state = info.isDir() ? QStringLiteral("dir") : QString();
        if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                state = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
            state += QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
        }
        out.insert(path.mid(root.size()), state);
    }
    return out;
}

const QString binary = QStringLiteral(WISPDECK_BINARY_DIR "/wispdeck");

// Runs the part renderer into `directory` without a display; through xvfb-run when asked.
struct ShotRun {
    QProcess process;
    ShotRun(const QString& directory, bool xvfb = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        const QStringList args{"--demo", "--render-shots", directory};
        if (xvfb)
            process.start(QStringLiteral("xvfb-run"), QStringList{"-a", binary} + args);
        else
            process.start(binary, args);
    }
    bool finish() { return process.waitForStarted(10000) && process.waitForFinished(120000); }
};

int alphaAt(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

// Whether some pixel of the row (or column) is visible.
bool rowVisible(const QImage& image, int y) {
    for (int x = 0; x < image.width(); ++x)
        if (alphaAt(image, x, y) >= 7)
            return true;
    return false;
}
bool columnVisible(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y)
        if (alphaAt(image, x, y) >= 7)
            return true;
    return false;
}
} // namespace

class TestDemo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void demoLeavesTheHomeAsItWas_data() {
        QTest::addColumn<bool>("saved");
        QTest::newRow("fresh home") << false;
        QTest::newRow("home with saved state") << true;
    }
    void demoLeavesTheHomeAsItWas() {
        QFETCH(bool, saved);
        TempHome home;
        if (saved) {
            // What a user already has: saved state, an icon choice, a pause marker, Claude Code's settings.
            home.write(".local/share/Wispdeck/pins.json", "[]");
            home.write(".local/share/Wispdeck/chats.json", "[]");
            home.write(".local/share/Wispdeck/usage.json", "{}");
            home.write(".local/share/Wispdeck/paused/kept", "");
            home.write(".config/Wispdeck/Wispdeck.conf", "[General]\niconStyle=orb\n");
            home.write(".claude/settings.json", "{}\n");
        }
        const QMap<QString, QString> before = tree(home.path());

        QTemporaryDir out;
        const QString shot = out.filePath("panel.png");
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("WISPDECK_DEMO_PAUSED"), QString());
        env.insert(QStringLiteral("WISPDECK_DEMO_PINNED"), QStringLiteral("1"));
        app.setProcessEnvironment(env);
        // Every flag that changes the sample, with the icon picker whose choice must not be saved.
        app.start(
            QStringLiteral(WISPDECK_BINARY_DIR "/wispdeck"),
            {"--demo", "--icons", "--compose", "--celebrate", "--reply", "--parts", "header,list", "--snapshot", shot});
        QVERIFY(app.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(shot) || app.state() == QProcess::NotRunning; }, 20000));
        QVERIFY2(QFile::exists(shot), app.readAllStandardError().constData());
        // A logout quits through the normal quit path.
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        QCOMPARE(tree(home.path()), before);
    }

    void rendersEveryPartAtThreeScales_data() {
        QTest::addColumn<bool>("xvfb");
        QTest::newRow("no display") << false;
        QTest::newRow("virtual X server") << true;
    }
    void rendersEveryPartAtThreeScales() {
        QFETCH(bool, xvfb);
        if (xvfb && QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
            QSKIP("xvfb-run is not installed");
        TempHome home;
        QTemporaryDir out;
        // A folder that does not exist yet is made.
        const QString directory = out.filePath("shots/new");
        ShotRun run(directory, xvfb);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.process.exitCode() == 0, run.process.readAllStandardError().constData());
        QVERIFY(tree(home.path()).isEmpty());

        const QStringList lines =
            QString::fromUtf8(run.process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QStringList bases;
        for (const char* name : {"usage", "permission", "question", "done", "agents", "new-task", "icons", "panel"})
            for (const char* label : {"1.25", "2.5", "3.75"})
                bases << QStringLiteral("%1@%2x").arg(QLatin1String(name), QLatin1String(label));
        QCOMPARE(lines.size(), bases.size());
        // One line per picture in order: a file written, or a picture with nothing to show.
        static const QRegularExpression form(QStringLiteral("^(\\S+)\\.png (\\d+)x(\\d+)$"));
        QStringList written;
        QSize content[3];
        for (int i = 0; i < bases.size(); ++i) {
            if (lines.at(i) == bases.at(i) + QStringLiteral(": render failed"))
                continue;
            const auto m = form.match(lines.at(i));
            QVERIFY2(m.hasMatch() && m.captured(1) == bases.at(i), qPrintable(lines.at(i)));
            written << bases.at(i) + QStringLiteral(".png");
            const QImage image(QDir(directory).filePath(written.last()));
            QVERIFY(!image.isNull());
            QCOMPARE(image.size(), QSize(m.captured(2).toInt(), m.captured(3).toInt()));
            QVERIFY(image.hasAlphaChannel());
            // A transparent margin of 12 points at the picture's scale, the content touching it on every side.
            const int pad = (i % 3 + 1) * 15;
            const int w = image.width(), h = image.height();
            QVERIFY(w > 2 * pad && h > 2 * pad);
            QVERIFY(!rowVisible(image, pad - 1) && !rowVisible(image, 0));
            QVERIFY(!rowVisible(image, h - pad) && !rowVisible(image, h - 1));
            QVERIFY(!columnVisible(image, pad - 1) && !columnVisible(image, 0));
            QVERIFY(!columnVisible(image, w - pad) && !columnVisible(image, w - 1));
            QVERIFY(rowVisible(image, pad) && rowVisible(image, h - pad - 1));
            QVERIFY(columnVisible(image, pad) && columnVisible(image, w - pad - 1));
            // The same content at 1.25, 2.5 and 3.75 times: twice and three times the first one's size, give or
            // take the faint edges of shadows and glows, which do not grow exactly with the scale and move with the
            // clock. The whole panel's avatars move between its three renderings, so its outline is left out of this
            // comparison.
            content[i % 3] = QSize(w - 2 * pad, h - 2 * pad);
            // Every picture holds the panel's 340-point column at its full width.
            QVERIFY2(content[i % 3].width() >= qFloor(340 * 1.25 * (i % 3 + 1)), qPrintable(lines.at(i)));
            if (i % 3 == 2 && !bases.at(i).startsWith(QStringLiteral("panel@"))) {
                for (int k : {2, 3}) {
                    QVERIFY2(std::abs(content[k - 1].width() - k * content[0].width()) <=
                                 2 * k + k * content[0].width() / 20,
                             qPrintable(bases.at(i)));
                    QVERIFY2(std::abs(content[k - 1].height() - k * content[0].height()) <=
                                 2 * k + k * content[0].height() / 20,
                             qPrintable(bases.at(i)));
                }
            }
        }
        // Nothing else is written; the header with its usage, the list and the whole panel always show.
        QStringList sorted = written;
        sorted.sort();
        QCOMPARE(QDir(directory).entryList(QDir::Files, QDir::Name), sorted);
        for (const char* always : {"usage@2.5x.png", "agents@2.5x.png", "panel@2.5x.png"})
            QVERIFY2(written.contains(QLatin1String(always)), always);
    }

    // A picture that cannot be written is named on standard error with the reason, gets no line, and the
    // run fails.
    void unwritablePicturesFailTheRun_data() {
        QTest::addColumn<QString>("problem");
        QTest::newRow("folder is a file") << "file";
        QTest::newRow("read-only folder") << "read-only";
    }
    void unwritablePicturesFailTheRun() {
        QFETCH(QString, problem);
        TempHome home;
        QTemporaryDir out;
        QString directory = out.filePath("shots");
        if (problem == "file") {
            QFile file(directory);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(directory));
            QVERIFY(QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            if (QFileInfo(directory).isWritable())
                QSKIP("running with rights that write into a read-only folder");
        }
        ShotRun run(directory);
        QVERIFY(run.finish());
        QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(run.process.exitCode() != 0);
        const QString printed = QString::fromUtf8(run.process.readAllStandardOutput());
        QVERIFY(!printed.contains(QStringLiteral(".png")));
        const QString err = QString::fromUtf8(run.process.readAllStandardError());
        const QString first = QDir(directory).filePath(QStringLiteral("usage@1.25x.png"));
        QVERIFY2(err.contains(QStringLiteral("couldn't write ") + first + QStringLiteral(": ")), qPrintable(err));
        // Every picture either failed to write or had nothing to show.
        QCOMPARE(err.count(QStringLiteral("couldn't write ")) + printed.count(QStringLiteral(": render failed")), 24);
    }
};

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
