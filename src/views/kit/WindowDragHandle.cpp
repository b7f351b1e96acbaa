/*
 * Tells a click from a window drag by following the left button from press to release. The mouse
 * handlers don't call the base class, so clicked() doesn't fire for them and onClick_ runs once
 * per click.
 */
#include "views/kit/WindowDragHandle.h"

#include <QMouseEvent>

#include <cmath>

WindowDragHandle::WindowDragHandle(std::function<void()> onClick, std::function<void()> onDragEnd, QWidget* parent)
    : QAbstractButton(parent), onClick_(std::move(onClick)), onDragEnd_(std::move(onDragEnd)) {
    setFocusPolicy(Qt::NoFocus);
    // It draws nothing: the frames of what animates above it need not walk through it.
    setUpdatesEnabled(false);
    // Keyboard and assistive presses arrive as clicked(); mouse presses are handled below.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Reads the member at the time of the press, so setActions() needs no new connection.
        if (onClick_)
            onClick_();
    });
}

void WindowDragHandle::setActions(std::function<void()> onClick, std::function<void()> onDragEnd) {
    onClick_ = std::move(onClick);
    onDragEnd_ = std::move(onDragEnd);
}

void WindowDragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    tracking_ = true;
    dragging_ = false;
    start_ = event->globalPosition();
    origin_ = window()->pos();
    event->accept();
}

void WindowDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_)
        return;
    // Global positions are needed because the handle moves along with the window.
    const QPointF d = event->globalPosition() - start_;
    // Stays set until release, so returning to the start doesn't turn a drag into a click. A move
    // of (3, 0) is still a click; (3, 1), about 3.16, drags.
    if (!dragging_ && std::hypot(d.x(), d.y()) > clickSlop)
        dragging_ = true;
    if (dragging_ && window() != this)
        window()->move(origin_ + d.toPoint());
    event->accept();
}

void WindowDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracking_ || event->button() != Qt::LeftButton)
        return;
    tracking_ = false;
    event->accept();
    if (dragging_) {
        dragging_ = false;
        if (onDragEnd_)
            onDragEnd_();
    } else if (onClick_) {
        onClick_();
    }
}
