#include "views/PanelSlots.h"
#include "views/RequestCards.h"

QWidget* PanelSlots::makeRequestCard(const PermissionItem& item, AgentStore* store, QWidget* parent) {
    return RequestCard::make(store, item, parent);
}
