// Runs the real wispdeck binary in demo mode inside a temporary home.
#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
} // namespace

class TestDemo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void demoLeavesTheHomeAsItWas() {
        TempHome home;
        // What a user already has: a token, saved state, an icon choice, a pause marker, Claude Code's settings.
        home.write(".local/share/Wispdeck/token", QByteArray(48, 'a'));
        home.write(".local/share/Wispdeck/pins.json", "[]");
        home.write(".local/share/Wispdeck/chats.json", "[]");
        home.write(".local/share/Wispdeck/usage.json", "{}");
        home.write(".local/share/Wispdeck/paused/kept", "");
        home.write(".config/Wispdeck/Wispdeck.conf", "[General]\niconStyle=orb\n");
        home.write(".claude/settings.json", "{}\n");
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
};

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
