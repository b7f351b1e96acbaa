#pragma once

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>

#include "model/AgentStore.h"
#include "views/PassCoalescer.h"

// The six actions the panel's views call; the shell fills them.
struct PanelActions {
    std::function<void()> toggle;
    std::function<void()> dragEnded;
    std::function<void()> installHooks;
    std::function<void()> uninstallHooks;
    std::function<void()> hide;
    std::function<void()> quit;
};

class AgentListView;
class HeaderView;
class KeyedColumn;
class NoticePill;

// The panel's root view: the header pill and, while the panel is expanded, the 340-point column of
// usage strip, icon picker, notice, composer, request cards and agent list, hanging from the window's
// top-right corner. It reports its padded content size through `onSize`, once per new size; the window
// takes its size only from those reports.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(AgentStore* store, PanelActions actions, std::function<void(QSizeF)> onSize, QWidget* parent = nullptr);

    AgentStore* store() const { return store_; }
    const PanelActions& actions() const { return actions_; }
    // The padded size of the content as it is drawn now.
    QSize sizeHint() const override;

    HeaderView* header() const { return header_; }
    AgentListView* agentList() const;
    // The column's members in order, by key: "usage", "picker", "notice", "composer", "card:<id>", "list".
    QList<QString> memberKeys() const;
    QWidget* member(const QString& key) const;

    // Whether a part may be drawn under the store's screenshot parts.
    static bool allowed(const AgentStore& store, const QString& part);
    // "card:" and the kind's name.
    static QString cardPart(PermissionItem::Kind kind);
    // The members the store asks for now, in order.
    static QList<QString> wantedMembers(const AgentStore& store);

    // The tallest the panel may be (the screen's work area below the window's top); the agent list
    // scrolls when the content would pass it. Negative: no limit.
    void setHeightLimit(int limit);
    int heightLimit() const { return heightLimit_; }

    static constexpr double padding = 18;
    static constexpr double columnWidth = 340;
    static constexpr double spacing = 10;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QWidget* make(const QString& key);
    // The wanted members less the cards that would start below the bottom of the work area. Members
    // it had to build to measure are handed out in `made`.
    QStringList withinReach(const QStringList& wanted, QHash<QString, QWidget*>& made);
    // The look of the members that come and go now, by which members they are.
    void chooseTransition(const QStringList& before, const QStringList& after);
    void relayout();
    void fitList();
    void reportSize();

    QPointer<AgentStore> store_;
    PanelActions actions_;
    std::function<void(QSizeF)> onSize_;
    QSizeF reported_;
    HeaderView* header_ = nullptr;
    // The header's gap and the column, which comes and goes as the panel opens and closes.
    KeyedColumn* outer_;
    // Made afresh each time the panel opens, as are its members.
    QPointer<KeyedColumn> column_;
    QList<QUuid> requestIds_;
    int heightLimit_ = -1;
    // The limit the members within reach were chosen by; the panel is no taller than it.
    int reachLimit_ = -1;
    PassCoalescer refreshes_{this, [this] { refresh(); }};
};
