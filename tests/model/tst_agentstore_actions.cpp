/*
 * Runs the actions a user takes on an agent or its card (reply, answer, open, decide) through
 * AgentStore and checks what reached the services and what the store did with their reports. The
 * services are in-memory objects that record requests. A typed reply completes at once when
 * sendResult is set; otherwise its completion waits in pendingSends, as question answers wait in
 * pendingAnswers, and the test calls it when it chooses. That gap is used to check that nothing is
 * reported early and that a late report is handled after the store has been destroyed.
 */
#include "model/ChatButtonPresser.h"
#include "model/DesktopLinks.h"
#include "model/Replier.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"
#include "platform/Applications.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {
// These repeat the store's wording exactly, so changing a message there means changing it here as
// well.
const QString repliesNote = QStringLiteral("Replies work for sessions in the Claude app.");
const QString noLinkNote = QStringLiteral("Couldn't build a link to it.");
const QString answerInAppNote = QStringLiteral("Open it in the Claude app to answer.");
const QString noAccessNote =
    QStringLiteral("Turn on Wispdeck in System Settings › Privacy & Security › Accessibility so it can type for you, "
                   "then send again. Your text is copied.");
// Serves both as the default host of the agents below and as an installed application, so that
// opening a terminal agent has something to launch.
const QString terminalId = QStringLiteral("com.apple.Terminal");

// Agent "a" of one kind: a terminal session, a Code session or Cowork task known to the Claude app, or a
// chat (with a well-formed uuid, a malformed one, or none).
void makeAgent(AgentStore& store, const QString& kind) {
    // No update is made, so the store stays without agent "a" and each action has to cope with an
    // unknown id.
    if (kind == QLatin1String("none"))
        return;
    // The update also brings the agent into being. A kind that matches no branch, such as
    // "terminal", keeps just the host set first.
    Access::update(store, QStringLiteral("a"), [&](Agent& a) {
        a.hostBundleId = terminalId;
        if (kind == QLatin1String("code")) {
            // Without a host of its own, this agent can be reached only through its desktop id or
            // the fallback application.
            a.hostBundleId.reset();
            a.desktopId = QStringLiteral("local_code");
        } else if (kind == QLatin1String("cowork")) {
            a.isCowork = true;
            a.desktopId = QStringLiteral("local_task");
        } else if (kind == QLatin1String("chat")) {
            a.isChat = true;
            a.chatUuid = QStringLiteral("chat-uuid");
        } else if (kind == QLatin1String("bad chat")) {
            a.isChat = true;
            // init() lists this id as malformed, so no link can be built for it even though the
            // agent does have a uuid.
            a.chatUuid = QStringLiteral("bad");
        } else if (kind == QLatin1String("chat without uuid")) {
            a.isChat = true;
            // The desktop id is the second way in: replies and opening then use a session link
            // instead of a chat link.
            a.desktopId = QStringLiteral("local_chat");
        }
    });
}

// Builds the tool input for n questions, worded "Q1?", "Q2?" and so on, each with the options A
// and B. The text matters, because a settled question is remembered by it.
QJsonObject questions(int n) {
    QJsonArray list;
    for (int i = 1; i <= n; ++i)
        list.append(QJsonObject{{"question", QStringLiteral("Q%1?").arg(i)},
                                {"options", QJsonArray{QJsonObject{{"label", "A"}}, QJsonObject{{"label", "B"}}}}});
    return QJsonObject{{"questions", list}};
}

// Collects what a completion reported.
struct Outcome {
    // Counts the reports, so a completion that runs twice or not at all is noticed. One Outcome
    // can serve several actions, and the count then adds up.
    int calls = 0;
    std::optional<QString> note;
    // The returned function points back to this object, so the Outcome must stay in place until
    // the last completion has run.
    AgentStore::Done done() {
        return [this](std::optional<QString> n) {
            ++calls;
            note = std::move(n);
        };
    }
};
} // namespace

class TestAgentStoreActions : public QObject {
    Q_OBJECT

    std::unique_ptr<StoreTestEnv> env;
    // Held by pointer so that a test can destroy the store while a request is still open.
    std::unique_ptr<AgentStore> store;
    // The store is given the addresses of these members. init() assigns fresh values to them in
    // place, which clears the records of the previous run.
    InMemoryReplier replier;
    InMemoryDesktopLinks links;
    MemoryApplications apps;

private Q_SLOTS:
    // Runs before each test function and again before each of its data rows, so no row sees what
    // another one sent.
    void init() {
        // Comes first so that the temporary home and the test time are in force when the store is
        // constructed.
        env = std::make_unique<StoreTestEnv>();
        replier = InMemoryReplier();
        links = InMemoryDesktopLinks();
        links.malformed = {QStringLiteral("bad")};
        apps = MemoryApplications();
        apps.entries = {{Host::claudeAppBundleId, "Claude", std::nullopt, {"claude"}},
                        {terminalId, "Terminal", std::nullopt, {"terminal"}}};
        // Installed for the whole process, not just for this store, and taken out again in
        // cleanup().
        Applications::install(&apps);
        store = std::make_unique<AgentStore>();
        store->setReplier(&replier);
        store->setDesktopLinks(&links);
    }
    void cleanup() {
        // The store goes first, while the services, the applications and the test time it may use
        // are still there. A test that has already reset it does no harm here.
        store.reset();
        Applications::install(nullptr);
        env.reset();
    }

    void replyChoosesTargetAndLink_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("note");
        // Written as the kind of target, a colon and its id, so that one column covers both. An
        // empty value means that nothing may be sent.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("link");
        QTest::newRow("no agent") << "none" << repliesNote << ""
                                  << "";
        QTest::newRow("terminal without desktop id") << "terminal" << repliesNote << ""
                                                     << "";
        QTest::newRow("code session") << "code"
                                      << ""
                                      << "session:local_code"
                                      << "claude://test/session/local_code";
        QTest::newRow("cowork task") << "cowork"
                                     << ""
                                     << "session:local_task"
                                     << "claude://test/cowork/local_task";
        QTest::newRow("chat") << "chat"
                              << ""
                              << "chat:chat-uuid"
                              << "claude://test/chat/chat-uuid";
        QTest::newRow("chat without uuid") << "chat without uuid"
                                           << ""
                                           << "session:local_chat"
                                           << "claude://test/session/local_chat";
        QTest::newRow("malformed chat uuid") << "bad chat" << noLinkNote << ""
                                             << "";
    }
    void replyChoosesTargetAndLink() {
        QFETCH(QString, kind);
        QFETCH(QString, note);
        QFETCH(QString, target);
        QFETCH(QString, link);
        makeAgent(*store, kind);
        // Makes the service answer during the call, so the outcome can be checked straight away.
        replier.sendResult = Replier::Result::sent();
        // Moves the time past the agent's creation, so that a matching lastTalkedAt can come only
        // from the reply.
        env->clock.clock.advance(5);
        Outcome out;
        store->reply(QStringLiteral("a"), QStringLiteral("hello"), out.done());
        QCOMPARE(out.calls, 1);
        // A missing note and an empty one count as the same here; both mean success.
        QCOMPARE(out.note.value_or(QString()), note);
        // A refused reply must fail before it reaches the service, not merely report a note
        // afterwards.
        if (target.isEmpty()) {
            QVERIFY(replier.sends.isEmpty());
            return;
        }
        QCOMPARE(replier.sends.size(), 1);
        const InMemoryReplier::Send& sent = replier.sends.first();
        QCOMPARE(sent.text, QStringLiteral("hello"));
        QCOMPARE((sent.target.kind == Replier::Target::Kind::chat ? "chat:" : "session:") + sent.target.id, target);
        QCOMPARE(sent.link.toString(), link);
        // The time of the successful send is recorded, 5 s after the start.
        QCOMPARE(store->agent(QStringLiteral("a"))->lastTalkedAt, std::optional<double>(Clock::now()));
    }

    void replyMapsTheResult_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("talked");
        QTest::addColumn<int>("prompts");
        QTest::newRow("sent") << int(Replier::Result::Kind::sent) << "" << true << 0;
        // Only this result asks the system for access, and it does so once. The text was not
        // delivered, so the talk time stays unset.
        QTest::newRow("needs permission") << int(Replier::Result::Kind::needsPermission) << noAccessNote << false << 1;
        QTest::newRow("copied only") << int(Replier::Result::Kind::copiedOnly) << "Copied: the app is busy." << false
                                     << 0;
    }
    void replyMapsTheResult() {
        QFETCH(int, kind);
        QFETCH(QString, note);
        QFETCH(bool, talked);
        QFETCH(int, prompts);
        makeAgent(*store, QStringLiteral("code"));
        Outcome out;
        store->reply(QStringLiteral("a"), QStringLiteral("hi"), out.done());
        // The service answers later; nothing is reported before it does.
        QCOMPARE(out.calls, 0);
        // sendResult was not set in this test, so the request is held here until the test answers
        // it.
        QCOMPARE(replier.pendingSends.size(), 1);
        // Only the "copied only" row hands over a note, and the store must pass it on as it is.
        // The wording for missing permission comes from the store itself, so the service gives
        // none.
        replier.pendingSends.takeFirst()(
            Replier::Result{Replier::Result::Kind(kind), kind == int(Replier::Result::Kind::copiedOnly) ? note : ""});
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.note.value_or(QString()), note);
        QCOMPARE(store->agent(QStringLiteral("a"))->lastTalkedAt.has_value(), talked);
        QCOMPARE(replier.accessPrompts, prompts);
    }

    void missingServicesReportFailure() {
        makeAgent(*store, QStringLiteral("code"));
        // No typing service: a failure, never success.
        store->setReplier(nullptr);
        Outcome out;
        store->reply(QStringLiteral("a"), QStringLiteral("hi"), out.done());
        QCOMPARE(out.calls, 1);
        // The exact wording is left open; what counts is that the user is told something.
        QVERIFY(out.note && !out.note->isEmpty());
        // No links either: nothing can be built, and opening falls back to the host app.
        store->setDesktopLinks(nullptr);
        // With both services missing the note is about the link, so the link is tried before the
        // typing service.
        store->reply(QStringLiteral("a"), QStringLiteral("hi"), out.done());
        QCOMPARE(out.note, std::optional<QString>(noLinkNote));
        store->open(QStringLiteral("a"));
        // This agent has no host, so the desktop application is launched instead.
        QCOMPARE(apps.launched.size(), 1);
        QCOMPARE(apps.launched.first().id, Host::claudeAppBundleId);
    }

    void answerRepliesAndRestoresTheCardOnFailure_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("note");
        QTest::newRow("sent") << "code" << true << "";
        QTest::newRow("service failed") << "code" << false << "Couldn't find the message box.";
        QTest::newRow("terminal without desktop id") << "terminal" << false << repliesNote;
    }
    void answerRepliesAndRestoresTheCardOnFailure() {
        QFETCH(QString, kind);
        QFETCH(bool, sent);
        QFETCH(QString, note);
        makeAgent(*store, kind);
        // Set for the terminal row as well, but never used there: the store refuses that reply
        // before it asks the service.
        replier.sendResult = sent ? Replier::Result::sent() : Replier::Result::copiedOnly(note);
        store->showTurnAsk(QStringLiteral("a"), QStringLiteral("Open a PR?"), {"Yes", "No"});
        const PermissionItem card = store->requests().first();
        // A second card behind the first makes the order visible. The list goes from question,
        // other to other, question when the answer fails, and to other alone when it is sent.
        Access::addCard(*store, QStringLiteral("other"), PermissionItem::Kind::done);
        Outcome out;
        store->answer(card, QStringLiteral("Yes"), out.done());
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.note.value_or(QString()), note);
        const Agent a = *store->agent(QStringLiteral("a"));
        // The agent is shown as working in every row, including those where the answer failed and
        // the card came back.
        QCOMPARE(a.status, AgentStatus::working);
        QCOMPARE(a.activity, QStringLiteral("Thinking…"));
        // Closed asks are remembered by session id and question text, joined with a bar, not by
        // the id of the card.
        const QString key = QStringLiteral("a|Open a PR?");
        if (sent) {
            QCOMPARE(replier.sends.first().text, QStringLiteral("Yes"));
            QCOMPARE(store->requests().size(), 1);
            // The memory of a closed ask outlasts its card, while a failure has to remove it again
            // along with restoring the card.
            QVERIFY(Access::closedAsks(*store).contains(key));
        } else {
            // Back at the end of the list, same card.
            QCOMPARE(store->requests().size(), 2);
            QCOMPARE(store->requests().last().id, card.id);
            QCOMPARE(store->requests().last().kind, PermissionItem::Kind::turnAsk);
            QVERIFY(!Access::closedAsks(*store).contains(key));
        }
    }

    void answerCompletionAfterTheStoreIsGone() {
        makeAgent(*store, QStringLiteral("code"));
        store->showTurnAsk(QStringLiteral("a"), QStringLiteral("Q?"), {"Yes"});
        Outcome out;
        store->answer(store->requests().first(), QStringLiteral("Yes"), out.done());
        // Destroys the store between the request and its result. The completion must not touch it,
        // yet the caller still needs to learn that the text was not sent.
        store.reset();
        replier.pendingSends.takeFirst()(Replier::Result::copiedOnly(QStringLiteral("Not sent.")));
        QCOMPARE(out.calls, 1);
        QCOMPARE(out.note, std::optional<QString>(QStringLiteral("Not sent.")));
    }

    void canAnswerInPin_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("questionCount");
        QTest::addColumn<bool>("can");
        QTest::newRow("questions and desktop id") << "code" << 1 << true;
        QTest::newRow("no questions") << "code" << 0 << false;
        QTest::newRow("no desktop id") << "terminal" << 1 << false;
        QTest::newRow("no agent") << "none" << 1 << false;
    }
    void canAnswerInPin() {
        QFETCH(QString, kind);
        QFETCH(int, questionCount);
        QFETCH(bool, can);
        makeAgent(*store, kind);
        // Built by hand and never added to the store, so the result depends only on the card's
        // questions and on the agent with that session id.
        PermissionItem card;
        card.sessionId = QStringLiteral("a");
        // A count of 0 gives an empty list, the case of a card that asks nothing.
        card.questions = QList<QuestionSpec>(questionCount, QuestionSpec{QStringLiteral("Q?"), {}, {}, false});
        QCOMPARE(store->canAnswerInPin(card), can);
    }

    void answerQuestionStepsThroughTheCard() {
        makeAgent(*store, QStringLiteral("cowork"));
        // Two questions, so that the first success moves the card on and only the second one
        // finishes it.
        store->showQuestion(QStringLiteral("a"), QStringLiteral("AskUserQuestion"), questions(2));
        // A copy taken before any answer. It is passed again for the later steps, so the current
        // step has to come from the store and not from the card.
        const PermissionItem card = store->requests().first();
        Outcome out;

        store->answerQuestion(card, {"A", "B"}, out.done());
        QCOMPARE(replier.answers.size(), 1);
        // Steps count from 0 in the request but from 1 in the log, where this one reads 1/2.
        QCOMPARE(replier.answers[0].step, 0);
        QCOMPARE(replier.answers[0].choices, QStringList({"A", "B"}));
        QVERIFY(replier.answers[0].target == Replier::Target::session(QStringLiteral("local_task")));
        QCOMPARE(replier.answers[0].link.toString(), QStringLiteral("claude://test/cowork/local_task"));
        QVERIFY(store->eventLog().last().endsWith(QStringLiteral(" answer question 1/2 · A, B")));

        // A failure keeps the card and its step, with the service's note.
        replier.pendingAnswers.takeFirst()(false, QStringLiteral("The question wasn't found."));
        QCOMPARE(out.note, std::optional<QString>(QStringLiteral("The question wasn't found.")));
        // No entry means the first question, so a failure here leaves the map empty and the user
        // can try the same step again.
        QVERIFY(store->questionStep().isEmpty());
        QCOMPARE(store->requests().size(), 1);

        store->answerQuestion(card, {"A"}, out.done());
        replier.pendingAnswers.takeFirst()(true, std::nullopt);
        // Two calls: the failure above and this success. The note is cleared because a success
        // reports none.
        QCOMPARE(out.calls, 2);
        QVERIFY(!out.note);
        // Question one is done, so the step is now 1 while the card stays for question two.
        QCOMPARE(store->questionStep().value(card.id), 1);
        QCOMPARE(store->requests().size(), 1);

        store->answerQuestion(card, {"B"}, out.done());
        QCOMPARE(replier.answers.last().step, 1);
        QVERIFY(store->eventLog().last().endsWith(QStringLiteral(" answer question 2/2 · B")));
        replier.pendingAnswers.takeFirst()(true, std::nullopt);
        QCOMPARE(out.calls, 3);
        QVERIFY(store->requests().isEmpty());
        // The step goes with the card, so no entry is left behind for an id that is no longer
        // listed.
        QVERIFY(!store->questionStep().contains(card.id));
        // The whole card is settled under its first question, so the key is "a|Q1?" although the
        // last answer was for Q2.
        QVERIFY(Access::settledQuestions(*store).contains(QStringLiteral("a|Q1?")));
        const Agent a = *store->agent(QStringLiteral("a"));
        QCOMPARE(a.status, AgentStatus::working);
        QCOMPARE(a.activity, QStringLiteral("Thinking…"));
        // Settled: the same question does not come back.
        store->showQuestion(QStringLiteral("a"), QStringLiteral("AskUserQuestion"), questions(2));
        QVERIFY(store->requests().isEmpty());
    }

    void answerQuestionWithoutAWayIn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("desktopId");
        QTest::newRow("no desktop id") << "terminal"
                                       << "";
        QTest::newRow("malformed desktop id") << "code"
                                              << "bad";
    }
    void answerQuestionWithoutAWayIn() {
        QFETCH(QString, kind);
        QFETCH(QString, desktopId);
        makeAgent(*store, kind);
        // Swaps the good id for the one that the links object refuses. The terminal row leaves the
        // column empty and so tests an agent without any id.
        if (!desktopId.isEmpty())
            Access::update(*store, QStringLiteral("a"), [&](Agent& a) { a.desktopId = desktopId; });
        store->showQuestion(QStringLiteral("a"), QStringLiteral("AskUserQuestion"), questions(1));
        Outcome out;
        store->answerQuestion(store->requests().first(), {"A"}, out.done());
        QCOMPARE(out.note, std::optional<QString>(answerInAppNote));
        // Both rows stop before the service is asked, and the card stays so that the question can
        // still be answered elsewhere.
        QVERIFY(replier.answers.isEmpty());
        QCOMPARE(store->requests().size(), 1);
    }

    void answerQuestionCompletionAfterTheStoreIsGone() {
        makeAgent(*store, QStringLiteral("code"));
        store->showQuestion(QStringLiteral("a"), QStringLiteral("AskUserQuestion"), questions(1));
        Outcome out;
        store->answerQuestion(store->requests().first(), {"A"}, out.done());
        store.reset();
        replier.pendingAnswers.takeFirst()(true, std::nullopt);
        // Unlike a typed reply, this completion stays silent once the store is gone, even for a
        // success.
        QCOMPARE(out.calls, 0);
    }

    void open_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("launched");
        QTest::newRow("no agent") << "none" << true << ""
                                  << "";
        QTest::newRow("chat") << "chat" << true << "claude://test/chat/chat-uuid"
                              << "";
        // The chat still has the terminal as its host, yet the desktop application is launched,
        // because that is where the chat lives.
        QTest::newRow("chat that fails to open") << "chat" << false << "" << Host::claudeAppBundleId;
        QTest::newRow("cowork task") << "cowork" << true << "claude://test/cowork/local_task"
                                     << "";
        QTest::newRow("code session") << "code" << true << "claude://test/session/local_code"
                                      << "";
        QTest::newRow("code session that fails to open") << "code" << false << "" << Host::claudeAppBundleId;
        QTest::newRow("chat without uuid") << "chat without uuid" << true << "claude://test/session/local_chat"
                                           << "";
        // With neither a chat uuid nor a desktop id, the host itself is brought up and no link is
        // tried.
        QTest::newRow("terminal") << "terminal" << true << "" << terminalId;
    }
    void open() {
        QFETCH(QString, kind);
        QFETCH(bool, opens);
        QFETCH(QString, opened);
        QFETCH(QString, launched);
        makeAgent(*store, kind);
        // Decides whether the links object manages to open what it is given. A failed attempt is
        // not listed in `opened`, so those rows expect that column to be empty.
        links.opens = opens;
        store->open(QStringLiteral("a"));
        QCOMPARE(links.opened.isEmpty() ? QString() : links.opened.first().toString(), opened);
        QCOMPARE(apps.launched.isEmpty() ? QString() : apps.launched.first().id, launched);
        // A fallback replaces the link and never comes on top of it, or the user would see two
        // windows come forward.
        QVERIFY(links.opened.size() + apps.launched.size() <= 1);
    }

    void decideChat_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QString>("activity");
        QTest::newRow("allow once") << int(ChatApprovalButton::allowOnce) << true << "Working…";
        QTest::newRow("allow always") << int(ChatApprovalButton::allowAlways) << true << "Working…";
        QTest::newRow("deny") << int(ChatApprovalButton::deny) << true << "Permission denied";
        // The activity is not compared in this row, as a press that failed leaves the agent as it
        // was.
        QTest::newRow("not pressed") << int(ChatApprovalButton::deny) << false << "";
    }
    void decideChat() {
        QFETCH(int, button);
        QFETCH(bool, pressed);
        QFETCH(QString, activity);
        InMemoryChatButtonPresser presser;
        // The callback refers to a local object, so it is usable only until this function returns.
        // The press stays open until finish() is called.
        store->pressChatButton = [&presser](ChatApprovalButton b, const QString& chat, std::function<void(bool)> d) {
            presser.press(b, chat, std::move(d));
        };
        makeAgent(*store, QStringLiteral("chat"));
        // Starts from waiting so that both outcomes can be told apart: a press that worked turns
        // it to working, one that failed leaves it.
        Access::update(*store, QStringLiteral("a"), [](Agent& a) { a.status = AgentStatus::waiting; });
        const PermissionItem card = Access::addCard(*store, QStringLiteral("a"), PermissionItem::Kind::chatApproval);
        store->decideChat(card, ChatApprovalButton(button));
        QCOMPARE(presser.presses.size(), 1);
        QCOMPARE(presser.presses.first().first, ChatApprovalButton(button));
        QCOMPARE(presser.presses.first().second, QStringLiteral("chat-uuid"));
        // The card stays until the press is reported.
        QCOMPARE(store->requests().size(), 1);
        presser.finish(pressed);
        const Agent a = *store->agent(QStringLiteral("a"));
        if (pressed) {
            QVERIFY(store->requests().isEmpty());
            QCOMPARE(a.status, AgentStatus::working);
            // A denial also sets the agent back to working, since it goes on without the
            // permission; only the activity text shows the refusal.
            QCOMPARE(a.activity, activity);
            QVERIFY(links.opened.isEmpty());
        } else {
            // The user answers in the Claude app instead.
            QCOMPARE(store->requests().size(), 1);
            QCOMPARE(a.status, AgentStatus::waiting);
            // The chat is opened through its link, so the user lands at the buttons that could not
            // be pressed.
            QCOMPARE(links.opened, QList<QUrl>{QUrl(QStringLiteral("claude://test/chat/chat-uuid"))});
        }
    }

    void decideChatThatCannotPress() {
        InMemoryChatButtonPresser presser;
        makeAgent(*store, QStringLiteral("chat without uuid"));
        // One card serves all three attempts below, since none of them removes it.
        const PermissionItem card = Access::addCard(*store, QStringLiteral("a"), PermissionItem::Kind::chatApproval);
        // No press callback (demo mode): nothing at all.
        store->decideChat(card, ChatApprovalButton::allowOnce);
        store->pressChatButton = [&presser](ChatApprovalButton b, const QString& chat, std::function<void(bool)> d) {
            presser.press(b, chat, std::move(d));
        };
        // No chat uuid to press in.
        store->decideChat(card, ChatApprovalButton::allowOnce);
        // Covers both attempts so far: the one without a callback and the one without a uuid.
        QVERIFY(presser.presses.isEmpty());
        QCOMPARE(store->requests().size(), 1);
        QVERIFY(links.opened.isEmpty() && apps.launched.isEmpty());

        // A press that completes after the store is gone does nothing.
        makeAgent(*store, QStringLiteral("chat"));
        // The agent has just been given a uuid on top of its desktop id, so this press does go out
        // and stays open.
        store->decideChat(card, ChatApprovalButton::deny);
        store.reset();
        // Reports a failure on purpose: with the store alive that would open the chat, so it is
        // the result most likely to show a use of the destroyed store.
        presser.finish(false);
        QVERIFY(links.opened.isEmpty() && apps.launched.isEmpty());
    }
};

// These tests show no windows, so an application object without GUI support is enough.
QTEST_GUILESS_MAIN(TestAgentStoreActions)
#include "tst_agentstore_actions.moc"
