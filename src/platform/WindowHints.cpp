/*
 * Marks a window as sticky in one of two ways, chosen by whether it is visible: for a shown window
 * a request goes to the root windows for the window manager to act on, for a hidden one the state
 * is written straight into its property. Both ways need the same two atoms, looked up by name
 * first. Without the xcb platform or either atom the window is left as it was.
 */
#include "platform/WindowHints.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef WISPDECK_HAVE_X11
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 has the server create a name it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request itself fails.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}
// Whether the window's atom-list property already holds `value` (a window shown again keeps it where
// no window manager clears it).
bool hasAtom(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t value) {
    // Appending does not check for duplicates, so this look beforehand keeps a repeated call from
    // listing the state twice.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (!reply)
        return false;
    bool found = false;
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes, four to an atom: 12 bytes give 3 atoms.
        const int n = xcb_get_property_value_length(reply) / 4;
        found = std::find(atoms, atoms + n, value) != atoms + n;
    }
    std::free(reply);
    return found;
}
} // namespace
#endif

void WindowHints::setOnAllDesktops(QWindow* window) {
#ifdef WISPDECK_HAVE_X11
    if (!window || !qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    // winId() creates the native window if there is none yet, so the hint can be set before the
    // first show.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    if (window->isVisible()) {
        // A mapped window asks the window manager.
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = 1; // add
        event.data.data32[1] = sticky;
        event.data.data32[3] = 1; // from a normal application
        for (; it.rem; xcb_screen_next(&it)) {
            xcb_send_event(c, 0, it.data->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        }
    } else if (!hasAtom(c, id, state, sticky)) {
        // An unmapped window carries it in its initial state; Qt merges its own states into it on map.
        xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    }
    // xcb only buffers requests; without the flush the hint could wait until something else is
    // sent.
    xcb_flush(c);
#else
    (void)window;
#endif
}
