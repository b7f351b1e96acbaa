#pragma once

#include "hooks/HookServer.h"
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "support/Programs.h"
#include "support/TempHome.h"

#include <QPointer>
#include <QTest>

#include <memory>

// A real store behind a real loopback server, wired as the application wires them, in a temporary
// home whose token file holds `token`. Icon choices are never saved.
struct ServedStore {
    TempHome home;
    std::unique_ptr<AgentStore> store;
    std::unique_ptr<HookServer> server;
    quint16 port = 0;

    explicit ServedStore(const QByteArray& token) {
        IconSettings::setPersist(false);
        home.write(QStringLiteral(".local/share/Wispdeck/token"), token);
        store = std::make_unique<AgentStore>();
        server = std::make_unique<HookServer>(QString::fromLatin1(token));
        QPointer<AgentStore> weak(store.get());
        server->onEvent = [weak](const HookPayload& payload) {
            if (weak)
                weak->handleHook(payload);
        };
        server->onPermission = [weak](const HookPayload& payload, PendingReplyPtr reply) {
            if (weak)
                weak->handlePermission(payload, reply);
        };
        server->onStatusLine = [weak](const QJsonObject& payload) {
            return weak ? weak->applyStatusLine(payload) : QString();
        };
        server->onReady = [weak](std::uint16_t p) {
            if (weak)
                weak->setPort(p);
        };
    }
    ~ServedStore() {
        server.reset();
        store.reset();
    }

    // Listens on a free loopback port; false when none could be had or the server did not report it.
    bool listen() {
        port = freePort();
        if (!port)
            return false;
        server->listen(port, 0);
        return QTest::qWaitFor([this] { return store->port() == port; }, 5000);
    }
};
