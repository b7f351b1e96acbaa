#include "model/DesktopSessionIndex.h"
#include "model/AgentStore.h"
#include "model/Fmt.h"
#include "model/ToolSummary.h"
#include "platform/Clock.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kStaleRecord = 600;  // a quiet transcript or task this old brings no new agent
constexpr double kWorkingWindow = 12; // a transcript written this recently means the agent works
constexpr double kCardGrace = 6;      // a hook's question card outlives a transcript that lags behind
constexpr double kDoneAfterWork = 15; // a finished turn this long gets a done card
// The card grace is a strict limit: the card goes just after it.
constexpr double kPastGrace = kCardGrace + 0.001;

const QString kOffScreen = QStringLiteral(" · off screen");
const QString kAskTool = QStringLiteral("AskUserQuestion");

// The age at which Fmt::ago's text next changes: by the second in the first minute, then by the minute, the
// hour and the day.
double nextAgoStep(double age) {
    const double seconds = std::floor(age);
    const double unit = seconds < 60 ? 1 : seconds < 3600 ? 60 : seconds < 172800 ? 3600 : 86400;
    return (std::floor(seconds / unit) + 1) * unit;
}

QString chatId(const QString& uuid) {
    return QStringLiteral("chat_") + uuid;
}

using Kind = PermissionItem::Kind;

} // namespace

// ---- Transcripts ----

bool AgentStore::transcriptChangesNothing(const TranscriptUpdate& u) const {
    const auto last = lastTranscript_.constFind(u.sessionId);
    if (last == lastTranscript_.constEnd() || !(last->update == u))
        return false;
    const int at = indexOf(u.sessionId);
    if (at < 0 || !(agents_[at] == last->agent))
        return false;
    const Agent& a = agents_[at];
    // Status and activity follow the transcript's age only until hooks report or the session ends.
    if (!a.hooked && a.status != AgentStatus::ended)
        return false;
    // Open questions and cards of the session are settled by age.
    if (u.pendingQuestion || u.pendingAsk)
        return false;
    if (std::any_of(requests_.cbegin(), requests_.cend(),
                    [&](const PermissionItem& c) { return c.sessionId == u.sessionId; }))
        return false;
    // The Claude app may have learnt of the session since.
    return a.desktopId || a.isChat || a.isCowork || isDemo || !desktopSessions_ || !desktopSessions_->info(u.sessionId);
}

void AgentStore::applyTranscript(const TranscriptUpdate& u) {
    const QString& id = u.sessionId;
    if (dismissed_.contains(id) || superseded_.contains(id))
        return;
    if (transcriptChangesNothing(u))
        return;
    mergeTranscript(u);
    if (const int at = indexOf(id); at >= 0)
        lastTranscript_.insert(id, MergedTranscript{u, agents_[at], std::nullopt});
    else
        lastTranscript_.remove(id);
    armTranscriptTimer();
}

// What the clock alone would change next for a merged update: none when the agent follows the transcript's
// age no longer (hooks report, it ended, it is gone) and no card waits for the transcript to show it.
std::optional<double> AgentStore::transcriptDeadline(const TranscriptUpdate& u, double now) const {
    const QString& id = u.sessionId;
    const int at = indexOf(id);
    if (at < 0 || dismissed_.contains(id) || superseded_.contains(id))
        return std::nullopt;
    const Agent& a = agents_[at];
    const double age = now - u.modified;
    std::optional<double> next;
    const auto consider = [&](double t) {
        if (t > now && (!next || t < *next))
            next = t;
    };
    if (!a.hooked && a.status != AgentStatus::ended)
        consider(u.modified + (age < kWorkingWindow ? kWorkingWindow : nextAgoStep(age)));
    const bool keepCards = age > kStaleRecord && a.pinned() && !a.hooked;
    const bool ended = ended_.contains(id) || a.status == AgentStatus::ended;
    if (!keepCards && (!u.pendingQuestion || ended)) {
        for (const PermissionItem& c : requests_) {
            if (c.sessionId != id || (c.kind != Kind::question && c.kind != Kind::plan) ||
                c.toolName == QLatin1String("Notification"))
                continue;
            // A card already past its grace (the agent got a hook or lost its pin since) goes at once.
            if (c.createdAt + kPastGrace <= now)
                return now;
            consider(c.createdAt + kPastGrace);
        }
    }
    return next;
}

void AgentStore::armTranscriptTimer() {
    // The run merges several sessions; it arms the timer once at its end.
    if (runningDeadlines_)
        return;
    const double now = Clock::now();
    std::optional<double> first;
    for (MergedTranscript& merged : lastTranscript_) {
        merged.due = transcriptDeadline(merged.update, now);
        if (merged.due && (!first || *merged.due < *first))
            first = merged.due;
    }
    if (!first) {
        transcriptTimer_.stop();
        return;
    }
    // Rounded up, so the timer never fires before the clock says the deadline came.
    transcriptTimer_.start(int(std::ceil(std::min(*first - now, 86400.0) * 1000.0)));
}

void AgentStore::runTranscriptDeadlines() {
    const double now = Clock::now();
    QList<TranscriptUpdate> due;
    for (const MergedTranscript& merged : std::as_const(lastTranscript_))
        if (merged.due && *merged.due <= now)
            due.append(merged.update);
    runningDeadlines_ = true;
    for (const TranscriptUpdate& u : std::as_const(due))
        applyTranscript(u);
    runningDeadlines_ = false;
    armTranscriptTimer();
}

void AgentStore::mergeTranscript(const TranscriptUpdate& u) {
    const QString& id = u.sessionId;
    const double now = Clock::now();
    const double age = now - u.modified;
    const auto existing = agent(id);
    if (!existing && (age > kStaleRecord || u.tokens.total() == 0))
        return;
    // The transcript shows that the session existed when it was last written and when its task was given.
    noteFirstSeen(id, std::min(u.modified, u.taskAt.value_or(u.modified)));

    // A stale transcript of a pinned agent that no hook reports for leaves its cards alone.
    const bool keepCards = age > kStaleRecord && existing && existing->pinned() && !existing->hooked;
    // What an ended session's transcript still shows open was never answered and never will be.
    const bool ended = ended_.contains(id) || (existing && existing->status == AgentStatus::ended);
    if (!keepCards) {
        if (u.pendingQuestion && !ended) {
            showQuestion(id, u.pendingQuestion->toolName, u.pendingQuestion->input);
        } else {
            removeRequests([&](const PermissionItem& c) {
                return c.sessionId == id && (c.kind == Kind::question || c.kind == Kind::plan) &&
                       c.toolName != QLatin1String("Notification") && now - c.createdAt > kCardGrace;
            });
        }
        if (u.pendingAsk && !ended) {
            showTurnAsk(id, u.pendingAsk->question, u.pendingAsk->answers);
        } else {
            const auto ask = std::find_if(requests_.cbegin(), requests_.cend(), [&](const PermissionItem& c) {
                return c.sessionId == id && c.kind == Kind::turnAsk;
            });
            if (ask != requests_.cend()) {
                const QUuid askId = ask->id;
                removeRequests([&](const PermissionItem& c) { return c.id == askId; });
            }
        }
    }

    update(id, [&](Agent& a) {
        // A pinned agent's count never goes down.
        if (!a.pinned() || u.tokens.total() >= a.tokens.total())
            a.tokens = u.tokens;
        a.lastHour = u.lastHour;
        if (u.task && !(a.task == u.task && a.plan == u.plan)) {
            a.task = u.task;
            a.plan = u.plan;
            if (u.taskAt && *u.taskAt > a.lastTalkedAt.value_or(distantPast))
                a.lastTalkedAt = u.taskAt;
        }
        if (u.model)
            a.model = u.model;
        if (!a.cwd)
            a.cwd = u.cwd;
        if (!a.transcriptPath)
            a.transcriptPath = u.path;
        // Hooks are the authority on status and activity once they report; an ended session stays ended.
        if (a.hooked || a.status == AgentStatus::ended)
            return;
        a.lastActivity = u.modified;
        if (age < kWorkingWindow) {
            a.status = AgentStatus::working;
            a.activity = QStringLiteral("Working…");
        } else {
            a.status = AgentStatus::idle;
            a.activity = a.pinned() ? QStringLiteral("Last active ") + Fmt::ago(age) + QStringLiteral(" ago")
                                    : QStringLiteral("Quiet for ") + Fmt::ago(age);
        }
    });
}

// ---- Cowork tasks ----

void AgentStore::applyCowork(const CoworkUpdate& u) {
    const QString& id = u.localId;
    if (dismissed_.contains(id))
        return;
    if (const auto last = lastCowork_.constFind(id); last != lastCowork_.constEnd() && *last == u)
        return;
    const double now = Clock::now();
    const auto old = agent(id);
    if (!old && u.status != AgentStatus::working && !u.pendingTool && now - u.modified > kStaleRecord)
        return;
    lastCowork_.insert(id, u);

    bool finished = false;
    update(id, [&](Agent& a) {
        a.isCowork = true;
        a.desktopId = id;
        a.title = u.title.value_or(QStringLiteral("Cowork task"));
        if (u.model)
            a.model = u.model;
        a.tokens = u.tokens;
        a.lastActivity = u.modified;
        if (old && old->status == AgentStatus::working && u.status == AgentStatus::idle) {
            a.pulseAt = now;
            finished = true;
        }
        a.status = u.status;
        a.activity = u.activity;
        if (u.task) {
            if (a.task != u.task)
                a.lastTalkedAt = u.modified;
            a.task = u.task;
        }
        a.plan = u.plan;
    });

    if (finished) {
        celebrate(id);
        if (old->workingSince && now - *old->workingSince >= kDoneAfterWork) {
            showDone(id);
            return;
        }
    }
    coworkCards(u);
}

void AgentStore::coworkCards(const CoworkUpdate& u) {
    const QString& id = u.localId;
    const bool hadCard = hasOpenCard(id, false);
    QList<PermissionItem> cards;
    for (const PermissionItem& c : std::as_const(requests_))
        if (c.sessionId != id)
            cards.append(c);

    if (u.pendingTool) {
        PermissionItem card;
        if (*u.pendingTool == kAskTool) {
            const QJsonValue questions = u.pendingInput.value(QStringLiteral("questions"));
            const QJsonArray list = questions.isArray() ? questions.toArray() : QJsonArray();
            const QJsonObject first = list.isEmpty() ? QJsonObject() : list.first().toObject();
            const QJsonValue text = first.value(QStringLiteral("question"));
            card = noticeCard(id, Kind::question, kAskTool,
                              text.isString() ? text.toString() : QStringLiteral("Claude has a question for you"));
            const QJsonValue options = first.value(QStringLiteral("options"));
            for (const QJsonValue& option : options.toArray()) {
                const QJsonValue label = option.toObject().value(QStringLiteral("label"));
                if (label.isString())
                    card.options.append(label.toString());
            }
        } else {
            const ToolSummary::Summary summary = ToolSummary::describe(*u.pendingTool, u.pendingInput);
            card = noticeCard(id, Kind::approval, ToolSummary::shortName(*u.pendingTool), summary.title);
            card.detail = summary.detail;
        }
        cards.append(card);
    }
    setRequests(cards);
    if (u.pendingTool && !hadCard)
        announceRequest();
}

// ---- Chats ----

void AgentStore::applyChats(const QList<ChatInfo>& chats) {
    const double now = Clock::now();
    QStringList finished;
    for (const ChatInfo& chat : chats) {
        const QString id = chatId(chat.uuid);
        const auto known = agent(id);
        if (!known)
            continue;
        // A chat never seen on screen has no time to compare with, so it never finishes here.
        const auto seen = chatSeenAt_.constFind(id);
        const bool done = known->status == AgentStatus::working && onScreenChat_ != chat.uuid &&
                          seen != chatSeenAt_.constEnd() && chat.updatedAt > *seen;
        update(id, [&](Agent& a) {
            a.tokens = TokenUsage{chat.approxBytes / 4, 0, 0, 0};
            if (done) {
                a.status = AgentStatus::idle;
                a.activity = QStringLiteral("Done · your turn");
                a.pulseAt = now;
                a.lastActivity = now;
            }
        });
        if (done)
            finished.append(id);
    }
    for (const QString& id : std::as_const(finished)) {
        celebrate(id);
        showDone(id);
    }
}

void AgentStore::applyChatScreen(const std::optional<ChatScreen>& s) {
    if (s && lastChatScreen_ == s)
        return;
    lastChatScreen_ = s;
    const double now = Clock::now();

    if (onScreenChat_ && (!s || s->uuid != *onScreenChat_)) {
        const QString left = chatId(*onScreenChat_);
        if (const auto a = agent(left); a && a->status == AgentStatus::working) {
            update(left, [](Agent& a) {
                QString activity = a.activity;
                activity.remove(kOffScreen);
                if (activity == QStringLiteral("Working…"))
                    activity = QStringLiteral("Working");
                a.activity = activity + kOffScreen;
            });
        }
    }
    onScreenChat_ = s ? std::optional<QString>(s->uuid) : std::nullopt;
    if (!s)
        return;

    const QString id = chatId(s->uuid);
    dismissed_.remove(id);
    chatSeenAt_.insert(id, now);
    const auto old = agent(id);
    bool celebrateIt = false;
    bool done = false;
    update(id, [&](Agent& a) {
        a.isChat = true;
        a.chatUuid = s->uuid;
        a.approxTokens = true;
        a.title = s->title;
        if (s->model)
            a.modelLabel = s->model;
        if (s->lastUserMessage) {
            if (a.task && *a.task != *s->lastUserMessage)
                a.lastTalkedAt = now;
            a.task = s->lastUserMessage;
        }
        if (s->generating && (!old || old->status != AgentStatus::working))
            a.lastTalkedAt = now;
        if (!old && !a.lastTalkedAt)
            a.lastTalkedAt = now;
        a.lastActivity = now;

        if (s->approval) {
            a.status = AgentStatus::waiting;
            a.activity = QStringLiteral("Needs your OK");
        } else if (s->generating) {
            a.status = AgentStatus::working;
            a.activity = s->latestAction.value_or(QStringLiteral("Working…"));
        } else if (!old) {
            a.status = AgentStatus::idle;
            a.activity = QStringLiteral("Open in the Claude app");
        } else if (old->status == AgentStatus::idle || old->status == AgentStatus::ended) {
            a.status = AgentStatus::idle;
        } else {
            a.status = AgentStatus::idle;
            a.activity = QStringLiteral("Done · your turn");
            a.pulseAt = now;
            if (old->status == AgentStatus::working) {
                celebrateIt = true;
                done = old->workingSince && now - *old->workingSince >= kDoneAfterWork;
            }
        }
    });

    // Only the fields chats.json keeps call for a save.
    const bool save = !old || old->title != s->title || (s->model && s->model != old->modelLabel) ||
                      (s->lastUserMessage && s->lastUserMessage != old->task);
    if (save)
        saveChats();
    if (celebrateIt)
        celebrate(id);
    if (done) {
        showDone(id);
        return;
    }
    chatApprovalCard(*s);
}

void AgentStore::chatApprovalCard(const ChatScreen& s) {
    const QString id = chatId(s.uuid);
    const PermissionItem* existing = nullptr;
    for (const PermissionItem& c : std::as_const(requests_)) {
        if (c.sessionId == id) {
            existing = &c;
            break;
        }
    }
    if (!s.approval) {
        if (existing)
            removeRequests([&](const PermissionItem& c) { return c.sessionId == id; });
        return;
    }
    const ChatApproval& approval = *s.approval;
    // An unchanged prompt keeps its card: same id, same creation time.
    if (existing && existing->title == approval.prompt && existing->chatLabels == approval.labels)
        return;
    const bool hadCard = existing != nullptr;
    QList<PermissionItem> cards;
    for (const PermissionItem& c : std::as_const(requests_))
        if (c.sessionId != id)
            cards.append(c);
    PermissionItem card = noticeCard(id, Kind::chatApproval, QStringLiteral("a tool"), approval.prompt);
    card.detail = approval.detail;
    card.chatLabels = approval.labels;
    cards.append(card);
    setRequests(cards);
    if (!hadCard)
        announceRequest();
}
