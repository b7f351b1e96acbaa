/*
 * Lists the top-level windows by asking the X server afresh on each call, holding a lock
 * throughout so that threads can share one connection. The connection opens on the first call that
 * needs it, stays open for later ones and is replaced once it has failed. The window manager's
 * client list gives the window ids; each window is then asked for its properties, and a missing
 * answer leaves a default in its field instead of dropping the window.
 */
#include "platform/WindowServer.h"

#include <atomic>

#ifdef WISPDECK_HAVE_X11
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#endif

namespace {
std::atomic<WindowServer*> installed{nullptr};

#ifdef WISPDECK_HAVE_X11
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// `max` counts 32-bit values, so the default reads one. A property that is absent, of another type
// or on a window already gone gives an empty list, which the caller takes as unset.
std::vector<quint32> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                uint32_t max = 1) {
    std::vector<quint32> out;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, max), nullptr));
    if (!reply || reply->type != type || reply->format != 32)
        return out;
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    out.resize(size_t(count));
    std::memcpy(out.data(), xcb_get_property_value(reply.get()), size_t(count) * 4);
    return out;
}
#endif
} // namespace

WindowServer& WindowServer::current() {
    if (WindowServer* server = installed.load())
        return *server;
    return X11WindowServer::shared();
}

void WindowServer::install(WindowServer* server) {
    installed.store(server);
}

X11WindowServer& X11WindowServer::shared() {
    static X11WindowServer server;
    return server;
}

X11WindowServer::~X11WindowServer() {
#ifdef WISPDECK_HAVE_X11
    if (connection_)
        xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
#endif
}

QList<ServerWindow> X11WindowServer::windows() {
    QList<ServerWindow> list;
#ifdef WISPDECK_HAVE_X11
    std::lock_guard guard(lock_);
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // A connection in error never recovers: it is closed here so that this same call opens a new
    // one.
    if (c && xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        c = nullptr;
        connection_ = nullptr;
    }
    if (!c) {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return list;
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            // Even a failed connect returns an object that has to be released.
            xcb_disconnect(c);
            return list;
        }
        connection_ = c;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!it.rem)
        return list;
    // Only the first screen's root is read.
    const xcb_window_t root = it.data->root;
    const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST"), pidAtom = atom(c, "_NET_WM_PID"),
                     desktopAtom = atom(c, "_NET_WM_DESKTOP"), currentAtom = atom(c, "_NET_CURRENT_DESKTOP"),
                     typeAtom = atom(c, "_NET_WM_WINDOW_TYPE"), stateAtom = atom(c, "_NET_WM_STATE"),
                     hidden = atom(c, "_NET_WM_STATE_HIDDEN"), normal = atom(c, "_NET_WM_WINDOW_TYPE_NORMAL"),
                     dialog = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG"),
                     desktopType = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const auto current = property32(c, root, currentAtom, XCB_ATOM_CARDINAL);
    for (quint32 window : property32(c, root, clients, XCB_ATOM_WINDOW, 4096)) {
        // A window can close while the list is walked; its replies then fail and it is still
        // listed, with pid 0, layer 0 and size 0.
        const auto types = property32(c, window, typeAtom, XCB_ATOM_ATOM, 8);
        if (!types.empty() && types.front() == desktopType)
            continue;
        ServerWindow w;
        w.number = window;
        const auto pid = property32(c, window, pidAtom, XCB_ATOM_CARDINAL);
        w.pid = pid.empty() ? 0 : qint64(pid.front());
        // Only the first type listed counts, and a window without one is ordinary: a dialog gives
        // 0, a dock 1.
        w.layer = (types.empty() || types.front() == normal || types.front() == dialog) ? 0 : 1;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (geometry) {
            w.width = geometry->width;
            w.height = geometry->height;
        }
        const auto desktop = property32(c, window, desktopAtom, XCB_ATOM_CARDINAL);
        // The EWMH value for a window on every desktop.
        const bool sticky = !desktop.empty() && desktop.front() == 0xFFFFFFFFu;
        // When either desktop is unknown the window counts as here; one on desktop 2 while 0 is
        // current does not.
        const bool here = desktop.empty() || current.empty() || sticky || desktop.front() == current.front();
        bool isHidden = false;
        for (quint32 state : property32(c, window, stateAtom, XCB_ATOM_ATOM, 32))
            isHidden = isHidden || state == hidden;
        w.onScreen = here && !isHidden;
        list << w;
    }
#endif
    return list;
}
