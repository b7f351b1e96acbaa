/*
 * Draws the section headers, the empty-list message and the footer at positions worked out by
 * hand, without layout objects. Each widget's size hint adds up the same margins and gaps that its
 * painting or placing uses, so a spacing changed in one has to change in the other. The footer
 * reads the store whenever it paints, but asks for a repaint only when refresh() finds a change.
 */
#include "views/AgentListParts.h"

#include "model/Palette.h"
#include "views/AgentAvatar.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/PillButton.h"
#include "views/kit/Symbols.h"
#include "views/kit/TextView.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

using AgentListInset::inset;

namespace {
QFont sectionFont() {
    QFont f = Fonts::system(9.5, QFont::Bold);
    // The spacing adds to the text's measured width, so measuring and drawing have to use this
    // same font.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return f;
}
QFont countFont() {
    return Fonts::system(9.5, QFont::Bold);
}
QFont footerFont() {
    return Fonts::system(10.5);
}
QFont portFont() {
    return Fonts::mono(9.5);
}
const QColor systemGrey(142, 142, 147);
} // namespace

// ---- SectionHeader ----

SectionHeader::SectionHeader(AgentStore::Section section, int count, QWidget* parent)
    : QWidget(parent), section_(section), count_(count) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title());
}

void SectionHeader::setCount(int count) {
    if (count == count_)
        return;
    count_ = count;
    // The height does not depend on the count, so a repaint is enough; the count is part of the
    // cache key, so the new number is drawn and not the cached one.
    update();
}

QString SectionHeader::title() const {
    return AgentStore::rawValue(section_).toUpper();
}

QSize SectionHeader::sizeHint() const {
    const double h = std::max(QFontMetricsF(sectionFont()).height(), QFontMetricsF(countFont()).height());
    // Rounded up so that a fractional text height is not cut: 11.2 takes 12. The inset + 4 is the
    // top margin paintEvent leaves.
    return QSize(300, inset + 4 + int(std::ceil(h)));
}

void SectionHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Drawn once per count: the cards' glows above repaint strips of it many times a second.
    cache_.draw(painter, this, qHashMulti(0, int(section_), count_), [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(inset + 6, inset + 4, -inset - 6, 0);
        const double mid = box.center().y();
        double x = box.left();
        // A 5 by 5 box centred on the row's middle line: with mid at 20 it spans 17.5 to 22.5.
        const QRectF marker(x, mid - 2.5, 5, 5);
        switch (section_) {
        case AgentStore::Section::pinned:
            // The pin is larger than its frame, as it should be.
            Symbols::draw(p, QStringLiteral("pin.fill"), marker.adjusted(-2.5, -2.5, 2.5, 2.5), Palette::brand());
            break;
        case AgentStore::Section::needsYou:
        case AgentStore::Section::working:
        case AgentStore::Section::idle: {
            const QColor fill = section_ == AgentStore::Section::needsYou  ? Palette::attention()
                                : section_ == AgentStore::Section::working ? Palette::liveGreen()
                                                                           : systemGrey;
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(marker);
            break;
        }
        }
        // The step is the same for the pin, though that is drawn 10 wide: it overhangs by 2.5,
        // which leaves 4.5 of the gap of 7.
        x += 5 + 7;
        const QString name = title();
        p.setFont(sectionFont());
        p.setPen(section_ == AgentStore::Section::needsYou ? Palette::attention() : TextStyle::secondary());
        const double nameW = QFontMetricsF(sectionFont()).horizontalAdvance(name);
        // The 2 extra keep rounding from clipping the last letter; the next item's x leaves them
        // out.
        p.drawText(QRectF(x, box.top(), nameW + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += nameW + 7;
        const QString count = QString::number(count_);
        p.setFont(countFont());
        p.setPen(TextStyle::tertiary());
        const double countW = QFontMetricsF(countFont()).horizontalAdvance(count);
        p.drawText(QRectF(x, box.top(), countW + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, count);
        x += countW + 7;
        // The rule fills what is left of the row, and is skipped when the texts have used it up.
        if (x < box.right())
            p.fillRect(QRectF(x, mid - 0.35, box.right() - x, 0.7), DarkScheme::white(0.09));
    });
}

// ---- EmptyStateView ----

EmptyStateView::EmptyStateView(QWidget* parent)
    : QWidget(parent), avatar_(AgentAvatar::makePlaceholder(34, systemGrey, this)), title_(new TextView(this)),
      hint_(new TextView(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    title_->setFont(Fonts::system(13, QFont::DemiBold));
    title_->setText(QStringLiteral("No agents running"));
    title_->setAlignment(Qt::AlignHCenter);
    hint_->setFont(Fonts::system(11));
    hint_->setColor(TextStyle::secondary());
    hint_->setMaxLines(0);
    hint_->setAlignment(Qt::AlignHCenter);
    hint_->setText(QStringLiteral("Start a Claude Code session and it will pin itself here."));
}

int EmptyStateView::heightForWidth(int width) const {
    // Leaves 12 on each side inside the insets. The sum below has to match place() step by step:
    // 18 above, the avatar's 34, 8, the title, 8, the hint at this width, 18 below.
    const int inner = width - 2 * inset - 24;
    return inset + 18 + 34 + 8 + title_->sizeHint().height() + 8 + hint_->heightForWidth(inner) + 18;
}

QSize EmptyStateView::sizeHint() const {
    return QSize(324, heightForWidth(324));
}

void EmptyStateView::place() {
    const int inner = width() - 2 * inset - 24;
    const int x = inset + 12;
    int y = inset + 18;
    // Centred in the whole width: 324 gives x = 145.
    avatar_->setGeometry((width() - 34) / 2, y, 34, 34);
    y += 34 + 8;
    const int titleH = title_->sizeHint().height();
    title_->setGeometry(x, y, inner, titleH);
    y += titleH + 8;
    hint_->setGeometry(x, y, inner, hint_->heightForWidth(inner));
}

void EmptyStateView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The hint's height follows from the width, so each resize places everything again.
    place();
}

// ---- FooterView ----

FooterView::FooterView(AgentStore* store, std::function<void()> installHooks, QWidget* parent)
    : QWidget(parent), store_(store), enable_(new PillButton(PillButton::Kind::tinted(Palette::attention()), true,
                                                             QStringLiteral("Enable permissions"), this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(enable_, &QAbstractButton::clicked, this, [installHooks = std::move(installHooks)] {
        if (installHooks)
            installHooks();
    });
    refresh();
}

QString FooterView::statusText() const {
    return store_->hooksInstalled() ? QStringLiteral("Live permissions on") : QStringLiteral("Tracking tokens only");
}

QString FooterView::portText() const {
    // Port 0 stands for no port yet.
    return store_->port() != 0 ? QStringLiteral("localhost:") + QString::number(store_->port())
                               : QStringLiteral("starting…");
}

void FooterView::refresh() {
    const std::pair<bool, quint16> now{store_->hooksInstalled(), store_->port()};
    // Cheap to call often: nothing is laid out or painted again while both values are the same.
    if (shown_ == now)
        return;
    shown_ = now;
    enable_->setVisible(!store_->hooksInstalled());
    // The button counts in the height only while the hooks are missing, so the size hint may have
    // changed too.
    updateGeometry();
    update();
}

QSize FooterView::sizeHint() const {
    double h = QFontMetricsF(footerFont()).height();
    if (!store_->hooksInstalled())
        h = std::max<double>(h, enable_->sizeHint().height());
    return QSize(300, inset + 2 + int(std::ceil(h)) + 1);
}

void FooterView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize s = enable_->sizeHint();
    const QRect box = rect().adjusted(inset + 6, inset + 2, -inset - 6, -1);
    // QRect's right() is the last pixel inside, hence the + 1: a box from 20 that is 100 wide has
    // right() 119, and a button 40 wide starts at 80 and ends flush with it.
    enable_->setGeometry(box.right() + 1 - s.width(), box.center().y() - s.height() / 2 + 1, s.width(), s.height());
}

void FooterView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(inset + 6, inset + 2, -inset - 6, -1);
    const double mid = box.center().y();
    double x = box.left();
    const bool on = store_->hooksInstalled();
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::liveGreen());
        p.drawEllipse(QRectF(x, mid - 3, 6, 6));
        x += 6 + 6;
    } else {
        // The bolt is wider than the dot, so the text starts 15 from the box's left edge instead
        // of 12.
        Symbols::draw(p, QStringLiteral("bolt.fill"), QRectF(x, mid - 4.5, 9, 9), Palette::attention());
        x += 9 + 6;
    }
    p.setFont(footerFont());
    p.setPen(TextStyle::secondary());
    p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, statusText());
    // The port is shown only with the hooks on; otherwise the button stands at this end of the
    // row.
    if (on) {
        p.setFont(portFont());
        p.setPen(TextStyle::tertiary());
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, portText());
    }
}
