#include "views/PanelSlots.h"
#include "views/UsageStrip.h"

QWidget* PanelSlots::makeUsageStrip(AgentStore* store, QWidget* parent) {
    return new UsageStrip(store, parent);
}
