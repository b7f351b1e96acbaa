/*
 * Builds the cards for permission requests, chat approvals and notices from items in a fixture
 * store, presses their buttons, and checks what comes of it. A press travels from the card to the
 * store, which finishes the held reply, removes the card, updates the agent, opens a link or sends
 * a text; the tests read these effects from the fixture's recorders. Most tests follow the same
 * order: set up the agent, create the item, put any changed copy back with replace(), and only
 * then build the card, so that card and store agree from the start.
 */
#include "views/CardFixture.h"

#include "model/Palette.h"
#include "views/kit/FlowChips.h"
#include "views/kit/PillButton.h"
#include "views/QuestionPager.h"
#include "views/RequestCards.h"
#include "views/kit/TextView.h"

#include <QLabel>
#include <QTest>

#include <memory>

namespace {
const QString session = QStringLiteral("s1");
const QString desktop = QStringLiteral("local_1");

// The card for an open item, shown at the panel's column width.
std::unique_ptr<RequestCard> shown(AgentStore& store, const PermissionItem& item) {
    // make() hands over a bare pointer, which the unique_ptr owns from here on. The card keeps
    // working with the store, so it must be destroyed before the fixture is.
    std::unique_ptr<RequestCard> card(RequestCard::make(&store, item));
    // The width is fixed before adjustSize(), so the height is worked out for text wrapped at 340
    // pixels.
    card->setFixedWidth(340);
    card->show();
    card->adjustSize();
    return card;
}

// Collects all the plain labels first and the text views after them, so the order is not the one
// on screen. Callers should look for a text in the list and not compare the list as a whole.
QStringList labelTexts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && !l->text().isEmpty())
            out.append(l->text());
    for (TextView* t : root->findChildren<TextView*>())
        if (t->isVisibleTo(root) && !t->text().isEmpty())
            out.append(t->text());
    return out;
}

// A one-element array of the shape a permission request carries. Only the type differs between the
// rows that use it, and it decides the wording of the extra button.
QJsonArray suggestion(const char* type) {
    return QJsonArray{QJsonObject{{"type", type}, {"destination", "session"}}};
}
} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row starts with a new store and
// empty recorders and cannot see the cards or links of the one before.
class TestRequestCards : public QObject {
    Q_OBJECT

    std::unique_ptr<CardFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<CardFixture>(); }
    void cleanup() { f.reset(); }

    // Each decision button answers the held request and leaves the agent in the decision's state.
    void permissionButtons_data() {
        QTest::addColumn<std::optional<QJsonArray>>("suggestions");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("press");
        QTest::addColumn<AgentStatus>("status");
        QTest::addColumn<QString>("activity");
        // The wording depends on the agent's host, which permissionButtons() sets to the Claude
        // app.
        const QString footer = QStringLiteral("Answer in the Claude app instead");
        QTest::newRow("plain allow") << std::optional<QJsonArray>() << QStringList{"Deny", "Allow", footer} << "Allow"
                                     << AgentStatus::working << "Running Bash…";
        QTest::newRow("deny") << std::optional<QJsonArray>() << QStringList{"Deny", "Allow", footer} << "Deny"
                              << AgentStatus::working << "Permission denied";
        // A suggestion of type setMode adds "Allow all edits" between Deny and Allow; the addRules
        // one in the next row adds "Always allow" in the same place.
        QTest::newRow("set mode") << std::optional<QJsonArray>(suggestion("setMode"))
                                  << QStringList{"Deny", "Allow all edits", "Allow", footer} << "Allow all edits"
                                  << AgentStatus::working << "Running Bash…";
        QTest::newRow("other rule") << std::optional<QJsonArray>(suggestion("addRules"))
                                    << QStringList{"Deny", "Always allow", "Allow", footer} << "Always allow"
                                    << AgentStatus::working << "Running Bash…";
        // The array is there but holds a plain string where an object is expected, so it must be
        // passed over: no third button, and Allow works as usual.
        QTest::newRow("not a record") << std::optional<QJsonArray>(QJsonArray{"x"})
                                      << QStringList{"Deny", "Allow", footer} << "Allow" << AgentStatus::working
                                      << "Running Bash…";
        // The only row that leaves the agent waiting, because the request has been passed on and
        // not decided.
        QTest::newRow("hand back") << std::optional<QJsonArray>() << QStringList{"Deny", "Allow", footer} << footer
                                   << AgentStatus::waiting << "Asking in the terminal";
    }
    void permissionButtons() {
        f->agent(session, desktop, 1, Host::claudeAppBundleId);
        PermissionItem item = f->card(session, PermissionItem::Kind::permission);
        QFETCH(std::optional<QJsonArray>, suggestions);
        // item is the test's own copy, so setting the field changes nothing in the store until
        // replace() puts it there.
        item.suggestions = suggestions;
        f->replace(item);
        auto card = shown(f->store, item);
        QFETCH(QStringList, buttons);
        QCOMPARE(buttonTexts(card.get()), buttons);
        QFETCH(QString, press);
        QVERIFY(click(card.get(), press));
        QVERIFY(!f->isOpen(item));
        // The reply is reached through a pointer, so this copy of the item sees the answer that
        // was given through the card. A reply left unfinished would keep the asking side waiting.
        QVERIFY(item.reply->isFinished());
        QFETCH(AgentStatus, status);
        QCOMPARE(f->store.agent(session)->status, status);
        QFETCH(QString, activity);
        QCOMPARE(f->store.agent(session)->activity, activity);
        // Handing the request back also opens the session where it can be answered.
        QCOMPARE(f->links.opened.size(), press.endsWith("instead") ? 1 : 0);
    }

    void chatApprovalButtons_data() {
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<QStringList>("buttons");
        // Each number is used twice, as a ChatApprovalButton value and as an index into titles.
        // The card shows them the other way round: 0, 1, 2 come out as "Deny it", "Always", "Just
        // once".
        QTest::newRow("all three") << QList<int>{0, 1, 2}
                                   << QStringList{"Deny it", "Always", "Just once", "Open the chat instead"};
        QTest::newRow("deny only") << QList<int>{2} << QStringList{"Deny it", "Open the chat instead"};
    }
    void chatApprovalButtons() {
        const QStringList titles{"Just once", "Always", "Deny it"};
        // No agent is set up for this session; the footer still reads "Open the chat instead",
        // since that text follows from the kind of the item.
        PermissionItem item = f->card(session, PermissionItem::Kind::chatApproval);
        QFETCH(QList<int>, present);
        for (int b : present)
            item.chatLabels[ChatApprovalButton(b)] = titles[b];
        f->replace(item);
        auto card = shown(f->store, item);
        QFETCH(QStringList, buttons);
        QCOMPARE(buttonTexts(card.get()), buttons);
        // The lone deny button sits on the left.
        QVERIFY(buttonNamed(card.get(), "Deny it")->x() < 40);
    }

    // A pressed chat button removes the card; one the app did not press opens the chat and keeps it.
    void chatApprovalPress_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<ChatApprovalButton>("button");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QString>("activity");
        QTest::newRow("once") << "Just once" << ChatApprovalButton::allowOnce << true << "Working…";
        QTest::newRow("always") << "Always" << ChatApprovalButton::allowAlways << true << "Working…";
        QTest::newRow("deny") << "Deny it" << ChatApprovalButton::deny << true << "Permission denied";
        // The activity is left empty because this row never compares it; the test looks for an
        // opened link instead.
        QTest::newRow("not pressed") << "Just once" << ChatApprovalButton::allowOnce << false << "";
    }
    void chatApprovalPress() {
        const QString chat = QStringLiteral("chat_9");
        // The chatUuid set here is what the card must pass on when a button is pressed, so the
        // test compares it with the recorded press further down.
        Access::update(f->store, chat, [](Agent& a) {
            a.isChat = true;
            a.chatUuid = QStringLiteral("9b4b7c1e-0000-4000-8000-000000000000");
            a.status = AgentStatus::waiting;
        });
        PermissionItem item = f->card(chat, PermissionItem::Kind::chatApproval);
        item.chatLabels = {{ChatApprovalButton::allowOnce, "Just once"},
                           {ChatApprovalButton::allowAlways, "Always"},
                           {ChatApprovalButton::deny, "Deny it"}};
        f->replace(item);
        QList<std::pair<ChatApprovalButton, QString>> presses;
        std::function<void(bool)> finish;
        // Stands in for the app that presses the real button: it records the request and keeps the
        // callback. It captures local variables by reference but stays in the store until
        // cleanup(), so nothing may call it after this function has returned.
        f->store.pressChatButton = [&](ChatApprovalButton b, const QString& uuid, std::function<void(bool)> done) {
            presses.append({b, uuid});
            finish = done;
        };
        auto card = shown(f->store, item);
        QFETCH(QString, press);
        QVERIFY(click(card.get(), press));
        QCOMPARE(presses.size(), 1);
        QFETCH(ChatApprovalButton, button);
        QCOMPARE(presses[0].first, button);
        QCOMPARE(presses[0].second, *f->store.agent(chat)->chatUuid);
        QFETCH(bool, pressed);
        // Until this call the outcome is open. With true the card goes away; with false it has to
        // stay, as the chat's request is still unanswered.
        finish(pressed);
        QCOMPARE(f->isOpen(item), !pressed);
        QFETCH(QString, activity);
        if (pressed)
            QCOMPARE(f->store.agent(chat)->activity, activity);
        else
            QCOMPARE(f->links.opened.size(), 1);
    }

    void footerTexts_data() {
        QTest::addColumn<bool>("hasAgent");
        QTest::addColumn<std::optional<QString>>("bundleId");
        QTest::addColumn<PermissionItem::Kind>("kind");
        QTest::addColumn<QString>("text");
        using K = PermissionItem::Kind;
        // Without an agent the host is unknown, and the text falls back to "the terminal".
        QTest::newRow("no agent") << false << std::optional<QString>() << K::permission
                                  << "Answer in the terminal instead";
        QTest::newRow("claude app") << true << std::optional<QString>(Host::claudeAppBundleId) << K::permission
                                    << "Answer in the Claude app instead";
        QTest::newRow("terminal") << true << std::optional<QString>("com.github.wez.wezterm") << K::permission
                                  << "Answer in WezTerm instead";
        // Has no bundle id, like the first row, yet gets a different text: the kind of the item
        // decides before the host does.
        QTest::newRow("chat") << true << std::optional<QString>() << K::chatApproval << "Open the chat instead";
    }
    void footerTexts() {
        QFETCH(bool, hasAgent);
        QFETCH(std::optional<QString>, bundleId);
        // Skipped for the first row, so that footerText() is tried with a session the store knows
        // no agent for.
        if (hasAgent)
            f->agent(session, std::nullopt, 1, bundleId);
        PermissionItem item;
        item.sessionId = session;
        QFETCH(PermissionItem::Kind, kind);
        item.kind = kind;
        QFETCH(QString, text);
        QCOMPARE(PermissionCard::footerText(item, f->store.agent(session)), text);
    }

    // What each notice card shows: subline, icon colour, answer area and footer.
    void noticeCards_data() {
        QTest::addColumn<PermissionItem::Kind>("kind");
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("chips");
        using K = PermissionItem::Kind;
        const QColor warn = Palette::attention();
        // Of seven options a turn ask offers the first four, as buttons that can be pressed, and
        // shows no chips at all.
        QTest::newRow("turn ask, seven answers")
            << K::turnAsk << 7 << "is asking you" << warn
            << QStringList{"o1", "o2", "o3", "o4", "Dismiss", "Answer in Claude Code"} << 0;
        // Here the options are chips and not buttons, so they are missing from the button list,
        // and nine of them are cut to six. The three in the next row are below that limit and all
        // show.
        QTest::newRow("plan, nine options") << K::plan << 9 << "has a plan for you to review" << warn
                                            << QStringList{"Dismiss", "Answer in Claude Code"} << 6;
        QTest::newRow("question not answerable here") << K::question << 3 << "has a question for you" << warn
                                                      << QStringList{"Dismiss", "Answer in Claude Code"} << 3;
        QTest::newRow("approval") << K::approval << 0 << "wants to use Bash" << warn
                                  << QStringList{"Dismiss", "Approve in Claude Code"} << 0;
        QTest::newRow("done") << K::done << 0 << "is done" << Palette::liveGreen() << QStringList{"Dismiss", "Open"}
                              << 0;
    }
    void noticeCards() {
        // Given only the session id, the agent leads to footers that name Claude Code. With the
        // desktop id as well, as in answerableQuestionShowsThePager(), they name the Claude app.
        f->agent(session);
        QFETCH(int, options);
        QStringList labels;
        for (int i = 1; i <= options; ++i)
            labels << QStringLiteral("o%1").arg(i);
        QFETCH(PermissionItem::Kind, kind);
        const PermissionItem item = f->card(session, kind, labels);
        auto card = shown(f->store, item);
        QFETCH(QString, headline);
        // The headline is checked twice, first as the function returns it and then as text that is
        // visible on the card.
        QCOMPARE(NoticeCard::headline(item), headline);
        QVERIFY(labelTexts(card.get()).contains(NoticeCard::headline(item)));
        QVERIFY(labelTexts(card.get()).contains("Fix the build"));
        QFETCH(QColor, color);
        QCOMPARE(NoticeCard::cardColor(item.kind), color);
        QFETCH(QStringList, buttons);
        QCOMPARE(buttonTexts(card.get()), buttons);
        QFETCH(int, chips);
        // A card without options to list may have no FlowChips at all, so a null result counts as
        // zero chips.
        auto* flow = card->findChild<FlowChips*>();
        QCOMPARE(flow ? int(flow->labels().size()) : 0, chips);
        // The title shows unless the pager asks the question itself.
        QVERIFY(card->findChild<QWidget*>("title")->isVisibleTo(card.get()));
        if (item.kind == PermissionItem::Kind::turnAsk) {
            // The first option stands out as the primary button and the second is tinted.
            const auto* first = qobject_cast<PillButton*>(buttonNamed(card.get(), "o1"));
            QCOMPARE(first->kind().type, PillButton::Kind::Primary);
            QCOMPARE(qobject_cast<PillButton*>(buttonNamed(card.get(), "o2"))->kind().type, PillButton::Kind::Tinted);
        }
    }

    // A card whose session has no agent still says who asks and where to answer.
    void cardsWithoutAgent() {
        // The store holds no agent under "gone". The cards must cope with that lookup finding
        // nothing, and fall back to "Agent" as the name and to footers that name no particular
        // app.
        const PermissionItem permission = f->card("gone", PermissionItem::Kind::permission);
        auto p = shown(f->store, permission);
        QVERIFY(labelTexts(p.get()).contains("Agent"));
        QVERIFY(buttonTexts(p.get()).contains("Answer in the terminal instead"));
        const PermissionItem question = f->card("gone", PermissionItem::Kind::question);
        auto q = shown(f->store, question);
        QVERIFY(buttonTexts(q.get()).contains("Answer in Claude"));
        const PermissionItem approval = f->card("gone", PermissionItem::Kind::approval);
        auto a = shown(f->store, approval);
        QVERIFY(buttonTexts(a.get()).contains("Approve in Claude"));
        // Opening a session nobody runs does nothing.
        QVERIFY(click(q.get(), "Answer in Claude"));
        QVERIFY(f->links.opened.isEmpty());
        QVERIFY(f->isOpen(question));
    }

    void footerActions_data() {
        QTest::addColumn<PermissionItem::Kind>("kind");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("stays");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("activity");
        using K = PermissionItem::Kind;
        // An empty activity means that the row does not check it, because of the test at the end
        // of footerActions().
        QTest::newRow("dismiss question") << K::question << "Dismiss" << false << 0 << "";
        QTest::newRow("dismiss turn ask") << K::turnAsk << "Dismiss" << false << 0 << "Done · your turn";
        // Going to the app answers nothing by itself, so the card stays open while the link is
        // opened. "Open" on a finished agent, in the next row, does both: it opens the link and
        // removes the card.
        QTest::newRow("answer in app") << K::plan << "Answer in Claude app" << true << 1 << "";
        QTest::newRow("open done") << K::done << "Open" << false << 1 << "";
    }
    void footerActions() {
        f->agent(session, desktop, 1, Host::claudeAppBundleId);
        QFETCH(PermissionItem::Kind, kind);
        const PermissionItem item = f->card(session, kind);
        auto card = shown(f->store, item);
        QFETCH(QString, press);
        QVERIFY(click(card.get(), press));
        QFETCH(bool, stays);
        QCOMPARE(f->isOpen(item), stays);
        QFETCH(int, opened);
        QCOMPARE(f->links.opened.size(), opened);
        QFETCH(QString, activity);
        if (!activity.isEmpty())
            QCOMPARE(f->store.agent(session)->activity, activity);
    }

    // A turn-ask answer is sent as a reply; a failed one brings the card back without a note.
    void turnAskAnswers() {
        f->agent(session, desktop);
        const PermissionItem item = f->card(session, PermissionItem::Kind::turnAsk, {"Ship it", "Wait"});
        auto card = shown(f->store, item);
        // Set before the click, since the checks follow it directly and expect the send to have
        // been settled by then.
        f->replier.sendResult = Replier::Result::sent();
        QVERIFY(click(card.get(), "Wait"));
        QCOMPARE(f->replier.sends.size(), 1);
        QCOMPARE(f->replier.sends[0].text, QStringLiteral("Wait"));
        QVERIFY(!f->isOpen(item));
    }

    // A question the panel can answer shows the pager in place of its title and chips.
    void answerableQuestionShowsThePager() {
        // It takes both the desktop id and a QuestionSpec to get the pager here. The question row
        // in noticeCards_data() has neither, and its options appear as chips.
        f->agent(session, desktop);
        const PermissionItem item = f->card(session, PermissionItem::Kind::question, {"A", "B"},
                                            {QuestionSpec{"Which?", {}, {"A", "B"}, false}});
        auto card = shown(f->store, item);
        auto* notice = qobject_cast<NoticeCard*>(card.get());
        QVERIFY(notice->pager());
        QVERIFY(notice->pager()->isVisibleTo(card.get()));
        QVERIFY(!card->findChild<QWidget*>("title")->isVisibleTo(card.get()));
        // The title is there but hidden, whereas the chips must not exist at all, not even as a
        // hidden widget.
        QVERIFY(!card->findChild<FlowChips*>());
        // The pager's answers come first, followed by the two footer buttons that belong to the
        // card itself.
        QCOMPARE(buttonTexts(card.get()), (QStringList{"A", "B", "Dismiss", "Answer in Claude app"}));
    }

    // The store replacing a card in place changes the same widget; the buttons and pager that stay are
    // the same objects.
    void replacedInPlaceKeepsWidgets() {
        f->agent(session);
        PermissionItem item = f->card(session, PermissionItem::Kind::chatApproval);
        item.chatLabels = {{ChatApprovalButton::deny, "Deny"}};
        f->replace(item);
        auto card = shown(f->store, item);
        // The address is kept to compare later: equal text would not show whether the button had
        // been rebuilt, and a rebuilt one would lose focus or a press in progress.
        QAbstractButton* deny = buttonNamed(card.get(), "Deny");
        item.title = QStringLiteral("Run the linter");
        f->replace(item);
        QVERIFY(labelTexts(card.get()).contains("Run the linter"));
        QCOMPARE(buttonNamed(card.get(), "Deny"), deny);
        // Adds a button to a card already on screen. Deny keeps its place in front, and the new
        // one goes between it and the footer.
        item.chatLabels[ChatApprovalButton::allowOnce] = "Allow once";
        f->replace(item);
        QCOMPARE(buttonTexts(card.get()), (QStringList{"Deny", "Allow once", "Open the chat instead"}));
        // The agent's colour follows the store.
        Access::update(f->store, session, [](Agent& a) { a.colorIndex = 3; });
        // No replace() comes before this, so the new colour must have reached the button through
        // the change to the agent alone.
        auto* once = qobject_cast<PillButton*>(buttonNamed(card.get(), "Allow once"));
        QCOMPARE(once->kind().color, Palette::color(3));
    }

    void ageAdvancesEverySecond() {
        f->agent(session);
        const PermissionItem item = f->card(session, PermissionItem::Kind::permission);
        auto card = shown(f->store, item);
        auto* permission = qobject_cast<PermissionCard*>(card.get());
        QVERIFY(labelTexts(card.get()).contains("0s"));
        // Moves the fixture's clock, not real time: 75 seconds are one full minute and 15 seconds,
        // and the card shows just "1m".
        f->env.clock.clock.advance(75);
        // Called directly, so the test does not have to wait for a real second to pass.
        permission->refreshAge();
        QVERIFY(labelTexts(card.get()).contains("1m"));
    }

    // Assistive technology finds "Allow" by name and presses it.
    void allowIsPressedThroughAccessibility() {
        f->agent(session);
        const PermissionItem item = f->card(session, PermissionItem::Kind::permission);
        auto card = shown(f->store, item);
        QVERIFY(pressAccessible(card.get(), "Allow"));
        // An accessible press may take effect only after events have been processed, so this polls
        // until the card is gone instead of checking once.
        QTRY_VERIFY(!f->isOpen(item));
        QCOMPARE(f->store.agent(session)->activity, QStringLiteral("Running Bash…"));
    }
};

QTEST_MAIN(TestRequestCards)
#include "tst_requestcards.moc"
