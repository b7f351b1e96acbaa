/*
 * Finds the process behind the active X11 window, and asks the window manager to activate a window
 * of a given process, over the X connection Qt already holds. Reading goes from a root-window
 * property to a window, then from that window to its process id, and stops with none at the first
 * lookup that fails. Activating picks a window from the WindowServer list and sends a message to
 * the root window. Built without WISPDECK_HAVE_X11, or run on a Qt platform other than xcb, the
 * calls answer none or false.
 */
#include "platform/ActiveWindow.h"
#include "platform/WindowServer.h"

#include <QGuiApplication>

#ifdef WISPDECK_HAVE_X11
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Asks for the atom only if it exists, so a name no X client has interned yet gives XCB_ATOM_NONE,
// as does a failed reply; callers have to expect it.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The first 32-bit value of a property, when it has one of the expected type.
std::optional<quint32> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_ATOM_NONE)
        return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1), nullptr));
    // A property that is not set answers with another type and no bytes, so all of this must hold
    // before four bytes are copied out.
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    quint32 value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// Qt's own connection to the X server and its first screen's root window, under the xcb platform only.
std::optional<std::pair<xcb_connection_t*, xcb_window_t>> display() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!it.rem)
        return std::nullopt;
    return std::pair{c, it.data->root};
}
} // namespace
#endif

std::optional<qint64> ActiveWindow::pid() {
#ifdef WISPDECK_HAVE_X11
    const auto x = display();
    if (!x)
        return std::nullopt;
    const auto [c, root] = *x;
    const auto window = property32(c, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!window || *window == 0)
        return std::nullopt;
    const auto pid = property32(c, xcb_window_t(*window), atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0)
        return std::nullopt;
    return qint64(*pid);
#else
    return std::nullopt;
#endif
}

bool ActiveWindow::activate(qint64 pid) {
#ifdef WISPDECK_HAVE_X11
    const auto x = display();
    if (!x || pid <= 0)
        return false;
    // The process's latest ordinary window, one on this desktop before one elsewhere.
    std::optional<ServerWindow> chosen;
    for (const ServerWindow& w : WindowServer::current().windows()) {
        // A later match replaces the chosen one unless that would trade an on-screen window for an
        // off-screen one: on, off, on ends with the third; on, off keeps the first.
        if (w.pid == pid && w.layer == 0 && (!chosen || w.onScreen || !chosen->onScreen))
            chosen = w;
    }
    const auto [c, root] = *x;
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    if (!chosen || active == XCB_ATOM_NONE)
        return false;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = chosen->number;
    event.type = active;
    event.data.data32[0] = 2; // on the user's behalf, like a pager
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root window with the substructure masks, because that is where a window manager
    // listens for such requests.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    // True means the request was sent; the window manager may still decline it.
    return true;
#else
    Q_UNUSED(pid);
    return false;
#endif
}
