#pragma once

#include "icons/SparkView.h"
#include "model/Models.h"

#include <QColor>

class QWidget;

// The animated avatars the header and the rows draw, with the inputs the panel gives them.
namespace AgentAvatar {
// An agent's avatar of `size` points; set() gives it the agent.
SparkView* make(double size, QWidget* parent);
// A stand-in of `color`, idle, with no agent behind it (no agents yet, the empty list).
SparkView* makePlaceholder(double size, const QColor& color, QWidget* parent);
// The agent's colour, status, dates, seed and resting look as of `now`.
void set(SparkView* view, const Agent& agent, double now);
} // namespace AgentAvatar
