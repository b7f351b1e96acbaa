/*
 * Implements the core of the store: its published state, the list of agents, the removal of cards,
 * the event log and delayed work. Setters compare first and store before they signal, so a
 * listener reads the new value and an equal value stays silent. Agent changes run through
 * update(), which creates a missing agent, edits a copy, may move a pin to it and publishes the
 * result. Delayed work sits in one list served by one timer, which is armed again whenever the
 * list changes.
 */
#include "model/AgentStore.h"

#include "hooks/HookInstaller.h"
#include "hooks/SafeFile.h"
#include "model/DesktopSessionIndex.h"
#include "model/IconChoice.h"
#include "platform/Clock.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// A QPointer, so it turns null by itself when the store is destroyed. The store constructed last
// is the current one.
QPointer<AgentStore> currentStore;

constexpr int kLogLimit = 300;
constexpr double kFinishSoundGap = 3.0;

// A file that cannot be read counts as holding no hooks. Bytes that are not valid UTF-8 decode to
// replacement characters, so encoding the text again no longer gives the same bytes.
bool settingsHoldHooks() {
    const SafeFile::Read file = SafeFile::read(HookInstaller::settingsURL());
    if (file.status != SafeFile::Read::Status::ok)
        return false;
    const QByteArray& raw = file.data;
    const QString text = QString::fromUtf8(raw);
    // Text that is not UTF-8 counts as unreadable.
    if (text.toUtf8() != raw)
        return false;
    return text.contains(HookInstaller::marker);
}
} // namespace

// Both dates start in the distant past, so the first finish sound is not held back by the gap.
AgentStore::AgentStore(QObject* parent)
    : QObject(parent), lastFinishSound_(distantPast), noticeReply_(std::make_shared<PendingReply>()),
      pinsSavedAt_(distantPast) {
    hooksInstalled_ = settingsHoldHooks();
    dueTimer_.setSingleShot(true);
    connect(&dueTimer_, &QTimer::timeout, this, &AgentStore::runDueWork);
    // The timer is a member that also has a parent. Members are destroyed before the QObject base
    // deletes its children, and a destroyed child leaves its parent's list, so it is not deleted
    // twice.
    transcriptTimer_.setParent(this);
    transcriptTimer_.setObjectName(QStringLiteral("transcriptDeadlines"));
    transcriptTimer_.setSingleShot(true);
    connect(&transcriptTimer_, &QTimer::timeout, this, &AgentStore::runTranscriptDeadlines);
    // Hooks, cards and pins change which transcript rules apply, and so the next deadline.
    connect(this, &AgentStore::agentsChanged, this, &AgentStore::armTranscriptTimer);
    connect(this, &AgentStore::requestsChanged, this, &AgentStore::armTranscriptTimer);
    currentStore = this;
}

AgentStore::~AgentStore() = default;

AgentStore* AgentStore::current() {
    return currentStore.data();
}

// ---- Published setters ----

namespace {
template <typename T, typename Signal> void assign(AgentStore* store, T& field, const T& value, Signal signal) {
    if (field == value)
        return;
    field = value;
    Q_EMIT(store->*signal)();
}
} // namespace

void AgentStore::setCollapsed(bool on) {
    assign(this, collapsed_, on, &AgentStore::collapsedChanged);
}

void AgentStore::setHooksInstalled(bool on) {
    assign(this, hooksInstalled_, on, &AgentStore::hooksInstalledChanged);
}

void AgentStore::setPort(quint16 port) {
    assign(this, port_, port, &AgentStore::portChanged);
}

void AgentStore::setComposing(bool on) {
    assign(this, composing_, on, &AgentStore::composingChanged);
}

void AgentStore::setPickingIcons(bool on) {
    assign(this, pickingIcons_, on, &AgentStore::pickingIconsChanged);
}

void AgentStore::setReplyingTo(const std::optional<QString>& id) {
    assign(this, replyingTo_, id, &AgentStore::replyingToChanged);
}

void AgentStore::setQuestionStep(const QHash<QUuid, int>& steps) {
    assign(this, questionStep_, steps, &AgentStore::questionStepChanged);
}

void AgentStore::setNotice(const std::optional<QString>& text) {
    assign(this, notice_, text, &AgentStore::noticeChanged);
}

void AgentStore::setUsage(const std::optional<PlanUsage>& usage) {
    assign(this, usage_, usage, &AgentStore::usageChanged);
}

void AgentStore::setUsageRefreshing(bool on) {
    assign(this, usageRefreshing_, on, &AgentStore::usageRefreshingChanged);
}

void AgentStore::setUsageRefreshMissed(bool on) {
    assign(this, usageRefreshMissed_, on, &AgentStore::usageRefreshMissedChanged);
}

void AgentStore::setFiveHourSamples(const QList<std::pair<double, double>>& samples) {
    assign(this, fiveHourSamples_, samples, &AgentStore::fiveHourSamplesChanged);
}

void AgentStore::setAgents(const QList<Agent>& agents) {
    assign(this, agents_, agents, &AgentStore::agentsChanged);
}

namespace {
// Cards compare equal by id alone; publishing needs every field, since a card's kind, options, chat
// labels and questions may change in place.
bool sameCard(const PermissionItem& a, const PermissionItem& b) {
    return a.id == b.id && a.sessionId == b.sessionId && a.kind == b.kind && a.toolName == b.toolName &&
           a.title == b.title && a.detail == b.detail && a.options == b.options && a.suggestions == b.suggestions &&
           a.chatLabels == b.chatLabels && a.questions == b.questions && a.createdAt == b.createdAt &&
           a.reply == b.reply && a.callTool == b.callTool && a.callInput == b.callInput;
}
} // namespace

void AgentStore::setRequests(const QList<PermissionItem>& requests) {
    // The sizes must be compared first: this form of std::equal reads as many items from the
    // second list as the first one has.
    if (requests_.size() == requests.size() &&
        std::equal(requests_.cbegin(), requests_.cend(), requests.cbegin(), sameCard))
        return;
    requests_ = requests;
    Q_EMIT requestsChanged();
}

// Keeps the order of the remaining cards and signals only if one was removed. It sends no reply; a
// card with a held request has to be answered by the caller, as dropRequests() does.
void AgentStore::removeRequests(const std::function<bool(const PermissionItem&)>& which) {
    QList<PermissionItem> kept;
    kept.reserve(requests_.size());
    for (const PermissionItem& item : std::as_const(requests_))
        if (!which(item))
            kept.append(item);
    setRequests(kept);
}

void AgentStore::appendRequest(const PermissionItem& item) {
    requests_.append(item);
    Q_EMIT requestsChanged();
}

void AgentStore::announceRequest() {
    setCollapsed(false);
    if (onNewRequest)
        onNewRequest();
}

// ---- Agents ----

int AgentStore::indexOf(const QString& id) const {
    for (int i = 0; i < agents_.size(); ++i)
        if (agents_[i].id == id)
            return i;
    return -1;
}

// Returns a copy, so later changes in the store do not reach it.
std::optional<Agent> AgentStore::agent(const QString& id) const {
    const int i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    return agents_[i];
}

// The index holds only until the list changes. A new agent is published here with its starting
// values, so update() on an unknown id can signal twice.
int AgentStore::ensure(const QString& id) {
    if (const int i = indexOf(id); i >= 0)
        return i;
    noteFirstSeen(id, Clock::now());
    Agent fresh;
    fresh.id = id;
    fresh.colorIndex = nextColor_;
    fresh.status = AgentStatus::idle;
    fresh.activity = QStringLiteral("Starting…");
    fresh.lastActivity = Clock::now();
    agents_.append(fresh);
    // A colour index near the integer limit (restored from a file) must not overflow.
    if (nextColor_ < std::numeric_limits<int>::max())
        ++nextColor_;
    Q_EMIT agentsChanged();
    return int(agents_.size()) - 1;
}

void AgentStore::update(const QString& id, const std::function<void(Agent&)>& change) {
    Agent copy = agents_[ensure(id)];
    const AgentStatus before = copy.status;
    change(copy);
    // Stamped only on the change into working; an agent that was already working keeps its start
    // time.
    if (copy.status == AgentStatus::working && before != AgentStatus::working)
        copy.workingSince = Clock::now();
    if (!copy.desktopId && !isDemo && !copy.isChat && !copy.isCowork && desktopSessions_) {
        if (const auto info = desktopSessions_->info(copy.id)) {
            copy.desktopId = info->localId;
            copy.title = info->title;
            movePin(copy);
        }
    }
    // movePin may have removed an agent before this one: look it up again.
    const int at = indexOf(id);
    if (at < 0)
        return;
    if (agents_[at] == copy)
        return;
    agents_[at] = copy;
    Q_EMIT agentsChanged();
}

// Keeps the earliest time: 100, then 80, then 120 leaves 80.
void AgentStore::noteFirstSeen(const QString& id, double at) {
    const auto it = firstSeen_.find(id);
    if (it == firstSeen_.end())
        firstSeen_.insert(id, at);
    else if (at < *it)
        *it = at;
}

void AgentStore::updateIfPresent(const QString& id, const std::function<void(Agent&)>& change) {
    if (indexOf(id) >= 0)
        update(id, change);
}

// `to` is the copy update() is editing, not yet stored. It takes over the pin, colour and icon of
// another pinned agent with the same desktopId, whose entry then goes. With first-seen times of
// 100 for the old agent and 200 for the new one the pin moves; the other way round it stays.
void AgentStore::movePin(Agent& to) {
    if (to.pinnedAt || !to.desktopId)
        return;
    const Agent* old = nullptr;
    for (const Agent& a : std::as_const(agents_)) {
        if (a.id != to.id && a.pinnedAt && a.desktopId == to.desktopId) {
            old = &a;
            break;
        }
    }
    // Only a newer session takes the pin: an older one that shows up again (its transcript is still
    // followed) must not take it back.
    if (!old || firstSeen_.value(old->id) > firstSeen_.value(to.id))
        return;
    // Copied because `old` points into agents_, and the removal below would leave it dangling.
    const Agent previous = *old;
    to.pinnedAt = previous.pinnedAt;
    to.colorIndex = previous.colorIndex;
    if (!to.lastTalkedAt)
        to.lastTalkedAt = previous.lastTalkedAt;

    if (iconChoice_)
        iconChoice_->carryOver(previous.id, to.id);

    if (replyingTo_ == previous.id)
        setReplyingTo(to.id);

    // Permission cards stay listed, since removing a card here would leave its held request
    // without an answer.
    removeRequests([&](const PermissionItem& item) {
        return item.sessionId == previous.id && item.kind != PermissionItem::Kind::permission;
    });

    // Looked up again because the signals sent above may have run code that changed the list.
    const int at = indexOf(previous.id);
    if (at >= 0) {
        agents_.removeAt(at);
        Q_EMIT agentsChanged();
    }
    superseded_.insert(previous.id);
    pinsChanged_ = true;
}

void AgentStore::celebrate(const QString& id) {
    const double now = Clock::now();
    update(id, [now](Agent& a) { a.celebrateAt = now; });
    // The gap counts from the last sound, not the last finish. Finishes at 10, 12 and 14 s all
    // celebrate, but only those at 10 and 14 sound.
    if (now - lastFinishSound_ > kFinishSoundGap) {
        lastFinishSound_ = now;
        if (onFinished)
            onFinished();
    }
}

// ---- Cards ----

void AgentStore::dropRequests(const QString& sessionId, bool keepingTurnAsk) {
    const auto drops = [&](const PermissionItem& item) {
        return item.sessionId == sessionId && !(keepingTurnAsk && item.kind == PermissionItem::Kind::turnAsk);
    };
    // Replies go out before the cards are removed, and the same test picks both, so no held
    // request among the dropped cards is left waiting.
    for (const PermissionItem& item : std::as_const(requests_))
        if (drops(item) && item.reply)
            item.reply->send(QByteArray());
    removeRequests(drops);
}

// ---- Log and notice ----

void AgentStore::log(const QString& text) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(Clock::now() * 1000.0)));
    eventLog_.append(at.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + text);
    if (eventLog_.size() > kLogLimit)
        eventLog_.remove(0, eventLog_.size() - kLogLimit);
}

// A new notice replaces the pending hide of the last one. One shown at 0 s for 8 s and another at
// 5 s for 8 s means hiding at 13 s, not at 8 s.
void AgentStore::showNotice(const QString& text, double seconds) {
    cancel(QStringLiteral("notice"));
    setNotice(text);
    after(seconds, QStringLiteral("notice"), [this] { setNotice(std::nullopt); });
}

// ---- Delayed work ----

void AgentStore::after(double seconds, const QString& key, std::function<void()> fn) {
    // Work without a key piles up instead of replacing other work. cancel() with an empty key
    // would remove all of it, hence the test.
    if (!key.isEmpty())
        cancel(key);
    dueWork_.append({Clock::now() + seconds, key, std::move(fn)});
    armDueTimer();
}

void AgentStore::cancel(const QString& key) {
    dueWork_.removeIf([&](const DueWork& w) { return w.key == key; });
    armDueTimer();
}

void AgentStore::armDueTimer() {
    if (dueWork_.isEmpty()) {
        dueTimer_.stop();
        return;
    }
    double first = dueWork_.first().at;
    for (const DueWork& w : std::as_const(dueWork_))
        first = std::min(first, w.at);
    // Overdue work gives a wait of 0. The cap of one day keeps the milliseconds (86,400,000)
    // within an int; if the timer fires at the cap with nothing due, runDueWork() just arms it
    // again.
    const double wait = std::clamp(first - Clock::now(), 0.0, 86400.0);
    // Rounded up, so the timer never fires before the clock says the work is due.
    dueTimer_.start(int(std::ceil(wait * 1000.0)));
}

void AgentStore::runDueWork() {
    const double now = Clock::now();
    QList<DueWork> due;
    QList<DueWork> later;
    for (DueWork& w : dueWork_)
        (w.at <= now ? due : later).append(std::move(w));
    // The list is replaced before any function runs, because those functions may call after() or
    // cancel(). Work they add waits for a later run, even with a delay of 0, and a cancel() no
    // longer stops work already picked for this one.
    dueWork_ = std::move(later);
    // Runs in the order the work was added, not by due time.
    for (const DueWork& w : std::as_const(due))
        w.fn();
    armDueTimer();
}
