#include "claudeapp/DesktopSessions.h"

#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include "claudeapp/ModelPicker.h"
#include "hooks/SafeFile.h"
#include "platform/Applications.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Means "no time yet": measured from it, more than 3 s have passed, so the first lookup that
// misses scans.
constexpr double distantPast = -62135596800.0;

// Checks length and alphabet, not where the dashes stand. Capital A to F is refused.
bool isUuid(const QString& id) {
    if (id.size() != 36)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               c == QLatin1Char('-');
    });
}

// Accepts the prefix and 1 to 64 ASCII letters, digits or dashes, 7 to 70 characters in all. The
// test for ASCII is needed because isLetterOrNumber also takes letters of other scripts.
bool isLocalId(const QString& id) {
    static const QLatin1String prefix("local_");
    if (!id.startsWith(prefix))
        return false;
    const qsizetype rest = id.size() - prefix.size();
    if (rest < 1 || rest > 64)
        return false;
    return std::all_of(id.begin() + prefix.size(), id.end(),
                       [](QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-')); });
}

// The ids are checked before they go into the text, so parsing finds no surprises in them.
std::optional<QUrl> linkFrom(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool openLink(const std::optional<QUrl>& link) {
    return link && Applications::current().openUrl(*link);
}

// Seconds with the nanoseconds as a fraction, so that two writes within one second still differ. A
// linked file gives the time of its target.
double mtimeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return distantPast;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

} // namespace

namespace DesktopSessions {

std::optional<QUrl> chatLink(const QString& uuid) {
    if (!isUuid(uuid))
        return std::nullopt;
    return linkFrom(QStringLiteral("claude://") + webHost + QStringLiteral("/chat/") + uuid);
}

std::optional<QUrl> coworkLink(const QString& id) {
    if (!isLocalId(id))
        return std::nullopt;
    return linkFrom(QStringLiteral("claude://") + webHost + QStringLiteral("/cowork/") + id);
}

std::optional<QUrl> sessionLink(const QString& localId) {
    if (!isLocalId(localId))
        return std::nullopt;
    return linkFrom(QStringLiteral("claude://code/continue?session=") + localId + QStringLiteral("&source=wispdeck"));
}

// The folder counts only outside chat mode. For example, "/home/a b&c" gives
// "folder=/home/a%20b%26c&source=wispdeck": slashes stay, and the encoded "&" can't end the value
// early.
QUrl newTaskLink(NewMode mode, const QString& folder) {
    QUrl url;
    url.setScheme(QStringLiteral("claude"));
    url.setPath(QStringLiteral("/new"));
    // Built encoded by hand: a folder name may hold "&", "+", "#" or "%", which must reach the app as they are.
    QByteArray query;
    if (mode == NewMode::chat) {
        url.setHost(webHost);
        query = "surface=chat&";
    } else {
        url.setHost(rawValue(mode));
        if (!folder.isEmpty())
            query = "folder=" + QUrl::toPercentEncoding(folder, "/") + '&';
    }
    url.setQuery(QString::fromLatin1(query + "source=wispdeck"), QUrl::StrictMode);
    return url;
}

QString newTaskPage(NewMode mode) {
    return mode == NewMode::code ? QStringLiteral("epitaxy") : QStringLiteral("new");
}

// The prompt, model and effort are not in the link: they go to ModelPicker, and only once the
// desktop took the link, so a failed opening leaves nothing prepared. True doesn't tell that the
// task has begun.
bool startNew(NewMode mode, const QString& prompt, const std::optional<QString>& folder,
              const std::optional<QString>& model, const std::optional<QString>& effort) {
    const QUrl link = newTaskLink(mode, folder.value_or(QString()));
    if (!link.isValid() || !Applications::current().openUrl(link))
        return false;
    ModelPicker::prepare({prompt, model, effort, newTaskPage(mode)});
    return true;
}

bool openChat(const QString& uuid) {
    return openLink(chatLink(uuid));
}

bool openCowork(const QString& id) {
    return openLink(coworkLink(id));
}

bool open(const QString& localId) {
    return openLink(sessionLink(localId));
}

// Whether the link opened is not reported, since on another thread the opening happens after the
// return.
void openQuietly(const QUrl& url) {
    // The desktop's URL handlers belong to the GUI thread; the bridge's steps run on the accessibility thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        postToMain([url] { Applications::current().openUrl(url); });
        return;
    }
    Applications::current().openUrl(url);
}

CodeSessionIndex::CodeSessionIndex(QString root) : root_(std::move(root)), lastScan_(distantPast) {}

void CodeSessionIndex::scan() {
    // Set before the walk, so the 3 s between scans count from its start.
    lastScan_ = Clock::now();
    walk(root_, 1);
}

// The root is level 1, so root/a/b/local_x.json is found and anything a folder deeper is not.
void CodeSessionIndex::walk(const QString& dir, int level) {
    // Hidden entries are skipped; records sit at most three levels down.
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(QLatin1String("local_")) && name.endsWith(QLatin1String(".json")))
            read(entry.filePath());
        // A linked folder is not followed: a link back up would never end.
        if (level < 3 && entry.isDir() && !entry.isSymLink())
            walk(entry.filePath(), level + 1);
    }
}

void CodeSessionIndex::read(const QString& path) {
    const double mtime = mtimeOf(path);
    const auto seen = mtimes_.constFind(path);
    // Compared for equality, not for newer: a record put back with an older time is read again
    // too.
    if (seen != mtimes_.constEnd() && *seen == mtime)
        return;
    // Stored first: a record that fails to read waits for its next change.
    mtimes_.insert(path, mtime);

    // A pipe or device under the Claude app's folder is passed over unopened: opening one would hold this queue.
    const SafeFile::Read file = SafeFile::read(path);
    // Returning here or below leaves what an earlier read of this record stored.
    if (file.status != SafeFile::Read::Status::ok)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.data);
    if (!doc.isObject())
        return;
    const QJsonObject record = doc.object();
    const QJsonValue sessionId = record.value(QStringLiteral("sessionId"));
    if (!sessionId.isString())
        return;

    Info info{sessionId.toString(), std::nullopt};
    const QJsonValue title = record.value(QStringLiteral("title"));
    if (title.isString() && !title.toString().isEmpty())
        info.title = title.toString();

    const QJsonValue origin = record.value(QStringLiteral("originCwd"));
    const QJsonValue cwd = record.value(QStringLiteral("cwd"));
    // An originCwd that is a string wins even when empty; the record then adds no folder.
    const QString folder = origin.isString() ? origin.toString() : cwd.isString() ? cwd.toString() : QString();
    if (!folder.isEmpty() && !folder.contains(QLatin1String("/scratch-workspaces/"))) {
        const QJsonValue activity = record.value(QStringLiteral("lastActivityAt"));
        const double at = activity.isDouble() ? activity.toDouble() : 0;
        const auto it = folders_.find(folder);
        // A folder shared by several records keeps the latest activity: 100 and then 250 gives
        // 250, and a later 180 changes nothing. A missing time counts as 0.
        if (it == folders_.end())
            folders_.insert(folder, std::max(0.0, at));
        else
            *it = std::max(*it, at);
    }

    // Both ids lead to the same info, and a record read later replaces an earlier one under the
    // same id.
    for (const QLatin1String key : {QLatin1String("cliSessionId"), QLatin1String("lastAssistantCliSessionId")}) {
        const QJsonValue id = record.value(key);
        if (id.isString() && !id.toString().isEmpty())
            byCliId_.insert(id.toString(), info);
    }
}

// A known id is answered without a scan, so its title is as of the last one. After a scan at
// second 10, an unknown id asked at 12 gets no value at once, and one asked at 14 scans first.
std::optional<Info> CodeSessionIndex::info(const QString& cliSessionId) {
    if (const auto it = byCliId_.constFind(cliSessionId); it != byCliId_.constEnd())
        return *it;
    if (Clock::now() - lastScan_ > 3)
        scan();
    const auto it = byCliId_.constFind(cliSessionId);
    if (it == byCliId_.constEnd())
        return std::nullopt;
    return *it;
}

// Scans only while no id is known; otherwise the order is that of the last scan. Folders that no
// longer exist are left out at each call.
QStringList CodeSessionIndex::recentFolders() {
    if (byCliId_.isEmpty())
        scan();
    QList<std::pair<QString, double>> ordered;
    for (auto it = folders_.cbegin(); it != folders_.cend(); ++it)
        ordered.append({it.key(), it.value()});
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList out;
    for (const auto& [folder, at] : ordered) {
        if (QFileInfo::exists(folder))
            out.append(folder);
    }
    return out;
}

// Made at the first call, which is when the folder's path is settled.
CodeSessionIndex& index() {
    static CodeSessionIndex shared(Paths::claudeAppDir() + QStringLiteral("/claude-code-sessions"));
    return shared;
}

} // namespace DesktopSessions
