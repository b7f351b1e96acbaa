/*
 * Posts key presses through the installed keyboard, or else a process-wide XTest one. A press maps
 * our code to a keysym, opens an X connection of its own, looks up the server's keycodes and sends
 * fake key events. Built without XTest, posting fails.
 */
#include "platform/Keyboard.h"

#include <atomic>
#include <mutex>

#ifdef WISPDECK_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace {
std::atomic<Keyboard*> installed{nullptr};
}

Keyboard& Keyboard::current() {
    if (Keyboard* keyboard = installed.load())
        return *keyboard;
    return XTestKeyboard::shared();
}

void Keyboard::install(Keyboard* keyboard) {
    installed.store(keyboard);
}

XTestKeyboard& XTestKeyboard::shared() {
    static XTestKeyboard keyboard;
    return keyboard;
}

bool XTestKeyboard::post(quint16 code, quint64 flags) {
#ifdef WISPDECK_HAVE_XTEST
    KeySym sym = NoSymbol;
    switch (code) {
    case Keys::a:
        sym = XK_a;
        break;
    case Keys::v:
        sym = XK_v;
        break;
    case Keys::returnKey:
        sym = XK_Return;
        break;
    default:
        return false;
    }
    // One press at a time: two interleaved presses would mix their modifiers.
    static std::mutex lock;
    const std::lock_guard guard(lock);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    bool posted = false;
    const KeyCode key = XKeysymToKeycode(display, sym);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const bool command = flags & KeyFlags::command;
    // A keycode of 0 means the layout has no such key; a missing Control matters only when the
    // flags ask for it.
    if (XTestQueryExtension(display, &event, &error, &major, &minor) && key != 0 && (!command || control != 0)) {
        // Keys::v with command gives Control down, v down, v up, Control up, so the modifier
        // surrounds the key.
        if (command)
            XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        if (command)
            XTestFakeKeyEvent(display, control, False, CurrentTime);
        // Waits until the server has processed the events before the connection closes; true does
        // not say that an application reacted.
        XSync(display, False);
        posted = true;
    }
    XCloseDisplay(display);
    return posted;
#else
    Q_UNUSED(code);
    Q_UNUSED(flags);
    return false;
#endif
}
