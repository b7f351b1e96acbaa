/*
 * Draws a symbol and a text on a capsule that fits its content and is centred in the widget's
 * width. layoutFor() works out the geometry from a width and the current text; the height, the
 * painting and the window mask take theirs from it, so they agree. Moving, resizing, showing and
 * hiding schedule the window mask again, since they change where the capsule lies or whether it is
 * seen.
 */
#include "views/NoticePill.h"

#include "model/Palette.h"
#include "platform/Compositor.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr double padX = 12;
constexpr double padY = 7;
constexpr double symbolSize = 11;
constexpr double gap = 7;

QFont textFont() {
    return Fonts::system(11.5, QFont::DemiBold);
}

// The text's box at most `room` wide, wrapped.
QRectF textBounds(const QString& text, double room) {
    // An empty text still takes one line's height, so the pill does not shrink below that of a
    // one-line notice.
    if (text.isEmpty())
        return QRectF(0, 0, 0, QFontMetricsF(textFont()).height());
    const QFontMetricsF fm(textFont());
    // The floor of 1 keeps the box valid in a column narrower than the paddings, and the huge
    // height lets wrapping alone decide how tall the text gets.
    return fm.boundingRect(QRectF(0, 0, std::max(1.0, room), 1e6), Qt::TextWordWrap | Qt::AlignLeft, text);
}
} // namespace

NoticePill::NoticePill(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void NoticePill::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(text);
    // A longer text may wrap to more lines, so the layout has to ask for the height again.
    updateGeometry();
    update();
}

NoticePill::Layout NoticePill::layoutFor(double width) const {
    // At width 340 with a text, the room is 340 - 12 - 24 - 11 - 7 = 286. A text 100 wide then
    // gives a content width of 118, a pill of 142 and a left edge at 99.
    const double room = width - 2 * glow - 2 * padX - symbolSize - (text_.isEmpty() ? 0 : gap);
    const QRectF t = textBounds(text_, room);
    const double contentW = symbolSize + (text_.isEmpty() ? 0 : gap + std::ceil(t.width()));
    const double contentH = std::max(symbolSize, std::ceil(t.height()));
    const double pillW = contentW + 2 * padX;
    const double pillH = contentH + 2 * padY;
    Layout l;
    // Centred in the column.
    l.pill = QRectF((width - pillW) / 2, glow, pillW, pillH);
    l.symbol = QRectF(l.pill.left() + padX, l.pill.center().y() - symbolSize / 2, symbolSize, symbolSize);
    // The extra unit of width keeps a line that just fits from wrapping again when it is drawn.
    l.text = QRectF(l.symbol.right() + gap, l.pill.center().y() - contentH / 2, std::ceil(t.width()) + 1, contentH);
    return l;
}

int NoticePill::heightForWidth(int width) const {
    // The glow's room is added above and below: a pill 28 high needs a widget 40 high.
    return int(std::ceil(layoutFor(width).pill.height() + 2 * glow));
}

QSize NoticePill::sizeHint() const {
    return QSize(340, heightForWidth(340));
}

QRegion NoticePill::windowMaskPart() const {
    const QRectF pill = capsule();
    return GlassBackground::pixelRegion(pill, pill.height() / 2);
}

void NoticePill::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    GlassBackground::scheduleWindowMask(this);
}

void NoticePill::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    GlassBackground::scheduleWindowMask(this);
}

void NoticePill::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    GlassBackground::scheduleWindowMask(this);
}

void NoticePill::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    GlassBackground::scheduleWindowMask(this);
}

void NoticePill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = layoutFor(width());
    const double r = l.pill.height() / 2;
    // Clipped by the window to whole pixels, without a compositor: those pixels are filled whole
    // (no dark fringe), and the glow, which the clip would cut, is left out.
    const bool clipped = !Compositor::isRunning();
    if (clipped) {
        p.save();
        p.setClipRegion(windowMaskPart());
        p.fillRect(rect(), Palette::brand());
        p.restore();
    }
    // The brand glow, a few soft rings widening outward.
    for (int i = clipped ? 0 : int(glow); i >= 1; --i) {
        QPainterPath ring;
        ring.addRoundedRect(l.pill.adjusted(-i, -i, i, i), r + i, r + i);
        p.fillPath(ring, DarkScheme::withOpacity(Palette::brand(), 0.45 * 0.16 * (1.0 - double(i) / (glow + 1))));
    }
    QPainterPath capsule;
    capsule.addRoundedRect(l.pill, r, r);
    p.fillPath(capsule, Palette::brand());
    const QColor ink = DarkScheme::black(0.85);
    Symbols::draw(p, QStringLiteral("exclamationmark.circle.fill"), l.symbol, ink);
    if (!text_.isEmpty()) {
        p.setFont(textFont());
        p.setPen(ink);
        p.drawText(l.text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text_);
    }
}
