#pragma once

#include <QString>
#include <QStringList>

// The two system sounds the app plays: "Glass" (a new request) and "Hero" (a finished turn).
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Plays the named sound without waiting for it; silently nothing where sounds cannot play.
    virtual void play(const QString& name) = 0;
};

// For tests: remembers what was played.
class RecordingSoundPlayer : public SoundPlayer {
public:
    void play(const QString& name) override { played << name; }
    QStringList played;
};

namespace Sounds {
// The freedesktop event sound that stands for a named system sound; empty for an unknown name.
QString eventId(const QString& name);
} // namespace Sounds
