#include "views/PanelSlots.h"

QWidget* PanelSlots::makeRequestCard(const PermissionItem&, AgentStore*, QWidget*) {
    // No request cards yet.
    return nullptr;
}
