#pragma once

#include "model/AgentStore.h"
#include "views/RootView.h"

#include <QPointer>
#include <QWidget>

class AgentRow;
class FooterView;
class KeyedColumn;
class SectionHeader;

// Every agent of the store under its section's heading, one row each, the empty state when there is
// none, and the footer. Rows are kept across changes: a change to one agent updates its row in place.
// The list is also where the rows' actions reach the store.
class AgentListView : public QWidget {
    Q_OBJECT
public:
    AgentListView(AgentStore* store, PanelActions actions, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The members in order: section headers, rows, the empty state and the footer.
    QList<QWidget*> members() const;
    AgentRow* row(const QString& agentId) const;
    SectionHeader* sectionHeader(AgentStore::Section section) const;
    FooterView* footer() const;

    // Opens the agent's session in the Claude app, else brings its host app forward.
    static void open(AgentStore* store, const QString& agentId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QWidget* make(const QString& key);
    void wire(AgentRow* row, const QString& id);

    QPointer<AgentStore> store_;
    PanelActions actions_;
    KeyedColumn* column_;
    QList<QString> order_;
};
