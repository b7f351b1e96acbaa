#include "icons/IconPicker.h"
#include "icons/IconSettings.h"
#include "views/PanelSlots.h"

QMenu* PanelSlots::makeAgentIconMenu(const QString& agentId, QWidget* parent) {
    return new AgentIconMenu(agentId, IconSettings::shared(), parent);
}
