/*
 * Hands the keyboard to the first floating panel among the top-level windows, unless a window of
 * the application is already active.
 */
#include "app/PinFocus.h"

#include "app/FloatingPanel.h"

#include <QApplication>

void PinFocus::takeKeyboard() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive && QApplication::activeWindow())
        return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<FloatingPanel*>(widget)) {
            panel->takeKeyboard();
            return;
        }
    }
}
