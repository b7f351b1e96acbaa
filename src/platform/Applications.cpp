/*
 * Chooses which Applications object answers, the installed one or else the shared Linux one, and
 * serves MemoryApplications from its plain lists. Swapping the pointer affects only later calls to
 * current(); a reference handed out before still points to the former object.
 */
#include "platform/Applications.h"
#include "platform/ApplicationsLinux.h"

#include <atomic>

namespace {
std::atomic<Applications*> installed{nullptr};
}

Applications& Applications::current() {
    if (Applications* apps = installed.load())
        return *apps;
    return LinuxApplications::shared();
}

void Applications::install(Applications* apps) {
    installed.store(apps);
}

std::optional<RunningApp> MemoryApplications::frontmost() const {
    if (!frontmostPid)
        return std::nullopt;
    // A frontmostPid that is not in runningApps gives none.
    for (const RunningApp& app : runningApps) {
        if (app.pid == *frontmostPid)
            return app;
    }
    return std::nullopt;
}

std::optional<AppEntry> MemoryApplications::find(const QString& id) const {
    for (const AppEntry& entry : entries) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

bool MemoryApplications::launch(const AppEntry& entry) {
    launched.append(entry);
    return true;
}

bool MemoryApplications::openUrl(const QUrl& url) {
    opened.append(url);
    return openSucceeds;
}
