// The process setup keeps Qt's GTK platform theme out whatever the environment asks for. Each environment below is
// handed to a child of this test that makes its application object as the app does, on an X display, with Qt's
// account of the themes it tries switched on: no GTK theme is among the names Qt gathers (the desktop portal's theme
// takes its base from the desktop's names, which are among them), Qt settles on the expected theme, and the
// environment is given back as it was once the application object exists.
#include "platform/AccessibilityThread.h"
#include "support/Xvfb.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>

namespace {
const char* const probeFlag = "--theme-probe";
// What the rows set, and the variable the setup adds; each unset unless a row sets it.
const QStringList variables = {"QT_QPA_PLATFORMTHEME",
                               "XDG_CURRENT_DESKTOP",
                               "GNOME_DESKTOP_SESSION_ID",
                               "DESKTOP_SESSION",
                               "KDE_FULL_SESSION",
                               "KDE_SESSION_VERSION",
                               "SNAP",
                               "QT_NO_GLIB"};

QString shown(const QString& name) {
    return name + QLatin1Char('=') +
           (qEnvironmentVariableIsSet(qPrintable(name)) ? qEnvironmentVariable(qPrintable(name))
                                                        : QStringLiteral("<unset>"));
}

// The child: the app's start-up, then the environment as it is afterwards.
int probe(int argc, char** argv) {
    AccessibilityThread::prepareProcess();
    QGuiApplication app(argc, argv);
    AccessibilityThread::restoreEnvironment();
    for (const QString& name : variables)
        std::printf("%s\n", qPrintable(shown(name)));
    return 0;
}
} // namespace

class TestProcessSetup : public QObject {
    Q_OBJECT

    Xvfb xvfb_;
    QString display_;

private Q_SLOTS:
    void initTestCase() {
        if (Xvfb::program().isEmpty())
            QSKIP("Xvfb is needed (scripts/setup installs it)");
        display_ = xvfb_.start();
        QVERIFY2(!display_.isEmpty(), "Xvfb did not start");
    }

    void noGtkThemeOnAnyRoute_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("theme");
        QTest::newRow("GTK desktop") << QStringList{"XDG_CURRENT_DESKTOP=GNOME"} << "gnome";
        QTest::newRow("GTK theme asked for")
            << QStringList{"XDG_CURRENT_DESKTOP=GNOME", "QT_QPA_PLATFORMTHEME=gtk3"} << "gnome";
        QTest::newRow("theme asked for is not installed")
            << QStringList{"XDG_CURRENT_DESKTOP=GNOME", "QT_QPA_PLATFORMTHEME=qt5ct"} << "gnome";
        QTest::newRow("desktop portal asked for")
            << QStringList{"XDG_CURRENT_DESKTOP=MATE", "QT_QPA_PLATFORMTHEME=xdgdesktopportal"} << "gnome";
        QTest::newRow("portal by its Flatpak name")
            << QStringList{"XDG_CURRENT_DESKTOP=X-Cinnamon", "QT_QPA_PLATFORMTHEME=flatpak"} << "gnome";
        QTest::newRow("in a Snap") << QStringList{"XDG_CURRENT_DESKTOP=Unity", "SNAP=/snap/wispdeck/1"} << "gnome";
        QTest::newRow("GTK desktop among others") << QStringList{"XDG_CURRENT_DESKTOP=ubuntu:GNOME"} << "gnome";
        QTest::newRow("GNOME session id alone")
            << QStringList{"GNOME_DESKTOP_SESSION_ID=this-is-deprecated"} << "gnome";
        QTest::newRow("GNOME session name alone") << QStringList{"DESKTOP_SESSION=gnome"} << "gnome";
        QTest::newRow("Xfce session name alone") << QStringList{"DESKTOP_SESSION=xfce"} << "gnome";
        QTest::newRow("GTK theme asked for on KDE")
            << QStringList{"XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5", "QT_QPA_PLATFORMTHEME=GTK3"} << "kde";
        QTest::newRow("no desktop named") << QStringList{} << "generic";
    }
    void noGtkThemeOnAnyRoute() {
        QFETCH(QStringList, environment);
        QFETCH(QString, theme);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : variables)
            env.remove(name);
        for (const QString& entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.theme.debug=true"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(probeFlag)});
        QVERIFY(child.waitForFinished(60000));
        const QString log = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(log));

        QStringList gathered;
        QString created;
        static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
        for (const QString& line : log.split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("qt.qpa.theme:")))
                continue;
            for (const QRegularExpressionMatch& m : quoted.globalMatch(line))
                gathered.append(m.captured(1));
            if (line.contains(QLatin1String("Successfully created platform theme")))
                created = gathered.last();
        }
        QVERIFY2(!created.isEmpty(), qPrintable(log));
        for (const QString& name : std::as_const(gathered))
            QVERIFY2(!name.contains(QLatin1String("gtk"), Qt::CaseInsensitive), qPrintable(log));
        QCOMPARE(created, theme);

        QStringList expected;
        for (const QString& name : variables) {
            const auto set = std::find_if(environment.cbegin(), environment.cend(), [&](const QString& entry) {
                return entry.startsWith(name + QLatin1Char('='));
            });
            expected.append(set != environment.cend() ? *set : name + QStringLiteral("=<unset>"));
        }
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 expected);
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], probeFlag) == 0)
        return probe(argc, argv);
    QCoreApplication app(argc, argv);
    TestProcessSetup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processsetup.moc"
