#pragma once

#include "platform/Applications.h"

#include <QHash>

#include <functional>
#include <mutex>

// Desktop entries: the catalogue of installed applications on Linux.
namespace DesktopEntry {
// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS/applications, in order of precedence.
QStringList applicationDirs();
// Splits an Exec value into program and arguments by the desktop-entry quoting rules, with field codes removed.
// None for an unterminated quote or an unknown field code.
std::optional<QStringList> parseExec(const QString& exec);
// Reads an application entry; none when it is hidden, not an application or has no usable Exec.
std::optional<AppEntry> read(const QString& path, const QString& id);
} // namespace DesktopEntry

// Running applications from /proc, matched to the desktop entries by their program; the catalogue from the
// XDG data folders, read again when one of its folders changes. The Claude desktop app, in any of its
// installed forms, is known by ClaudeApp::bundleId.
class LinuxApplications final : public Applications {
public:
    explicit LinuxApplications(QString procRoot = QStringLiteral("/proc"));

    // The process-wide instance, the default of Applications::current().
    static LinuxApplications& shared();

    QList<RunningApp> running() const override;
    // The process found last time while it runs (one read of /proc); otherwise the processes not seen before, at
    // most every 5 s while the application does not run (the Claude app: the process its lock names, and the
    // processes not seen before every 30 s).
    std::optional<RunningApp> runningApp(const QString& id) const override;
    std::optional<RunningApp> frontmost() const override;
    std::optional<AppEntry> find(const QString& id) const override;
    bool launch(const AppEntry& entry) override;
    // Through the desktop's URL handlers; false without a GUI application object.
    bool openUrl(const QUrl& url) override;
    bool activate(qint64 pid) override;

    // Which process owns the active window; only the window system knows, so the GUI layer sets this once at
    // start-up. Unset, there is no frontmost application.
    std::function<std::optional<qint64>()> activePid;
    // Brings a window of the process forward; set by the GUI layer with activePid. Unset, nothing is activated.
    std::function<bool(qint64)> activateWindow;

private:
    struct Catalogue {
        QStringList roots;
        QList<std::pair<QString, std::pair<qint64, qsizetype>>> dirStamps;
        // A hidden or unusable entry masks the same id in folders of lower precedence.
        QHash<QString, std::optional<AppEntry>> byId;
    };

    Catalogue catalogue() const;
    QHash<QString, QString> idByProgram() const;
    // The process ids in /proc, ascending.
    QList<qint64> pids() const;
    std::optional<RunningApp> readProcess(qint64 pid, const QHash<QString, QString>& idByProgram) const;

    const QString procRoot_;
    mutable std::mutex lock_;
    mutable std::optional<Catalogue> cache_;
    // Each process's application id as read when it was first seen, and the process last found for an id.
    mutable std::mutex seenLock_;
    mutable QHash<qint64, QString> seen_;
    mutable QHash<QString, RunningApp> known_;
    // Until when (ms of a monotonic clock) an id found not running is not looked for again.
    mutable QHash<QString, qint64> absentUntil_;
    static constexpr qint64 absentRecheckMs = 5000;
    // The Claude app is found through its lock first; the process list is read for it this rarely, for a copy
    // that keeps no lock where we look.
    static constexpr qint64 claudeRescanMs = 30000;
};
