/*
 * Answers from the override first, then from a cached result, asking the window system only when
 * neither is set or on refresh().
 */
#include "platform/Compositor.h"

#include <QGuiApplication>

#include <optional>

#ifdef WISPDECK_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {
std::optional<bool> cached;
std::optional<bool> forced;

bool ask() {
#if defined(WISPDECK_HAVE_X11) && QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        Display* display = x11 ? x11->display() : nullptr;
        if (!display)
            return false;
        // Default screen 0 gives _NET_WM_CM_S0.
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
        const Atom atom = XInternAtom(display, name.constData(), False);
        return XGetSelectionOwner(display, atom) != 0;
    }
#endif
    return true;
}
} // namespace

bool Compositor::isRunning() {
    if (forced)
        return *forced;
    if (!cached)
        cached = ask();
    return *cached;
}

void Compositor::refresh() {
    // Updates the cache even while an override is set; the new answer shows once clearOverride()
    // runs.
    cached = ask();
}

void Compositor::setOverride(bool running) {
    forced = running;
}

void Compositor::clearOverride() {
    forced.reset();
}
