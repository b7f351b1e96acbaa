#pragma once

#include "model/AgentStore.h"
#include "views/PassCoalescer.h"
#include "views/RootView.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class AgentRow;
class FooterView;
class KeyedColumn;
class SectionHeader;

// Every agent of the store under its section's heading, one row each, the empty state when there is
// none, and the footer. Rows are kept across changes: a change to one agent updates its row in place.
// The list is also where the rows' actions reach the store.
//
// The panel may give it less height than its rows need (the screen ends): then its members scroll
// inside the card under the wheel, with a thin bar drawn over them while they do.
class AgentListView : public QWidget {
    Q_OBJECT
public:
    // `heightLimit` as setHeightLimit(): known from the start, rows that could not show are not built.
    AgentListView(AgentStore* store, PanelActions actions, QWidget* parent = nullptr, int heightLimit = -1);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The members in order: section headers, rows, the empty state and the footer. While the list
    // scrolls, rows far out of its sight are not built yet and are left out here.
    QList<QWidget*> members() const;
    AgentRow* row(const QString& agentId) const;
    SectionHeader* sectionHeader(AgentStore::Section section) const;
    FooterView* footer() const;

    // Opens the agent's session in the Claude app, else brings its host app forward.
    static void open(AgentStore* store, const QString& agentId);

    // The height the card may take at most; beyond it the members scroll. Negative: no limit.
    void setHeightLimit(int limit);
    int heightLimit() const { return limit_; }
    // The card's height with every member shown.
    int naturalHeightForWidth(int width) const;
    // How far the members are scrolled up, and how far they can be.
    int scroll() const { return scroll_; }
    int scrollRange() const;
    void setScroll(int scroll);
    // The part of the card the members show through, in the card's coordinates.
    QRect viewportRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class ScrollBar;
    void refresh();
    QWidget* make(const QString& key);
    void wire(AgentRow* row, const QString& id);
    void placeColumn();
    void announceHeight();
    // The height a row not built yet will have, from one row kept for measuring.
    std::optional<double> measure(const QString& key, int width);

    // What an agent's row shows, and its height at a width once measured (-1 until then).
    struct RowValue {
        Agent agent;
        double share = 0;
        bool expanded = false;
        int width = -1;
        double height = 0;
    };
    QHash<QString, RowValue> rowValues_;
    QHash<QString, int> sectionCounts_;
    AgentRow* measurer_ = nullptr;

    QPointer<AgentStore> store_;
    PanelActions actions_;
    // Clips the members to the card while they scroll.
    QWidget* viewport_;
    KeyedColumn* column_;
    ScrollBar* bar_;
    QList<QString> order_;
    int limit_ = -1;
    int scroll_ = 0;
    PassCoalescer refreshes_{this, [this] { refresh(); }};
};
