#pragma once

#include "model/BridgeTypes.h"

#include <QHash>
#include <QString>

#include <optional>

// The Claude app's index of its Code sessions, keyed by Claude Code session id. The store asks it for
// the app's own session id and title of an agent. Main thread only.
class DesktopSessionIndex {
public:
    virtual ~DesktopSessionIndex() = default;
    // Re-reads whatever changed since the last scan.
    virtual void scan() = 0;
    // The entry for a Claude Code session id, or none.
    virtual std::optional<DesktopSessions::Info> info(const QString& sessionId) = 0;
};

// An index filled in code: the tests' and the demo's stand-in.
class InMemoryDesktopSessionIndex final : public DesktopSessionIndex {
public:
    void scan() override { ++scans; }
    std::optional<DesktopSessions::Info> info(const QString& sessionId) override {
        ++lookups;
        const auto it = entries.constFind(sessionId);
        if (it == entries.constEnd())
            return std::nullopt;
        return *it;
    }

    QHash<QString, DesktopSessions::Info> entries;
    int scans = 0;
    int lookups = 0;
};
