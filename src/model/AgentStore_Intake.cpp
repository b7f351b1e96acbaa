/*
 * Turns hook events and permission requests into the state of the session's agent and into the
 * cards that ask the user something. An event is first checked against the dismissed and
 * superseded sessions, then closes the cards it settles, then updates the agent; follow-ups such
 * as a celebration or a done card run after that update. A permission request adds its card, which
 * may hold a pending reply, and then goes through the same event handling. A decision answers that
 * reply and takes the card out. The steps share the list of open cards and a count per session
 * that tells a delayed attention card whether anything happened meanwhile.
 */
#include "model/AgentStore.h"
#include "model/StoreJson.h"
#include "model/TaskInfo.h"
#include "model/ToolSummary.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr double kAttentionDelay = 1.5;
// In seconds. When a tool finishes, an attention card 4 s old goes, while one 2 s old stays, since
// the tool may have been running before the notice came.
constexpr double kAttentionCardGrace = 3;
constexpr double kDoneCardAfterWork = 15;

// A missing or non-object input reads as an empty object, so two calls without input compare as
// equal.
QJsonObject inputOf(const QJsonObject& payload) {
    const QJsonValue value = payload.value(QStringLiteral("tool_input"));
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Claude Code's notification type when it waits for the user's next prompt.
const QString idlePromptType = QStringLiteral("idle_prompt");

// The fallback stands in only when no value is found; an empty string that is found is passed on.
QString stringOr(const QJsonObject& payload, const QString& key, const QString& fallback = QString()) {
    return StoreJson::string(payload, key).value_or(fallback);
}

// Treats an empty string as absent, so an event with a blank path or directory does not wipe the
// one already known.
std::optional<QString> nonEmptyString(const QJsonObject& payload, const QString& key) {
    const auto value = StoreJson::string(payload, key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// The tool a card stands for when a finished tool is matched against the open cards.
std::optional<QString> cardTool(const PermissionItem& item) {
    switch (item.kind) {
    // An attention card is of this kind too, whatever its toolName, so a finished AskUserQuestion
    // clears it as well.
    case PermissionItem::Kind::question:
        return QStringLiteral("AskUserQuestion");
    case PermissionItem::Kind::plan:
        return QStringLiteral("ExitPlanMode");
    case PermissionItem::Kind::approval:
    case PermissionItem::Kind::chatApproval:
        return item.toolName;
    case PermissionItem::Kind::done:
        return QStringLiteral("done");
    // No value equals no tool name, so a finished tool never closes these by name alone.
    // Permission cards are matched by tool and input in handleHook.
    case PermissionItem::Kind::permission:
    case PermissionItem::Kind::turnAsk:
        break;
    }
    return std::nullopt;
}

bool isQuestionTool(const QString& tool) {
    return tool == QLatin1String("AskUserQuestion") || tool == QLatin1String("ExitPlanMode");
}

} // namespace

void AgentStore::handleHook(const QJsonObject& payload) {
    handleHook(HookPayload::from(payload));
}

void AgentStore::handleHook(const HookPayload& hook) {
    // Everything shown or kept comes from the bounded texts; only what must stay exact reads the whole.
    const QJsonObject& payload = hook.shown;
    const QJsonObject& received = hook.whole;
    const auto sessionId = StoreJson::string(payload, QStringLiteral("session_id"));
    const auto event = StoreJson::string(payload, QStringLiteral("hook_event_name"));
    // Without a session or an event name nothing can be attributed, so the payload is dropped
    // before any state changes.
    if (!sessionId || !event)
        return;
    const QString& sid = *sessionId;
    const QString& ev = *event;
    const QString tool = stringOr(payload, QStringLiteral("tool_name"));
    log(ev + QLatin1Char(' ') + tool + QStringLiteral(" · ") + sid.left(8));

    // A session that starts again is shown again. This has to come before the check below, which
    // would otherwise swallow the start event too.
    if (ev == QLatin1String("SessionStart")) {
        dismissed_.remove(sid);
        superseded_.remove(sid);
    }
    if (dismissed_.contains(sid) || superseded_.contains(sid))
        return;
    // Notifications are not counted: the count tells a delayed attention card that the session
    // moved on, and a second notification is no sign of that.
    if (ev != QLatin1String("Notification"))
        ++heard_[sid];
    // Remembered apart from the agent's status, so that a transcript read later does not reopen a
    // question of the ended session. Other events leave the mark as it is.
    if (ev == QLatin1String("SessionEnd"))
        ended_.insert(sid);
    else if (ev == QLatin1String("SessionStart") || ev == QLatin1String("UserPromptSubmit"))
        ended_.remove(sid);

    const auto transcript = nonEmptyString(payload, QStringLiteral("transcript_path"));
    if (transcript && trackTranscript)
        trackTranscript(*transcript);

    const QJsonObject input = inputOf(payload);

    if (ev == QLatin1String("Stop"))
        dropRequests(sid, true);
    if (ev == QLatin1String("UserPromptSubmit") || ev == QLatin1String("SessionEnd"))
        dropRequests(sid, false);
    if (ev == QLatin1String("PostToolUse") || ev == QLatin1String("PostToolUseFailure")) {
        // Question and plan cards are settled while they are still in the list; the removal that
        // follows takes them out.
        for (const PermissionItem& item : std::as_const(requests_))
            if (item.sessionId == sid &&
                (item.kind == PermissionItem::Kind::question || item.kind == PermissionItem::Kind::plan) &&
                cardTool(item) == tool)
                settleQuestion(item);
        removeRequests([&](const PermissionItem& item) { return item.sessionId == sid && cardTool(item) == tool; });
        // The tool ran: its permission was answered in Claude Code's own dialog. The held request is handed
        // back without a decision, so it can no longer be allowed from here.
        // Held requests keep their whole input: so is it compared.
        const QJsonObject wholeInput = inputOf(received);
        // The tool name alone is not enough: with two Bash requests open, one for ls and one for
        // make, a finished ls must close only its own. Requests with the same tool and equal input
        // all match.
        const auto answeredThere = [&](const PermissionItem& item) {
            return item.sessionId == sid && item.kind == PermissionItem::Kind::permission && item.callTool == tool &&
                   item.callInput == wholeInput;
        };
        // Replies go out before the removal, while the cards that hold them are still in the list.
        for (const PermissionItem& item : std::as_const(requests_))
            if (answeredThere(item) && item.reply)
                item.reply->send(QByteArray());
        removeRequests(answeredThere);
        const double now = Clock::now();
        removeRequests([&](const PermissionItem& item) {
            return item.sessionId == sid && item.toolName == QLatin1String("Notification") &&
                   now - item.createdAt > kAttentionCardGrace;
        });
    }

    // Only noted here; the card is shown after the update, so it does not count in hadCard.
    std::optional<QString> questionTool;
    if (ev == QLatin1String("PreToolUse")) {
        if (const auto ask = TaskInfo::turnAsk(tool, input))
            showTurnAsk(sid, ask->question, ask->answers);
        if (isQuestionTool(tool))
            questionTool = tool;
    }

    // Read after the removals above, so a card this event has just settled does not force the
    // agent back to waiting.
    const bool hadCard = hasOpenCard(sid);
    const QString type = stringOr(payload, QStringLiteral("notification_type"));
    const QString message = stringOr(payload, QStringLiteral("message"));
    // Both flags are set inside the update and acted on once it has returned and the agent's new
    // state is in place.
    bool celebrateFlag = false;
    bool finishedFlag = false;
    const double now = Clock::now();

    update(sid, [&](Agent& a) {
        // From here on the transcript no longer sets this agent's status and activity;
        // mergeTranscript leaves them to the hooks.
        a.hooked = true;
        a.lastActivity = now;
        if (const auto host = StoreJson::string(payload, QStringLiteral("_wispdeck_host")))
            a.hostBundleId = *host;
        if (const auto entry = StoreJson::string(payload, QStringLiteral("_wispdeck_entry")))
            a.entrypoint = *entry;
        if (const auto cwd = nonEmptyString(payload, QStringLiteral("cwd")))
            a.cwd = *cwd;
        if (transcript)
            a.transcriptPath = *transcript;

        if (ev == QLatin1String("SessionStart")) {
            a.status = AgentStatus::idle;
            a.activity = QStringLiteral("Session started");
            a.endedAt = std::nullopt;
            // A session that starts again keeps the time of its last prompt.
            if (!a.lastTalkedAt)
                a.lastTalkedAt = now;
        } else if (ev == QLatin1String("UserPromptSubmit")) {
            a.status = AgentStatus::working;
            a.activity = QStringLiteral("Thinking…");
            // The task text is short by itself; it is taken from the whole prompt, so the first line
            // found is the same however long the prompt is.
            if (const auto prompt = StoreJson::string(received, QStringLiteral("prompt")))
                if (const auto task = TaskInfo::taskText(*prompt)) {
                    // The plan belonged to the previous task, so it goes with it. A prompt that
                    // yields no task text leaves both untouched.
                    a.task = *task;
                    a.plan.clear();
                }
            a.lastTalkedAt = now;
        } else if (ev == QLatin1String("PreToolUse")) {
            a.status = AgentStatus::working;
            // A plan tool changes the plan and shows its current step; if there is no current
            // step, the previous activity stays.
            if (TaskInfo::applyPlanTool(tool, input, a.plan)) {
                if (const auto step = a.currentStep())
                    a.activity = step->text;
            } else {
                a.activity = ToolSummary::activity(tool, input);
            }
        } else if (ev == QLatin1String("PostToolUse")) {
            a.status = AgentStatus::working;
            a.activity = QStringLiteral("Thinking…");
        } else if (ev == QLatin1String("PostToolUseFailure")) {
            a.status = AgentStatus::working;
            a.activity = ToolSummary::shortName(tool) + QStringLiteral(" failed, adjusting");
        } else if (ev == QLatin1String("SubagentStart")) {
            a.status = AgentStatus::working;
            a.activity = QStringLiteral("Running a subagent");
        } else if (ev == QLatin1String("Notification")) {
            // Either the type or the wording is enough, so a notification without a type is still
            // recognised.
            if (type == idlePromptType || message.toLower().contains(QStringLiteral("waiting for your input"))) {
                a.status = AgentStatus::idle;
                a.activity = QStringLiteral("Waiting for your reply");
            } else if (type == QLatin1String("permission_prompt")) {
                // The permission request itself follows and says more.
            } else if (!message.isEmpty() && !message.toLower().contains(QStringLiteral("permission"))) {
                a.activity = message;
            }
        } else if (ev == QLatin1String("Stop")) {
            // Only a working agent is celebrated, so a second Stop in a row stays quiet. After 20
            // s of work a done card follows as well; after 5 s it does not.
            if (a.status == AgentStatus::working) {
                celebrateFlag = true;
                finishedFlag = a.workingSince && now - *a.workingSince >= kDoneCardAfterWork;
            }
            a.status = AgentStatus::idle;
            a.activity = QStringLiteral("Done · your turn");
            a.pulseAt = now;
        } else if (ev == QLatin1String("SessionEnd")) {
            a.status = AgentStatus::ended;
            a.activity = QStringLiteral("Session ended");
            a.endedAt = now;
        }

        // An open card outranks the status the event has just set: if one tool finishes while
        // another request is open, the agent still waits for the user. An ended session stays
        // ended.
        if (hadCard && a.status != AgentStatus::ended)
            a.status = AgentStatus::waiting;
        if (a.paused && ev == QLatin1String("PreToolUse"))
            a.pauseHeld = true;
    });

    // A pause does not outlast the turn: it is lifted when the turn or the session ends.
    if (ev == QLatin1String("Stop") || ev == QLatin1String("SessionEnd"))
        if (const auto a = agent(sid); a && a->paused)
            setPaused(sid, false);
    if (celebrateFlag)
        celebrate(sid);
    if (finishedFlag)
        showDone(sid);
    if (questionTool)
        showQuestion(sid, *questionTool, input);

    if (ev == QLatin1String("Notification")) {
        const QString trimmed = message.trimmed();
        const QString lower = trimmed.toLower();
        // The wording is checked beside the type, so a message such as "needs your permission"
        // schedules a card even without a type.
        if (type == QLatin1String("permission_prompt") || type == QLatin1String("elicitation_dialog") ||
            lower.contains(QStringLiteral("needs your")) || lower.contains(QStringLiteral("permission")))
            // A session that was answered or moved on within the delay needs no attention card.
            after(kAttentionDelay, QString(), [this, sid, trimmed, heard = heard_.value(sid)] {
                // If the count was 7 when the notification came and a tool starts within the
                // delay, it is now 8 and no card appears. A decision made here counts too.
                if (heard_.value(sid) == heard)
                    attentionDue(sid, trimmed);
            });
    }
}

void AgentStore::attentionDue(const QString& sessionId, const QString& message) {
    // The permission request that usually follows the notification makes the card needless; and a
    // session that went away meanwhile is not brought back.
    if (hasOpenCard(sessionId) || !agent(sessionId) || dismissed_.contains(sessionId))
        return;
    // The tool name Notification marks the card as an attention card: transcript merging skips it
    // by that name, and handleHook clears it by age.
    appendRequest(noticeCard(sessionId, PermissionItem::Kind::question, QStringLiteral("Notification"),
                             message.isEmpty() ? QStringLiteral("Needs your attention") : message));
    update(sessionId, [](Agent& a) {
        a.status = AgentStatus::waiting;
        a.activity = QStringLiteral("Needs your attention");
    });
    log(QStringLiteral("attention card · ") + sessionId.left(8));
    announceRequest();
}

void AgentStore::handlePermission(const QJsonObject& payload, PendingReplyPtr reply) {
    handlePermission(HookPayload::from(payload), std::move(reply));
}

void AgentStore::handlePermission(const HookPayload& hook, PendingReplyPtr reply) {
    const QJsonObject& payload = hook.shown;
    const QJsonObject& received = hook.whole;
    const auto sessionId = StoreJson::string(payload, QStringLiteral("session_id"));
    // No card can be tied to a missing session, so the request is handed back at once with an
    // empty body instead of being held.
    if (!sessionId) {
        if (reply)
            reply->send(QByteArray());
        return;
    }
    const QString& sid = *sessionId;
    log(QStringLiteral("PermissionRequest ") + stringOr(payload, QStringLiteral("tool_name")) + QStringLiteral(" · ") +
        sid.left(8));
    // A held request must be answerable, whatever became of its session.
    dismissed_.remove(sid);
    superseded_.remove(sid);

    const QString tool = stringOr(payload, QStringLiteral("tool_name"), QStringLiteral("a tool"));
    const QJsonObject input = inputOf(payload);

    if (isQuestionTool(tool)) {
        // The question and plan tools are answered in the terminal or the question card, never here.
        if (reply)
            reply->send(QByteArray());
        // The event updates the agent first. handleHook opens question cards only for PreToolUse,
        // so the card is shown separately afterwards.
        handleHook(hook);
        showQuestion(sid, tool, input);
        return;
    }

    const ToolSummary::Summary summary = ToolSummary::describe(tool, input);
    PermissionItem card =
        noticeCard(sid, PermissionItem::Kind::permission, ToolSummary::shortName(tool), summary.title);
    card.detail = summary.detail;
    // The full tool name is kept beside the short one on the card, because a finished tool is
    // compared by its full name.
    card.callTool = tool;
    // What the answer is about stays whole: the input it is matched by, and the suggestions that "allow
    // always" sends back.
    card.callInput = inputOf(received);
    const QJsonValue suggestions = received.value(QStringLiteral("permission_suggestions"));
    // An empty list counts as no suggestions, so "allow always" then sends no permission update.
    if (suggestions.isArray() && !suggestions.toArray().isEmpty())
        card.suggestions = suggestions.toArray();
    if (reply) {
        card.reply = reply;
        const QUuid id = card.id;
        // The reply may outlive the store, so the pointer is checked first. The card is looked up
        // by id, and one already decided is simply not found.
        reply->onClientGone = [store = QPointer<AgentStore>(this), id] {
            if (store)
                store->removeRequest(id);
        };
    }
    // The card is listed before the event is handled, so handleHook already finds it open and
    // keeps the agent waiting.
    appendRequest(card);
    handleHook(hook);
    update(sid, [&](Agent& a) {
        a.status = AgentStatus::waiting;
        a.activity = QStringLiteral("Needs your OK · ") + card.toolName;
    });
    announceRequest();
}

QByteArray AgentStore::decisionBody(const PermissionItem& item, Decision decision) {
    if (decision == Decision::askInTerminal)
        return QByteArray();
    QJsonObject verdict;
    // "Allow always" is also sent as allow; what makes it last is updatedPermissions. Without
    // suggestions it has the same effect as a single allow.
    verdict.insert(QStringLiteral("behavior"),
                   decision == Decision::deny ? QStringLiteral("deny") : QStringLiteral("allow"));
    if (decision == Decision::allowAlways && item.suggestions)
        verdict.insert(QStringLiteral("updatedPermissions"), *item.suggestions);
    if (decision == Decision::deny)
        verdict.insert(QStringLiteral("message"), QStringLiteral("The user denied this from Wispdeck."));
    const QJsonObject output{{QStringLiteral("hookEventName"), QStringLiteral("PermissionRequest")},
                             {QStringLiteral("decision"), verdict}};
    return StoreJson::compact(QJsonDocument(QJsonObject{{QStringLiteral("hookSpecificOutput"), output}}));
}

void AgentStore::decide(const PermissionItem& card, Decision decision) {
    // A copy: the caller may pass a reference into the list this changes.
    const PermissionItem item = card;
    // A card that is gone (answered in the terminal, handed back, dismissed) can no longer be decided.
    if (std::none_of(requests_.cbegin(), requests_.cend(),
                     [&](const PermissionItem& open) { return open.id == item.id; }))
        return;
    // Counts as a sign of life, so an attention card still pending for this session is not shown
    // after the answer.
    ++heard_[item.sessionId];
    if (item.reply)
        item.reply->send(decisionBody(item, decision));
    removeRequests([&](const PermissionItem& open) { return open.id == item.id; });
    // With two requests open, answering the first leaves the agent waiting for the second.
    if (hasOpenCard(item.sessionId, false))
        return;
    // The agent may be gone by now, and a late decision must not bring it back.
    updateIfPresent(item.sessionId, [&](Agent& a) {
        switch (decision) {
        case Decision::allow:
        case Decision::allowAlways:
            a.status = AgentStatus::working;
            a.activity = QStringLiteral("Running ") + item.toolName + QStringLiteral("…");
            break;
        case Decision::deny:
            // A denial does not end the turn, so the agent counts as working until the next event.
            a.status = AgentStatus::working;
            a.activity = QStringLiteral("Permission denied");
            break;
        case Decision::askInTerminal:
            // The question is still open, only elsewhere, so the agent keeps waiting although its
            // card is gone.
            a.status = AgentStatus::waiting;
            a.activity = QStringLiteral("Asking in the terminal");
            break;
        }
    });
}

// Closes a card without a decision and sends no reply, as when the client holding the request has
// gone. An unknown id changes nothing.
void AgentStore::removeRequest(const QUuid& id) {
    const auto it =
        std::find_if(requests_.cbegin(), requests_.cend(), [&](const PermissionItem& item) { return item.id == id; });
    if (it == requests_.cend())
        return;
    // Copied now, because the removal invalidates the iterator.
    const QString sessionId = it->sessionId;
    removeRequests([&](const PermissionItem& item) { return item.id == id; });
    if (hasOpenCard(sessionId, false))
        return;
    const auto a = agent(sessionId);
    // Only a waiting agent returns to working; one that has become idle or ended in the meantime
    // keeps its status.
    if (a && a->status == AgentStatus::waiting)
        update(sessionId, [](Agent& x) {
            x.status = AgentStatus::working;
            x.activity = QStringLiteral("Thinking…");
        });
}
