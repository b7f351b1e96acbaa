#include "icons/IconPicker.h"
#include "icons/IconSettings.h"
#include "views/PanelSlots.h"

QWidget* PanelSlots::makeIconPicker(AgentStore* store, QWidget* parent) {
    return new IconPickerCard(store, IconSettings::shared(), parent);
}
