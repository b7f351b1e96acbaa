#pragma once

#include "claudeapp/AXWindows.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/MemoryAccessibility.h"
#include "platform/WindowServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QString>

#include <ctime>
#include <memory>

// The Claude app in memory, for the tests of the bridge's readers: trees from JSON, the app's fixtures, and the
// backends a test class installs.

// Seconds since 1970 of a local date and time.
inline double at(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch() / 1000.0;
}

// A tree from its JSON form (MemoryAccessibility.h); single quotes keep the JSON readable in C++ strings.
inline std::shared_ptr<MemoryAXNode> json(const char* text) {
    return MemoryAXNode::fromJson(QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object());
}

// A tree of tests/fixtures/claude-app.
inline std::shared_ptr<MemoryAXNode> fixture(const QString& name) {
    QFile file(QStringLiteral(WISPDECK_FIXTURES "/claude-app/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return MemoryAXNode::fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

// The chat the fixtures show.
inline const QString kChat = QStringLiteral("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");

// What a test class of the bridge derives from: the in-memory backends with a running Claude app that has no window
// yet, on a clock at Wednesday 16 December 2026, noon, in UTC. The class calls install() and uninstall() as its test
// case starts and ends, and reset() before each test.
class MemoryClaudeApp {
protected:
    static constexpr qint64 claudePid = 4242;

    MemoryAccessibility ax_;
    MemoryApplications apps_;
    MemoryWindowServer windows_;
    std::shared_ptr<MemoryAXNode> app_;
    ScopedTestClock clock_{at(2026, 12, 16, 12, 0)};

    AXElement app() { return app_->element(); }

    void install() {
        qputenv("TZ", "UTC");
        tzset();
        Accessibility::install(&ax_);
        Applications::install(&apps_);
        WindowServer::install(&windows_);
    }
    void uninstall() {
        Accessibility::install(nullptr);
        Applications::install(nullptr);
        WindowServer::install(nullptr);
    }
    void reset() {
        ax_.apps.clear();
        ax_.trusted = true;
        ax_.trustRunsOut = false;
        ax_.lookupRunsOut = false;
        ax_.reason.clear();
        ax_.watchable = false;
        app_ = ax_.addApplication(claudePid);
        apps_.runningApps = {{claudePid, ClaudeApp::bundleId, QStringLiteral("/usr/lib/claude-desktop/claude")}};
        windows_.list.clear();
        clock_.clock.set(at(2026, 12, 16, 12, 0));
        AXWindows::reset();
    }

    // A press of the usage button opens the usage pop-up (a window of its own) into `popover`, or closes it.
    void togglesPopover(MemoryAXNode& button, std::shared_ptr<MemoryAXNode>& popover) {
        button.onAction = [this, &popover](MemoryAXNode&, const QString&) {
            if (popover) {
                app_->removeChild(popover);
                popover.reset();
            } else {
                popover = app_->add(fixture(QStringLiteral("usage-popover.json")));
            }
            return true;
        };
    }
};
