#pragma once

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>

#include "model/AgentStore.h"

// The six actions the panel's views call; the shell fills them.
struct PanelActions {
    std::function<void()> toggle;
    std::function<void()> dragEnded;
    std::function<void()> installHooks;
    std::function<void()> uninstallHooks;
    std::function<void()> hide;
    std::function<void()> quit;
};

// The panel's root view. It reports its laid-out size through `onSize` whenever that size changes;
// the window takes its size only from those reports.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(AgentStore* store, PanelActions actions, std::function<void(QSizeF)> onSize, QWidget* parent = nullptr);

    AgentStore* store() const { return store_; }
    const PanelActions& actions() const { return actions_; }
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    void reportSize();

    QPointer<AgentStore> store_;
    PanelActions actions_;
    std::function<void(QSizeF)> onSize_;
    QSizeF reported_;
};
