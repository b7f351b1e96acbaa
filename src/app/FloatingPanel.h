#pragma once

#include <QWidget>

// The one panel window: frameless, translucent, above other windows, on every desktop, not in the
// taskbar and not taking the keyboard unless a text field in it asks (PinFocus). It tells its
// content how tall it may grow before it would pass the bottom of the screen's work area.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    FloatingPanel();

    // Settles how the panel reaches the display; called before the application object exists.
    static void prepareDisplay();

    // A text field in the panel may take the keyboard; the panel is never the main window.
    bool canBecomeKey() const { return true; }
    bool canBecomeMain() const { return false; }

    // The hosted content; it is kept at the panel's full size and sets no size of its own on it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Shows the panel in front without activating the application.
    void orderFrontRegardless();
    // Lets the panel take the keyboard and activates it.
    void takeKeyboard();

    // From the window's top to the bottom of its screen's work area.
    int heightLimit() const;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setAcceptsFocus(bool accepts);
    void fitToScreen();

    QWidget* content_ = nullptr;
};
