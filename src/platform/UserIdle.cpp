/*
 * Asks the X server for the idle time over Qt's own display connection; every early exit gives 0,
 * which reads the same as input just now.
 */
#include "platform/UserIdle.h"

#include <QGuiApplication>

#ifdef WISPDECK_HAVE_X11
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

double UserIdle::secondsSinceLastInput() {
#ifdef WISPDECK_HAVE_X11
    auto* app = qGuiApp;
    if (!app)
        return 0;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display())
        return 0;
    Display* display = x11->display();
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return 0;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return 0;
    double seconds = 0;
    // The server counts in milliseconds: 2500 gives 2.5. A failed query leaves 0 and still frees
    // the structure.
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        seconds = double(info->idle) / 1000.0;
    XFree(info);
    return seconds;
#else
    return 0;
#endif
}
