#include "app/AppDelegate.h"
#include "app/FloatingPanel.h"
#include "app/OneShot.h"
#include "app/ShotRenderer.h"
#include "claudeapp/ReplySender.h"
#include "platform/AccessibilityThread.h"
#include "platform/SettingsFiles.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>

int main(int argc, char** argv) {
    // Before any application object: it picks the event dispatcher of every thread.
    AccessibilityThread::prepareProcess();
    bool shotsOnly = false;
    {
        // The one-shot flags run without a display, so they get only a core application.
        std::optional<int> status;
        {
            QCoreApplication core(argc, argv);
            const QStringList arguments = QCoreApplication::arguments();
            status = runOneShotFlags(arguments);
            shotsOnly = arguments.contains(QStringLiteral("--demo")) && ShotRenderer::directoryArgument(arguments);
        }
        if (status)
            return *status;
    }

    // Rendering the part pictures shows no window, so it needs no display either.
    if (shotsOnly && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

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

    FloatingPanel::prepareDisplay();
    QApplication app(argc, argv);
    AccessibilityThread::restoreEnvironment();
    QApplication::setOrganizationName(QStringLiteral("Wispdeck"));
    QApplication::setApplicationName(QStringLiteral("Wispdeck"));
    // Before anything reads the settings.
    SettingsFiles::guard(QApplication::organizationName(), QApplication::applicationName());
    QApplication::setQuitOnLastWindowClosed(false);

    // Logout (SIGTERM) and Ctrl-C end through the normal quit path, so the quit step runs.
    TerminationSignals::install([] { QCoreApplication::quit(); });
    AppDelegate delegate(QCoreApplication::arguments());
    if (!delegate.applicationDidFinishLaunching())
        return delegate.exitCode(); // another copy runs, or the pictures are rendered: end at once
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    const int status = app.exec();
    // The accessibility thread uses statics (its own, the process list's, the window server's) that go once main
    // returns, so it must have ended first. Every call it makes ends at quit, so it ends within one call's timeout.
    const bool stopped = AccessibilityThread::stop(AccessibilityThread::quitWaitMs);
    // What a paste borrowed of the clipboard goes back, and a reply that is to be copied (or still under way) is
    // copied, here on the GUI thread: the application object hands the clipboard to the desktop's clipboard manager
    // as it goes.
    Replier::endAtQuit();
    // A thread that has not ended by now is stuck in a call without a bound: the process ends here, its quit step
    // done, without running anything down under it.
    if (!stopped) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
