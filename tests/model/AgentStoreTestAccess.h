#pragma once

#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "platform/Clock.h"
#include "support/TempHome.h"

#include <functional>
#include <memory>

// Reaches the store's private update path and state, as the store's own parts do.
class AgentStoreTestAccess {
public:
    static void update(AgentStore& s, const QString& id, const std::function<void(Agent&)>& change) {
        s.update(id, change);
    }
    // Appends a bare card; without a reply it shares the store's connection-less one.
    static PermissionItem addCard(AgentStore& s, const QString& session, PermissionItem::Kind kind,
                                  const QString& toolName = QString(), PendingReplyPtr reply = nullptr,
                                  std::optional<double> createdAt = std::nullopt) {
        PermissionItem item = s.noticeCard(session, kind, toolName, QString());
        if (reply)
            item.reply = reply;
        if (createdAt)
            item.createdAt = *createdAt;
        s.appendRequest(item);
        return item;
    }
    static void dropRequests(AgentStore& s, const QString& session, bool keepingTurnAsk) {
        s.dropRequests(session, keepingTurnAsk);
    }
    static void setRequests(AgentStore& s, const QList<PermissionItem>& cards) { s.setRequests(cards); }
    static int nextColor(const AgentStore& s) { return s.nextColor_; }
    static void setOnScreenChat(AgentStore& s, const std::optional<QString>& uuid) { s.onScreenChat_ = uuid; }
    static const QHash<QString, double>& settledQuestions(const AgentStore& s) { return s.settledQuestions_; }
    static const QSet<QString>& closedAsks(const AgentStore& s) { return s.closedAsks_; }
};
using Access = AgentStoreTestAccess;

// A temporary home and a test clock for one test function; icon choices are never saved.
struct StoreTestEnv {
    static constexpr double start = 1'800'000'000.0;
    StoreTestEnv() { IconSettings::setPersist(false); }
    TempHome home;
    ScopedTestClock clock{start};
};
