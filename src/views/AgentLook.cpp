/*
 * Decides from an agent's state which optional pieces of its row show and what its texts say. The
 * functions keep no state and touch no widget, so a view can call them at each redraw and get the
 * same answer for the same input.
 */
#include "views/AgentLook.h"

#include "model/Fmt.h"

#include <cmath>

namespace AgentLook {

RowParts rowParts(const Agent& agent, bool hover, bool expanded) {
    RowParts p;
    // A pinned agent keeps its pin in sight without hover, and cannot be dismissed until it is
    // unpinned.
    p.pin = hover || agent.pinned();
    p.dismiss = hover && !agent.pinned();
    // A paused agent keeps the button without hover, so the way to resume stays in sight; a
    // working one shows it under the pointer.
    p.pause = agent.hooked && !agent.isChat && !agent.isCowork && agent.status != AgentStatus::ended &&
              (agent.paused || (agent.status == AgentStatus::working && hover));
    p.stepBadge = stepBadgeText(agent).has_value();
    // The dots stand for the plan while the row is closed, the full list while it is open.
    p.stepDots = !agent.plan.isEmpty() && !expanded;
    p.hostLabel = agent.hooked || agent.isCowork || agent.isChat || agent.desktopId.has_value();
    p.modelChip = agent.shortModel().has_value();
    p.hostLine = p.hostLabel || p.modelChip;
    p.lastHour = agent.lastHour >= 1;
    p.planList = expanded && !agent.plan.isEmpty();
    p.replyBox = expanded;
    p.breakdown = !expanded && hover && !agent.approxTokens;
    return p;
}

QString statusText(const Agent& agent) {
    if (agent.paused)
        return agent.pauseHeld ? QStringLiteral("Paused") : QStringLiteral("Pausing after this step…");
    return agent.activity;
}

QString rowTooltip(const Agent& agent) {
    if (agent.isChat || agent.isCowork || agent.desktopId)
        return QStringLiteral("Click to message or open · right-click to change its icon");
    return QStringLiteral("Click to open · right-click to change its icon");
}

QString tokenText(const Agent& agent) {
    const QString count = Fmt::tokens(agent.tokens.total());
    return agent.approxTokens ? QStringLiteral("≈") + count : count;
}

QString lastHourText(qint64 lastHour) {
    return QLatin1Char('+') + Fmt::tokens(lastHour) + QStringLiteral("/hr");
}

std::optional<QString> stepBadgeText(const Agent& agent) {
    const auto step = agent.currentStep();
    // An idle agent keeps the badge when it stands at the last step: 5/5 shows, 2/5 does not.
    if (!step || (agent.status == AgentStatus::idle && step->number != step->count))
        return std::nullopt;
    return QString::number(step->number) + QLatin1Char('/') + QString::number(step->count);
}

QString stepText(const PlanItem& item) {
    if (item.status == PlanItem::Status::inProgress && item.activeForm)
        return *item.activeForm;
    return item.content;
}

QString planTooltip(const QList<PlanItem>& plan) {
    QStringList lines;
    for (const PlanItem& item : plan) {
        QString mark;
        switch (item.status) {
        case PlanItem::Status::completed:
            mark = QStringLiteral("✓ ");
            break;
        case PlanItem::Status::inProgress:
            mark = QStringLiteral("▸ ");
            break;
        case PlanItem::Status::pending:
            mark = QStringLiteral("○ ");
            break;
        }
        lines << mark + stepText(item);
    }
    return lines.join(QLatin1Char('\n'));
}

QString headerTitle(qsizetype agentCount) {
    if (agentCount == 0)
        return QStringLiteral("No agents");
    return QString::number(agentCount) + (agentCount == 1 ? QStringLiteral(" agent") : QStringLiteral(" agents"));
}

QString headerSubtitle(qint64 totalTokens, const std::optional<PlanUsage>& usage, bool collapsed) {
    QString text = Fmt::tokens(totalTokens) + QStringLiteral(" tokens");
    // The finite test comes before the conversion, as NaN or infinity has no integer value. A
    // figure of 42.6 shows as 43%.
    if (collapsed && usage && usage->fiveHour && std::isfinite(*usage->fiveHour))
        text += QStringLiteral(" · 5h ") + QString::number(qint64(std::round(*usage->fiveHour))) + QLatin1Char('%');
    return text;
}

} // namespace AgentLook
