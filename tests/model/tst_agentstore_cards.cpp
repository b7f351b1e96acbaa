/*
 * Drives AgentStore through its card calls (showQuestion, showTurnAsk, showDone, dismissNotice,
 * closeTurnAsk, dismiss) and checks the cards that result. Each test builds its own store inside a
 * new StoreTestEnv, seeds agents or cards through Access where a public call would do too much,
 * and then reads requests(), agent() and eventLog(). The onNewRequest counter and the collapsed
 * flag show whether a card called for attention or arrived quietly. Many checks depend on list
 * order, because new cards go to the end.
 */
#include "hooks/Support.h"
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "platform/Clock.h"
#include "support/TempHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Text that fails to parse, or that holds something other than an object, gives an empty object. A
// typo in a literal would therefore look like input without questions, not like a parse error.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Builds n questions titled "Q1?", "Q2?" and so on. The middle option has no label, so the options
// expected from each question are A and B. Only the second question is multi-select, which lets a
// test tell whether the flag stays with its own question.
QJsonObject questions(int n) {
    QJsonArray list;
    for (int i = 1; i <= n; ++i)
        list.append(QJsonObject{{"question", QStringLiteral("Q%1?").arg(i)},
                                {"options", QJsonArray{QJsonObject{{"label", "A"}}, QJsonObject{{"nolabel", 1}},
                                                       QJsonObject{{"label", "B"}}}},
                                {"multiSelect", i == 2}});
    return QJsonObject{{"questions", list}};
}

PlanItem step(const char* content, PlanItem::Status status) {
    return PlanItem{QString::fromUtf8(content), std::nullopt, status};
}
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". init and cleanup run around every row, not just around every function.
class TestAgentStoreCards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { env = std::make_unique<StoreTestEnv>(); }
    // Destroys the environment before the next init. Without this, make_unique would build the new
    // environment while the old one was still alive, and only the assignment would then destroy
    // the old one.
    void cleanup() { env.reset(); }

    // The title, options and detail describe the first question and how many follow it; count is
    // the number of questions the card holds.
    void questionCards_data() {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("count");
        // Input without questions still produces a card, with a general title and nothing to
        // choose from.
        QTest::newRow("no questions") << QJsonObject() << "Claude has a question for you"
                                      << "" << QStringList() << 0;
        QTest::newRow("one") << questions(1) << "Q1?"
                             << "" << QStringList{"A", "B"} << 1;
        // The detail counts the questions after the first: 2 - 1 = 1 uses the singular, and the
        // next row, 3 - 1 = 2, the plural.
        QTest::newRow("two") << questions(2) << "Q1?"
                             << "+1 more question" << QStringList{"A", "B"} << 2;
        QTest::newRow("three") << questions(3) << "Q1?"
                               << "+2 more questions" << QStringList{"A", "B"} << 3;
        // One entry that is not an object voids the whole list. The well-formed "Q?" is dropped
        // too, so the card looks the same as for no questions.
        QTest::newRow("list with a non-object")
            << json(R"({"questions":[{"question":"Q?"},"x"]})") << "Claude has a question for you"
            << "" << QStringList() << 0;
        // Here the list itself is valid, so one question is kept. The number read as text gives an
        // empty title, not the general one, and the string in place of an option list gives no
        // options.
        QTest::newRow("wrong types") << json(R"({"questions":[{"question":5,"options":"x","multiSelect":"yes"}]})")
                                     << ""
                                     << "" << QStringList() << 1;
    }
    void questionCards() {
        QFETCH(QJsonObject, input);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QStringList, options);
        QFETCH(int, count);
        AgentStore store;
        // Starts collapsed so that the check further down proves that showQuestion itself opened
        // the store.
        store.setCollapsed(true);
        int announced = 0;
        store.onNewRequest = [&] { ++announced; };
        store.showQuestion(QStringLiteral("s1234567890"), QStringLiteral("AskUserQuestion"), input);
        QCOMPARE(store.requests().size(), 1);
        const PermissionItem card = store.requests().first();
        QCOMPARE(card.kind, PermissionItem::Kind::question);
        QCOMPARE(card.toolName, QStringLiteral("AskUserQuestion"));
        QCOMPARE(card.title, title);
        QCOMPARE(card.detail, detail);
        QCOMPARE(card.options, options);
        QCOMPARE(card.questions.size(), count);
        QVERIFY(!card.suggestions);
        // Nothing created this agent beforehand: showQuestion adds the missing session and sets it
        // to waiting.
        const Agent a = *store.agent(QStringLiteral("s1234567890"));
        QCOMPARE(a.status, AgentStatus::waiting);
        QCOMPARE(a.activity, QStringLiteral("Asked you a question"));
        QVERIFY(!store.collapsed());
        QCOMPARE(announced, 1);
        // The log shortens the session id to its first eight characters, so s1234567890 becomes
        // s1234567. Comparing only the end leaves out the time stamp in front.
        QVERIFY(store.eventLog().last().endsWith(QStringLiteral(" question card · AskUserQuestion · s1234567")));
        // The size guard keeps index 1 within the list for the rows with fewer than two questions.
        if (count >= 2)
            QVERIFY(card.questions[1].multi && !card.questions[0].multi);
    }

    void questionFixtureKeepsHeader() {
        QFile f(QStringLiteral(WISPDECK_CLAUDE_FIXTURES "/PermissionRequest.AskUserQuestion.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The store expects the nested tool_input object, not the whole hook payload around it.
        const QJsonObject input = QJsonDocument::fromJson(f.readAll()).object().value("tool_input").toObject();
        AgentStore store;
        store.showQuestion(QStringLiteral("s"), QStringLiteral("AskUserQuestion"), input);
        const QuestionSpec q = store.requests().first().questions.first();
        // The inner parentheses are needed: without them the preprocessor would split the braced
        // value at its commas into extra macro arguments.
        QCOMPARE(q, (QuestionSpec{QStringLiteral("Which colour should the report use?"), QStringLiteral("Colour"),
                                  QStringList{"Red", "Blue"}, false}));
    }

    void planTitles_data() {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("title");
        // The empty first line is skipped and the heading mark removed. The title comes from that
        // one line, not from the rest of the plan.
        QTest::newRow("heading") << QJsonObject{{"plan", "\n# Plan\n\n1. Create out.txt\n"}} << "Plan";
        // Number signs inside the line go as well, and so does white space at the end: "## Fix #12
        // \t" becomes "Fix 12".
        QTest::newRow("other number signs") << QJsonObject{{"plan", "## Fix #12 \t\nmore"}} << "Fix 12";
        // Nothing is left once the signs are removed, so the general title is used, as it is for
        // blank or missing text.
        QTest::newRow("only number signs") << QJsonObject{{"plan", "###"}} << "A plan is ready for your review";
        QTest::newRow("only white space") << QJsonObject{{"plan", " \n\t\n"}} << "A plan is ready for your review";
        QTest::newRow("missing") << QJsonObject() << "A plan is ready for your review";
    }
    void planTitles() {
        QFETCH(QJsonObject, input);
        QFETCH(QString, title);
        AgentStore store;
        store.showQuestion(QStringLiteral("s"), QStringLiteral("ExitPlanMode"), input);
        const PermissionItem card = store.requests().first();
        QCOMPARE(card.kind, PermissionItem::Kind::plan);
        QCOMPARE(card.title, title);
        QVERIFY(card.detail.isEmpty() && card.options.isEmpty() && card.questions.isEmpty());
        QCOMPARE(store.agent(QStringLiteral("s"))->activity, QStringLiteral("Waiting for you to review a plan"));
    }

    void repeatedQuestionChangesNothing() {
        AgentStore store;
        int announced = 0;
        store.onNewRequest = [&] { ++announced; };
        store.showQuestion(QStringLiteral("s"), QStringLiteral("AskUserQuestion"), questions(1));
        // Collapsed after the first call, so a repeat wrongly taken for a new question would show
        // up as a store that opens again. The spies are also attached late, so they count the
        // second call alone.
        store.setCollapsed(true);
        QSignalSpy cards(&store, &AgentStore::requestsChanged);
        QSignalSpy agents(&store, &AgentStore::agentsChanged);
        store.showQuestion(QStringLiteral("s"), QStringLiteral("AskUserQuestion"), questions(1));
        QCOMPARE(cards.count(), 0);
        QCOMPARE(agents.count(), 0);
        QVERIFY(store.collapsed());
        QCOMPARE(announced, 1);
    }

    void settledQuestionStaysAwayForAnHour() {
        AgentStore store;
        const QString s = QStringLiteral("s");
        store.showQuestion(s, QStringLiteral("AskUserQuestion"), questions(1));
        store.dismissNotice(store.requests().first());
        QVERIFY(store.requests().isEmpty());
        // The clock counts in seconds, so 4000 is past the hour (3600). Age alone does not bring
        // the question back, because old keys are cleared when a card is settled.
        env->clock.clock.advance(4000);
        store.showQuestion(s, QStringLiteral("AskUserQuestion"), questions(1));
        QVERIFY(store.requests().isEmpty()); // still remembered: no later settle pruned it
        // A different question has its own key and gets a card at once. It is needed here to
        // provide a second settling.
        store.showQuestion(s, QStringLiteral("AskUserQuestion"), json(R"({"questions":[{"question":"Other?"}]})"));
        QCOMPARE(store.requests().size(), 1);
        store.dismissNotice(store.requests().first()); // this settle prunes the old key
        store.showQuestion(s, QStringLiteral("AskUserQuestion"), questions(1));
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests().first().title, QStringLiteral("Q1?"));
    }

    void newQuestionReplacesAttentionCard() {
        AgentStore store;
        // Of these three cards only this one should go: it has the same session as the new
        // question and is marked "Notification". The plan of the same session and the notification
        // of session t must stay, so 3 - 1 + 1 leaves three cards with the new one last.
        Access::addCard(store, QStringLiteral("s"), PermissionItem::Kind::question, QStringLiteral("Notification"));
        Access::addCard(store, QStringLiteral("s"), PermissionItem::Kind::plan, QStringLiteral("ExitPlanMode"));
        Access::addCard(store, QStringLiteral("t"), PermissionItem::Kind::question, QStringLiteral("Notification"));
        store.showQuestion(QStringLiteral("s"), QStringLiteral("AskUserQuestion"), questions(1));
        QCOMPARE(store.requests().size(), 3);
        QCOMPARE(store.requests()[0].kind, PermissionItem::Kind::plan);
        QCOMPARE(store.requests()[1].sessionId, QStringLiteral("t"));
        QCOMPARE(store.requests()[2].title, QStringLiteral("Q1?"));
    }

    void doneCardWaitsForOpenCards_data() {
        QTest::addColumn<int>("kind");
        for (auto k :
             {PermissionItem::Kind::permission, PermissionItem::Kind::question, PermissionItem::Kind::plan,
              PermissionItem::Kind::approval, PermissionItem::Kind::chatApproval, PermissionItem::Kind::turnAsk})
            QTest::addRow("kind %d", int(k)) << int(k);
    }
    void doneCardWaitsForOpenCards() {
        QFETCH(int, kind);
        AgentStore store;
        // The empty update creates the agent. showDone ignores unknown sessions, so without this
        // line the test would pass whether or not open cards were respected.
        Access::update(store, QStringLiteral("s"), [](Agent&) {});
        Access::addCard(store, QStringLiteral("s"), PermissionItem::Kind(kind));
        store.showDone(QStringLiteral("s"));
        QCOMPARE(store.requests().size(), 1);
    }

    void atMostThreeDoneCards() {
        AgentStore store;
        for (const char* id : {"a", "b", "c", "d"})
            Access::update(store, QString::fromLatin1(id), [](Agent&) {});
        // A session the store has no agent for gets no done card.
        store.showDone(QStringLiteral("unknown"));
        QVERIFY(store.requests().isEmpty());
        int announced = 0;
        store.onNewRequest = [&] { ++announced; };
        store.setCollapsed(true);
        // The repeated c must not take up a second place. With d there would be four cards, so the
        // oldest, a, is pushed out and b, c, d remain.
        for (const char* id : {"a", "b", "c", "c", "d"})
            store.showDone(QString::fromLatin1(id));
        QStringList sessions;
        for (const PermissionItem& c : store.requests())
            sessions.append(c.sessionId);
        QCOMPARE(sessions, (QStringList{"b", "c", "d"}));
        // Done cards are quiet: unlike a question, they neither call onNewRequest nor open a
        // collapsed store.
        QCOMPARE(announced, 0);
        QVERIFY(store.collapsed());
        QCOMPARE(store.requests().last().toolName, QStringLiteral("done"));
    }

    void doneTitles_data() {
        QTest::addColumn<QList<PlanItem>>("plan");
        QTest::addColumn<QString>("title");
        using S = PlanItem::Status;
        QTest::newRow("no plan") << QList<PlanItem>() << "Finished · your turn";
        QList<PlanItem> six;
        for (int i = 0; i < 6; ++i)
            six.append(step("x", S::completed));
        QTest::newRow("all six done") << six << "All 6 steps done";
        // The title names the latest completed step, "two", and not the step still in progress
        // after it.
        QTest::newRow("last completed") << QList<PlanItem>{step("one", S::completed), step("two", S::completed),
                                                           step("three", S::inProgress)}
                                        << "Last step: two";
        // With no completed step to name, the title is the same as without a plan.
        QTest::newRow("all pending") << QList<PlanItem>{step("one", S::pending), step("two", S::pending)}
                                     << "Finished · your turn";
    }
    void doneTitles() {
        QFETCH(QList<PlanItem>, plan);
        QFETCH(QString, title);
        AgentStore store;
        Access::update(store, QStringLiteral("s"), [&](Agent& a) { a.plan = plan; });
        store.showDone(QStringLiteral("s"));
        QCOMPARE(store.requests().first().title, title);
        QVERIFY(store.eventLog().last().contains(QStringLiteral("done card · ")));
    }

    void closeTurnAsk_data() {
        QTest::addColumn<bool>("otherCard");
        QTest::addColumn<int>("statusBefore");
        QTest::addColumn<int>("statusAfter");
        // Closing the ask makes the agent idle only if it was waiting and has no other open card.
        // An agent already working again keeps its status.
        QTest::newRow("another card open") << true << int(AgentStatus::waiting) << int(AgentStatus::waiting);
        QTest::newRow("last card, waiting") << false << int(AgentStatus::waiting) << int(AgentStatus::idle);
        QTest::newRow("last card, working") << false << int(AgentStatus::working) << int(AgentStatus::working);
    }
    void closeTurnAsk() {
        QFETCH(bool, otherCard);
        QFETCH(int, statusBefore);
        QFETCH(int, statusAfter);
        AgentStore store;
        const QString s = QStringLiteral("s");
        if (otherCard)
            Access::addCard(store, s, PermissionItem::Kind::permission);
        store.showTurnAsk(s, QStringLiteral("Ship it?"), {QStringLiteral("Yes"), QStringLiteral("No")});
        const PermissionItem card = store.requests().last();
        QCOMPARE(card.kind, PermissionItem::Kind::turnAsk);
        QCOMPARE(card.toolName, QStringLiteral("mcp__ccd_turn__wrap_up"));
        QCOMPARE(card.options, (QStringList{"Yes", "No"}));
        // Set after showTurnAsk, because showing the ask puts the agent in waiting and would
        // overwrite the status under test.
        Access::update(store, s, [&](Agent& a) { a.status = AgentStatus(statusBefore); });
        store.closeTurnAsk(card);
        QCOMPARE(int(store.agent(s)->status), statusAfter);
        if (statusAfter == int(AgentStatus::idle))
            QCOMPARE(store.agent(s)->activity, QStringLiteral("Done · your turn"));

        // Closed questions never come back; another one does.
        store.showTurnAsk(s, QStringLiteral("Ship it?"), {});
        // The repeat passes no options although the first call had Yes and No, so a closed
        // question is recognised without them. Any card left is the permission card from the first
        // row.
        QCOMPARE(store.requests().size(), otherCard ? 1 : 0);
        store.showTurnAsk(s, QStringLiteral("Tests too?"), {});
        QCOMPARE(store.requests().last().title, QStringLiteral("Tests too?"));
    }

    // Three calls give two announcements: the second "A?" matches the open card and is silent,
    // while "B?" is new and takes the place of "A?" in the same session.
    void turnAskReplacesEarlierOne() {
        AgentStore store;
        int announced = 0;
        store.onNewRequest = [&] { ++announced; };
        store.showTurnAsk(QStringLiteral("s"), QStringLiteral("A?"), {});
        store.showTurnAsk(QStringLiteral("s"), QStringLiteral("A?"), {});
        store.showTurnAsk(QStringLiteral("s"), QStringLiteral("B?"), {});
        QCOMPARE(store.requests().size(), 1);
        QCOMPARE(store.requests().first().title, QStringLiteral("B?"));
        QCOMPARE(announced, 2);
        QCOMPARE(store.agent(QStringLiteral("s"))->status, AgentStatus::waiting);
    }

    void dismissPausedAgentAndChat() {
        AgentStore store;
        store.setPaused(QStringLiteral("p"), true);
        Access::addCard(store, QStringLiteral("p"), PermissionItem::Kind::question);
        // One call has to clear everything kept for the session: its agent, its cards and its file
        // in pausedDir(). The id is remembered as dismissed, which the end of this test relies on.
        store.dismiss(QStringLiteral("p"));
        QVERIFY(!QFile::exists(AgentStore::pausedDir() + QStringLiteral("/p")));
        QVERIFY(!store.agent(QStringLiteral("p")));
        QVERIFY(store.requests().isEmpty());
        QVERIFY(store.isDismissed(QStringLiteral("p")));

        Access::update(store, QStringLiteral("chat_u"), [](Agent& a) {
            a.isChat = true;
            a.chatUuid = QStringLiteral("u");
        });
        Access::update(store, QStringLiteral("chat_v"), [](Agent& a) {
            a.isChat = true;
            a.chatUuid = QStringLiteral("v");
        });
        store.saveChats();
        // dismiss must rewrite chats.json itself. saveChats is not called again here, yet the file
        // read below may hold only chat v.
        store.dismiss(QStringLiteral("chat_u"));
        QFile f(Support::path(QStringLiteral("chats.json")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray chats = QJsonDocument::fromJson(f.readAll()).array();
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats[0].toObject().value("uuid").toString(), QStringLiteral("v"));

        // A dismissed session gets no cards.
        store.showQuestion(QStringLiteral("p"), QStringLiteral("AskUserQuestion"), questions(1));
        store.showTurnAsk(QStringLiteral("p"), QStringLiteral("A?"), {});
        store.showDone(QStringLiteral("p"));
        QVERIFY(store.requests().isEmpty());
        // Showing a question normally creates a missing agent; for a dismissed id it must not, or
        // the session would reappear without a card.
        QVERIFY(!store.agent(QStringLiteral("p")));
    }

private:
    // Outlives the stores, which are locals of the test functions and are gone before cleanup
    // runs.
    std::unique_ptr<StoreTestEnv> env;
};

QTEST_MAIN(TestAgentStoreCards)
#include "tst_agentstore_cards.moc"
