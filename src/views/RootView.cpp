#include "views/RootView.h"

#include "model/AgentStore.h"

#include <QEvent>

RootView::RootView(AgentStore* store, PanelActions actions, std::function<void(QSizeF)> onSize, QWidget* parent)
    : QWidget(parent), store_(store), actions_(std::move(actions)), onSize_(std::move(onSize)) {}

QSize RootView::sizeHint() const {
    // The panel's content is drawn by the views built on top of this; until then it keeps the
    // panel's first size.
    return QSize(376, 140);
}

bool RootView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        reportSize();
    return handled;
}

void RootView::reportSize() {
    const QSizeF size = sizeHint();
    if (size == reported_ || !onSize_)
        return;
    reported_ = size;
    onSize_(size);
}
