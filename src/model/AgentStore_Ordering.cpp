/*
 * Turns the store's agents, requests, usage and event log into ordered lists, totals and a
 * plain-text report, without changing them. One sort, by status and then by recency, feeds both
 * the grouping into sections and the agent rows of the report. Grouping asks section() about each
 * sorted agent, and there a pin outranks the status. The totals read the agent list directly, as
 * order does not matter to them.
 */
#include "model/AgentStore.h"
#include "model/CardKind.h"
#include "model/Text.h"
#include "model/UsageMath.h"

#include <QStringList>

#include <algorithm>

namespace {

// Lower ranks sort first. Ended leaves through the break, so a value outside the enum would also
// rank last.
int statusRank(AgentStatus status) {
    switch (status) {
    case AgentStatus::waiting:
        return 0;
    case AgentStatus::working:
        return 1;
    case AgentStatus::idle:
        return 2;
    case AgentStatus::ended:
        break;
    }
    return 3;
}

// An agent the user talked to is placed by that time, even when its last activity is later.
double recency(const Agent& a) {
    // With lastTalkedAt 100 and lastActivity 500 the result is 100; without lastTalkedAt it is
    // 500.
    return a.lastTalkedAt.value_or(a.lastActivity);
}

QString orDash(const std::optional<double>& v, QString (*form)(double)) {
    return v ? form(*v) : QStringLiteral("-");
}

} // namespace

QString AgentStore::rawValue(Section section) {
    switch (section) {
    case Section::pinned:
        return QStringLiteral("Pinned");
    case Section::needsYou:
        return QStringLiteral("Needs you");
    case Section::working:
        return QStringLiteral("Working");
    case Section::idle:
        break;
    }
    return QStringLiteral("Idle");
}

QList<Agent> AgentStore::sortedAgents() const {
    // Sorting a copy leaves agents_ in its own order, which decides ties in the next sort.
    QList<Agent> sorted = agents_;
    // Stable: equal status and recency keep the creation order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Agent& a, const Agent& b) {
        const int ra = statusRank(a.status);
        const int rb = statusRank(b.status);
        // Status decides before time: a waiting agent with recency 100 comes before a working one
        // with 900. Within one status the later time leads.
        if (ra != rb)
            return ra < rb;
        return recency(a) > recency(b);
    });
    return sorted;
}

AgentStore::Section AgentStore::section(const Agent& agent) const {
    // Checked before the status, so a pinned agent that is waiting is listed under Pinned and not
    // under Needs you.
    if (agent.pinned())
        return Section::pinned;
    switch (agent.status) {
    case AgentStatus::waiting:
        return Section::needsYou;
    case AgentStatus::working:
        return Section::working;
    case AgentStatus::idle:
    // Ended agents have no section of their own and share Idle, where their rank puts them after
    // the idle ones.
    case AgentStatus::ended:
        break;
    }
    return Section::idle;
}

QList<std::pair<AgentStore::Section, QList<Agent>>> AgentStore::sections() const {
    const QList<Agent> sorted = sortedAgents();
    QList<std::pair<Section, QList<Agent>>> groups;
    // This list fixes the order of the groups. section() gives one value per agent, so no agent
    // appears in two groups, and each pass keeps the order of sortedAgents().
    for (const Section s : {Section::pinned, Section::needsYou, Section::working, Section::idle}) {
        QList<Agent> members;
        for (const Agent& a : sorted)
            if (section(a) == s)
                members.append(a);
        // Empty sections are left out, so a group must be found by its Section value and not by
        // its position.
        if (members.isEmpty())
            continue;
        // Pins are ordered by the time of pinning, oldest first, so a new pin joins at the end and
        // activity does not move the others. The dereference relies on pinned() being true only
        // when pinnedAt is set.
        if (s == Section::pinned)
            std::stable_sort(members.begin(), members.end(),
                             [](const Agent& a, const Agent& b) { return *a.pinnedAt < *b.pinnedAt; });
        groups.append({s, members});
    }
    return groups;
}

qint64 AgentStore::totalTokens() const {
    qint64 sum = 0;
    for (const Agent& a : agents_)
        sum = saturatedAdd(sum, a.tokens.total());
    return sum;
}

qint64 AgentStore::lastHourTokens() const {
    qint64 sum = 0;
    for (const Agent& a : agents_)
        sum = saturatedAdd(sum, a.lastHour);
    return sum;
}

int AgentStore::waitingCount() const {
    // Finished cards stay in requests_ until prune() drops them, so they must be left out of the
    // count.
    return int(std::count_if(requests_.cbegin(), requests_.cend(),
                             [](const PermissionItem& item) { return item.kind != PermissionItem::Kind::done; }));
}

qint64 AgentStore::maxTokens() const {
    // Starting at 1 keeps the result above zero with no agents or no tokens, so it can serve as a
    // divisor.
    qint64 most = 1;
    for (const Agent& a : agents_)
        most = std::max(most, a.tokens.total());
    return most;
}

QString AgentStore::debugState() const {
    QStringList lines;
    if (usage_) {
        const PlanUsage& u = *usage_;
        const auto rate = fiveHourRate();
        lines << QStringLiteral("USAGE 5h=") + orDash(u.fiveHour, UsageMath::reportNumber) +
                     QStringLiteral(" resets=") + orDash(u.fiveHourResets, UsageMath::reportDate) +
                     QStringLiteral(" 7d=") + orDash(u.sevenDay, UsageMath::reportNumber) + QStringLiteral(" live=") +
                     (u.live ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" asOf=") +
                     UsageMath::reportDate(u.asOf) + QStringLiteral(" samples=") +
                     QString::number(fiveHourSamples_.size()) + QStringLiteral(" rate=") +
                     orDash(rate, UsageMath::reportNumber);
    }
    lines << QStringLiteral("LAST HOUR ") + QString::number(lastHourTokens());

    QStringList cards;
    for (const PermissionItem& item : requests_) {
        // A request can outlast its agent in the list; the start of the session id then stands in
        // for the name.
        const auto owner = agent(item.sessionId);
        cards << cardKindName(item.kind) + QStringLiteral("·") +
                     (owner ? owner->name() : Text::leftGraphemes(item.sessionId, 8));
    }
    lines << QStringLiteral("CARDS ") + cards.join(QStringLiteral(", "));

    // Only the last 25 events are shown: with 30 the slice starts at 5, and with 10 the start is
    // held at 0 instead of -15.
    const QStringList recent = eventLog_.mid(std::max<qsizetype>(0, eventLog_.size() - 25));
    lines << QStringLiteral("EVENTS\n  ") + recent.join(QStringLiteral("\n  "));

    // Rows follow the flat sort and not sections(), so a pinned agent stands where its status puts
    // it, with its section named in the first column.
    for (const Agent& a : sortedAgents()) {
        const auto step = a.currentStep();
        const QString stepText = step ? QString::number(step->number) + QLatin1Char('/') +
                                            QString::number(step->count) + QLatin1Char(' ') + step->text
                                      : QStringLiteral("-");
        lines << rawValue(section(a)) + QStringLiteral(" | ") + a.name() + QStringLiteral(" | ") + a.host().label() +
                     QStringLiteral(" | task=") + (a.task ? Text::leftGraphemes(*a.task, 60) : QStringLiteral("-")) +
                     QStringLiteral(" | step=") + stepText + QStringLiteral(" | plan=") +
                     QString::number(a.plan.size()) + QStringLiteral(" | lastHour=") + QString::number(a.lastHour);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString cardKindName(PermissionItem::Kind kind) {
    switch (kind) {
    case PermissionItem::Kind::permission:
        return QStringLiteral("permission");
    case PermissionItem::Kind::question:
        return QStringLiteral("question");
    case PermissionItem::Kind::plan:
        return QStringLiteral("plan");
    case PermissionItem::Kind::approval:
        return QStringLiteral("approval");
    case PermissionItem::Kind::chatApproval:
        return QStringLiteral("chatApproval");
    case PermissionItem::Kind::turnAsk:
        return QStringLiteral("turnAsk");
    case PermissionItem::Kind::done:
        break;
    }
    return QStringLiteral("done");
}
