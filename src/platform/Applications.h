#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One installed application as the catalogue knows it.
struct AppEntry {
    // The identifier hosts are known by (on Linux the desktop-file id, "org.foo.Bar" for org.foo.Bar.desktop).
    QString id;
    QString name;
    // A theme icon name or an absolute file path; the UI resolves it.
    std::optional<QString> icon;
    // Program and arguments to start it, no shell involved.
    QStringList command;

    bool operator==(const AppEntry&) const = default;
};

// One running application.
struct RunningApp {
    qint64 pid = 0;
    // The catalogue id of the application, empty when the process matches none.
    QString id;
    QString executable;

    bool operator==(const RunningApp&) const = default;
};

// Installed and running applications. The composition root installs the implementation; the Linux one is the
// default. Callable from any thread.
class Applications {
public:
    virtual ~Applications() = default;

    // Running processes that match an installed application, by process id.
    virtual QList<RunningApp> running() const = 0;
    // The first running process of the application with this id.
    virtual std::optional<RunningApp> runningApp(const QString& id) const {
        for (const RunningApp& app : running()) {
            if (app.id == id)
                return app;
        }
        return std::nullopt;
    }
    // The application in front, when the platform can tell.
    virtual std::optional<RunningApp> frontmost() const = 0;
    // The installed application with exactly this id.
    virtual std::optional<AppEntry> find(const QString& id) const = 0;
    // Starts the application; false when it could not be started.
    virtual bool launch(const AppEntry& entry) = 0;
    // Hands a URL to the desktop's handler for its scheme; false when nothing took it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Asks for a window of the process to come to the front; false when it could not be asked.
    virtual bool activate(qint64 pid) = 0;

    // The implementation in force: the installed one, else the process-wide Linux one.
    static Applications& current();
    // Installs `apps` (not owned) until reset with nullptr.
    static void install(Applications* apps);
};

// Fixed applications for tests and the demo; records what it was asked to launch.
class MemoryApplications final : public Applications {
public:
    QList<RunningApp> running() const override { return runningApps; }
    std::optional<RunningApp> frontmost() const override;
    std::optional<AppEntry> find(const QString& id) const override;
    bool launch(const AppEntry& entry) override;
    bool openUrl(const QUrl& url) override;
    // A running application becomes the frontmost one.
    bool activate(qint64 pid) override;

    QList<AppEntry> entries;
    QList<RunningApp> runningApps;
    std::optional<qint64> frontmostPid;
    QList<AppEntry> launched;
    QList<QUrl> opened;
    QList<qint64> activated;
    // What openUrl answers.
    bool openSucceeds = true;
};
