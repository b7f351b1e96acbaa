#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>

// The fixed catalogue of the eleven pixel creatures. A frame is a list of rows, top row first; a
// row holds one character per cell (13 cells), leftmost first. Both frames of a creature have the
// same number of rows.
namespace Sprites {
using Frame = QStringList;
using FramePair = std::array<Frame, 2>;

// "crab", "robot", "ghost", "octopus", "cat", "rocket", "owl", "frog", "slime", "bee", "jelly".
const QStringList& order();
// Creature key to display name ("Crab" …). Read through IconSettings::name().
const QHash<QString, QString>& names();
// Creature key to its two frames; a key with frames is a creature.
const QHash<QString, FramePair>& frames();
} // namespace Sprites
