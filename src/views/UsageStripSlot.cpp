#include "views/PanelSlots.h"

QWidget* PanelSlots::makeUsageStrip(AgentStore*, QWidget*) {
    // No usage strip yet.
    return nullptr;
}
