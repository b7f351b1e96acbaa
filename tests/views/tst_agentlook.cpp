/*
 * Checks which parts an agent's row shows and the texts for the row, header and plan, by calling
 * AgentLook's functions directly without building a widget. The helpers at the top build agents
 * and plans and turn a set of row parts into one string. The two table tests take their rows from
 * the matching _data slot, which QTest runs first, while the other two tests change one value step
 * by step and compare after each change.
 */
#include "views/AgentLook.h"

#include <QtTest>

// QTest stores column values through Qt's meta-type system, so Agent is declared to it before it
// is used as a column type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Agent)

namespace {
// `change` runs last, so it can override the defaults set here. The fixed activity is the status
// text expected in every row whose agent isn't paused.
Agent agent(AgentStatus status, const std::function<void(Agent&)>& change = {}) {
    Agent a;
    a.id = QStringLiteral("a1");
    a.status = status;
    a.activity = QStringLiteral("Reading main.cpp");
    if (change)
        change(a);
    return a;
}

// The first `done` steps are completed, the next one is in progress if asked for, and the rest are
// pending. plan(1, true, 5) gives Step 1 completed, Step 2 in progress and Steps 3 to 5 pending.
// With `done` equal to `count` no step is left to be in progress.
QList<PlanItem> plan(int done, bool inProgress, int count) {
    QList<PlanItem> items;
    for (int i = 0; i < count; ++i) {
        PlanItem item;
        item.content = QStringLiteral("Step %1").arg(i + 1);
        item.status = i < done                    ? PlanItem::Status::completed
                      : (i == done && inProgress) ? PlanItem::Status::inProgress
                                                  : PlanItem::Status::pending;
        items << item;
    }
    return items;
}

// The shown parts as names, so a table row reads like the rule it checks.
QString names(const AgentLook::RowParts& p) {
    // The order of this table fixes the order of the names, so an expected string must list them
    // the same way: "pin dismiss pause", not "pause pin". With no part shown the result is an
    // empty string.
    QStringList out;
    const std::pair<bool, const char*> all[] = {
        {p.pin, "pin"},           {p.dismiss, "dismiss"},   {p.pause, "pause"},    {p.stepBadge, "badge"},
        {p.stepDots, "dots"},     {p.hostLine, "hostLine"}, {p.hostLabel, "host"}, {p.modelChip, "model"},
        {p.lastHour, "lastHour"}, {p.planList, "planList"}, {p.replyBox, "reply"}, {p.breakdown, "breakdown"},
    };
    for (const auto& [on, name] : all)
        if (on)
            out << QString::fromLatin1(name);
    return out.join(QLatin1Char(' '));
}
} // namespace

class TestAgentLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Values are streamed in the order the columns are added, and their types must match. QTest
    // turns the plain string literals into QString.
    void rowParts_data() {
        QTest::addColumn<Agent>("agent");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("status");

        // Shared by the rows below that need a hooked agent. They capture it by reference, which
        // works because agent() calls the change at once, while this function is still running.
        const auto hooked = [](Agent& a) { a.hooked = true; };
        QTest::newRow("bare idle agent: nothing optional") << agent(AgentStatus::idle) << false << false << ""
                                                           << "Reading main.cpp";
        QTest::newRow("hover shows pin, dismiss and breakdown")
            << agent(AgentStatus::idle) << true << false << "pin dismiss breakdown"
            << "Reading main.cpp";
        // Paused but not yet held: the status text announces the coming pause, and the button
        // shows although the pointer is elsewhere.
        QTest::newRow("paused before its next step: pause without hover") << agent(AgentStatus::working,
                                                                                   [&](Agent& a) {
                                                                                       hooked(a);
                                                                                       a.paused = true;
                                                                                   })
                                                                          << false << false << "pause hostLine host"
                                                                          << "Pausing after this step…";
        // Differs from the row above in pauseHeld alone, which changes the text to "Paused" and
        // leaves the parts as they were.
        QTest::newRow("paused and held") << agent(AgentStatus::working,
                                                  [&](Agent& a) {
                                                      hooked(a);
                                                      a.paused = a.pauseHeld = true;
                                                  })
                                         << false << false << "pause hostLine host"
                                         << "Paused";
        QTest::newRow("working and hooked: pause on hover")
            << agent(AgentStatus::working, hooked) << true << false << "pin dismiss pause hostLine host breakdown"
            << "Reading main.cpp";
        // The ended status removes the pause button even under the pointer, yet the status text
        // still follows the paused flag.
        QTest::newRow("ended and hooked: never a pause button")
            << agent(AgentStatus::ended,
                     [&](Agent& a) {
                         hooked(a);
                         a.paused = true;
                     })
            << true << false << "pin dismiss hostLine host breakdown"
            << "Pausing after this step…";
        QTest::newRow("chat: host line, never a pause button") << agent(AgentStatus::working,
                                                                        [&](Agent& a) {
                                                                            hooked(a);
                                                                            a.isChat = true;
                                                                        })
                                                               << true << false << "pin dismiss hostLine host breakdown"
                                                               << "Reading main.cpp";
        // The agent is not hooked here, so isCowork by itself accounts for the host line and
        // label.
        QTest::newRow("cowork task paused: no pause button")
            << agent(AgentStatus::working, [&](Agent& a) { a.isCowork = a.paused = true; }) << false << false
            << "hostLine host"
            << "Pausing after this step…";
        QTest::newRow("desktop id alone gives the host label")
            << agent(AgentStatus::idle, [](Agent& a) { a.desktopId = QStringLiteral("local_1"); }) << false << false
            << "hostLine host"
            << "Reading main.cpp";
        // The host line appears without the host label, which shows that the two are decided
        // separately.
        QTest::newRow("model alone: host line with the chip only")
            << agent(AgentStatus::idle, [](Agent& a) { a.model = QStringLiteral("claude-opus-4-5"); }) << false << false
            << "hostLine model"
            << "Reading main.cpp";
        // Any set pinnedAt counts as pinned. The pointer is over the row, so the missing dismiss
        // comes from the pin and not from a lack of hover.
        QTest::newRow("pinned: pin without hover, never dismiss")
            << agent(AgentStatus::idle, [](Agent& a) { a.pinnedAt = 5; }) << true << false << "pin breakdown"
            << "Reading main.cpp";
        QTest::newRow("approximate tokens: no breakdown")
            << agent(AgentStatus::idle, [](Agent& a) { a.approxTokens = true; }) << true << false << "pin dismiss"
            << "Reading main.cpp";
        // One step done and the second in progress gives dots but no badge while the agent is
        // idle. The expanded row below has a step in progress too, but its agent is working and
        // gets the badge.
        QTest::newRow("idle with step 2 of 5 in progress: no badge")
            << agent(AgentStatus::idle, [](Agent& a) { a.plan = plan(1, true, 5); }) << false << false << "dots"
            << "Reading main.cpp";
        QTest::newRow("idle with every step done: badge")
            << agent(AgentStatus::idle, [](Agent& a) { a.plan = plan(5, false, 5); }) << false << false << "badge dots"
            << "Reading main.cpp";
        // Expanding replaces the dots with the full list and drops the breakdown, although the
        // pointer would otherwise bring it up.
        QTest::newRow("expanded under the pointer: plan and reply, no dots or breakdown")
            << agent(AgentStatus::working, [](Agent& a) { a.plan = plan(3, true, 5); }) << true << true
            << "pin dismiss badge planList reply"
            << "Reading main.cpp";
        // One is the smallest count above zero, so this pins the lower edge at which the figure
        // appears.
        QTest::newRow("last hour 1") << agent(AgentStatus::idle, [](Agent& a) { a.lastHour = 1; }) << false << false
                                     << "lastHour"
                                     << "Reading main.cpp";
    }
    void rowParts() {
        QFETCH(Agent, agent);
        QFETCH(bool, hover);
        QFETCH(bool, expanded);
        QFETCH(QString, shown);
        QFETCH(QString, status);
        // Comparing the whole string makes an unexpected extra part fail just as a missing one
        // does.
        QCOMPARE(names(AgentLook::rowParts(agent, hover, expanded)), shown);
        QCOMPARE(AgentLook::statusText(agent), status);
    }

    void texts() {
        Agent a = agent(AgentStatus::working, [](Agent& a) { a.plan = plan(3, true, 5); });
        // Three steps are done and the fourth is in progress, so the badge counts the current
        // step: 4/5, not 3/5.
        QCOMPARE(AgentLook::stepBadgeText(a), QStringLiteral("4/5"));
        // The four counts add up to 1234, which is shortened to 1.2K.
        a.tokens = {1000, 200, 0, 34};
        QCOMPARE(AgentLook::tokenText(a), QStringLiteral("1.2K"));
        a.approxTokens = true;
        QCOMPARE(AgentLook::tokenText(a), QStringLiteral("≈1.2K"));
        QCOMPARE(AgentLook::lastHourText(1200), QStringLiteral("+1.2K/hr"));
        QCOMPARE(AgentLook::rowTooltip(a), QStringLiteral("Click to open · right-click to change its icon"));
        // The desktop id alone switches the tooltip from opening to messaging or opening.
        a.desktopId = QStringLiteral("local_1");
        QCOMPARE(AgentLook::rowTooltip(a), QStringLiteral("Click to message or open · right-click to change its icon"));
    }

    void header_data() {
        QTest::addColumn<int>("agents");
        QTest::addColumn<std::optional<double>>("fiveHour");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("no agents") << 0 << std::optional<double>() << true << "No agents"
                                   << "1.2K tokens";
        QTest::newRow("one agent") << 1 << std::optional<double>() << true << "1 agent"
                                   << "1.2K tokens";
        // 42.5 is shown as 43%, so the half is rounded up. The next row has the same figure but is
        // expanded, which leaves it out.
        QTest::newRow("collapsed with a 5-hour figure") << 6 << std::optional<double>(42.5) << true << "6 agents"
                                                        << "1.2K tokens · 5h 43%";
        QTest::newRow("expanded hides the figure") << 6 << std::optional<double>(42.5) << false << "6 agents"
                                                   << "1.2K tokens";
    }
    void header() {
        QFETCH(int, agents);
        QFETCH(std::optional<double>, fiveHour);
        QFETCH(bool, collapsed);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        PlanUsage usage;
        usage.fiveHour = fiveHour;
        QCOMPARE(AgentLook::headerTitle(agents), title);
        QCOMPARE(AgentLook::headerSubtitle(1234, usage, collapsed), subtitle);
        // Passing no usage at all must work in both the collapsed and the expanded state, and a
        // zero total is still written out as "0 tokens".
        QCOMPARE(AgentLook::headerSubtitle(0, std::nullopt, collapsed), QStringLiteral("0 tokens"));
    }

    void planTooltip() {
        QList<PlanItem> items = plan(1, true, 3);
        // activeForm replaces the content for the step in progress. Once it is reset below, the
        // text falls back to the content, "Step 2".
        items[1].activeForm = QStringLiteral("Writing step 2");
        QCOMPARE(AgentLook::planTooltip(items), QStringLiteral("✓ Step 1\n▸ Writing step 2\n○ Step 3"));
        items[1].activeForm.reset();
        QCOMPARE(AgentLook::stepText(items[1]), QStringLiteral("Step 2"));
        // A completed step keeps its content even when it has an activeForm, so "Doing 1" must not
        // appear.
        items[0].activeForm = QStringLiteral("Doing 1");
        QCOMPARE(AgentLook::stepText(items[0]), QStringLiteral("Step 1"));
    }
};

// Runs with a QCoreApplication, so no display is needed; a test that creates widgets could not use
// this macro.
QTEST_GUILESS_MAIN(TestAgentLook)
#include "tst_agentlook.moc"
