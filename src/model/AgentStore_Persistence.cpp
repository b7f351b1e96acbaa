/*
 * Writes pinned agents and chats to JSON files and restores them, keeps one marker file per paused
 * agent, and ages the lists over time. Loads go through loadFile() and saves through saveFile(). A
 * file that can't be used is moved aside, and if that fails its path enters keptOff_, which makes
 * saveFile() refuse it. prune() is the ageing pass: it refreshes titles, drops old cards, idles
 * quiet chats, rests pinned agents and then removes the rest that have gone quiet or ended.
 */
#include "model/DesktopSessionIndex.h"
#include "hooks/SafeFile.h"
#include "hooks/Support.h"
#include "model/AgentStore.h"
#include "model/Fmt.h"
#include "model/StoreJson.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <limits>

namespace {

// These durations are in seconds, like the differences of Clock::now() they are compared with.
constexpr double kUnpinGrace = 60;
constexpr double kEndedGrace = 6;
constexpr double kUnhookedQuiet = 900;
constexpr double kHookedQuiet = 10800;
constexpr double kDoneCardAge = 600;
constexpr double kChatIdleAfter = 900;
constexpr double kRestAfterEnd = 15;
constexpr double kRestTextAfter = 3600;
constexpr double kPinSaveEvery = 60;
// Compared with the length in UTF-8 bytes, not characters, as file systems commonly limit a name
// by bytes.
constexpr int kMarkerNameLimit = 255;

// restPinned() looks for this prefix to recognise texts made by lastActiveText() and keep them
// current, so both must use the same constant.
const QString lastActivePrefix = QStringLiteral("Last active ");

QString pinsFile() {
    return Support::path(QStringLiteral("pins.json"));
}

QString chatsFile() {
    return Support::path(QStringLiteral("chats.json"));
}

QString lastActiveText(double quiet) {
    return lastActivePrefix + Fmt::ago(quiet) + QStringLiteral(" ago");
}

constexpr double kTroubleNoticeSeconds = 30;

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QString damagedEntries(int count) {
    return count == 1 ? QStringLiteral("had a damaged entry (the others loaded)")
                      : QStringLiteral("had %1 damaged entries (the others loaded)").arg(count);
}

// Four whole numbers: input, output, cacheRead, cacheWrite.
std::optional<TokenUsage> tokensFrom(const QJsonValue& value) {
    // Any other length is rejected, as the position alone tells which count a number is.
    if (!value.isArray() || value.toArray().size() != 4)
        return std::nullopt;
    const QJsonArray a = value.toArray();
    qint64 n[4];
    for (int i = 0; i < 4; ++i) {
        const auto v = StoreJson::integer<qint64>(a[i]);
        // One bad number rejects all four, so an agent does not end up with a partly restored set.
        if (!v)
            return std::nullopt;
        n[i] = *v;
    }
    return TokenUsage{n[0], n[1], n[2], n[3]};
}

// An unset value leaves its key out of the record instead of writing a null.
void putIfSet(QJsonObject& o, const QString& key, const std::optional<QString>& value) {
    if (value)
        o.insert(key, *value);
}

void putIfSet(QJsonObject& o, const QString& key, const std::optional<double>& value) {
    if (value)
        o.insert(key, *value);
}

} // namespace

QString AgentStore::pausedDir() {
    return Support::path(QStringLiteral("paused"));
}

// The id becomes a file name directly under pausedDir(). A slash would make it a path to somewhere
// else, and the leading dot rule covers "." and ".." as well as hidden names.
bool AgentStore::isValidMarkerId(const QString& id) {
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return false;
    // Measured after encoding: 200 characters of two bytes each make 400 bytes and are refused,
    // although 200 is below the limit.
    if (id.toUtf8().size() > kMarkerNameLimit)
        return false;
    for (const QChar c : id)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// ---- Files ----

void AgentStore::reportTrouble(const QString& text) {
    log(text);
    const QByteArray line = (QStringLiteral("Wispdeck: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    // A second problem while the first is still shown is added to it, so that each is read.
    const bool showing = notice_ && !troubleNotice_.isEmpty() && *notice_ == troubleNotice_;
    // If "A" is still showing when "B" arrives, the notice becomes "A · B" and is shown for the
    // full time again. If another notice has replaced it, the comparison above fails and "B"
    // stands alone.
    troubleNotice_ = showing ? troubleNotice_ + QStringLiteral(" · ") + text : text;
    showNotice(troubleNotice_, kTroubleNoticeSeconds);
}

bool AgentStore::saveFile(const QString& path, const QByteArray& data) {
    // This path holds a file that could be neither used nor moved. Writing here would destroy the
    // only copy, so the save is refused without another report.
    if (keptOff_.contains(path))
        return false;
    Support::ensureDir();
    if (const auto problem = SafeFile::write(path, data)) {
        // Only the first failure in a row is reported, because savePins() comes round regularly
        // and would repeat the same notice. A successful save removes the path from the set, so a
        // later failure is reported again.
        if (!failingSaves_.contains(path)) {
            failingSaves_.insert(path);
            reportTrouble(*problem);
        }
        return false;
    }
    failingSaves_.remove(path);
    return true;
}

std::optional<QJsonDocument> AgentStore::loadFile(const QString& path) {
    const SafeFile::Read file = SafeFile::read(path);
    // A missing file is normal, for example before the first save, so it is not reported as
    // trouble.
    if (file.status == SafeFile::Read::Status::missing)
        return std::nullopt;
    if (file.status == SafeFile::Read::Status::unreadable) {
        setAside(path, QStringLiteral("couldn't be read (%1)").arg(file.error));
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.data, &error);
    if (error.error != QJsonParseError::NoError) {
        setAside(path, QStringLiteral("isn't valid JSON"));
        return std::nullopt;
    }
    return doc;
}

void AgentStore::setAside(const QString& path, const QString& what) {
    QString error;
    // Once the file has moved, its path is free and the next save can create a new file there.
    if (const auto moved = SafeFile::moveAside(path, &error)) {
        reportTrouble(QStringLiteral("%1 %2; kept it as %3").arg(fileName(path), what, fileName(*moved)));
        return;
    }
    // From here on saveFile() refuses this path, which keeps the promise made in the message.
    keptOff_.insert(path);
    reportTrouble(QStringLiteral("%1 %2 and couldn't be moved aside (%3); it won't be written over")
                      .arg(fileName(path), what, error));
}

// ---- Pins ----

void AgentStore::savePins() {
    if (isDemo)
        return;
    const double now = Clock::now();
    // Both fields are set before the write, whatever its result. After a failed save the regular
    // saving in restPinned() waits out kPinSaveEvery again instead of trying on each pass.
    pinsChanged_ = false;
    pinsSavedAt_ = now;

    QJsonArray pins;
    for (const Agent& a : std::as_const(agents_)) {
        if (!a.pinnedAt)
            continue;
        QJsonObject r;
        r.insert(QStringLiteral("id"), a.id);
        r.insert(QStringLiteral("pinnedAt"), *a.pinnedAt);
        r.insert(QStringLiteral("color"), a.colorIndex);
        r.insert(QStringLiteral("lastActivity"), a.lastActivity);
        // The order must match tokensFrom(). JSON numbers are doubles here, which hold whole
        // counts exactly up to 2^53.
        r.insert(QStringLiteral("tokens"), QJsonArray{double(a.tokens.input), double(a.tokens.output),
                                                      double(a.tokens.cacheRead), double(a.tokens.cacheWrite)});
        r.insert(QStringLiteral("chat"), a.isChat);
        r.insert(QStringLiteral("cowork"), a.isCowork);
        r.insert(QStringLiteral("approx"), a.approxTokens);
        putIfSet(r, QStringLiteral("lastTalkedAt"), a.lastTalkedAt);
        putIfSet(r, QStringLiteral("title"), a.title);
        putIfSet(r, QStringLiteral("task"), a.task);
        putIfSet(r, QStringLiteral("cwd"), a.cwd);
        putIfSet(r, QStringLiteral("transcript"), a.transcriptPath);
        putIfSet(r, QStringLiteral("model"), a.model);
        putIfSet(r, QStringLiteral("modelLabel"), a.modelLabel);
        putIfSet(r, QStringLiteral("desktopId"), a.desktopId);
        putIfSet(r, QStringLiteral("chatUuid"), a.chatUuid);
        putIfSet(r, QStringLiteral("host"), a.hostBundleId);
        putIfSet(r, QStringLiteral("entry"), a.entrypoint);
        pins.append(r);
    }
    QJsonObject root;
    // On loading this stands in for a missing lastActivity, and it is the time that transcripts
    // are compared with.
    root.insert(QStringLiteral("savedAt"), now);
    root.insert(QStringLiteral("pins"), pins);
    saveFile(pinsFile(), StoreJson::compact(QJsonDocument(root)));
}

void AgentStore::loadPins() {
    const auto doc = loadFile(pinsFile());
    if (!doc)
        return;
    const QJsonObject root = doc->object();
    const QJsonValue pinsValue = root.value(QStringLiteral("pins"));
    // toObject() gives an empty object for any other root, so the lookup above is harmless and the
    // wrong shape is caught here, before any agent is touched.
    if (!doc->isObject() || !pinsValue.isArray()) {
        setAside(pinsFile(), QStringLiteral("holds no list of pins"));
        return;
    }
    const double savedAt = StoreJson::number(root, QStringLiteral("savedAt")).value_or(distantPast);

    // A damaged record costs only itself: the others load, and the file is kept aside whole.
    int damaged = 0;
    for (const QJsonValue& value : pinsValue.toArray()) {
        const QJsonObject r = value.toObject();
        using namespace StoreJson;
        const auto id = string(r, QStringLiteral("id"));
        // Without an id there is no agent to attach the record to, so it is counted as damaged.
        // Other missing fields have fallbacks or stay unset.
        if (!value.isObject() || !id || id->isEmpty()) {
            ++damaged;
            continue;
        }
        const double now = Clock::now();
        const auto color = integer<int>(r.value(QStringLiteral("color")));
        // A restored session was alive when it was last active: sessions seen from now on are newer.
        noteFirstSeen(*id, number(r, QStringLiteral("lastActivity")).value_or(savedAt));
        update(*id, [&](Agent& a) {
            // The fallback keeps the agent pinned when the time is missing; an unset pinnedAt
            // would restore it without its pin.
            a.pinnedAt = number(r, QStringLiteral("pinnedAt")).value_or(now);
            if (color)
                a.colorIndex = *color;
            a.isChat = boolean(r, QStringLiteral("chat")).value_or(false);
            a.isCowork = boolean(r, QStringLiteral("cowork")).value_or(false);
            a.approxTokens = boolean(r, QStringLiteral("approx")).value_or(false);
            a.title = string(r, QStringLiteral("title"));
            a.task = string(r, QStringLiteral("task"));
            a.cwd = string(r, QStringLiteral("cwd"));
            a.transcriptPath = string(r, QStringLiteral("transcript"));
            a.model = string(r, QStringLiteral("model"));
            a.modelLabel = string(r, QStringLiteral("modelLabel"));
            a.desktopId = string(r, QStringLiteral("desktopId"));
            a.chatUuid = string(r, QStringLiteral("chatUuid"));
            a.hostBundleId = string(r, QStringLiteral("host"));
            a.entrypoint = string(r, QStringLiteral("entry"));
            // Counts that can't be read leave the agent's tokens as they are, and the rest of the
            // record still loads.
            if (const auto tokens = tokensFrom(r.value(QStringLiteral("tokens"))))
                a.tokens = *tokens;
            a.lastActivity = number(r, QStringLiteral("lastActivity")).value_or(savedAt);
            a.lastTalkedAt = number(r, QStringLiteral("lastTalkedAt"));
            // The status is not stored, so a restored agent starts idle whatever it was doing when
            // saved. The text below needs lastActivity, which must be set first.
            a.status = AgentStatus::idle;
            a.activity = lastActiveText(now - a.lastActivity);
        });
        // A colour near the integer limit must not overflow when the next one is counted.
        const int c = color.value_or(0);
        // Colour 4 gives 5, so a nextColor_ of 3 rises to 5 while one of 8 stays. The maximum
        // keeps the counter from going back when pins load in any order.
        const int following = c < std::numeric_limits<int>::max() ? c + 1 : c;
        nextColor_ = std::max(nextColor_, following);

        if (const auto transcript = string(r, QStringLiteral("transcript"))) {
            const QFileInfo info(*transcript);
            const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
            // The file time is in milliseconds and is divided to match savedAt in seconds. With
            // savedAt 1000, a transcript changed at 1500 is handed on for tracking, as it has
            // moved on since the save, and one changed at 900 is not.
            if (modified.isValid() && double(modified.toMSecsSinceEpoch()) / 1000.0 > savedAt && trackTranscript)
                trackTranscript(*transcript);
        }
    }
    // The good entries are written back at once: they must not live only in the copy aside.
    if (damaged > 0) {
        // The order matters: saving first would overwrite the damaged entries before they were
        // kept. If the move fails, the path is in keptOff_ and savePins() leaves the file alone.
        setAside(pinsFile(), damagedEntries(damaged));
        savePins();
    }
}

void AgentStore::setPinned(const QString& id, bool on) {
    const auto current = agent(id);
    // Pinning an agent again must not renew pinnedAt, because that time decides its place among
    // the pins.
    if (!current || current->pinned() == on)
        return;
    const double now = Clock::now();
    update(id, [&](Agent& a) { a.pinnedAt = on ? std::optional<double>(now) : std::nullopt; });
    // Unpinning starts the kUnpinGrace period in prune(). An agent quiet for four hours would
    // otherwise go at the next pass; with the grace it stays for another 60 seconds. Pinning again
    // cancels it.
    if (on)
        unpinnedAt_.remove(id);
    else
        unpinnedAt_.insert(id, now);
    log((on ? QStringLiteral("pinned") : QStringLiteral("unpinned")) + QStringLiteral(" · ") + current->name());
    savePins();
}

// ---- Chats ----

void AgentStore::saveChats() {
    if (isDemo)
        return;
    QJsonArray chats;
    for (const Agent& a : std::as_const(agents_)) {
        // A chat without a uuid could not be restored, since loadChats() builds the agent id from
        // it.
        if (!a.isChat || !a.chatUuid)
            continue;
        QJsonObject r;
        r.insert(QStringLiteral("uuid"), *a.chatUuid);
        r.insert(QStringLiteral("title"), a.title.value_or(QStringLiteral("Chat")));
        r.insert(QStringLiteral("lastActivity"), a.lastActivity);
        // A chat that was never talked to comes back with lastTalkedAt equal to the lastActivity
        // saved here.
        r.insert(QStringLiteral("lastTalkedAt"), a.lastTalkedAt.value_or(a.lastActivity));
        // In this file the key "model" holds the label, whereas in the pins file it holds the
        // model and the label has its own key.
        putIfSet(r, QStringLiteral("model"), a.modelLabel);
        putIfSet(r, QStringLiteral("task"), a.task);
        chats.append(r);
    }
    saveFile(chatsFile(), StoreJson::compact(QJsonDocument(chats)));
}

void AgentStore::loadChats() {
    const auto doc = loadFile(chatsFile());
    if (!doc)
        return;
    // The root is the list itself here, with no object around it as in the pins file.
    if (!doc->isArray()) {
        setAside(chatsFile(), QStringLiteral("holds no list of chats"));
        return;
    }
    int damaged = 0;
    for (const QJsonValue& value : doc->array()) {
        const QJsonObject r = value.toObject();
        using namespace StoreJson;
        const auto uuid = string(r, QStringLiteral("uuid"));
        // An empty uuid would make the bare id "chat_", which no chat has.
        if (!value.isObject() || !uuid || uuid->isEmpty()) {
            ++damaged;
            continue;
        }
        const double now = Clock::now();
        update(QStringLiteral("chat_") + *uuid, [&](Agent& a) {
            a.isChat = true;
            a.chatUuid = *uuid;
            a.approxTokens = true;
            a.title = string(r, QStringLiteral("title")).value_or(QStringLiteral("Chat"));
            a.modelLabel = string(r, QStringLiteral("model"));
            a.task = string(r, QStringLiteral("task"));
            if (const auto talked = number(r, QStringLiteral("lastTalkedAt")))
                a.lastTalkedAt = *talked;
            // This file has no savedAt to fall back on, so a chat without a time counts as active
            // just now.
            a.lastActivity = number(r, QStringLiteral("lastActivity")).value_or(now);
            a.status = AgentStatus::idle;
            a.activity = lastActiveText(now - a.lastActivity);
        });
    }
    // As with pins, the whole file is moved aside before the good entries take its place.
    if (damaged > 0) {
        setAside(chatsFile(), damagedEntries(damaged));
        saveChats();
    }
}

// ---- Pauses ----

void AgentStore::setPaused(const QString& id, bool on) {
    // Checked before the id is joined to a path. A refused id changes neither the disk nor the
    // agent.
    if (!isValidMarkerId(id))
        return;
    const QString marker = pausedDir() + QLatin1Char('/') + id;
    // The marker is an empty file: its presence means paused, and its name says which agent.
    if (on) {
        QDir().mkpath(pausedDir());
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    } else {
        QFile::remove(marker);
    }
    // pauseHeld is cleared in both directions, so a hold from an earlier pause does not carry over
    // into a new one.
    update(id, [on](Agent& a) {
        a.paused = on;
        a.pauseHeld = false;
    });
    log((on ? QStringLiteral("paused") : QStringLiteral("resumed")) + QStringLiteral(" · ") + id.left(8));
}

void AgentStore::clearPauses() {
    // The directory goes with its markers; setPaused() makes it again when the next pause needs
    // it.
    QDir(pausedDir()).removeRecursively();
}

// ---- Ageing ----

void AgentStore::refreshTitles() {
    if (!desktopSessions_)
        return;
    desktopSessions_->scan();
    // Ids first: an update may reorder nothing, but keeps the loop off a list it changes.
    QStringList ids;
    for (const Agent& a : std::as_const(agents_))
        if (a.desktopId)
            ids.append(a.id);
    for (const QString& id : std::as_const(ids)) {
        const auto entry = desktopSessions_->info(id);
        if (!entry)
            continue;
        const auto current = agent(id);
        // Agents whose title is unchanged are skipped, so a pass that finds nothing new makes no
        // updates.
        if (current && current->title != entry->title)
            update(id, [&](Agent& a) { a.title = entry->title; });
    }
}

void AgentStore::prune() {
    refreshTitles();
    const double now = Clock::now();

    // The age counts from createdAt, not from when the card was finished. Cards that are not done
    // stay however old they are.
    removeRequests([&](const PermissionItem& item) {
        return item.kind == PermissionItem::Kind::done && now - item.createdAt > kDoneCardAge;
    });

    // The chat on screen is exempt, however long it has been quiet. Ids are collected first
    // because update() changes the list being walked.
    QStringList idleChats;
    for (const Agent& a : std::as_const(agents_))
        if (a.isChat && a.status == AgentStatus::working && a.chatUuid != onScreenChat_ &&
            now - a.lastActivity > kChatIdleAfter)
            idleChats.append(a.id);
    for (const QString& id : std::as_const(idleChats))
        update(id, [](Agent& a) {
            a.status = AgentStatus::idle;
            a.activity = QStringLiteral("Idle · open it to see where it got to");
        });

    // Sessions with an unfinished card are neither rested nor removed, so a card that still waits
    // for an answer keeps its agent. Finished cards give no such protection.
    QSet<QString> busy;
    for (const PermissionItem& item : std::as_const(requests_))
        if (item.kind != PermissionItem::Kind::done)
            busy.insert(item.sessionId);

    restPinned(now, busy);

    QSet<QString> gone;
    for (const Agent& a : std::as_const(agents_)) {
        // Chats are spared here whatever their age, and so are paused and pinned agents. A recent
        // unpinning protects only until its grace runs out.
        const auto unpinned = unpinnedAt_.constFind(a.id);
        const bool spared = busy.contains(a.id) || a.pinned() || a.paused || a.isChat ||
                            (unpinned != unpinnedAt_.constEnd() && now - *unpinned < kUnpinGrace);
        if (spared)
            continue;
        // An ended agent is judged by the time since its end, any other by its quiet time. After
        // 7200 quiet seconds a hooked agent stays, as its limit is 10800, while one without hooks
        // is past its 900.
        const bool remove = a.endedAt ? now - *a.endedAt > kEndedGrace
                                      : now - a.lastActivity > (a.hooked ? kHookedQuiet : kUnhookedQuiet);
        if (!remove)
            continue;
        gone.insert(a.id);
        // Only agents that ended are recorded as dismissed; those dropped for being quiet are not.
        if (a.endedAt)
            dismissed_.insert(a.id);
    }
    if (!gone.isEmpty()) {
        QList<Agent> kept;
        for (const Agent& a : std::as_const(agents_))
            if (!gone.contains(a.id))
                kept.append(a);
        setAgents(kept);
    }
}

// Pinned agents are not removed by prune(), so this brings them back to a resting state instead.
// It works from a list of ids because update() changes agents_.
void AgentStore::restPinned(double now, const QSet<QString>& busy) {
    QStringList ids;
    for (const Agent& a : std::as_const(agents_))
        ids.append(a.id);
    for (const QString& id : std::as_const(ids)) {
        const auto a = agent(id);
        if (!a || !a->pinned() || a->paused || busy.contains(id))
            continue;
        const double quiet = now - a->lastActivity;
        // An ended agent is reset 15 seconds after its end, and one that has not ended after three
        // hours without activity.
        const bool reset = a->endedAt ? now - *a->endedAt > kRestAfterEnd : quiet > kHookedQuiet;
        // Idle agents get a new text after an hour of quiet. One that already shows "Last active"
        // is refreshed on each pass, whatever its quiet time, so that its age keeps counting.
        const bool textOnly = !reset && a->status == AgentStatus::idle &&
                              (quiet > kRestTextAfter || a->activity.startsWith(lastActivePrefix));
        if (!reset && !textOnly)
            continue;
        update(id, [&](Agent& x) {
            if (reset) {
                // With endedAt and hooked cleared, an agent unpinned later is judged by the quiet
                // limit for agents without hooks, not by the short grace after an end.
                x.hooked = false;
                x.endedAt = std::nullopt;
                x.status = AgentStatus::idle;
            }
            x.activity = lastActiveText(quiet);
        });
    }

    bool anyPinned = false;
    for (const Agent& a : std::as_const(agents_))
        anyPinned = anyPinned || a.pinned();
    // Activity times and tokens change without a pin changing, so they are saved at intervals
    // while something is pinned. With no pins left, only a flagged change causes a write here.
    if (pinsChanged_ || (anyPinned && now - pinsSavedAt_ > kPinSaveEvery))
        savePins();
}
