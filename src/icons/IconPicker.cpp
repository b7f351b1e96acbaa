/*
 * Lets the user choose the icon style for every agent from a card of tiles, or an icon for one
 * agent from a menu. Choices are only written to the shared IconSettings; the tiles and the reset
 * link then update from its change signals, so a change made elsewhere shows as well. The settings
 * are held by reference and must outlive these widgets. Tiles place and paint their own contents,
 * and sizeHint, resizeEvent and paintEvent depend on the same vertical measures.
 */
#include "icons/IconPicker.h"

#include "icons/IconSettings.h"
#include "icons/SparkView.h"
#include "icons/Sprites.h"
#include "model/AgentStore.h"
#include "model/Palette.h"
#include "views/kit/CardParts.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/Motion.h"
#include "views/kit/PillButton.h"
#include "views/kit/TextView.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// Height of the band the previews are centred in. sizeHint, resizeEvent and paintEvent all count
// from it, so the name moves down with it.
constexpr double previewHeight = 26;
constexpr double nameSize = 8.5;

// Used both to measure the name and to paint it; with two different fonts the tile's height and
// the shortening of long names would be off.
QFont nameFont() {
    return Fonts::system(nameSize, QFont::Medium);
}

// The three small avatars of the "mix" tile: (key, palette index, seed).
struct MixAvatar {
    const char* key;
    int color;
    double seed;
};
constexpr MixAvatar mixAvatars[] = {{"spark", 0, 0}, {"crab", 2, 1.3}, {"robot", 3, 2.1}};
} // namespace

// ---- IconTile ----

IconTile::IconTile(const QString& key, int index, IconSettings& icons, QWidget* parent)
    : QAbstractButton(parent), key_(key), icons_(icons), highlight_(new Motion(this, Spring{0.35, 0.8}, 0)) {
    // The name is kept as the button's text, which the tooltip below, sizeHint and paintEvent read
    // back, so it has to be set first.
    setText(IconSettings::name(key));
    setToolTip(key == QLatin1String("mix") ? QStringLiteral("Give every agent a different icon") : text());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const auto preview = [this](const QString& iconKey, const QColor& color, double size, double seed) {
        auto* view = new SparkView(this);
        // Without this a press on the preview would land on the child widget and not click the
        // tile.
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        SparkView::Look look;
        look.color = color;
        look.status = AgentStatus::idle;
        look.size = size;
        look.seed = seed;
        look.iconKey = iconKey;
        view->set(look);
        // No layout manages the previews: resizeEvent places them by the width and height fixed
        // here.
        view->setFixedSize(view->sizeHint());
        previews_.append(view);
    };
    if (key == QLatin1String("mix")) {
        for (const MixAvatar& m : mixAvatars)
            preview(QString::fromLatin1(m.key), Palette::color(m.color), 15, m.seed);
    } else {
        // The index is the tile's place in the grid, where "mix" is 0. The tile at 3 thus gets
        // palette colour 3 and seed 2.1, so the previews differ in both.
        preview(key, Palette::color(index), previewHeight, 0.7 * index);
    }

    // A click only stores the style. Each tile listens for the change, so the newly chosen one
    // lights up and the former one fades from the same signal.
    connect(this, &QAbstractButton::clicked, this, [this] { icons_.setStyle(key_); });
    connect(&icons_, &IconSettings::styleChanged, this, &IconTile::follow);
    connect(highlight_, &Motion::changed, this, qOverload<>(&QWidget::update));
    // Puts the highlight at its final value before follow() sets the same target, so the chosen
    // tile is lit from the start.
    highlight_->jumpTo(selected() ? 1 : 0);
    follow();
}

// Asks the settings each time instead of keeping a flag, so it cannot disagree with them.
bool IconTile::selected() const {
    return icons_.style() == key_;
}

void IconTile::follow() {
    const bool on = selected();
    highlight_->setTarget(on ? 1 : 0);
    // The mix tile's avatars always work; an icon tile works only while it is the style.
    const bool mix = key_ == QLatin1String("mix");
    for (SparkView* view : std::as_const(previews_)) {
        SparkView::Look look = view->look();
        // Reads as (mix || on) ? working : idle, since || binds tighter than the conditional. Only
        // the status is changed on a copy of the look; colour, size and seed stay as the
        // constructor set them.
        look.status = mix || on ? AgentStatus::working : AgentStatus::idle;
        view->set(look);
    }
    // The name's colour depends on selected(), not on the highlight's value, so a repaint is asked
    // for here as well.
    update();
}

QSize IconTile::sizeHint() const {
    const QFontMetricsF metrics(nameFont());
    // Top padding, preview band, gap, name and bottom padding: 41 plus the text height, so a name
    // 10.4 high gives 51.4, rounded up to 52.
    const double height = 6 + previewHeight + 3 + metrics.height() + 6;
    return QSize(int(std::ceil(std::max(40.0, metrics.horizontalAdvance(text()) + 8))), int(std::ceil(height)));
}

// Lets a tile become far narrower than its name, which paintEvent then shortens with an ellipsis,
// but never lower than its contents need.
QSize IconTile::minimumSizeHint() const {
    return QSize(10, sizeHint().height());
}

void IconTile::resizeEvent(QResizeEvent*) {
    // Previews centred in the 26-point band under the top padding; the mix avatars overlap by 7.
    const double spacing = -7;
    double total = 0;
    for (SparkView* view : std::as_const(previews_))
        total += view->width();
    // One gap fewer than there are previews, so a single one is simply centred. Three views 15
    // wide take 45 - 14 = 31; in a tile 81 wide they start at 25, 33 and 41.
    total += spacing * double(previews_.size() - 1);
    double x = (width() - total) / 2;
    for (SparkView* view : std::as_const(previews_)) {
        // Only the position handed to move() is rounded; x keeps its fraction, so rounding errors
        // do not add up along the row.
        view->move(int(std::round(x)), int(std::round(6 + (previewHeight - view->height()) / 2)));
        x += view->width() + spacing;
    }
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double v = highlight_->value();
    // Half a pixel in on each side, so the one-pixel outline falls on whole pixels and is not cut
    // off at the widget's edge.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(DarkScheme::white(0.04 + 0.08 * v));
    p.drawRoundedRect(plate, 9, 9);
    if (v > 0.001) {
        p.setBrush(Qt::NoBrush);
        // The highlight moves on a spring and may pass 1; the cap keeps the outline from going
        // above 0.7 opacity.
        p.setPen(QPen(DarkScheme::withOpacity(Palette::brand(), 0.7 * std::min(1.0, v)), 1));
        p.drawRoundedRect(plate, 9, 9);
    }
    p.setFont(nameFont());
    p.setPen(selected() ? DarkScheme::white(0.92) : TextStyle::secondary());
    const QFontMetricsF metrics(nameFont());
    const QRectF nameBox(0, 6 + previewHeight + 3, width(), metrics.height());
    p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               metrics.elidedText(text(), Qt::ElideRight, width() - 4));
}

// ---- IconPickerCard ----

IconPickerCard::IconPickerCard(AgentStore* store, IconSettings& icons, QWidget* parent)
    : QWidget(parent), store_(store), icons_(icons) {
    new GlassBackground(this, 18);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addWidget(CardParts::label(this, Fonts::system(13, QFont::DemiBold), DarkScheme::white(0.92),
                                       QStringLiteral("Agent icons")));
    header->addStretch(1);
    auto* done = new PillButton(PillButton::Kind::tinted(Palette::brand()), true, QStringLiteral("Done"), this);
    header->addWidget(done);
    column->addLayout(header);
    // The card does not hide itself: it clears the store's flag and leaves the rest to the store's
    // listeners. Without a store the button does nothing.
    connect(done, &QAbstractButton::clicked, this, [this] {
        if (store_)
            store_->setPickingIcons(false);
    });

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    constexpr int columns = 6;
    // "mix" goes first, so the other icons start at index 1, which also shifts the palette colour
    // each tile gets.
    QStringList keys{QStringLiteral("mix")};
    keys += IconSettings::iconOrder();
    for (int i = 0; i < keys.size(); ++i) {
        auto* tile = new IconTile(keys[i], i, icons_, this);
        // Fills row by row: tile 8 lands in row 1, column 2, both counted from 0.
        grid->addWidget(tile, i / columns, i % columns);
        tiles_.append(tile);
    }
    // Equal stretch shares the width evenly, and the minimum of 10 matches the tiles' own, so a
    // long name cannot push the card wider.
    for (int c = 0; c < columns; ++c) {
        grid->setColumnStretch(c, 1);
        grid->setColumnMinimumWidth(c, 10);
    }
    column->addLayout(grid);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addWidget(CardParts::label(this, Fonts::system(9.5), TextStyle::tertiary(),
                                       QStringLiteral("Right-click any agent to give it its own icon.")));
    footer->addStretch(1);
    reset_ = new LinkButton(QStringLiteral("Reset those"), Fonts::system(9.5, QFont::DemiBold), Palette::brand(), this);
    footer->addWidget(reset_);
    column->addLayout(footer);
    connect(reset_, &QAbstractButton::clicked, this, [this] { icons_.setOverrides({}); });
    // The link shows only while some agent has an icon of its own. It is called once below for the
    // starting state, as the signal reports later changes only.
    const auto follow = [this] { reset_->setVisible(!icons_.overrides().isEmpty()); };
    connect(&icons_, &IconSettings::overridesChanged, this, follow);
    follow();
}

void IconPickerCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A brand-coloured edge over the plate.
    const QRectF box(rect());
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DarkScheme::withOpacity(Palette::brand(), 0.45), 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

// ---- AgentIconMenu ----

AgentIconMenu::AgentIconMenu(const QString& agentId, IconSettings& icons, QWidget* parent)
    : QMenu(parent), agentId_(agentId), icons_(icons) {
    setTitle(QStringLiteral("Icon for this agent"));
    // No value means no override, so the agent goes back to the common style.
    addAction(QStringLiteral("Same as the others"), this, [this] { choose(std::nullopt); });
    addSeparator();
    // Each action keeps its own copy of the key, because the loop's reference is gone by the time
    // the action is triggered.
    for (const QString& key : IconSettings::shapes())
        addAction(IconSettings::name(key), this, [this, key] { choose(key); });
    addSeparator();
    for (const QString& key : Sprites::order())
        addAction(IconSettings::name(key), this, [this, key] { choose(key); });
}

void AgentIconMenu::choose(const std::optional<QString>& key) {
    // The whole map is assigned every time, so the choice is saved even when nothing changed.
    IconOverrides overrides = icons_.overrides();
    // Works on a copy of the map: insert replaces any earlier choice for this agent, and remove
    // does nothing if there was none. Other agents' entries go back unchanged.
    if (key)
        overrides.insert(agentId_, *key);
    else
        overrides.remove(agentId_);
    icons_.setOverrides(overrides);
}
