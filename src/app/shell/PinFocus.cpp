/*
 * Keeps one replaceable callback and runs it on request, unless the application is already active
 * with an active window.
 */
#include "app/shell/PinFocus.h"

#include <QApplication>

namespace {
std::function<void()>& handler() {
    static std::function<void()> h;
    return h;
}
} // namespace

void PinFocus::setHandler(std::function<void()> h) {
    handler() = std::move(h);
}

void PinFocus::takeKeyboard() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive && QApplication::activeWindow())
        return;
    if (handler())
        handler()();
}
