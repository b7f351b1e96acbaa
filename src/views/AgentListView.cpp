/*
 * Shows the store's agents as one card whose members live in a keyed column inside a clipping
 * viewport. Store signals request a pass of refresh(), which works out the keys and what each row
 * shows, hands the keys to the column and updates the members that are already built. The column
 * calls back into make() for a widget and measure() for the height of a row it has not built. A
 * click in a row runs an action from wire(), which changes the store, and the new state returns
 * through the next refresh(). Size, limit, scroll and column height all meet in placeColumn(),
 * which keeps the scroll position within its range.
 */
#include "views/AgentListView.h"

#include "claudeapp/DesktopSessions.h"
#include "views/AgentListParts.h"
#include "views/AgentRow.h"
#include "views/kit/ChromeLayer.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/KeyedColumn.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>

using AgentListInset::inset;

namespace {
// The card's padding of 8, less the room each member keeps for the row corners' buttons.
constexpr int padTop = 8 - inset;
constexpr int padSide = 8 - inset;
// The full 8, as members leave no free room at their bottom.
constexpr int padBottom = 8;
// The lower of two neighbours brings 4 free points on its top, so 2 here make a visible gap of 6.
constexpr int spacing = 6 - inset;
constexpr double radius = 18;

// The prefixes keep agent ids apart from the fixed keys: an agent with the id "footer" gets the
// key "agent:footer".
const QString emptyKey = QStringLiteral("empty");
const QString footerKey = QStringLiteral("footer");
const QString sectionPrefix = QStringLiteral("section:");
const QString agentPrefix = QStringLiteral("agent:");

const Spring toggleSpring{0.4, 0.82};
const Spring pauseSpring{0.35, 0.8};
const Spring pinSpring{0.45, 0.82};
const Spring orderSpring{0.45, 0.85};
// However little room is left, the card shows its edges and a sliver of its rows.
constexpr int fewestPoints = 48;
// Points scrolled per notch of a mouse wheel.
constexpr int notch = 40;

// An agent with 300 tokens against a maximum of 1200 gets 0.25. The floor of 1 avoids a division
// by zero when no agent has used a token.
double shareOf(const Agent& agent, qint64 maxTokens) {
    return double(agent.tokens.total()) / double(std::max<qint64>(1, maxTokens));
}
} // namespace

// The scroll position as a thin capsule over the members' right edge; it takes no clicks.
class AgentListView::ScrollBar : public QWidget {
public:
    explicit ScrollBar(AgentListView* list) : QWidget(list), list_(list) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const int range = list_->scrollRange();
        if (range <= 0)
            return;
        const double h = height();
        const double content = h + range;
        // The thumb takes the share of the bar that the card shows of its content: a bar 400 high
        // with a range of 400 gets a thumb of 200, and a scroll of 200 puts it at 100. Below 24 it
        // would be hard to see in a long list.
        const double thumb = std::max(24.0, h * h / content);
        const double y = (h - thumb) * list_->scroll() / range;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(0, y, width(), thumb), width() / 2.0, width() / 2.0);
        p.fillPath(capsule, DarkScheme::white(0.28));
    }

private:
    AgentListView* list_;
};

// The lazy callbacks are in place before the first refresh() sets the keys, as the column needs
// them from then on. That refresh runs directly, so the list has its members when the constructor
// returns.
AgentListView::AgentListView(AgentStore* store, PanelActions actions, QWidget* parent, int heightLimit)
    : QWidget(parent), store_(store), actions_(std::move(actions)), viewport_(new QWidget(this)),
      column_(new KeyedColumn(viewport_)), bar_(new ScrollBar(this)), limit_(heightLimit) {
    setObjectName(QStringLiteral("AgentListView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ChromeLayer::setClipsOverhang(viewport_);
    bar_->hide();
    column_->setSpacing(spacing);
    // Rows scale in and out about their centres; headers fade with them.
    column_->setTransition(KeyedColumn::Fade | KeyedColumn::Scale);
    column_->setScaleFrom(0.94);
    new GlassBackground(this, radius);
    // Rows out of the list's sight are built only when they scroll into it.
    column_->setLazy([this](const QString& key, int width) { return measure(key, width); },
                     [this](const QString& key) { return make(key); });
    placeColumn();
    // The scroll range follows the column's height, so each change of it also has to place the
    // column again.
    connect(column_, &KeyedColumn::heightChanged, this, [this] {
        announceHeight();
        placeColumn();
    });
    for (auto signal : {&AgentStore::agentsChanged, &AgentStore::replyingToChanged, &AgentStore::hooksInstalledChanged,
                        &AgentStore::portChanged})
        connect(store, signal, this, [this] { refreshes_.request(); });
    refresh();
}

// Builds the member for a key, without a parent. It reads sectionCounts_ and rowValues_, so
// refresh() must have filled both before it sets the keys. A key without a known section or agent
// gives null.
QWidget* AgentListView::make(const QString& key) {
    if (key == emptyKey)
        return new EmptyStateView;
    if (key == footerKey)
        return new FooterView(store_, actions_.installHooks);
    if (key.startsWith(sectionPrefix)) {
        // A section missing from this list would get no heading, since its key would match nothing
        // here.
        for (AgentStore::Section s : {AgentStore::Section::pinned, AgentStore::Section::needsYou,
                                      AgentStore::Section::working, AgentStore::Section::idle})
            if (AgentStore::rawValue(s) == key.mid(sectionPrefix.size()))
                return new SectionHeader(s, sectionCounts_.value(key));
        return nullptr;
    }
    const QString id = key.mid(agentPrefix.size());
    // The values of the last refresh: a row built later, as it scrolls into sight, shows them too.
    const auto known = rowValues_.constFind(id);
    if (known == rowValues_.cend())
        return nullptr;
    // The row is built with empty actions because the pause and pin actions need a pointer to the
    // row itself; wire() adds them.
    auto* row = new AgentRow(known->agent, known->share, known->expanded, {});
    wire(row, id);
    return row;
}

// The result is kept in the row's value per width, so asking again at the same width costs nothing
// until refresh() replaces the value. Keys other than agents' give no height here.
std::optional<double> AgentListView::measure(const QString& key, int width) {
    if (!key.startsWith(agentPrefix))
        return std::nullopt;
    const auto known = rowValues_.find(key.mid(agentPrefix.size()));
    if (known == rowValues_.end())
        return std::nullopt;
    if (known->width != width) {
        if (!measurer_) {
            // One hidden row, made when first needed and owned by the list, stands in for each row
            // to be measured.
            measurer_ = new AgentRow(known->agent, known->share, known->expanded, {}, this);
            measurer_->hide();
        }
        measurer_->resize(width, measurer_->height());
        measurer_->set(known->agent, known->share, known->expanded);
        known->width = width;
        known->height = measurer_->heightForWidth(width);
    }
    return known->height;
}

// The actions hold the store, and the list or row where they need them, as QPointers. These turn
// null when the object is deleted, so an action that runs late does nothing with it.
void AgentListView::wire(AgentRow* row, const QString& id) {
    QPointer<AgentStore> store = store_;
    QPointer<AgentListView> self(this);
    AgentRowActions a;
    a.onToggle = [store, self, id] {
        if (!store || !self)
            return;
        // Set before the store changes, so the refresh that follows finds it in the column.
        self->column_->setSpring(toggleSpring);
        // The store holds one id, so one row is open at a time: with A open, a click on B closes A
        // and opens B, and a click on A closes it.
        store->setReplyingTo(store->replyingTo() == id ? std::nullopt : std::optional<QString>(id));
    };
    a.onOpen = [store, id] {
        if (store)
            AgentListView::open(store, id);
    };
    a.onSend = [store, id](const QString& text, std::function<void(std::optional<QString>)> done) {
        if (store)
            store->reply(id, text, std::move(done));
    };
    a.onSent = [store, self, id] {
        // By the time a message is sent the user may have opened another row, which must stay
        // open.
        if (!store || store->replyingTo() != id)
            return;
        if (self)
            self->column_->setSpring(toggleSpring);
        store->setReplyingTo(std::nullopt);
    };
    a.onDismiss = [store, id] {
        if (store)
            store->dismiss(id);
    };
    a.onPause = [store, self, row = QPointer<AgentRow>(row), id] {
        if (!store || !row)
            return;
        if (self)
            self->column_->setSpring(pauseSpring);
        // Reads the row's agent at the click, not when the action was made, so it reverses what
        // the row shows now.
        store->setPaused(id, !row->agent().paused);
    };
    a.onPin = [store, self, row = QPointer<AgentRow>(row), id] {
        if (!store || !row)
            return;
        if (self)
            self->column_->setSpring(pinSpring);
        store->setPinned(id, !row->agent().pinned());
    };
    row->setActions(std::move(a));
}

void AgentListView::open(AgentStore* store, const QString& agentId) {
    const std::optional<Agent> agent = store->agent(agentId);
    if (!agent)
        return;
    // A chat without a uuid goes on to the tests below and may still open by its desktopId. A chat
    // with one that fails to open goes straight to its host app.
    if (agent->isChat && agent->chatUuid) {
        if (DesktopSessions::openChat(*agent->chatUuid))
            return;
    } else if (agent->isCowork) {
        if (agent->desktopId && DesktopSessions::openCowork(*agent->desktopId))
            return;
    } else if (agent->desktopId && DesktopSessions::open(*agent->desktopId)) {
        return;
    }
    agent->host().open();
}

void AgentListView::refresh() {
    if (!store_)
        return;
    QStringList keys;
    const qint64 maxTokens = store_->maxTokens();
    const std::optional<QString> replyingTo = store_->replyingTo();
    QList<QString> ids;
    const auto sections = store_->sections();
    QHash<QString, RowValue> values;
    sectionCounts_.clear();
    if (store_->agents().isEmpty()) {
        keys << emptyKey;
    } else {
        for (const auto& [section, agents] : sections) {
            keys << sectionPrefix + AgentStore::rawValue(section);
            sectionCounts_.insert(keys.last(), int(agents.size()));
            for (const Agent& agent : agents) {
                keys << agentPrefix + agent.id;
                ids << agent.id;
                // A row's measured height holds while what it shows stays the same.
                RowValue value{agent, shareOf(agent, maxTokens), replyingTo == agent.id};
                const auto old = rowValues_.constFind(agent.id);
                // Shares depend on maxTokens, so when that grows, rows of agents that did not
                // change can lose their measured height too.
                if (old != rowValues_.cend() && old->agent == value.agent && old->share == value.share &&
                    old->expanded == value.expanded)
                    value = *old;
                values.insert(agent.id, std::move(value));
            }
        }
    }
    // Must come before setKeys(), during which make() and measure() may read it. Agents that are
    // gone drop out here.
    rowValues_ = std::move(values);
    keys << footerKey;
    // When no agent came, went or moved, the spring that an action chose stays.
    if (ids != order_)
        column_->setSpring(orderSpring);
    order_ = ids;
    column_->setKeys(keys, [this](const QString& key) { return make(key); });

    // Members that stay take the new values in place.
    for (const auto& [section, agents] : sections) {
        // A member not built yet gives null and is skipped; make() gives it the current values
        // later.
        if (auto* header = qobject_cast<SectionHeader*>(column_->widget(sectionPrefix + AgentStore::rawValue(section))))
            header->setCount(int(agents.size()));
        for (const Agent& agent : agents)
            if (auto* row = qobject_cast<AgentRow*>(column_->widget(agentPrefix + agent.id))) {
                const RowValue& value = rowValues_[agent.id];
                row->set(value.agent, value.share, value.expanded);
            }
    }
    if (auto* footer = qobject_cast<FooterView*>(column_->widget(footerKey)))
        footer->refresh();
}

QList<QWidget*> AgentListView::members() const {
    QList<QWidget*> out;
    for (const QString& key : column_->keys())
        if (QWidget* w = column_->widget(key))
            out << w;
    return out;
}

AgentRow* AgentListView::row(const QString& agentId) const {
    return qobject_cast<AgentRow*>(column_->widget(agentPrefix + agentId));
}

SectionHeader* AgentListView::sectionHeader(AgentStore::Section section) const {
    return qobject_cast<SectionHeader*>(column_->widget(sectionPrefix + AgentStore::rawValue(section)));
}

FooterView* AgentListView::footer() const {
    return qobject_cast<FooterView*>(column_->widget(footerKey));
}

// At a width of 340 the members get 332, and the height is theirs plus 4 above and 8 below.
int AgentListView::naturalHeightForWidth(int width) const {
    return padTop + column_->heightForWidth(width - 2 * padSide) + padBottom;
}

// With a natural height of 300, a limit of 500 gives 300 and a limit of 20 gives 48.
int AgentListView::heightForWidth(int width) const {
    const int natural = naturalHeightForWidth(width);
    return limit_ < 0 ? natural : std::min(natural, std::max(limit_, fewestPoints));
}

QSize AgentListView::sizeHint() const {
    return QSize(340, heightForWidth(340));
}

void AgentListView::setHeightLimit(int limit) {
    if (limit == limit_)
        return;
    // The column is placed here as well as on a resize, because the range of rows to build depends
    // on the limit even when the card keeps its size.
    limit_ = limit;
    announceHeight();
    placeColumn();
}

void AgentListView::announceHeight() {
    updateGeometry();
    // The panel's column hears of a member's new height through a layout request on the member.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

QRect AgentListView::viewportRect() const {
    // The members show through the card between its paddings; the card's own rounded bottom
    // stays clear of them.
    return QRect(padSide, padTop, std::max(0, width() - 2 * padSide), std::max(0, height() - padTop - padBottom));
}

// Rounded up so that the last fraction of a point can be reached: a column of 500.2 in a viewport
// of 400 scrolls by 101.
int AgentListView::scrollRange() const {
    return std::max(0, int(std::ceil(column_->currentHeight())) - viewportRect().height());
}

void AgentListView::setScroll(int scroll) {
    scroll = std::clamp(scroll, 0, scrollRange());
    if (scroll == scroll_)
        return;
    scroll_ = scroll;
    placeColumn();
}

void AgentListView::placeColumn() {
    const QRect view = viewportRect();
    viewport_->setGeometry(view);
    // Rows may have gone since: a scroll of 200 falls to 50 when the range shrinks to 50.
    scroll_ = std::clamp(scroll_, 0, scrollRange());
    column_->setGeometry(0, -scroll_, view.width(), int(std::ceil(column_->currentHeight())));
    // What can come into sight: the most the card may show from the scroll position, and a few
    // wheel notches either way, so a turn of the wheel finds its rows made.
    if (limit_ < 0) {
        column_->setVisibleRange(std::nullopt);
    } else {
        const double reach = 3 * notch;
        // Uses the limit and not the present height, so the card can grow without finding rows
        // missing. A scroll of 100 with a limit of 400 covers -20 to 620.
        column_->setVisibleRange(
            std::pair<double, double>(scroll_ - reach, scroll_ + std::max(limit_, fewestPoints) + reach));
    }
    const bool scrolls = scrollRange() > 0;
    bar_->setVisible(scrolls);
    if (scrolls) {
        bar_->setGeometry(view.right() - 1, view.top() + 2, 3, std::max(0, view.height() - 4));
        bar_->raise();
        // Scrolling moves the thumb but not the bar, so the bar's unchanged geometry would bring
        // no repaint.
        bar_->update();
    }
}

void AgentListView::wheelEvent(QWheelEvent* event) {
    if (scrollRange() <= 0) {
        // Ignored, the event goes on to the parent widget.
        event->ignore();
        return;
    }
    // Touchpads report points directly; a wheel notch is 120 units and becomes 40 points. Turning
    // up is positive, hence the subtraction below.
    const int delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() * notch / 120;
    setScroll(scroll_ - delta);
    event->accept();
}

void AgentListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeColumn();
}
