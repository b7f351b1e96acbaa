#include "views/PanelSlots.h"

QWidget* PanelSlots::makeIconPicker(AgentStore*, QWidget*) {
    // No icon picker yet.
    return nullptr;
}
