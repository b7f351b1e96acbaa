/*
 * Shows a list of labels as tinted capsules in a wrapping layout. setLabels() matches the wanted
 * labels against the present chips by text, reuses those it can, deletes the rest and refills the
 * layout in the new order. The row's colour is kept as well as passed to the chips, so that chips
 * made later get it too.
 */
#include "views/kit/FlowChips.h"

#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/WrapLayout.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

FlowChips::Chip::Chip(const QString& text, const QColor& color, QWidget* parent) : QLabel(text, parent), color_(color) {
    setTextFormat(Qt::PlainText);
    setFont(Fonts::system(10.5, QFont::Medium));
}

void FlowChips::Chip::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize FlowChips::Chip::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The extra 16 is the 8 pixels paintEvent leaves free at each side of the text, so the two
    // must change together. A text 30.2 wide gives 46.2, rounded up to 47.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 16)), int(std::ceil(metrics.height() + 7)));
}

void FlowChips::Chip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double radius = r.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(r, radius, radius);
    p.fillPath(capsule, DarkScheme::withOpacity(color_, 0.14));
    p.setPen(QPen(DarkScheme::withOpacity(color_, 0.35), 0.6));
    // The inset is half the 0.6 pen width, so the stroke's outer edge meets the capsule's edge
    // instead of being cut off by the widget.
    p.drawRoundedRect(r.adjusted(0.3, 0.3, -0.3, -0.3), radius - 0.3, radius - 0.3);
    p.setPen(DarkScheme::white(0.85));
    p.setFont(font());
    p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

FlowChips::FlowChips(const QStringList& labels, const QColor& color, QWidget* parent)
    : QWidget(parent), layout_(new WrapLayout(5, this)), color_(color) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setLabels(labels);
}

FlowChips::Chip* FlowChips::chip(const QString& label) const {
    for (Chip* chip : chips_)
        if (chip->text() == label)
            return chip;
    return nullptr;
}

void FlowChips::setLabels(const QStringList& labels) {
    if (labels == labels_ && chips_.size() == labels.size())
        return;
    QList<Chip*> kept;
    for (const QString& label : labels) {
        Chip* existing = chip(label);
        // A chip can be kept once. If a label is repeated, its second occurrence finds the same
        // first chip and gets a new one.
        if (existing && !kept.contains(existing)) {
            kept.append(existing);
        } else {
            kept.append(new Chip(label, color_, this));
        }
    }
    for (Chip* old : chips_)
        if (!kept.contains(old))
            delete old;
    // Deleting a layout item leaves its widget alive, so the kept chips survive and can be added
    // again in the order of the labels.
    while (layout_->count() > 0)
        delete layout_->takeAt(0);
    for (Chip* chip : kept) {
        layout_->addWidget(chip);
        // A child created after its parent is already on screen stays hidden until it is shown.
        chip->show();
    }
    chips_ = kept;
    labels_ = labels;
    updateGeometry();
}

void FlowChips::setColor(const QColor& color) {
    color_ = color;
    for (Chip* chip : chips_)
        chip->setColor(color);
}
