/*
 * Builds the cards that ask for the user's attention and decides when they may appear, be replaced
 * or go away. Questions, plans and turn asks pass the same gates: not dismissed, not already open
 * under the same title, not answered or closed before. A new card then replaces the session's
 * older one of its kind and sets the agent to waiting. Because every new card gets a fresh id,
 * repeats are recognised by session and title, through settledQuestions_ for questions and plans
 * and closedAsks_ for turn asks.
 */
#include "model/AgentStore.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

// In the unit of Clock::now(); a key whose age reaches this value is dropped.
constexpr double kSettleMemory = 3600;
constexpr int kMaxDoneCards = 3;

// Built from the title, so it can only be computed once the card's title is final.
QString settleKey(const PermissionItem& item) {
    return item.sessionId + QLatin1Char('|') + item.title;
}

// A list of JSON objects; a list holding anything else counts as absent.
std::optional<QJsonArray> objectList(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray list = value.toArray();
    for (const QJsonValue& v : list)
        if (!v.isObject())
            return std::nullopt;
    return list;
}

// A missing or malformed question list gives an empty result, and the caller then shows a general
// title. Within a valid list, missing fields fall back to defaults and options without a string
// label are skipped.
QList<QuestionSpec> questionsFrom(const QJsonObject& input) {
    QList<QuestionSpec> parsed;
    const auto questions = objectList(input.value(QStringLiteral("questions")));
    if (!questions)
        return parsed;
    for (const QJsonValue& qv : *questions) {
        const QJsonObject q = qv.toObject();
        QuestionSpec item;
        item.text = q.value(QStringLiteral("question")).toString();
        if (q.value(QStringLiteral("header")).isString())
            item.header = q.value(QStringLiteral("header")).toString();
        if (const auto options = objectList(q.value(QStringLiteral("options"))))
            for (const QJsonValue& ov : *options)
                if (const QJsonValue label = ov.toObject().value(QStringLiteral("label")); label.isString())
                    item.options.append(label.toString());
        item.multi = q.value(QStringLiteral("multiSelect")).toBool(false);
        parsed.append(item);
    }
    return parsed;
}

// The plan's first line with its heading marks taken out.
QString planTitle(const QJsonObject& input) {
    // Trimming first keeps leading blank lines from becoming the title. "## Fix login" loses its
    // marks to become " Fix login", and the expression then strips the blank. An empty plan, or a
    // first line of marks alone, gives an empty title that the caller replaces.
    const QString plan = input.value(QStringLiteral("plan")).toString().trimmed();
    const QStringList pieces = plan.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    QString first = pieces.first();
    first.remove(QLatin1Char('#'));
    static const QRegularExpression blanks(QStringLiteral("^[ \\t]+|[ \\t]+$"));
    return first.remove(blanks);
}

} // namespace

PermissionItem AgentStore::noticeCard(const QString& sessionId, PermissionItem::Kind kind, const QString& toolName,
                                      const QString& title) const {
    PermissionItem card;
    card.id = QUuid::createUuid();
    card.sessionId = sessionId;
    card.kind = kind;
    card.toolName = toolName;
    card.title = title;
    card.createdAt = Clock::now();
    card.reply = noticeReply_;
    return card;
}

// Expiry happens here only, as part of an insert. The new key has age 0 and survives the sweep.
void AgentStore::addSettleKey(const QString& key) {
    const double now = Clock::now();
    settledQuestions_.insert(key, now);
    settledQuestions_.removeIf([now](const auto& entry) { return now - entry.value() >= kSettleMemory; });
}

// Any tool other than AskUserQuestion is treated as a plan waiting for review.
void AgentStore::showQuestion(const QString& sessionId, const QString& tool, const QJsonObject& input) {
    if (dismissed_.contains(sessionId))
        return;
    PermissionItem card = noticeCard(sessionId, PermissionItem::Kind::plan, tool, QString());
    const bool question = tool == QLatin1String("AskUserQuestion");
    if (question) {
        card.kind = PermissionItem::Kind::question;
        card.questions = questionsFrom(input);
        const qsizetype n = card.questions.size();
        // The card's face shows the first question only; the others stay in card.questions and are
        // reached step by step as answers succeed.
        card.title = n > 0 ? card.questions.first().text : QStringLiteral("Claude has a question for you");
        if (n > 0)
            card.options = card.questions.first().options;
        // Two questions give "+1 more question", three give "+2 more questions".
        if (n >= 2)
            card.detail =
                QStringLiteral("+%1 more question%2").arg(n - 1).arg(n >= 3 ? QStringLiteral("s") : QString());
    } else {
        card.kind = PermissionItem::Kind::plan;
        card.title = planTitle(input);
        if (card.title.isEmpty())
            card.title = QStringLiteral("A plan is ready for your review");
    }

    // Keeping the open card also keeps its id, and with it the step already reached in
    // questionStep_.
    for (const PermissionItem& open : std::as_const(requests_))
        if (open.sessionId == sessionId && open.kind == card.kind && open.title == card.title)
            return;
    if (settledQuestions_.contains(settleKey(card)))
        return;

    // The title differs by now, so an open card of this kind is outdated and makes way.
    removeRequests([&](const PermissionItem& open) { return open.sessionId == sessionId && open.kind == card.kind; });
    appendRequest(card);
    log(QStringLiteral("question card · ") + tool + QStringLiteral(" · ") + sessionId.left(8));
    update(sessionId, [question](Agent& a) {
        a.status = AgentStatus::waiting;
        a.activity =
            question ? QStringLiteral("Asked you a question") : QStringLiteral("Waiting for you to review a plan");
    });
    announceRequest();
}

void AgentStore::showTurnAsk(const QString& sessionId, const QString& question, const QStringList& answers) {
    // Here the question is the card's title, so this key matches the one that answer() and
    // closeTurnAsk() insert.
    if (closedAsks_.contains(sessionId + QLatin1Char('|') + question) || dismissed_.contains(sessionId))
        return;
    for (const PermissionItem& open : std::as_const(requests_))
        if (open.sessionId == sessionId && open.kind == PermissionItem::Kind::turnAsk && open.title == question)
            return;
    PermissionItem card =
        noticeCard(sessionId, PermissionItem::Kind::turnAsk, QStringLiteral("mcp__ccd_turn__wrap_up"), question);
    card.options = answers;
    removeRequests([&](const PermissionItem& open) {
        return open.sessionId == sessionId && open.kind == PermissionItem::Kind::turnAsk;
    });
    appendRequest(card);
    update(sessionId, [](Agent& a) {
        a.status = AgentStatus::waiting;
        a.activity = QStringLiteral("Asked you a question");
    });
    announceRequest();
}

// A finished notice yields to a card that still needs an answer, and leaves the agent's status
// alone.
void AgentStore::showDone(const QString& sessionId) {
    const auto agent = this->agent(sessionId);
    if (!agent || dismissed_.contains(sessionId))
        return;
    if (hasOpenCard(sessionId))
        return;

    QList<PermissionItem> cards;
    // Works on a copy without this session's earlier done card, so the list is set once, with the
    // replacement already in it.
    for (const PermissionItem& open : std::as_const(requests_))
        if (!(open.sessionId == sessionId && open.kind == PermissionItem::Kind::done))
            cards.append(open);
    const auto doneCount = std::count_if(cards.cbegin(), cards.cend(),
                                         [](const PermissionItem& c) { return c.kind == PermissionItem::Kind::done; });
    // With three done cards from other sessions, the first in the list goes and the append below
    // brings the count back to three. The count check also guarantees that the search finds a
    // card, as erasing the end iterator would be undefined.
    if (doneCount >= kMaxDoneCards) {
        const auto oldest = std::find_if(cards.cbegin(), cards.cend(),
                                         [](const PermissionItem& c) { return c.kind == PermissionItem::Kind::done; });
        cards.erase(oldest);
    }

    QString title = QStringLiteral("Finished · your turn");
    const QList<PlanItem>& plan = agent->plan;
    const bool allDone = std::all_of(plan.cbegin(), plan.cend(),
                                     [](const PlanItem& p) { return p.status == PlanItem::Status::completed; });
    // all_of is true for an empty plan, so without the isEmpty test an agent with no plan would
    // read "All 0 steps done".
    if (!plan.isEmpty() && allDone) {
        title = QStringLiteral("All %1 steps done").arg(plan.size());
    } else {
        // Searches from the back: with A and B completed and C open, the title is "Last step: B".
        // If nothing is completed, the general title stays.
        for (auto it = plan.crbegin(); it != plan.crend(); ++it) {
            if (it->status == PlanItem::Status::completed) {
                title = QStringLiteral("Last step: ") + it->content;
                break;
            }
        }
    }

    cards.append(noticeCard(sessionId, PermissionItem::Kind::done, QStringLiteral("done"), title));
    setRequests(cards);
    log(QStringLiteral("done card · ") + agent->name());
}

void AgentStore::settleQuestion(const PermissionItem& item) {
    addSettleKey(settleKey(item));
}

void AgentStore::dismissNotice(const PermissionItem& card) {
    // A copy: the caller may pass a reference into the list this changes.
    const PermissionItem item = card;
    // Only these two kinds are remembered, because showQuestion is what consults the settled keys.
    if (item.kind == PermissionItem::Kind::question || item.kind == PermissionItem::Kind::plan)
        settleQuestion(item);
    removeRequests([&](const PermissionItem& open) { return open.id == item.id; });
}

void AgentStore::closeTurnAsk(const PermissionItem& card) {
    const PermissionItem item = card;
    closedAsks_.insert(item.sessionId + QLatin1Char('|') + item.title);
    removeRequests([&](const PermissionItem& open) { return open.id == item.id; });
    // Passing false makes done cards count too, so any card left for the session keeps its status
    // as it is.
    if (hasOpenCard(item.sessionId, false))
        return;
    const auto agent = this->agent(item.sessionId);
    // Only a waiting agent goes idle; one that has moved on to other work keeps its status.
    if (agent && agent->status == AgentStatus::waiting)
        update(item.sessionId, [](Agent& a) {
            a.status = AgentStatus::idle;
            a.activity = QStringLiteral("Done · your turn");
        });
}

void AgentStore::dismiss(const QString& id) {
    // Unpausing comes first, while the agent can still be found in the list.
    if (const auto a = agent(id); a && a->paused)
        setPaused(id, false);
    dropRequests(id, false);
    // Recorded even when the id is not in the list, so later cards for that session are still
    // refused.
    dismissed_.insert(id);
    const int at = indexOf(id);
    if (at < 0)
        return;
    // Read before removeAt, after which this index names another agent or none.
    const bool wasChat = agents_[at].isChat;
    agents_.removeAt(at);
    Q_EMIT agentsChanged();
    if (wasChat)
        saveChats();
}

// With exceptDone set, done cards are passed over and only the other kinds count as open.
bool AgentStore::hasOpenCard(const QString& sessionId, bool exceptDone) const {
    for (const PermissionItem& open : std::as_const(requests_))
        if (open.sessionId == sessionId && !(exceptDone && open.kind == PermissionItem::Kind::done))
            return true;
    return false;
}
