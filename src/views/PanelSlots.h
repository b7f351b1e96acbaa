#pragma once

#include "model/Models.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class AgentStore;
class QMenu;
class QWidget;

// The members the panel hosts whose views live in their own units. Each factory is in its own file;
// one that returns null leaves its member out of the panel.
namespace PanelSlots {

// The usage strip; it reads the store's usage, rate and refresh flags itself.
QWidget* makeUsageStrip(AgentStore* store, QWidget* parent);
// The icon picker card; it clears the store's pickingIcons when the user is done.
QWidget* makeIconPicker(AgentStore* store, QWidget* parent);
// The new-task composer with a fresh state; it clears the store's composing when a task starts.
QWidget* makeComposer(AgentStore* store, QWidget* parent);
// The card of one open request: a permission card for permission and chatApproval items, a notice card
// for every other kind. It follows its item and agent in the store itself.
QWidget* makeRequestCard(const PermissionItem& item, AgentStore* store, QWidget* parent);

// The reply box of an open agent row.
struct ReplyBoxArgs {
    Agent agent;
    QColor color;
    std::function<void()> onOpen;
    std::function<void(const QString& text, std::function<void(std::optional<QString>)> done)> onSend;
    std::function<void()> onSent;
};
QWidget* makeReplyBox(const ReplyBoxArgs& args, QWidget* parent);
// A new value of the row's agent while the box is open.
void updateReplyBox(QWidget* box, const Agent& agent, const QColor& color);

// "Icon for this agent", placed in an agent row's context menu.
QMenu* makeAgentIconMenu(const QString& agentId, QWidget* parent);

} // namespace PanelSlots
