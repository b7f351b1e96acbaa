#include "views/PanelSlots.h"

QWidget* PanelSlots::makeReplyBox(const ReplyBoxArgs&, QWidget*) {
    // No reply box yet: the open row shows its plan only.
    return nullptr;
}

void PanelSlots::updateReplyBox(QWidget*, const Agent&, const QColor&) {}
