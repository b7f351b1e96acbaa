#pragma once

// The Claude app bridge wired as the composition root wires it, for the tests that run it over a real bus: the store
// with its replier, and the chat mirror handing its screens to the store and pressing the buttons of its cards.
// Header-only: most tests never include it.

#include "claudeapp/ChatMirror.h"
#include "claudeapp/ReplySender.h"
#include "model/AgentStore.h"
#include "platform/Applications.h"
#include "platform/Keyboard.h"
#include "platform/Pasteboard.h"

#include <memory>

struct ChatBridge {
    ClaudeAppReplier replier;
    std::unique_ptr<AgentStore> store;
    std::unique_ptr<ChatMirror> mirror;

    // Installs the stand-ins the bridge drives (the process list, the clipboard, the keyboard) and starts it.
    void start(Applications* apps, Pasteboard* board, Keyboard* keys) {
        Applications::install(apps);
        Pasteboard::install(board);
        Keyboard::install(keys);
        store = std::make_unique<AgentStore>();
        store->setReplier(&replier);
        mirror = std::make_unique<ChatMirror>();
        mirror->onUpdate = [this](const std::optional<ChatScreen>& screen) { store->applyChatScreen(screen); };
        store->pressChatButton = [this](ChatApprovalButton button, const QString& chat,
                                        std::function<void(bool)> done) {
            mirror->press(button, chat, std::move(done));
        };
        mirror->start();
    }
    void stop() {
        mirror.reset();
        Applications::install(nullptr);
        Pasteboard::install(nullptr);
        Keyboard::install(nullptr);
    }
};
