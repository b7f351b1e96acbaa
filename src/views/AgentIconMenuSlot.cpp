#include "views/PanelSlots.h"

QMenu* PanelSlots::makeAgentIconMenu(const QString&, QWidget*) {
    // No per-agent icon menu yet.
    return nullptr;
}
