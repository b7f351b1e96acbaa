#pragma once

#include "model/AgentStore.h"
#include "views/PassCoalescer.h"
#include "views/RootView.h"
#include "views/kit/Fonts.h"
#include "views/kit/PaintCache.h"

#include <QAbstractButton>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

class Motion;
class QMenu;
class RollingText;
class SparkView;
class TextView;
class WindowDragHandle;

// The header's overlapping avatars of the first four agents, "+N" for the rest.
class SparkStack : public QWidget {
    Q_OBJECT
public:
    explicit SparkStack(QWidget* parent = nullptr);
    void setAgents(const QList<Agent>& agents, double now);
    // The avatars shown, left to right (the grey placeholder when there is no agent).
    QList<SparkView*> avatars() const;
    QString moreText() const { return more_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Avatar {
        SparkView* view = nullptr;
        // Scale and opacity of its coming and going; it lives on the view.
        Motion* presence = nullptr;
    };
    void place();
    void leave(SparkView* view, Motion* presence);
    QList<QString> order_;
    QHash<QString, Avatar> byId_;
    Avatar placeholder_;
    QString more_;
    PaintCache moreText_;
    // The first agents come with the header; later ones arrive.
    bool filled_ = false;
};

// The pulsing attention badge: a raised hand and the number of cards waiting.
class WaitingBadge : public QWidget {
    Q_OBJECT
public:
    explicit WaitingBadge(QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return count_; }
    // How far it has come in (0 to about 1): its scale about its centre and its opacity.
    void setPresence(double presence);
    double presence() const { return presence_; }
    QSize faceSize() const;
    QSize sizeHint() const override;
    // The pulsing glow's room around the capsule.
    static constexpr int glow = 9;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The badge at full size at a step of its pulse, drawn once per count and resolution.
    const QImage& picture(int step, double dpr);

    int count_ = 0;
    double presence_ = 0;
    QHash<int, QImage> pictures_;
    QSize picturesSize_;
    double picturesDpr_ = 0;
};

// "+" to open the new-task composer, "xmark" to close it.
class NewTaskButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit NewTaskButton(QWidget* parent = nullptr);
    void setComposing(bool composing);
    QSize sizeHint() const override { return QSize(22, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool composing_ = false;
};

// The header's "ellipsis" menu: hooks, icons, about, login item, hide and quit.
class MoreMenu : public QToolButton {
    Q_OBJECT
public:
    MoreMenu(AgentStore* store, PanelActions actions, QWidget* parent = nullptr);
    // The menu as it is when opened now (the login item's state is read each time).
    QMenu* rebuild();
    QSize sizeHint() const override { return QSize(22, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AgentStore> store_;
    PanelActions actions_;
    QMenu* menu_;
};

// The always-visible pill at the top of the panel. A click opens or closes the panel, a drag moves it;
// expanded it widens to the column and shows the new-task button and the menu.
class HeaderView : public QWidget {
    Q_OBJECT
public:
    HeaderView(AgentStore* store, PanelActions actions, QWidget* parent = nullptr);

    // The pill's size now (its width follows the panel's collapse spring).
    QSize sizeHint() const override;

    QString title() const;
    QString subtitle() const;
    SparkStack* sparkStack() const { return stack_; }
    WaitingBadge* waitingBadge() const { return badge_; }
    NewTaskButton* newTaskButton() const { return newTask_; }
    MoreMenu* moreMenu() const { return more_; }
    WindowDragHandle* dragHandle() const { return drag_; }

    static constexpr double expandedWidth = 340;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void place();
    double naturalWidth() const;
    double contentHeight() const;

    QPointer<AgentStore> store_;
    PanelActions actions_;
    SparkStack* stack_;
    TextView* title_;
    RollingText* subtitle_;
    WaitingBadge* badge_;
    NewTaskButton* newTask_;
    MoreMenu* more_ = nullptr;
    QWidget* menuPlaceholder_ = nullptr;
    WindowDragHandle* drag_ = nullptr;
    Motion* expand_;
    Motion* badgePresence_;
    bool refreshed_ = false;
    // Many cards or events arriving together refresh the header twice, not once each.
    PassCoalescer refreshes_{this, [this] { refresh(); }};
};
