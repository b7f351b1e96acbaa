#include "views/PanelSlots.h"

QWidget* PanelSlots::makeComposer(AgentStore*, QWidget*) {
    // No composer yet.
    return nullptr;
}
