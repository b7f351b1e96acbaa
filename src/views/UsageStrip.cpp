/*
 * Shows plan usage as two bar rows, a last-hour line, a forecast and a footer with a refresh
 * button. Store signals and a repeating clock tick lead to UsageStrip::refresh, which gathers the
 * store's values, has UsageText turn them into display content, and touches the labels and rows
 * only when that content differs from the last. Clicks travel the other way: they ask the store
 * for new figures, and the outcome comes back through the same signals. The bars and the refresh
 * icon animate on their own from the values handed to them.
 */
#include "views/UsageStrip.h"

#include "model/AgentStore.h"
#include "model/Palette.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/CardParts.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/Motion.h"
#include "views/kit/Symbols.h"
#include "views/kit/TextView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
const QString tip = QStringLiteral("Click to read your exact usage from the Claude app");
const QString refreshTip = QStringLiteral("Refresh your usage from the Claude app");
constexpr double spinPeriod = 0.8;

// Installs the layout on the owner, which must not have one yet, because Qt keeps a single layout
// per widget.
QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}
} // namespace

// ---- UsageRow ----

class UsageRow::Bar : public QWidget {
public:
    explicit Bar(QWidget* parent) : QWidget(parent), fill_(new Motion(this, Spring{0.5, 0.85}, 0)) {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(fill_, &Motion::changed, this, qOverload<>(&QWidget::update));
    }
    void set(double used, const QColor& color, bool faded) {
        // The input is a percentage: 45 gives 0.45 and 130 gives 1. NaN would pass straight
        // through clamp, so non-finite values are turned into an empty bar first.
        const double fraction = std::isfinite(used) ? std::clamp(used / 100.0, 0.0, 1.0) : 0.0;
        // The first value is placed at once; later ones glide from the fill shown at the time.
        if (!started_) {
            started_ = true;
            fill_->jumpTo(fraction);
        } else {
            fill_->setTarget(fraction);
        }
        if (color != color_ || faded != faded_) {
            color_ = color;
            faded_ = faded;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track(0, 0, width(), 4);
        p.setBrush(DarkScheme::white(0.08));
        p.drawRoundedRect(track, 2, 2);
        // The spring may swing past its target, so the value is clamped again. The fill is never
        // narrower than 3, so on a bar 200 wide 50% draws 100, while both 1% and 0% draw 3.
        const double w = std::max(3.0, std::clamp(fill_->value(), 0.0, 1.0) * width());
        QLinearGradient gradient(0, 0, w, 0);
        gradient.setColorAt(0, DarkScheme::withOpacity(color_, 0.6));
        gradient.setColorAt(1, color_);
        // Set after the track is painted, so fading dims only the fill.
        p.setOpacity(faded_ ? 0.35 : 1.0);
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(0, 0, w, 4), 2, 2);
    }

private:
    Motion* fill_;
    QColor color_;
    bool faded_ = false;
    bool started_ = false;
};

UsageRow::UsageRow(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    label_ = CardParts::label(this, Fonts::system(10.5, QFont::DemiBold), DarkScheme::white(0.92));
    text_ = CardParts::label(this, Fonts::digits(10.5, QFont::DemiBold), Palette::liveGreen());
    tail_ = CardParts::label(this, Fonts::system(9.5), TextStyle::tertiary());
    top->addWidget(label_);
    top->addStretch(1);
    top->addWidget(text_);
    top->addWidget(tail_);
    column->addLayout(top);
    bar_ = new Bar(this);
    column->addWidget(bar_);
}

void UsageRow::set(const UsageText::Row& row) {
    row_ = row;
    // One colour, chosen from the usage and the row's warning threshold, serves both the figure
    // and the bar, so the two cannot disagree.
    const QColor color = UsageText::rowColor(row.used, row.warnAt);
    label_->setText(row.label);
    text_->setText(row.text);
    CardParts::setColor(text_, color);
    tail_->setText(row.tail);
    // A hidden label also gives up its spacing in the layout, which lets the figure reach the
    // right edge.
    tail_->setVisible(!row.tail.isEmpty());
    bar_->set(row.used, color, row.faded);
}

// ---- RefreshButton ----

RefreshButton::RefreshButton(QWidget* parent) : QAbstractButton(parent), settle_(new Motion(this, Ease{0.2}, 0)) {
    setFixedSize(20, 20);
    setToolTip(refreshTip);
    setAccessibleName(refreshTip);
    setCursor(Qt::PointingHandCursor);
    connect(settle_, &Motion::changed, this, qOverload<>(&QWidget::update));
}

// While spinning, the angle follows from the time since spinStart_, so a late repaint does not
// slow the turn: 0.2 after the start gives 90 degrees, and so does 1.0, one period later. At rest
// or settling it comes from settle_.
double RefreshButton::angle() const {
    if (spinning_)
        return std::fmod(AnimationClock::shared().now() - spinStart_, spinPeriod) / spinPeriod * 360.0;
    return settle_->value();
}

void RefreshButton::setSpinning(bool on) {
    // UsageStrip::refresh calls this on every pass. Without the check, each pass during a refresh
    // would reset spinStart_ and make the icon jump back to its start.
    if (on == spinning_)
        return;
    if (on) {
        spinStart_ = AnimationClock::shared().now();
        spinning_ = true;
        AnimationClock::shared().run(this, this, 1.0 / 24, [this] { update(); });
    } else {
        // Eases back to rest from wherever the turn is.
        const double from = angle();
        // angle() has to be read before this flag is cleared, since afterwards it returns the
        // value of settle_ instead of the running turn.
        spinning_ = false;
        AnimationClock::shared().stop(this);
        // Takes the shorter way to rest: 270 becomes -90 and turns on forward to 0, while 90 turns
        // back. It never covers more than half a turn.
        settle_->jumpTo(from > 180 ? from - 360 : from);
        settle_->setTarget(0);
    }
    update();
}

void RefreshButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RefreshButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RefreshButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DarkScheme::white(hovered_ ? 0.14 : 0.07));
    p.drawEllipse(QRectF(rect()));
    // The origin moves to the centre, so the icon, drawn in a square around 0, turns in place.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle());
    const double side = 9.5;
    Symbols::draw(p, QStringLiteral("arrow.clockwise"), QRectF(-side / 2, -side / 2, side, side),
                  DarkScheme::white(hovered_ ? 0.95 : 0.6));
}

// ---- UsageStrip ----

UsageStrip::UsageStrip(AgentStore* store, QWidget* parent) : QAbstractButton(parent), store_(store) {
    setToolTip(tip);
    setAccessibleName(QStringLiteral("Plan usage"));
    setAccessibleDescription(tip);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    new GlassBackground(this, 16);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(7);

    five_ = new UsageRow(this);
    stale_ = CardParts::label(this, Fonts::system(9), TextStyle::tertiary());
    seven_ = new UsageRow(this);
    column->addWidget(five_);
    // The stale note sits between the two rows, directly under the five_ row.
    column->addWidget(stale_);
    column->addWidget(seven_);

    lastHour_ = new QWidget(this);
    auto* hour = row(lastHour_, 6);
    const QColor bright = DarkScheme::white(0.85);
    hour->addWidget(new SymbolLabel(QStringLiteral("gauge.with.dots.needle.50percent"), 9.5, bright, lastHour_));
    hour->addWidget(
        CardParts::label(lastHour_, Fonts::system(10.5, QFont::DemiBold), bright, QStringLiteral("Last hour")));
    hour->addStretch(1);
    tokens_ = CardParts::label(lastHour_, Fonts::digits(10.5, QFont::DemiBold), bright);
    rate_ = CardParts::label(lastHour_, Fonts::system(9.5), TextStyle::secondary());
    hour->addWidget(tokens_);
    hour->addWidget(rate_);
    column->addWidget(lastHour_);

    forecast_ = CardParts::label(this, Fonts::system(9.5, QFont::Medium), TextStyle::secondary());
    forecast_->setWordWrap(true);
    column->addWidget(forecast_);

    footerRow_ = new QWidget(this);
    auto* foot = row(footerRow_, 6);
    footer_ = CardParts::label(footerRow_, Fonts::system(9), TextStyle::tertiary());
    footer_->setWordWrap(true);
    refreshButton_ = new RefreshButton(footerRow_);
    foot->addWidget(footer_, 1);
    foot->addWidget(refreshButton_);
    column->addWidget(footerRow_);

    connect(this, &QAbstractButton::clicked, this, &UsageStrip::refreshNow);
    // The button is a child that takes its own mouse clicks, so pressing it does not also click
    // the strip, and one click asks for one refresh.
    connect(refreshButton_, &QAbstractButton::clicked, this, &UsageStrip::refreshNow);
    if (store_) {
        for (auto signal : {&AgentStore::usageChanged, &AgentStore::agentsChanged, &AgentStore::fiveHourSamplesChanged,
                            &AgentStore::usageRefreshingChanged, &AgentStore::usageRefreshMissedChanged})
            connect(store_, signal, this, &UsageStrip::refresh);
    }
    // Fills the content before the strip is first shown, so a parent that measures it early gets
    // its real height.
    refresh();
}

// The values are passed by position, so their order has to match the members of UsageText::Inputs.
UsageText::Inputs UsageStrip::inputsOf(const AgentStore& store) {
    return {store.usage(), store.lastHourTokens(), store.fiveHourRate(), store.usageRefreshing(),
            store.usageRefreshMissed()};
}

// Goes to the store that is current at the time of the click, not to store_, and does nothing when
// there is none.
void UsageStrip::refreshNow() {
    if (AgentStore* store = AgentStore::current())
        store->refreshUsageNow();
}

void UsageStrip::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    refresh();
    // Relative times ("in 2h 5m", "Updated 3m ago") move on by themselves.
    AnimationClock::shared().run(this, this, 30.0, [this] { refresh(); });
}

void UsageStrip::refresh() {
    if (!store_)
        return;
    const UsageText::Inputs in = inputsOf(*store_);
    const UsageText::Content c = UsageText::content(in, AnimationClock::shared().now());
    // Done before the comparison below, so the icon starts and stops even when the displayed
    // content stays the same.
    refreshButton_->setSpinning(in.refreshing);
    // applied_ lets the first pass through even if the content equals a default content_;
    // otherwise the parts that should be hidden would never be hidden.
    if (applied_ && c == content_)
        return;
    applied_ = true;
    content_ = c;

    // A row without data is hidden but keeps its last values. When data returns, its bar glides
    // from the old fill rather than starting afresh.
    five_->setVisible(c.five.has_value());
    if (c.five)
        five_->set(*c.five);
    stale_->setVisible(c.staleNote.has_value());
    stale_->setText(c.staleNote.value_or(QString()));
    seven_->setVisible(c.seven.has_value());
    if (c.seven)
        seven_->set(*c.seven);

    lastHour_->setVisible(c.lastHour);
    // The figure and the rate are hidden separately, so the last-hour line can show either one
    // alone.
    tokens_->setVisible(!c.tokens.isEmpty());
    tokens_->setText(c.tokens);
    rate_->setVisible(!c.rate.isEmpty());
    rate_->setText(c.rate);
    forecast_->setVisible(c.forecast.has_value());
    if (c.forecast) {
        forecast_->setText(c.forecast->text);
        CardParts::setColor(forecast_, c.forecast->warns ? Palette::attention() : TextStyle::secondary());
    }

    // The refresh button lives in this row and disappears with it when there is no footer text; a
    // click on the strip itself still asks for a refresh.
    footerRow_->setVisible(c.footer.has_value());
    footer_->setText(c.footer.value_or(QString()));
    CardParts::setColor(footer_,
                        in.missed ? DarkScheme::withOpacity(Palette::attention(), 0.9) : TextStyle::tertiary());
}

// QAbstractButton leaves paintEvent pure virtual, so this override has to exist even though it is
// empty.
void UsageStrip::paintEvent(QPaintEvent*) {
    // The plate is drawn by its GlassBackground layer; the children draw the rest.
}
