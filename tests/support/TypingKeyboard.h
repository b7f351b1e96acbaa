#pragma once

// Keys for a private X server without a clipboard owner, as the real-bus tests use: a paste (Ctrl+V) types the
// clipboard's text through XTest key by key instead, which reaches the browser as real key presses. Every other
// key is posted as it is. Header-only: most tests never include it. Include it after Qt's headers, which X11's
// macros would break.

#include "platform/Keyboard.h"
#include "platform/Pasteboard.h"

#include <QList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

class TypingKeyboard final : public Keyboard {
public:
    bool post(quint16 code, quint64 flags) override {
        posted << code;
        if (code != Keys::v || flags != KeyFlags::command)
            return XTestKeyboard::shared().post(code, flags);
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        for (const QChar c : Pasteboard::current().string().value_or(QString())) {
            const KeySym sym = c == QLatin1Char(' ') ? XK_space : KeySym(c.toLatin1());
            const KeyCode key = XKeysymToKeycode(display, sym);
            XTestFakeKeyEvent(display, key, True, CurrentTime);
            XTestFakeKeyEvent(display, key, False, CurrentTime);
        }
        XSync(display, False);
        XCloseDisplay(display);
        return true;
    }
    // Moves the pointer to a point on screen: without a window manager the keyboard goes to the window under it.
    static void pointAt(int x, int y) {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
    // Every key code posted, in order (from any thread: the reply's steps run on the accessibility thread).
    QList<quint16> posted;
};
