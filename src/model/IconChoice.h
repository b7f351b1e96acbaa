#pragma once

#include <QString>

// The user's icon choice as the store needs it: an agent's own icon follows it to a newer session, and the demo
// shows every icon without saving. The icon settings implement it; the composition root hands them in.
class IconChoice {
public:
    virtual ~IconChoice() = default;

    // Moves the icon chosen for agent `from` (if any) to agent `to`.
    virtual void carryOver(const QString& from, const QString& to) = 0;
    // While off, changes are shown but not saved.
    virtual void setSaving(bool on) = 0;
    // The global style: an icon key or "mix".
    virtual void setStyle(const QString& style) = 0;
};
