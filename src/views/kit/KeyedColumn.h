#pragma once

#include "views/kit/Spring.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class AnimationClock;
class Motion;

// A vertical column of members keyed by identity (cards by item id, rows by agent id). setKeys()
// updates it, never rebuilds it: members whose key stays keep their widget (hover, an open reply
// box, a caret survive), new keys get a widget from `make`, leaving members animate out and are
// then deleted, and the rest move to their new places. Nothing happens when nothing changed.
//
//   column->setTransition(KeyedColumn::Fade | KeyedColumn::MoveFromTop);
//   column->setKeys(ids, [&](const QString& id) { return new PermissionCard(store, id); });
//   auto* card = column->widgetAs<PermissionCard>(id);
//
// Members are as wide as the column (less its contents margins) and as tall as their
// heightForWidth() or sizeHint(). The column's own height hint follows the entering and leaving
// springs, so a window sized from it grows and shrinks smoothly; heightChanged() reports it.
class KeyedColumn : public QWidget {
    Q_OBJECT
public:
    enum Transition { None = 0, Fade = 1, MoveFromTop = 2, Scale = 4 };
    Q_DECLARE_FLAGS(Transitions, Transition)

    using Factory = std::function<QWidget*(const QString& key)>;

    explicit KeyedColumn(QWidget* parent = nullptr, AnimationClock* clock = nullptr);
    ~KeyedColumn() override;

    // Members alive in all columns together (entering, resting and leaving ones); tests read it.
    static qsizetype liveMembers();

    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    void setTransition(Transitions transition) { transition_ = transition; }
    // The spring of entering, leaving and moving members.
    void setSpring(Spring spring) { spring_ = spring; }
    // Scale a member starts from (entering) or ends at (leaving) under the Scale transition.
    void setScaleFrom(double scale) { scaleFrom_ = scale; }

    // Makes the column show exactly `keys`, in order. `make` is called only for keys it lacks. New
    // members whose key is in `inPlace` were there all along, out of sight: they take their place
    // without the entering transition.
    void setKeys(const QStringList& keys, const Factory& make, const QSet<QString>& inPlace = {});
    QStringList keys() const;
    // Members out of sight need not exist as widgets. While a range is set (in the column's own
    // coordinates), a new member for which `measure` gives a height stays unbuilt, taking that height,
    // until it comes within the range; `make` then builds it. Without a range every member is built.
    using Measure = std::function<std::optional<double>(const QString& key, int width)>;
    void setLazy(Measure measure, Factory make);
    void setVisibleRange(std::optional<std::pair<double, double>> range);
    // Members with a widget now (entering, resting and leaving ones).
    qsizetype builtCount() const;

    // The member for `key`; nullptr when there is none (a leaving or unbuilt member is not returned).
    QWidget* widget(const QString& key) const;
    template <class T> T* widgetAs(const QString& key) const { return qobject_cast<T*>(widget(key)); }
    // Whether a member is entering, leaving or moving.
    bool isAnimating() const;

    // The column's height now (following the springs), and once every member rests.
    double currentHeight() const { return height_; }
    double targetHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void heightChanged(double height);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Member {
        Member();
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        QString key;
        QPointer<QWidget> widget;
        Motion* presence = nullptr; // 0 gone, 1 in place
        Motion* shift = nullptr;    // offset from its place while moving after a reorder
        bool leaving = false;
        // Out of sight and not made yet: it takes its measured height.
        bool unbuilt = false;
        double y = 0; // its place at the last layout
    };
    double memberHeight(const Member& member, int width) const;
    // Gives a new member its widget; false when the factory gave none.
    bool build(Member* member, const Factory& make);
    bool inRange(double top, double bottom) const;
    void relayout();
    void relayoutSoon();
    void settle(Member* member);
    Member* find(const QString& key);
    const Member* find(const QString& key) const;

    AnimationClock* clock_;
    QList<Member*> members_;
    Transitions transition_ = Fade;
    Spring spring_{0.35, 0.85};
    double spacing_ = 0;
    double scaleFrom_ = 0.9;
    double height_ = 0;
    bool inLayout_ = false;
    bool holdLayout_ = false;
    Measure measure_;
    Factory lazyMake_;
    std::optional<std::pair<double, double>> range_;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(KeyedColumn::Transitions)
