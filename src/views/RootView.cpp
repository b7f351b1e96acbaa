#include "views/RootView.h"

#include "model/CardKind.h"

#include "views/AgentListView.h"
#include "views/HeaderView.h"
#include "views/NoticePill.h"
#include "views/PanelSlots.h"
#include "views/kit/ChromeLayer.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/KeyedColumn.h"

#include <QCoreApplication>
#include <QEvent>

#include <cmath>
#include <utility>

namespace {
const Spring collapseSpring{0.5, 0.8};
const Spring flagSpring{0.42, 0.82};
const Spring requestSpring{0.45, 0.72};

const QString usageKey = QStringLiteral("usage");
const QString pickerKey = QStringLiteral("picker");
const QString noticeKey = QStringLiteral("notice");
const QString composerKey = QStringLiteral("composer");
const QString listKey = QStringLiteral("list");
const QString cardPrefix = QStringLiteral("card:");

// Stands for the header in the outer column, so the column keeps its gap below it.
class Gap : public QWidget {
public:
    QSize sizeHint() const override { return QSize(0, 0); }
};
const QString gapKey = QStringLiteral("gap");
const QString columnKey = QStringLiteral("column");
} // namespace

RootView::RootView(AgentStore* store, PanelActions actions, std::function<void(QSizeF)> onSize, QWidget* parent)
    : QWidget(parent), store_(store), actions_(std::move(actions)), onSize_(std::move(onSize)),
      outer_(new KeyedColumn(this)) {
    setObjectName(QStringLiteral("RootView"));
    // Glows, badges and confetti reach past their widgets: they are drawn here, over everything.
    ChromeLayer::setHoldsOverhang(this);
    DarkScheme::apply(this);
    if (allowed(*store, QStringLiteral("header"))) {
        header_ = new HeaderView(store, actions_, this);
        header_->show();
    }
    outer_->setSpacing(spacing);
    outer_->setSpring(collapseSpring);
    outer_->setTransition(KeyedColumn::Fade | KeyedColumn::MoveFromTop);
    connect(outer_, &KeyedColumn::heightChanged, this, &RootView::relayout);

    // Each flag's change moves the column along its own spring.
    for (auto signal : {&AgentStore::composingChanged, &AgentStore::noticeChanged, &AgentStore::pickingIconsChanged})
        connect(store, signal, this, [this] {
            if (column_)
                column_->setSpring(flagSpring);
        });
    for (auto signal : {&AgentStore::collapsedChanged, &AgentStore::composingChanged, &AgentStore::noticeChanged,
                        &AgentStore::pickingIconsChanged, &AgentStore::usageChanged, &AgentStore::requestsChanged,
                        &AgentStore::agentsChanged})
        connect(store, signal, this, [this] { refreshes_.request(); });
    refresh();
}

bool RootView::allowed(const AgentStore& store, const QString& part) {
    return !store.shotParts || store.shotParts->contains(part);
}

QString RootView::cardPart(PermissionItem::Kind kind) {
    return cardPrefix + cardKindName(kind);
}

QList<QString> RootView::wantedMembers(const AgentStore& store) {
    QList<QString> keys;
    if ((store.usage() || store.lastHourTokens() > 0) && allowed(store, usageKey))
        keys << usageKey;
    if (store.pickingIcons() && allowed(store, pickerKey))
        keys << pickerKey;
    if (store.notice() && allowed(store, noticeKey))
        keys << noticeKey;
    if (store.composing() && allowed(store, composerKey))
        keys << composerKey;
    for (const PermissionItem& item : store.requests())
        if (allowed(store, cardPart(item.kind)))
            keys << cardPrefix + item.id.toString(QUuid::WithoutBraces);
    if (allowed(store, listKey))
        keys << listKey;
    return keys;
}

QWidget* RootView::make(const QString& key) {
    if (key == usageKey)
        return PanelSlots::makeUsageStrip(store_, nullptr);
    if (key == pickerKey)
        return PanelSlots::makeIconPicker(store_, nullptr);
    if (key == composerKey)
        return PanelSlots::makeComposer(store_, nullptr);
    if (key == noticeKey) {
        auto* pill = new NoticePill;
        pill->setText(store_->notice().value_or(QString()));
        return pill;
    }
    if (key == listKey)
        return new AgentListView(store_, actions_, nullptr, heightLimit_);
    if (key.startsWith(cardPrefix)) {
        const QUuid id(key.mid(cardPrefix.size()));
        for (const PermissionItem& item : store_->requests())
            if (item.id == id)
                return PanelSlots::makeRequestCard(item, store_, nullptr);
    }
    return nullptr;
}

QStringList RootView::withinReach(const QStringList& wanted, QHash<QString, QWidget*>& made) {
    reachLimit_ = heightLimit_;
    if (heightLimit_ < 0)
        return wanted;
    // Where the column's first member starts in the window, then member after member at rest.
    double y = padding;
    if (header_)
        y += header_->sizeHint().height() + spacing;
    QStringList keys;
    bool first = true;
    for (const QString& key : wanted) {
        // Cards below the bottom of the work area cannot be seen: they are not built until the ones
        // above them go. Every other member stays, the list too (its rows are built as they show).
        if (key.startsWith(cardPrefix) && y >= heightLimit_)
            continue;
        keys << key;
        QWidget* widget = column_->widget(key);
        if (!widget) {
            widget = make(key);
            if (!widget)
                continue;
            made.insert(key, widget);
        }
        const int width = int(columnWidth);
        y += (first ? 0 : spacing) +
             (widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height());
        first = false;
    }
    return keys;
}

void RootView::refresh() {
    if (!store_)
        return;
    QList<QUuid> ids;
    for (const PermissionItem& item : store_->requests())
        ids << item.id;
    const bool newRequests = ids != requestIds_;
    const QList<QUuid> shownBefore = std::exchange(requestIds_, ids);
    QStringList outer;
    if (header_)
        outer << gapKey;
    if (!store_->collapsed())
        outer << columnKey;
    bool fresh = false;
    outer_->setKeys(outer, [this, &fresh](const QString& key) -> QWidget* {
        if (key == gapKey)
            return new Gap;
        column_ = new KeyedColumn;
        column_->setSpacing(spacing);
        // The outer column hears of the column's new height through a layout request on it.
        connect(column_, &KeyedColumn::heightChanged, column_,
                [column = column_.data()] { QCoreApplication::postEvent(column, new QEvent(QEvent::LayoutRequest)); });
        // The cards' shadows reach into the panel's padding; the column leaves them room there.
        column_->setContentsMargins(int(padding), 0, int(padding), int(padding));
        fresh = true;
        return column_;
    });
    if (column_ && outer_->widget(columnKey) == column_) {
        QHash<QString, QWidget*> made;
        const QStringList wanted = withinReach(wantedMembers(*store_), made);
        // Cards that were open but below the work area's bottom come into sight where they stood.
        QSet<QString> revealed;
        const QStringList before = column_->keys();
        for (const QString& key : wanted)
            if (key.startsWith(cardPrefix) && !before.contains(key) &&
                shownBefore.contains(QUuid(key.mid(cardPrefix.size()))))
                revealed.insert(key);
        if (newRequests)
            column_->setSpring(requestSpring);
        // A column that opens comes in whole; its members do not each come in as well.
        if (fresh) {
            column_->setTransition(KeyedColumn::None);
        } else {
            QStringList arriving = wanted;
            arriving.removeIf([&](const QString& key) { return revealed.contains(key); });
            chooseTransition(before, arriving);
        }
        column_->setKeys(
            wanted, [this, &made](const QString& key) { return made.contains(key) ? made.take(key) : make(key); },
            revealed);
        // Made to be measured, then not wanted after all: never the case, but never a leak either.
        qDeleteAll(made);
        if (auto* pill = column_->widgetAs<NoticePill>(noticeKey))
            pill->setText(store_->notice().value_or(QString()));
    }
    relayout();
}

void RootView::chooseTransition(const QStringList& before, const QStringList& after) {
    const auto changed = [&](const std::function<bool(const QString&)>& which, bool arriving) {
        const QStringList& from = arriving ? before : after;
        const QStringList& to = arriving ? after : before;
        return std::any_of(to.cbegin(), to.cend(), [&](const QString& k) { return which(k) && !from.contains(k); });
    };
    const auto isCard = [](const QString& k) { return k.startsWith(cardPrefix); };
    const auto isCardLike = [](const QString& k) { return k == pickerKey || k == composerKey; };
    if (changed(isCard, true)) {
        column_->setTransition(KeyedColumn::Fade | KeyedColumn::MoveFromTop | KeyedColumn::Scale);
        column_->setScaleFrom(0.9);
    } else if (changed(isCard, false)) {
        column_->setTransition(KeyedColumn::Fade | KeyedColumn::Scale);
        column_->setScaleFrom(0.92);
    } else if (changed(isCardLike, true) || changed(isCardLike, false)) {
        column_->setTransition(KeyedColumn::Fade | KeyedColumn::MoveFromTop | KeyedColumn::Scale);
        column_->setScaleFrom(0.95);
    } else {
        column_->setTransition(KeyedColumn::Fade | KeyedColumn::MoveFromTop);
    }
}

AgentListView* RootView::agentList() const {
    return column_ ? column_->widgetAs<AgentListView>(listKey) : nullptr;
}

QList<QString> RootView::memberKeys() const {
    return column_ ? column_->keys() : QList<QString>();
}

QWidget* RootView::member(const QString& key) const {
    return column_ ? column_->widget(key) : nullptr;
}

QSize RootView::sizeHint() const {
    const QSize headerSize = header_ ? header_->sizeHint() : QSize();
    const bool column = store_ && (!store_->collapsed() || outer_->isAnimating());
    const double w = std::max<double>(headerSize.width(), column ? columnWidth : 0);
    // The column's shadow room below it is the panel's bottom padding while it is open.
    const double room = store_ && !store_->collapsed() ? padding : 0;
    const double h = headerSize.height() + outer_->currentHeight() - room;
    int height = int(std::ceil(h + 2 * padding));
    // Cards past the bottom of the work area are cut by it, not hung below the screen.
    if (reachLimit_ >= 0)
        height = std::min(height, std::max(reachLimit_, int(std::ceil(headerSize.height() + 2 * padding))));
    return QSize(int(std::ceil(w + 2 * padding)), height);
}

void RootView::setHeightLimit(int limit) {
    if (limit == heightLimit_)
        return;
    heightLimit_ = limit;
    fitList();
    // Which cards are within reach follows the limit: looked at once the move that changed it is over.
    QMetaObject::invokeMethod(
        this, [this] { refreshes_.request(); }, Qt::QueuedConnection);
}

void RootView::fitList() {
    AgentListView* list = agentList();
    if (!list)
        return;
    if (heightLimit_ < 0) {
        list->setHeightLimit(-1);
        return;
    }
    // The list gets what the limit leaves of the panel at rest; the rest never scrolls. Counted
    // from the members' own heights, not from the springs, which lag behind a change.
    const int width = list->width() > 0 ? list->width() : int(columnWidth);
    const double inColumn = column_->targetHeight() - list->heightForWidth(width);
    const double above = header_ ? header_->sizeHint().height() + spacing : 0.0;
    list->setHeightLimit(std::max(0, heightLimit_ - int(std::ceil(padding + above + inColumn))));
}

void RootView::relayout() {
    fitList();
    // The content hangs from the top-right corner, whatever the window's size.
    const double right = width() - padding;
    double y = padding;
    if (header_) {
        const QSize s = header_->sizeHint();
        header_->setGeometry(int(std::round(right - s.width())), int(y), s.width(), s.height());
        y += s.height();
    }
    outer_->setGeometry(int(std::round(right - columnWidth - padding)), int(y), int(columnWidth + 2 * padding),
                        int(std::ceil(outer_->currentHeight())));
    // Without a compositor the window is clipped to what it shows, which has moved.
    GlassBackground::scheduleWindowMask(this);
    reportSize();
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool RootView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        relayout();
    return handled;
}

void RootView::reportSize() {
    const QSizeF size = sizeHint();
    if (size == reported_ || !onSize_)
        return;
    reported_ = size;
    onSize_(size);
}
