/*
 * Holds one process-wide flag, off until set.
 */
#include "app/shell/ShotMode.h"

namespace {
bool shotMode = false;
}

bool ShotMode::on() {
    return shotMode;
}

void ShotMode::setOn(bool on) {
    shotMode = on;
}
