/*
 * Shows a model row and an effort row of capsule chips, with at most one value chosen in each. A
 * click goes through setModel() or setEffort(), which store the value, let sync() pass the new
 * state to the chips, and then emit the change signal. A chip turns that state into a spring, and
 * each step of the spring repaints its Face, a layer larger than the chip that calls back into
 * paintFace(). Effort chips are built once, while refresh() rebuilds the model row whenever the
 * list of names differs from the one shown.
 */
#include "views/ModelChips.h"

#include "claudeapp/ModelPicker.h"
#include "views/kit/ChromeLayer.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/ModelStyle.h"
#include "views/kit/Motion.h"
#include "views/kit/Shadow.h"
#include "views/kit/TextView.h"
#include "views/kit/WrapLayout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {
const Spring chipSpring{0.28, 0.75};
constexpr double padX = 7, padY = 3.5, gap = 4, onScale = 1.04;
// Room on each side of a chip for what it draws outside itself. A chip 100 wide grows by 2 on each
// side at 4 %, which leaves 8 for the glow.
constexpr int glowRoom = 10;

// Blends each channel in a straight line, alpha included: alpha 0.15 towards 1 at t = 0.5 gives
// 0.575. It does not clamp, so t must stay within 0 to 1.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
} // namespace

void EffortBars::paint(QPainter& painter, QPointF bottomLeft, int level, const QColor& color) {
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        // The heights run 2.5, 3.9, 5.3, 6.7, 8.1, so the last bar matches EffortBars::height.
        // With a step of 2.6 it ends at 4 * 2.6 + 1.6 = 12, which is EffortBars::width. These
        // numbers and the two constants must change together.
        const double h = 2.5 + 1.4 * i;
        const QRectF bar(bottomLeft.x() + i * (1.6 + 1.0), bottomLeft.y() - h, 1.6, h);
        painter.setBrush(i < level ? color : DarkScheme::withOpacity(color, 0.25));
        painter.drawRoundedRect(bar, 0.6, 0.6);
    }
    painter.restore();
}

// Draws the chip beyond its rectangle: the 4 % growth and the glow of a chip that is on.
class TagChip::Face : public ChromeLayer {
public:
    explicit Face(TagChip* chip) : ChromeLayer(chip, QMargins(glowRoom, glowRoom, glowRoom, glowRoom), Stack::Above) {}

protected:
    void paintEvent(QPaintEvent*) override {
        auto* chip = static_cast<TagChip*>(target());
        if (!chip)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(applyTransition(p));
        const double on = chip->onAmount();
        const QRectF shape = shapeRect();
        // Skips rendering a glow too faint to see, which is the case for every chip at rest in the
        // off state.
        if (on > 0.01) {
            QPainterPath capsule;
            // The glow image starts at the layer's corner, so the shape is moved to put its
            // resting corner at (10, 10). Growing happens first, about the centre: a 100 by 20
            // chip then starts at (8, 9.6).
            const QRectF grown =
                scaled(shape, 1 + (onScale - 1) * on).translated(-shape.topLeft() + QPointF(glowRoom, glowRoom));
            capsule.addRoundedRect(grown, grown.height() / 2, grown.height() / 2);
            const QImage glow = Shadow::render(
                capsule, QSizeF(size()), DarkScheme::withOpacity(chip->color(), 0.55 * on), 6, devicePixelRatioF());
            p.drawImage(QPointF(0, 0), glow);
        }
        // Takes the resting shape, because paintFace() applies the growth itself.
        chip->paintFace(p, shape, on);
    }

private:
    static QRectF scaled(const QRectF& r, double s) {
        const QPointF c = r.center();
        return QRectF(c.x() - r.width() * s / 2, c.y() - r.height() * s / 2, r.width() * s, r.height() * s);
    }
};

TagChip::TagChip(const QString& label, const QColor& color, std::optional<int> bars, QWidget* parent)
    : QAbstractButton(parent), color_(color), bars_(bars), on_motion_(new Motion(this, chipSpring, 0.0)) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    face_ = new Face(this);
    // The chip's own paintEvent() is empty, so the repaint has to go to the face.
    connect(on_motion_, &Motion::changed, face_, qOverload<>(&QWidget::update));
}

// A repeated state returns early and leaves a running spring alone.
void TagChip::setOn(bool on, bool animated) {
    if (on_ == on)
        return;
    on_ = on;
    setAccessibleDescription(on ? QStringLiteral("selected") : QString());
    if (animated)
        on_motion_->setTarget(on ? 1.0 : 0.0);
    else
        on_motion_->jumpTo(on ? 1.0 : 0.0);
    face_->update();
}

// A spring can pass its target, so the value is clipped to keep colours and opacities in range and
// the growth within 4 %.
double TagChip::onAmount() const {
    return std::clamp(on_motion_->value(), 0.0, 1.0);
}

QFont TagChip::labelFont() const {
    return Fonts::system(10.5, QFont::DemiBold);
}

// Measures the resting chip; the growth is left to the face so that neighbours never move. A label
// 30 wide with bars needs 30 + 12 + 4 + 14 = 60.
QSize TagChip::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    double w = metrics.horizontalAdvance(text());
    if (bars_)
        w += EffortBars::width + gap;
    const double h = std::max(metrics.height(), EffortBars::height);
    return QSize(int(std::ceil(w + 2 * padX)), int(std::ceil(h + 2 * padY)));
}

void TagChip::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    face_->update();
    QAbstractButton::enterEvent(event);
}

void TagChip::leaveEvent(QEvent* event) {
    hovered_ = false;
    face_->update();
    QAbstractButton::leaveEvent(event);
}

// Only the resting capsule takes clicks, not the corners of the rectangle. The half pixel tests
// the centre of the pixel rather than its corner.
bool TagChip::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    const QRectF r(rect());
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void TagChip::paintFace(QPainter& p, const QRectF& rect, double on) const {
    p.save();
    const double s = 1 + (onScale - 1) * on;
    p.translate(rect.center());
    p.scale(s, s);
    p.translate(-rect.center());

    const double radius = rect.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(rect, radius, radius);
    const QColor offFill = DarkScheme::withOpacity(color_, hovered_ ? 0.26 : 0.15);
    // Hovering changes only the off fill, so its effect fades out as the chip turns on.
    p.fillPath(capsule, mix(offFill, color_, on));
    if (on < 1) {
        p.setPen(QPen(DarkScheme::withOpacity(color_, 0.35 * (1 - on)), 0.6));
        p.setBrush(Qt::NoBrush);
        // The inset is half the pen's width, which keeps the outline inside the capsule.
        p.drawRoundedRect(rect.adjusted(0.3, 0.3, -0.3, -0.3), radius - 0.3, radius - 0.3);
    }

    const QColor ink = mix(color_, DarkScheme::black(0.82), on);
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const double textW = metrics.horizontalAdvance(text());
    const double contentW = textW + (bars_ ? EffortBars::width + gap : 0);
    // Bars, gap and label are centred together as one block.
    double x = rect.center().x() - contentW / 2;
    if (bars_) {
        const QColor barInk = mix(color_, DarkScheme::black(0.75), on);
        EffortBars::paint(p, QPointF(x, rect.center().y() + EffortBars::height / 2), *bars_, barInk);
        x += EffortBars::width + gap;
    }
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(x, rect.top(), textW + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text());
    p.restore();
}

ModelChips::ModelChips(QWidget* parent) : QWidget(parent) {
    setToolTip(QStringLiteral("Wispdeck picks these in the Claude app after opening the task."));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    modelRow_ = makeRow(QStringLiteral("Model"));
    effortRow_ = makeRow(QStringLiteral("Effort"));
    for (const QString& level : ModelStyle::effortLevels()) {
        auto* chip = new TagChip(level, ModelStyle::effortColor(level), ModelStyle::bars(level), this);
        connect(chip, &QAbstractButton::clicked, this,
                [this, level] { setEffort(effort_ == level ? std::nullopt : std::optional<QString>(level)); });
        effortChips_.insert(level, chip);
        effortRow_.chips->addWidget(chip);
    }
    refresh();
    // Needed even after refresh(), which returns before its own sync() when the list of names is
    // empty.
    sync();
}

ModelChips::Row ModelChips::makeRow(const QString& title) {
    auto* row = new QVBoxLayout;
    row->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    const QColor tertiary = TextStyle::tertiary();
    auto* name = new QLabel(title.toUpper(), this);
    name->setTextFormat(Qt::PlainText);
    QFont nameFont = Fonts::system(8.5, QFont::Bold);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    name->setFont(nameFont);
    auto* note = new QLabel(QStringLiteral("· Claude app's choice"), this);
    note->setTextFormat(Qt::PlainText);
    note->setFont(Fonts::system(8.5, QFont::Medium));
    note->setObjectName(title);
    for (QLabel* label : {name, note}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, tertiary);
        label->setPalette(palette);
        header->addWidget(label);
    }
    header->addStretch(1);
    row->addLayout(header);
    auto* chips = new WrapLayout(4);
    row->addLayout(chips);
    // The cast relies on the constructor having installed the column before it calls this.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    return {note, chips};
}

QLabel* ModelChips::choiceNote(const QString& row) const {
    return row == QLatin1String("Model") ? modelRow_.note : effortRow_.note;
}

void ModelChips::refresh() {
    const QStringList names = ModelPicker::models();
    if (names == shown_)
        return;
    // Deleting a layout item leaves its chip alive, so the chips can be added again in the new
    // order.
    while (modelRow_.chips->count() > 0)
        delete modelRow_.chips->takeAt(0);
    QHash<QString, TagChip*> kept;
    for (const QString& name : names) {
        // Taking a reused chip out of the old map leaves only dropped names there for deletion
        // below. Going from A, B to B, C keeps B, creates C and deletes A.
        TagChip* chip = modelChips_.take(name);
        if (!chip) {
            chip = new TagChip(name, ModelStyle::color(name), std::nullopt, this);
            connect(chip, &QAbstractButton::clicked, this,
                    [this, name] { setModel(model_ == name ? std::nullopt : std::optional<QString>(name)); });
        }
        kept.insert(name, chip);
        modelRow_.chips->addWidget(chip);
        // A child created after its parent is already visible stays hidden until it is shown.
        chip->show();
    }
    qDeleteAll(modelChips_);
    modelChips_ = kept;
    shown_ = names;
    sync();
    updateGeometry();
}

// The chips are updated before the signal, so listeners see the new state. An unchanged value
// emits nothing, which also stops a listener that writes the value back from looping.
void ModelChips::setModel(const std::optional<QString>& model) {
    if (model_ == model)
        return;
    model_ = model;
    sync();
    Q_EMIT modelChanged(model_);
}

void ModelChips::setEffort(const std::optional<QString>& effort) {
    if (effort_ == effort)
        return;
    effort_ = effort;
    sync();
    Q_EMIT effortChanged(effort_);
}

void ModelChips::sync() {
    const bool animated = isVisible();
    // An empty choice equals no key, so it turns every chip of the row off.
    for (auto it = modelChips_.cbegin(); it != modelChips_.cend(); ++it)
        it.value()->setOn(model_ == it.key(), animated);
    for (auto it = effortChips_.cbegin(); it != effortChips_.cend(); ++it)
        it.value()->setOn(effort_ == it.key(), animated);
    modelRow_.note->setVisible(!model_);
    effortRow_.note->setVisible(!effort_);
}

void ModelChips::showEvent(QShowEvent* event) {
    // A list the preparer saved since the chips were built shows the next time they are drawn.
    refresh();
    QWidget::showEvent(event);
}
