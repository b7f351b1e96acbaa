#pragma once

#include "model/Models.h"

#include <QString>

#include <optional>

// How one agent is drawn: the rules the header's avatar stack and the agent rows share, and the texts
// of a row. Pure; the views call them whenever they redraw.
namespace AgentLook {

// Which optional pieces of a row show, by the row's hover flag and whether it is the open row.
struct RowParts {
    bool pin = false;
    bool dismiss = false;
    bool pause = false;
    bool stepBadge = false;
    bool stepDots = false;
    bool hostLine = false;
    bool hostLabel = false;
    bool modelChip = false;
    bool lastHour = false;
    bool planList = false;
    bool replyBox = false;
    bool breakdown = false;
    bool operator==(const RowParts&) const = default;
};
RowParts rowParts(const Agent& agent, bool hover, bool expanded);

// "Paused", "Pausing after this step…" or the activity.
QString statusText(const Agent& agent);
// The row's tooltip: it says what a click does for this kind of agent.
QString rowTooltip(const Agent& agent);
// The token count, with "≈" in front when it is an estimate.
QString tokenText(const Agent& agent);
// "+1.2K/hr".
QString lastHourText(qint64 lastHour);
// "4/5"; none when the badge is hidden.
std::optional<QString> stepBadgeText(const Agent& agent);

// The text a plan step shows: its active form while it is worked on, else its content.
QString stepText(const PlanItem& item);
// One line per step of the whole plan: "✓ ", "▸ " or "○ " and the step text.
QString planTooltip(const QList<PlanItem>& plan);

// "No agents", "1 agent", "3 agents".
QString headerTitle(qsizetype agentCount);
// "12.3K tokens", and while collapsed with a 5-hour figure " · 5h 43%".
QString headerSubtitle(qint64 totalTokens, const std::optional<PlanUsage>& usage, bool collapsed);

} // namespace AgentLook
