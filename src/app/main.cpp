#include "app/AppDelegate.h"
#include "app/OneShot.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

int main(int argc, char** argv) {
    {
        // The one-shot flags run without a display, so they get only a core application.
        std::optional<int> status;
        {
            QCoreApplication core(argc, argv);
            status = runOneShotFlags(QCoreApplication::arguments());
        }
        if (status)
            return *status;
    }

    // A floating, self-placed window needs X11; under Wayland use XWayland when it is there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            // Said plainly here: Qt's own failure names plugins, not what the user lacks.
            std::fputs("Wispdeck: no display found. The panel needs a graphical session: an X11 session, or "
                       "XWayland under Wayland.\n",
                       stderr);
            return 1;
        }
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb");
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wispdeck"));
    QApplication::setApplicationName(QStringLiteral("Wispdeck"));
    QApplication::setQuitOnLastWindowClosed(false);

    // Logout (SIGTERM) and Ctrl-C end through the normal quit path, so the quit step runs.
    TerminationSignals::install([] { QCoreApplication::quit(); });
    AppDelegate delegate(QCoreApplication::arguments());
    if (!delegate.applicationDidFinishLaunching())
        return 0; // another copy runs: end at once, leaving its files alone
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    return app.exec();
}
