#pragma once

#include "model/BridgeTypes.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// Presses an approval button of the approval card that the Claude app shows, but only while the chat on
// screen has the given uuid. `done` is called once, later, on the main thread, with whether a button
// was pressed.
class ChatButtonPresser {
public:
    virtual ~ChatButtonPresser() = default;
    virtual void press(ChatApprovalButton button, const QString& chatUuid, std::function<void(bool)> done) = 0;
};

// Records presses; they complete when the test calls finish.
class InMemoryChatButtonPresser final : public ChatButtonPresser {
public:
    void press(ChatApprovalButton button, const QString& chatUuid, std::function<void(bool)> done) override {
        presses.append({button, chatUuid});
        pending.append(std::move(done));
    }
    // Completes the oldest waiting press.
    void finish(bool pressed) {
        if (!pending.isEmpty())
            pending.takeFirst()(pressed);
    }

    QList<std::pair<ChatApprovalButton, QString>> presses;
    QList<std::function<void(bool)>> pending;
};
