#include "views/PanelSlots.h"

#include "views/ComposerCard.h"

QWidget* PanelSlots::makeComposer(AgentStore* store, QWidget* parent) {
    return new ComposerCard(store, parent);
}
