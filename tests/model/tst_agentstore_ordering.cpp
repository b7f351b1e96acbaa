/*
 * Checks what an AgentStore works out from the agents and cards it holds: display order, sections,
 * token totals and the text of its state report. Agents and cards are put in directly through
 * Access, so a test sets exactly the fields that decide the result. The clock is set to T0 before
 * a test builds its store, which makes relative times and printed dates predictable.
 */
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "platform/Clock.h"

#include <QtTest>

#include <limits>
#include <memory>

namespace {
// A fixed date is needed because stateReport compares dates printed as text.
const double T0 = 1769879109; // 2026-01-31 17:05:09 UTC

// Adds an agent with a status, a last activity and optionally a talk time and a pin time.
void add(AgentStore& store, const QString& id, AgentStatus status, double activity, std::optional<double> talked = {},
         std::optional<double> pinned = {}) {
    // Fields that are not passed are set to empty, not left alone. The order of the calls matters
    // too, since agents of equal recency keep the order in which they were created.
    Access::update(store, id, [&](Agent& a) {
        a.status = status;
        a.lastActivity = activity;
        a.lastTalkedAt = talked;
        a.pinnedAt = pinned;
    });
}

// Reduces agents to their ids in the given order, so one comparison checks both membership and
// order.
QStringList ids(const QList<Agent>& agents) {
    QStringList out;
    for (const Agent& a : agents)
        out << a.id;
    return out;
}
} // namespace

class TestAgentStoreOrdering : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        env = std::make_unique<StoreTestEnv>();
        // Has to follow the construction of the environment, which owns the clock.
        env->clock.clock.set(T0);
    }
    void cleanup() { env.reset(); }

    void displayOrder() {
        AgentStore store;
        // Status decides before recency: "ended" has the newest activity but comes last, and
        // "workingQuiet" precedes "idleTalked" although it has been quiet for an hour.
        add(store, "idleTalked", AgentStatus::idle, T0 - 3600, T0 - 60);
        add(store, "workingQuiet", AgentStatus::working, T0 - 3600);
        add(store, "ended", AgentStatus::ended, T0);
        add(store, "waitOld", AgentStatus::waiting, T0 - 500);
        add(store, "waitTalked", AgentStatus::waiting, T0 - 900, T0 - 100); // talk time decides over activity
        add(store, "waitSame", AgentStatus::waiting, T0 - 100);             // same recency: creation order
        add(store, "waitNew", AgentStatus::waiting, T0 - 10);
        QCOMPARE(ids(store.sortedAgents()),
                 QStringList({"waitNew", "waitTalked", "waitSame", "waitOld", "workingQuiet", "idleTalked", "ended"}));
        // Reading the order changes nothing.
        QCOMPARE(store.agents().first().id, QStringLiteral("idleTalked"));
    }

    void sections() {
        AgentStore store;
        add(store, "w", AgentStatus::working, T0);
        // Sections without agents are left out, so one working agent gives one section.
        QCOMPARE(store.sections().size(), 1);
        QCOMPARE(store.sections().first().first, AgentStore::Section::working);

        // A pin overrides the status: this waiting agent appears under pinned and not again under
        // "Needs you". Pinned agents are ordered by pin time, earliest first, so T0 - 3600
        // precedes T0 - 60.
        add(store, "pinLateWaiting", AgentStatus::waiting, T0, {}, T0 - 60);
        add(store, "pinEarlyIdle", AgentStatus::idle, T0 - 7200, {}, T0 - 3600);
        add(store, "ended", AgentStatus::ended, T0);
        add(store, "wait", AgentStatus::waiting, T0);
        const auto groups = store.sections();
        QCOMPARE(groups.size(), 4);
        QCOMPARE(groups[0].first, AgentStore::Section::pinned);
        QCOMPARE(ids(groups[0].second), QStringList({"pinEarlyIdle", "pinLateWaiting"}));
        QCOMPARE(groups[1].first, AgentStore::Section::needsYou);
        QCOMPARE(ids(groups[1].second), QStringList({"wait"}));
        QCOMPARE(groups[2].first, AgentStore::Section::working);
        QCOMPARE(groups[3].first, AgentStore::Section::idle);
        // Ended agents have no section of their own and are listed with the idle ones.
        QCOMPARE(ids(groups[3].second), QStringList({"ended"}));
        QCOMPARE(AgentStore::rawValue(AgentStore::Section::needsYou), QStringLiteral("Needs you"));
        QCOMPARE(AgentStore::rawValue(groups[0].first), QStringLiteral("Pinned"));
    }

    void totals() {
        AgentStore store;
        // The maximum never drops below 1, neither in an empty store nor with an agent that has no
        // tokens, while the total does start at 0.
        QCOMPARE(store.maxTokens(), 1);
        QCOMPARE(store.totalTokens(), 0);
        add(store, "zero", AgentStatus::idle, T0);
        QCOMPARE(store.maxTokens(), 1);
        Access::update(store, "a", [](Agent& a) {
            // The four counts add up to 10, which with the 100 of the other agent gives the total
            // of 110. The maximum is the largest total of a single agent.
            a.tokens = TokenUsage{1, 2, 3, 4};
            a.lastHour = 7;
        });
        Access::update(store, "b", [](Agent& a) {
            a.tokens = TokenUsage{100, 0, 0, 0};
            a.lastHour = 5;
        });
        QCOMPARE(store.totalTokens(), 110);
        QCOMPARE(store.maxTokens(), 100);
        QCOMPARE(store.lastHourTokens(), 12);

        Access::addCard(store, "a", PermissionItem::Kind::permission);
        Access::addCard(store, "a", PermissionItem::Kind::done);
        Access::addCard(store, "b", PermissionItem::Kind::done);
        // Three cards are open, but done cards ask for nothing, so only the permission card
        // counts.
        QCOMPARE(store.waitingCount(), 1);
    }

    // Counts restored from a damaged pins file or summed over many agents stop at the limit.
    void totalsNeverOverflow() {
        AgentStore store;
        // Ten below the limit, so a single value fits but adding two does not. Agent "a" exceeds
        // the limit within its own counts; the last-hour sum exceeds it only across both agents.
        const qint64 big = std::numeric_limits<qint64>::max() - 10;
        Access::update(store, "a", [big](Agent& a) {
            a.tokens = TokenUsage{big, big, 0, 0};
            a.lastHour = big;
        });
        Access::update(store, "b", [big](Agent& a) {
            a.tokens = TokenUsage{big, 0, 0, 0};
            a.lastHour = big;
        });
        const qint64 most = std::numeric_limits<qint64>::max();
        QCOMPARE(store.agent("a")->tokens.total(), most);
        QCOMPARE(store.maxTokens(), most);
        QCOMPARE(store.totalTokens(), most);
        QCOMPARE(store.lastHourTokens(), most);
    }

    void stateReport() {
        AgentStore store;
        // Without a usage reading the USAGE line is missing altogether, while the other headings
        // remain even when they have nothing to list.
        QCOMPARE(store.debugState(), QStringLiteral("LAST HOUR 0\nCARDS \nEVENTS\n  \n"));

        UsageReading r;
        r.five = 23;
        r.fiveResets = T0 + 3600;
        r.seven = 41.5;
        store.applyAppUsage(r);

        // Ten characters longer than the 60 that the report shows, to prove that the task is cut.
        const QString longTask = QString(70, QLatin1Char('x'));
        Access::update(store, "s-alpha-123456", [&](Agent& a) {
            a.cwd = QStringLiteral("/work/alpha");
            a.status = AgentStatus::working;
            a.task = longTask;
            a.lastHour = 120;
            // The report gives the position and active text of the step in progress, here "2/3
            // Testing". The steps around it carry no such text.
            a.plan = {{QStringLiteral("one"), {}, PlanItem::Status::completed},
                      {QStringLiteral("two"), QStringLiteral("Testing"), PlanItem::Status::inProgress},
                      {QStringLiteral("three"), {}, PlanItem::Status::pending}};
        });
        Access::update(store, "chat_x", [](Agent& a) {
            a.isChat = true;
            a.title = QStringLiteral("Chat title");
            a.lastHour = 5;
        });
        Access::addCard(store, "s-alpha-123456", PermissionItem::Kind::permission);
        // No agent has this session id, so the report falls back to its first eight characters.
        // The other card shows "alpha", the last part of its agent's directory.
        Access::addCard(store, "0123456789abcdef", PermissionItem::Kind::turnAsk);
        for (int i = 0; i < 30; ++i)
            store.log(QStringLiteral("event %1").arg(i));

        QStringList expected{QStringLiteral("USAGE 5h=23.0 resets=2026-01-31 18:05:09 +0000 7d=41.5 live=true "
                                            "asOf=2026-01-31 17:05:09 +0000 samples=1 rate=-"),
                             QStringLiteral("LAST HOUR 125"),
                             QStringLiteral("CARDS permission·alpha, turnAsk·01234567"),
                             QStringLiteral("EVENTS\n  ") + store.eventLog().mid(5).join(QStringLiteral("\n  ")),
                             QStringLiteral("Working | alpha | Claude Code | task=") + QString(60, QLatin1Char('x')) +
                                 QStringLiteral(" | step=2/3 Testing | plan=3 | lastHour=120"),
                             QStringLiteral("Idle | Chat title | Chat | task=- | step=- | plan=0 | lastHour=5")};
        // Confirms that the log holds nothing but the events added above. Of those 30, the report
        // shows the last 25, starting with event 5.
        QVERIFY(store.eventLog().at(5).endsWith(QStringLiteral(" event 5")));
        QCOMPARE(store.debugState(), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

private:
    std::unique_ptr<StoreTestEnv> env;
};

// The report test needs no window system, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestAgentStoreOrdering)
#include "tst_agentstore_ordering.moc"
