#include "app/FloatingPanel.h"

#include "platform/WindowHints.h"
#include "views/RootView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

void FloatingPanel::prepareDisplay() {
    // The panel repaints small areas many times a second (avatars, a card's turning border). Through
    // X's shared memory every such frame first waits for a round trip to the server, as the shared
    // picture may not be drawn into while the server still reads it; sent over the connection, small
    // areas cost less and nothing waits. Whole-window repaints cost a little more that way, and they
    // are rare. A setting of the user's own is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

FloatingPanel::FloatingPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("FloatingPanel"));
    setWindowTitle(QStringLiteral("Wispdeck"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(380, 120);
}

void FloatingPanel::setContent(QWidget* content) {
    if (content_ == content)
        return;
    delete content_;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->show();
    }
    fitToScreen();
}

int FloatingPanel::heightLimit() const {
    // The screen the window's top-right corner is on, else the one Qt gives it.
    QScreen* on = QGuiApplication::screenAt(geometry().topRight());
    if (!on)
        on = screen();
    if (!on)
        return -1;
    const QRect area = on->availableGeometry();
    return area.bottom() + 1 - geometry().top();
}

void FloatingPanel::fitToScreen() {
    if (auto* root = qobject_cast<RootView*>(content_))
        root->setHeightLimit(heightLimit());
}

void FloatingPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitToScreen();
}

void FloatingPanel::orderFrontRegardless() {
    if (!isVisible())
        show();
    raise();
}

void FloatingPanel::takeKeyboard() {
    setAcceptsFocus(true);
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

void FloatingPanel::setAcceptsFocus(bool accepts) {
    // Through the native window, so a shown panel is not hidden and re-shown as setWindowFlags would.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    else
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

void FloatingPanel::showEvent(QShowEvent* event) {
    // Before the window is mapped, so the hint is part of its first state.
    WindowHints::setOnAllDesktops(windowHandle());
    QWidget::showEvent(event);
    if (QWindow* window = windowHandle())
        connect(window, &QWindow::screenChanged, this, &FloatingPanel::fitToScreen, Qt::UniqueConnection);
    fitToScreen();
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    if (content_)
        content_->setGeometry(rect());
    QWidget::resizeEvent(event);
    fitToScreen();
}

void FloatingPanel::changeEvent(QEvent* event) {
    // Once the text field is done with the keyboard, the panel goes back to leaving it alone.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        setAcceptsFocus(false);
    QWidget::changeEvent(event);
}
