#pragma once

#include "platform/Sounds.h"

// Plays the named sounds as freedesktop event sounds; silent where no sound server runs.
class CanberraSounds : public SoundPlayer {
public:
    CanberraSounds();
    ~CanberraSounds() override;
    CanberraSounds(const CanberraSounds&) = delete;
    CanberraSounds& operator=(const CanberraSounds&) = delete;

    void play(const QString& name) override;

private:
    void* context_ = nullptr;
    bool tried_ = false;
};
