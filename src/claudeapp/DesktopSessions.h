#pragma once

#include "model/BridgeTypes.h"
#include "model/DesktopLinks.h"
#include "model/DesktopSessionIndex.h"
#include "platform/ClaudeApp.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The Claude app's own bookkeeping of its Code sessions and the way into the app by its `claude://` links.
namespace DesktopSessions {

// The host of chat, Cowork and new-chat links.
inline const QString webHost = ClaudeApp::webHost;

// Links built only for well-formed ids: a chat's lower-case uuid, a Cowork task's or Code session's
// "local_" id. None for anything else.
std::optional<QUrl> chatLink(const QString& uuid);
std::optional<QUrl> coworkLink(const QString& id);
std::optional<QUrl> sessionLink(const QString& localId);
// The link that starts a new task of `mode`; the folder goes with Code and Cowork tasks when not empty.
QUrl newTaskLink(NewMode mode, const QString& folder = {});

// The name of the app's new-task page of a mode: "epitaxy" for Code, "new" for Cowork and chat.
QString newTaskPage(NewMode mode);
// Opens the new-task link of `mode` the ordinary way and hands the prompt, model and effort to the new-task
// preparer, which fills them in once the page shows. True when the link opened. Any thread; never waits.
bool startNew(NewMode mode, const QString& prompt, const std::optional<QString>& folder,
              const std::optional<QString>& model, const std::optional<QString>& effort);

// Open the link the ordinary way, bringing the app forward; false for a bad id or when nothing opened it.
bool openChat(const QString& uuid);
bool openCowork(const QString& id);
bool open(const QString& localId);
// Meant to leave the app in the background. Linux has no open-without-activating: the link opens the
// ordinary way; whether the app comes forward is the window manager's call.
void openQuietly(const QUrl& url);

// The Code-session records below a root folder, indexed by the Claude Code session ids they name. Main thread
// only; entries are added or replaced, never removed.
class CodeSessionIndex final : public DesktopSessionIndex {
public:
    explicit CodeSessionIndex(QString root);

    // Re-reads the records whose modification time changed since they were last read.
    void scan() override;
    // A hit never scans; a miss scans when the last scan is more than 3 s old.
    std::optional<Info> info(const QString& cliSessionId) override;
    // Working folders of Code sessions, latest activity first, existing folders only.
    QStringList recentFolders();

    QString root() const { return root_; }

private:
    void walk(const QString& dir, int level);
    void read(const QString& path);

    QString root_;
    QHash<QString, Info> byCliId_;
    // Ordered by path, so equal activity times list in a fixed order.
    QMap<QString, double> folders_;
    double lastScan_;
    QHash<QString, double> mtimes_;
};

// The links and opening above, as the store takes them.
class Links final : public DesktopLinks {
public:
    std::optional<QUrl> linkChat(const QString& uuid) const override { return chatLink(uuid); }
    std::optional<QUrl> linkCowork(const QString& id) const override { return coworkLink(id); }
    std::optional<QUrl> linkSession(const QString& id) const override { return sessionLink(id); }
    bool openChat(const QString& uuid) override { return DesktopSessions::openChat(uuid); }
    bool openCowork(const QString& id) override { return DesktopSessions::openCowork(id); }
    bool open(const QString& id) override { return DesktopSessions::open(id); }
};

// The index of the app's records under its data folder, made on first use.
CodeSessionIndex& index();
inline void scan() {
    index().scan();
}
inline std::optional<Info> info(const QString& cliSessionId) {
    return index().info(cliSessionId);
}
inline QStringList recentFolders() {
    return index().recentFolders();
}

} // namespace DesktopSessions
