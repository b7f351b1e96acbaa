/*
 * Tests the parts of AgentStore that the cards rest on: creating and changing agents, linking them
 * to desktop sessions, the log, timed notices and the published flags. Access::update creates an
 * agent if needed and runs a callback on it, and signal spies then show whether the store
 * published the result. Time comes from the clock in StoreTestEnv, so tests advance it in seconds
 * and call runDueWork instead of waiting. The desktop index and the settings file are inputs that
 * a test must prepare before the step that reads them.
 */
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "model/DesktopSessionIndex.h"
#include "platform/Clock.h"
#include "support/SpecialFile.h"
#include "support/TempHome.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestAgentStoreCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The clock in this environment stands still until a test advances it. Exact comparisons, such
    // as a stamp equal to Clock::now(), depend on that.
    void init() { env = std::make_unique<StoreTestEnv>(); }
    void cleanup() { env.reset(); }

    void updateCreatesAndPublishesOnlyRealChanges() {
        AgentStore store;
        QSignalSpy spy(&store, &AgentStore::agentsChanged);
        // The callback changes nothing, so the values checked below are the ones a new agent
        // starts with.
        Access::update(store, QStringLiteral("s1"), [](Agent&) {});
        QCOMPARE(store.agents().size(), 1);
        const Agent a = store.agents().first();
        QCOMPARE(a.id, QStringLiteral("s1"));
        QCOMPARE(a.colorIndex, 0);
        QCOMPARE(a.status, AgentStatus::idle);
        QCOMPARE(a.activity, QStringLiteral("Starting…"));
        QCOMPARE(a.lastActivity, Clock::now());
        // The first agent took colour 0 and moved the counter on, which is why s2 gets colour 1 at
        // the end.
        QCOMPARE(Access::nextColor(store), 1);
        // Creation may signal more than once, so later checks count from this number and not from
        // a fixed one.
        const int afterCreate = spy.count();
        QVERIFY(afterCreate >= 1);

        // The transcript poller repeats the same values: nothing is published.
        Access::update(store, QStringLiteral("s1"), [](Agent& x) { x.activity = QStringLiteral("Starting…"); });
        QCOMPARE(spy.count(), afterCreate);

        // A new time stamp alone is a real change and is published exactly once.
        Access::update(store, QStringLiteral("s1"), [](Agent& x) { x.pulseAt = Clock::now(); });
        QCOMPARE(spy.count(), afterCreate + 1);

        Access::update(store, QStringLiteral("s2"), [](Agent&) {});
        QCOMPARE(store.agents().size(), 2);
        QCOMPARE(store.agents()[1].colorIndex, 1);
    }

    void workingSinceStampsOnEntryToWorking() {
        AgentStore store;
        const QString id = QStringLiteral("w");
        const double t0 = Clock::now();
        Access::update(store, id, [](Agent& a) { a.status = AgentStatus::working; });
        QCOMPARE(store.agent(id)->workingSince, std::optional<double>(t0));
        env->clock.clock.advance(5);
        // Working to working is not an entry, so the stamp stays at t0 although 5 s have passed.
        Access::update(store, id, [](Agent& a) { a.status = AgentStatus::working; });
        QCOMPARE(store.agent(id)->workingSince, std::optional<double>(t0));
        Access::update(store, id, [](Agent& a) { a.status = AgentStatus::waiting; });
        env->clock.clock.advance(5);
        Access::update(store, id, [](Agent& a) { a.status = AgentStatus::working; });
        // Leaving for waiting and coming back stamps anew: 5 + 5 seconds after the start gives t0
        // + 10.
        QCOMPARE(store.agent(id)->workingSince, std::optional<double>(t0 + 10));
    }

    void sessionIndexLookup_data() {
        QTest::addColumn<bool>("demo");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("cowork");
        QTest::addColumn<bool>("looksUp");
        // Only an agent with none of the three flags is looked up; each other row sets one flag to
        // show that it is enough to prevent the lookup.
        QTest::newRow("terminal session") << false << false << false << true;
        QTest::newRow("demo mode") << true << false << false << false;
        QTest::newRow("chat") << false << true << false << false;
        QTest::newRow("cowork") << false << false << true << false;
    }
    void sessionIndexLookup() {
        QFETCH(bool, demo);
        QFETCH(bool, chat);
        QFETCH(bool, cowork);
        QFETCH(bool, looksUp);
        InMemoryDesktopSessionIndex index;
        // The entry exists in every row, so a missing desktopId means that no lookup was made, not
        // that the lookup found nothing.
        index.entries.insert(QStringLiteral("s1"), DesktopSessions::Info{QStringLiteral("local_a"), std::nullopt});
        AgentStore store;
        store.setDesktopSessions(&index);
        store.isDemo = demo;
        // The flags are set in the very update that creates the agent and still prevent the
        // lookup, so the lookup has to come after the callback.
        Access::update(store, QStringLiteral("s1"), [&](Agent& a) {
            a.isChat = chat;
            a.isCowork = cowork;
            a.title = QStringLiteral("old title");
        });
        const Agent a = *store.agent(QStringLiteral("s1"));
        QCOMPARE(a.desktopId.has_value(), looksUp);
        QCOMPARE(index.lookups > 0, looksUp);
        if (looksUp) {
            // The entry's absent title replaces the agent's.
            QCOMPARE(a.title, std::optional<QString>());
            // Once known, the id is never looked up again.
            const int before = index.lookups;
            Access::update(store, QStringLiteral("s1"), [](Agent& x) { x.activity = QStringLiteral("x"); });
            QCOMPARE(index.lookups, before);
        }
    }

    void pinMovesToNewerSessionOfSameAppSession() {
        InMemoryDesktopSessionIndex index;
        AgentStore store;
        store.setDesktopSessions(&index);
        store.setIconChoice(&IconSettings::shared());
        // The icon settings are shared by the whole process, so the override is cleared again at
        // the end of the test.
        IconSettings::shared().setOverrides({{QStringLiteral("old"), QStringLiteral("robot")}});

        index.entries.insert(QStringLiteral("old"),
                             DesktopSessions::Info{QStringLiteral("local_x"), QStringLiteral("T")});
        // Takes colour 0, so the old session gets 1 and a further one would get 2. An equal colour
        // at the end can then be neither a default nor the next in turn. This agent must also
        // survive the move, giving two agents in total.
        Access::update(store, QStringLiteral("other"), [](Agent&) {});
        Access::update(store, QStringLiteral("old"), [](Agent& a) {
            a.pinnedAt = 100.0;
            a.lastTalkedAt = 90.0;
        });
        const int oldColor = store.agent(QStringLiteral("old"))->colorIndex;
        store.setReplyingTo(QStringLiteral("old"));
        // The test keeps its own share of the reply so that it can still ask, after the move,
        // whether the reply was finished.
        auto held = std::make_shared<PendingReply>();
        Access::addCard(store, QStringLiteral("old"), PermissionItem::Kind::permission, {}, held);
        Access::addCard(store, QStringLiteral("old"), PermissionItem::Kind::question);
        Access::addCard(store, QStringLiteral("old"), PermissionItem::Kind::done);

        // The same "local_x" as the old session marks both as one app session; that is what links
        // them, not their ids.
        index.entries.insert(QStringLiteral("new"),
                             DesktopSessions::Info{QStringLiteral("local_x"), QStringLiteral("T")});
        // This first update looks up the new id, finds the pinned agent with the same desktop id
        // and takes over from it. Pin, colour, last talk, reply target and icon move across, while
        // the activity set here is kept.
        Access::update(store, QStringLiteral("new"), [](Agent& a) { a.activity = QStringLiteral("go"); });

        QVERIFY(!store.agent(QStringLiteral("old")));
        const Agent now = *store.agent(QStringLiteral("new"));
        QCOMPARE(now.pinnedAt, std::optional<double>(100.0));
        QCOMPARE(now.colorIndex, oldColor);
        QCOMPARE(now.lastTalkedAt, std::optional<double>(90.0));
        QCOMPARE(now.activity, QStringLiteral("go"));
        QCOMPARE(store.replyingTo(), std::optional<QString>(QStringLiteral("new")));
        const IconOverrides overrides = IconSettings::shared().overrides();
        QCOMPARE(overrides.value(QStringLiteral("new")), QStringLiteral("robot"));
        QVERIFY(!overrides.contains(QStringLiteral("old")));
        // Only the held permission request stays, still open.
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests().first().kind, PermissionItem::Kind::permission);
        // An unfinished reply means that the request can still be answered after the move;
        // finishing it would have settled it without the user.
        QVERIFY(!held->isFinished());
        QCOMPARE(store.agents().size(), 2);
        IconSettings::shared().setOverrides({});
    }

    void dropRequestsAnswersAndKeepsTurnAsk() {
        AgentStore store;
        auto held = std::make_shared<PendingReply>();
        Access::addCard(store, QStringLiteral("a"), PermissionItem::Kind::permission, {}, held);
        Access::addCard(store, QStringLiteral("a"), PermissionItem::Kind::turnAsk);
        Access::addCard(store, QStringLiteral("b"), PermissionItem::Kind::question);
        // With true, the turnAsk card of the session is spared and its other cards go. The reply
        // held by the dropped permission card must be finished, so that whoever waits on it gets
        // an end. Three cards become two.
        Access::dropRequests(store, QStringLiteral("a"), true);
        QVERIFY(held->isFinished());
        QCOMPARE(store.requests().size(), 2);
        QCOMPARE(store.requests()[0].kind, PermissionItem::Kind::turnAsk);
        // With false, the turnAsk goes too, leaving only the card of session b.
        Access::dropRequests(store, QStringLiteral("a"), false);
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests()[0].sessionId, QStringLiteral("b"));
    }

    void cardsPublishOnlyRealChanges() {
        AgentStore store;
        Access::addCard(store, QStringLiteral("a"), PermissionItem::Kind::approval);
        QSignalSpy spy(&store, &AgentStore::requestsChanged);
        // This is a copy, so editing it below does not touch the store's list until setRequests
        // hands it back.
        QList<PermissionItem> cards = store.requests();
        // Writing back an unchanged list must not signal.
        Access::setRequests(store, cards);
        QCOMPARE(spy.count(), 0);
        // Same id, new options: cards are equal by id, yet the change is published.
        cards.first().options = QStringList{QStringLiteral("Allow")};
        Access::setRequests(store, cards);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(store.requests().first().options, QStringList{QStringLiteral("Allow")});
    }

    void logStampsAndKeepsLast300() {
        AgentStore store;
        for (int i = 1; i <= 301; ++i)
            store.log(QStringLiteral("line %1").arg(i));
        QCOMPARE(store.eventLog().size(), 300);
        QVERIFY(store.eventLog().first().endsWith(QStringLiteral(" line 2")));
        // Clock::now() is in seconds with a fraction, hence the factor 1000 for milliseconds. The
        // stamp is in local time.
        const QString expected = QDateTime::fromMSecsSinceEpoch(qint64(Clock::now() * 1000))
                                     .toLocalTime()
                                     .toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(store.eventLog().last(), expected + QStringLiteral(" line 301"));
        // Checks the shape apart from the value: the pattern is anchored, so nothing may stand
        // before the time or after the text.
        QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("\\d\\d:\\d\\d:\\d\\d line 301")))
                    .match(store.eventLog().last())
                    .hasMatch());
    }

    void noticeRestartsItsTime() {
        AgentStore store;
        store.showNotice(QStringLiteral("first"), 6);
        env->clock.clock.advance(4);
        store.runDueWork();
        QCOMPARE(store.notice(), std::optional<QString>(QStringLiteral("first")));
        // Shown at 4 s, so it is due at 4 + 6 = 10 s. At 9 s it must still be there, although the
        // first notice would have ended at 6 s; at exactly 10 s it goes.
        store.showNotice(QStringLiteral("second"), 6);
        env->clock.clock.advance(5);
        store.runDueWork();
        QCOMPARE(store.notice(), std::optional<QString>(QStringLiteral("second")));
        env->clock.clock.advance(1);
        store.runDueWork();
        QCOMPARE(store.notice(), std::optional<QString>());
    }

    void celebrateRateLimitsTheFinishSound() {
        AgentStore store;
        int sounds = 0;
        store.onFinished = [&] { ++sounds; };
        const double t0 = Clock::now();
        store.celebrate(QStringLiteral("c"));
        env->clock.clock.advance(1);
        store.celebrate(QStringLiteral("c"));
        QCOMPARE(sounds, 1);
        // The celebration itself is not limited: its time moves to the second call even though no
        // sound is played.
        QCOMPARE(store.agent(QStringLiteral("c"))->celebrateAt, std::optional<double>(t0 + 1));
        env->clock.clock.advance(2); // exactly 3 s after the first: not yet
        store.celebrate(QStringLiteral("c"));
        QCOMPARE(sounds, 1);
        // The gap is measured from the last sound, not from the last call: 3.5 s have passed since
        // the sound but only 0.5 s since the previous celebrate.
        env->clock.clock.advance(0.5);
        store.celebrate(QStringLiteral("c"));
        QCOMPARE(sounds, 2);
    }

    void publishedFlagsSignalOnlyOnChange() {
        AgentStore store;
        QSignalSpy collapsed(&store, &AgentStore::collapsedChanged);
        // A new store is already open, so this sets the value it has and must not signal.
        store.setCollapsed(false);
        QCOMPARE(collapsed.count(), 0);
        store.setCollapsed(true);
        QCOMPARE(collapsed.count(), 1);
        QSignalSpy port(&store, &AgentStore::portChanged);
        store.setPort(47321);
        store.setPort(47321);
        QCOMPARE(port.count(), 1);
    }

    void hooksInstalledReadsTheSettingsFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("installed");
        // Empty content means that no file is written at all.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("with marker") << QByteArray("{\"command\":\"x/wispdeck-hook PreToolUse\"}") << true;
        QTest::newRow("without marker") << QByteArray("{\"hooks\":{}}") << false;
        // The marker is present, but the bytes 0xff and 0xfe cannot occur in UTF-8, so the file as
        // a whole does not count.
        QTest::newRow("not utf-8") << QByteArray("wispdeck-hook \xff\xfe") << false;
        // Contents in angle brackets are not written as text; they tell makeSpecialFile what to
        // put in place of the settings file.
        QTest::newRow("folder") << QByteArray("<folder>") << false;
        QTest::newRow("named pipe") << QByteArray("<pipe>") << false; // read at start: never waited on
        QTest::newRow("socket") << QByteArray("<socket>") << false;
        QTest::newRow("device") << QByteArray("<device>") << false;
    }
    void hooksInstalledReadsTheSettingsFile() {
        QFETCH(QByteArray, content);
        QFETCH(bool, installed);
        if (content.startsWith('<')) {
            // The parent folder has to exist before something can be created inside it.
            QVERIFY(QDir().mkpath(env->home.file(QStringLiteral(".claude"))));
            QVERIFY(makeSpecialFile(env->home.file(QStringLiteral(".claude/settings.json")), content));
        } else if (!content.isEmpty()) {
            env->home.write(QStringLiteral(".claude/settings.json"), content);
        }
        // Built last, because the store reads the settings file as it starts.
        AgentStore store;
        QCOMPARE(store.hooksInstalled(), installed);
    }

    void currentIsWeak() {
        {
            AgentStore store;
            QCOMPARE(AgentStore::current(), &store);
        }
        // Leaving the inner block destroys the store, and current() must then be null instead of
        // pointing at a dead object. Callers have to allow for null.
        QCOMPARE(AgentStore::current(), nullptr);
    }

private:
    std::unique_ptr<StoreTestEnv> env;
};

QTEST_MAIN(TestAgentStoreCore)
#include "tst_agentstore_core.moc"
