#include "app/FloatingPanel.h"

#include "platform/WindowHints.h"

#include <QEvent>
#include <QWindow>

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
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    if (content_)
        content_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void FloatingPanel::changeEvent(QEvent* event) {
    // Once the text field is done with the keyboard, the panel goes back to leaving it alone.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        setAcceptsFocus(false);
    QWidget::changeEvent(event);
}
