/*
 * Gives a fixed answer without asking the desktop anything.
 */
#include "platform/MissionControl.h"

bool MissionControl::isOnScreen() {
    return false;
}
