#include "views/PanelSlots.h"
#include "views/ReplyBox.h"

QWidget* PanelSlots::makeReplyBox(const ReplyBoxArgs& args, QWidget* parent) {
    return new ReplyBox(args.agent, args.color, args.onOpen, args.onSend, args.onSent, parent);
}

void PanelSlots::updateReplyBox(QWidget* box, const Agent& agent, const QColor& color) {
    if (auto* reply = qobject_cast<ReplyBox*>(box)) {
        reply->setAgent(agent);
        reply->setColor(color);
    }
}
