/*
 * Carries the user's decisions from cards to the Claude app and brings the outcome back to the
 * store. Replies and question answers share one path: find the agent, derive a target and link
 * from its ids, then hand both to replier_, whose callback reports through done. A done call
 * without a note means success; a note is the text to show for a failure. Callbacks hold the store
 * through a QPointer and touch its state only while it exists. Agents are looked up afresh by id,
 * because one may be dismissed while a send is under way.
 */
#include "model/DesktopLinks.h"
#include "model/Replier.h"
#include "model/AgentStore.h"
#include "platform/Clock.h"

namespace {

const QString repliesNote = QStringLiteral("Replies work for sessions in the Claude app.");
const QString noLinkNote = QStringLiteral("Couldn't build a link to it.");
const QString noAccessNote =
    QStringLiteral("Turn on Wispdeck in System Settings › Privacy & Security › Accessibility so it can type for you, "
                   "then send again. Your text is copied.");
const QString answerInAppNote = QStringLiteral("Open it in the Claude app to answer.");
// No typing service is connected (nothing delivers to the Claude app in this run).
const QString noServiceNote = QStringLiteral("Couldn't reach the Claude app.");

void thinking(Agent& a) {
    a.status = AgentStatus::working;
    a.activity = QStringLiteral("Thinking…");
}

} // namespace

// Closes the card before sending, so the pin reacts at once, and puts it back if reply() reports a
// note. The closing steps must stay ahead of reply(), which can call its callback before it
// returns, for instance when the agent is unknown.
void AgentStore::answer(const PermissionItem& card, const QString& text, Done done) {
    // A copy: the caller may pass a reference into the list this changes.
    const PermissionItem item = card;
    // Same session|title form that showTurnAsk looks up, so an ask that arrives again while the
    // reply is under way does not reopen.
    const QString key = item.sessionId + QLatin1Char('|') + item.title;
    closedAsks_.insert(key);
    removeRequests([&](const PermissionItem& open) { return open.id == item.id; });
    update(item.sessionId, thinking);

    QPointer<AgentStore> self(this);
    reply(item.sessionId, text, [self, item, key, done = std::move(done)](std::optional<QString> note) {
        if (note && self) {
            // The key goes first so that the same ask can be shown again; the card returns with
            // its old id.
            self->closedAsks_.remove(key);
            self->appendRequest(item);
        }
        if (done)
            done(note);
    });
}

// True is no promise of success: answerQuestion also needs a link and a replier_, and otherwise
// ends with answerInAppNote.
bool AgentStore::canAnswerInPin(const PermissionItem& item) const {
    if (item.questions.isEmpty())
        return false;
    const auto a = agent(item.sessionId);
    return a && a->desktopId;
}

void AgentStore::answerQuestion(const PermissionItem& card, const QStringList& choices, Done done) {
    const PermissionItem item = card;
    // Holds done by reference, so it may only be used before done is moved into the callback
    // below.
    const auto fail = [&done](const QString& note) {
        if (done)
            done(note);
    };
    const auto a = agent(item.sessionId);
    if (!a || !a->desktopId)
        return fail(answerInAppNote);
    const QString desktopId = *a->desktopId;
    std::optional<QUrl> link;
    if (desktopLinks_)
        link = a->isCowork ? desktopLinks_->linkCowork(desktopId) : desktopLinks_->linkSession(desktopId);
    if (!link || !replier_)
        return fail(answerInAppNote);

    // Zero-based index of the question being answered, 0 for a card with no stored step. With two
    // questions, step 0 is logged as 1/2.
    const int step = questionStep_.value(item.id, 0);
    log(QStringLiteral("answer question %1/%2 · ").arg(step + 1).arg(item.questions.size()) +
        choices.join(QStringLiteral(", ")));

    QPointer<AgentStore> self(this);
    replier_->answerQuestion(Replier::Target::session(desktopId), *link, step, choices,
                             [self, item, step, done = std::move(done)](bool ok, std::optional<QString> note) {
                                 if (!self)
                                     return;
                                 if (ok) {
                                     // Progress moves only on ok; after a failure the card and its
                                     // step stay, so the same question can be tried again.
                                     self->questionAnswered(item, step);
                                     note.reset();
                                 } else if (!note) {
                                     // A failure is never reported as success.
                                     note = answerInAppNote;
                                 }
                                 if (done)
                                     done(note);
                             });
}

// With two questions, step 0 stores 1 and keeps the card open; step 1 gives 2 < 2, which is false,
// so the card is settled and removed. The item must not be a reference into the request list,
// since it is still read after the removal.
void AgentStore::questionAnswered(const PermissionItem& item, int step) {
    if (step + 1 < item.questions.size()) {
        QHash<QUuid, int> steps = questionStep_;
        steps.insert(item.id, step + 1);
        setQuestionStep(steps);
        return;
    }
    settleQuestion(item);
    removeRequests([&](const PermissionItem& open) { return open.id == item.id; });
    QHash<QUuid, int> steps = questionStep_;
    // The finished card's step is dropped so that the map keeps no entry for a card that is gone.
    steps.remove(item.id);
    setQuestionStep(steps);
    // The agent may have been dismissed while the answer was typed: it is not brought back.
    updateIfPresent(item.sessionId, thinking);
}

void AgentStore::open(const QString& id) {
    const auto a = agent(id);
    if (!a)
        return;
    // Stays false when there is no link service, no usable id or a failed open; all three fall
    // back to the agent's host.
    bool opened = false;
    if (desktopLinks_) {
        if (a->isChat && a->chatUuid)
            opened = desktopLinks_->openChat(*a->chatUuid);
        else if (a->desktopId)
            opened = a->isCowork ? desktopLinks_->openCowork(*a->desktopId) : desktopLinks_->open(*a->desktopId);
    }
    if (!opened)
        a->host().open();
}

// Checks run from agent to target to link to replier_, and the first one missing picks the note.
// Each such failure calls done before this returns.
void AgentStore::reply(const QString& id, const QString& text, Done done) {
    const auto fail = [&done](const QString& note) {
        if (done)
            done(note);
    };
    const auto a = agent(id);
    if (!a)
        return fail(repliesNote);

    std::optional<Replier::Target> target;
    std::optional<QUrl> link;
    // A chat id wins over a desktop id; a chat without a chatUuid can still be reached through its
    // desktopId.
    if (a->isChat && a->chatUuid) {
        target = Replier::Target::chat(*a->chatUuid);
        if (desktopLinks_)
            link = desktopLinks_->linkChat(*a->chatUuid);
    } else if (a->desktopId) {
        target = Replier::Target::session(*a->desktopId);
        if (desktopLinks_)
            link = a->isCowork ? desktopLinks_->linkCowork(*a->desktopId) : desktopLinks_->linkSession(*a->desktopId);
    }
    if (!target)
        return fail(repliesNote);
    if (!link)
        return fail(noLinkNote);
    if (!replier_)
        return fail(noServiceNote);

    QPointer<AgentStore> self(this);
    replier_->send(text, *target, *link, [self, id, done = std::move(done)](Replier::Result result) {
        std::optional<QString> note;
        switch (result.kind) {
        case Replier::Result::Kind::sent:
            if (self) {
                // Taken when the send is confirmed, not when it was requested.
                const double now = Clock::now();
                self->updateIfPresent(id, [now](Agent& x) { x.lastTalkedAt = now; });
            }
            break;
        case Replier::Result::Kind::needsPermission:
            // The prompt needs a live store, but the note reaches done either way.
            if (self && self->replier_)
                self->replier_->promptForAccess();
            note = noAccessNote;
            break;
        case Replier::Result::Kind::copiedOnly:
            note = result.note;
            break;
        }
        if (done)
            done(note);
    });
}

// Unlike answer(), this keeps the card until the press is confirmed. If the button could not be
// pressed, the session is opened instead and the card stays for the user.
void AgentStore::decideChat(const PermissionItem& card, ChatApprovalButton button) {
    const PermissionItem item = card;
    const auto a = agent(item.sessionId);
    if (!a || !a->chatUuid || !pressChatButton)
        return;
    QPointer<AgentStore> self(this);
    pressChatButton(button, *a->chatUuid, [self, item, button](bool pressed) {
        if (!self)
            return;
        if (!pressed) {
            self->open(item.sessionId);
            return;
        }
        self->removeRequests([&](const PermissionItem& open) { return open.id == item.id; });
        self->updateIfPresent(item.sessionId, [button](Agent& x) {
            x.status = AgentStatus::working;
            x.activity =
                button == ChatApprovalButton::deny ? QStringLiteral("Permission denied") : QStringLiteral("Working…");
        });
    });
}
