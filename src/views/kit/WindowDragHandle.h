#pragma once

#include <QAbstractButton>
#include <QPoint>

#include <functional>

// Laid over the header pill: a press released without moving more than 3 px is a click (onClick,
// the panel's toggle); a press that moves further drags the whole window with the pointer, so the
// grabbed spot stays under it, and calls onDragEnd once on release. It draws nothing. As a button
// it can also be pressed from the keyboard or by assistive technology (onClick); give it an
// accessible name that says what the click does.
//
//   auto* handle = new WindowDragHandle(actions.toggle, actions.dragEnded, header);
//   handle->setGeometry(header->rect());
class WindowDragHandle : public QAbstractButton {
    Q_OBJECT
public:
    WindowDragHandle(std::function<void()> onClick, std::function<void()> onDragEnd, QWidget* parent = nullptr);

    // The header passes its current two actions whenever it is rebuilt; the handle itself stays.
    void setActions(std::function<void()> onClick, std::function<void()> onDragEnd);

    // A move of this many pixels or less is still a click.
    static constexpr double clickSlop = 3.0;

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClick_;
    std::function<void()> onDragEnd_;
    bool tracking_ = false;
    bool dragging_ = false;
    QPointF start_; // pointer, global
    QPoint origin_; // window position at the press
};
