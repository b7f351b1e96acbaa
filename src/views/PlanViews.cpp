/*
 * Paints an agent's plan in two forms: a checklist with one elided line per step, and a strip of
 * small capsules. Both widgets keep a copy of the plan and colour, ignore a setPlan() that changes
 * neither, and otherwise repaint from that copy. Their size functions repeat the arithmetic of
 * their paint functions, so a change to a row, gap or capsule size has to be made in both. The
 * strip also starts or stops the shared animation clock according to the plan's steps.
 */
#include "views/PlanViews.h"

#include "views/AgentLook.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/Symbols.h"
#include "views/kit/TextView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr int listLimit = 10;
constexpr int dotLimit = 14;
constexpr double pad = 8;
constexpr double rowSpacing = 4;
// Seconds from 1970 to 1 January 2001, the epoch of the pulse's phase.
constexpr double since2001 = 978307200.0;

QFont stepFont(bool bold) {
    return Fonts::system(10.5, bold ? QFont::DemiBold : QFont::Normal);
}
QFont moreFont() {
    return Fonts::system(9.5);
}
// Measured in the bold font for rows of either weight, so a step that becomes the current one does
// not change the list's height.
double rowHeight() {
    return std::ceil(QFontMetricsF(stepFont(true)).height());
}
} // namespace

PlanList::PlanList(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PlanList::setPlan(const QList<PlanItem>& plan, const QColor& color) {
    if (plan == plan_ && color == color_)
        return;
    // Counts are compared after a cap of 11, because the height stops growing there. Going from 10
    // to 11 steps adds the "more" line and needs a new layout; going from 12 to 15 only needs a
    // repaint.
    const bool resized =
        std::min<qsizetype>(plan.size(), listLimit + 1) != std::min<qsizetype>(plan_.size(), listLimit + 1);
    plan_ = plan;
    color_ = color;
    if (resized)
        updateGeometry();
    update();
}

// The width plays no part, as rows are elided and not wrapped. Three steps take 16 for the
// padding, three row heights and two gaps of 4. Twelve steps take ten rows with nine gaps, then
// one more gap and the "more" line. An empty plan leaves just the padding.
int PlanList::heightForWidth(int) const {
    const qsizetype rows = std::min<qsizetype>(plan_.size(), listLimit);
    double h = 2 * pad + rows * rowHeight() + std::max<qsizetype>(0, rows - 1) * rowSpacing;
    if (plan_.size() > listLimit)
        h += rowSpacing + std::ceil(QFontMetricsF(moreFont()).height());
    return int(std::ceil(h));
}

QSize PlanList::sizeHint() const {
    return QSize(200, heightForWidth(200));
}

void PlanList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(plate, DarkScheme::black(0.25));

    const double lineH = rowHeight();
    const double iconSize = 9.5;
    double y = pad;
    for (qsizetype i = 0; i < std::min<qsizetype>(plan_.size(), listLimit); ++i) {
        const PlanItem& item = plan_.at(i);
        QString symbol;
        QColor iconColor, textColor;
        switch (item.status) {
        case PlanItem::Status::pending:
            symbol = QStringLiteral("circle");
            iconColor = TextStyle::tertiary();
            textColor = TextStyle::secondary();
            break;
        case PlanItem::Status::inProgress:
            symbol = QStringLiteral("circle.dotted.circle");
            iconColor = color_;
            textColor = DarkScheme::white(0.92);
            break;
        case PlanItem::Status::completed:
            symbol = QStringLiteral("checkmark.circle.fill");
            iconColor = DarkScheme::withOpacity(color_, 0.8);
            textColor = DarkScheme::white(0.55);
            break;
        }
        // The icon is centred on the row's height, not aligned to the text's baseline.
        const QRectF iconBox(pad, y + (lineH - iconSize) / 2, iconSize, iconSize);
        if (Symbols::has(symbol)) {
            Symbols::draw(p, symbol, iconBox, iconColor);
        } else {
            // A plain ring where no drawn symbol exists.
            p.setPen(QPen(iconColor, 1.1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(iconBox.adjusted(1, 1, -1, -1));
        }
        // Eliding and the strike-through measure with this same font; measuring in the other
        // weight would cut the text at the wrong place.
        const QFont font = stepFont(item.status == PlanItem::Status::inProgress);
        const QFontMetricsF fm(font);
        const double textX = iconBox.right() + 6;
        // The text starts at 8 + 9.5 + 6 = 23.5, so a list 200 wide leaves 200 - 8 - 23.5 = 168.5
        // for it.
        const double avail = width() - pad - textX;
        const QString text = fm.elidedText(AgentLook::stepText(item), Qt::ElideRight, avail);
        p.setFont(font);
        p.setPen(textColor);
        const QRectF textBox(textX, y, avail, lineH);
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        if (item.status == PlanItem::Status::completed) {
            // The line is as long as the elided text, not the full step, so it ends where the
            // visible words end.
            const double mid = y + lineH / 2;
            p.setPen(QPen(DarkScheme::white(0.3), 1));
            p.drawLine(QPointF(textX, mid), QPointF(textX + fm.horizontalAdvance(text), mid));
        }
        y += lineH + rowSpacing;
    }
    // The loop has left y one gap below the tenth row, which is where heightForWidth() made room
    // for this line. Twelve steps read "+2 more".
    if (plan_.size() > listLimit) {
        p.setFont(moreFont());
        p.setPen(TextStyle::tertiary());
        p.drawText(QRectF(pad, y, width() - 2 * pad, QFontMetricsF(moreFont()).height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QStringLiteral("+%1 more").arg(plan_.size() - listLimit));
    }
}

StepDots::StepDots(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StepDots::setPlan(const QList<PlanItem>& plan, const QColor& color) {
    if (plan == plan_ && color == color_)
        return;
    plan_ = plan;
    color_ = color;
    // The tooltip is made from the whole plan, so it also covers steps past the fourteenth that
    // have no capsule.
    setToolTip(AgentLook::planTooltip(plan_));
    updateGeometry();
    update();
    // Only a step in progress breathes; otherwise the strip is still.
    const bool moving = std::any_of(plan_.cbegin(), plan_.cend(),
                                    [](const PlanItem& i) { return i.status == PlanItem::Status::inProgress; });
    if (moving)
        AnimationClock::shared().run(this, this, 1.0 / 24, [this] { update(); });
    else
        AnimationClock::shared().stop(this);
}

// Three steps with one in progress need 8 + 14 + 8 and two gaps of 3, so 36. The height of 5 is
// the capsule's 4 and the 1 above it. The width depends on the statuses as well as the count,
// hence the updateGeometry() on any change of plan.
QSize StepDots::sizeHint() const {
    double w = 0;
    const qsizetype n = std::min<qsizetype>(plan_.size(), dotLimit);
    for (qsizetype i = 0; i < n; ++i)
        w += plan_.at(i).status == PlanItem::Status::inProgress ? 14 : 8;
    w += std::max<qsizetype>(0, n - 1) * 3;
    return QSize(int(std::ceil(w)), 5);
}

void StepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double t = AnimationClock::shared().now() - since2001;
    // Brings the sine into 0 to 1, with a full breath in about 1.57 seconds (2π / 4). The step in
    // progress thus swings between 0.45 and full opacity.
    const double pulse = (std::sin(4 * t) + 1) / 2;
    double x = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(plan_.size(), dotLimit); ++i) {
        const PlanItem::Status status = plan_.at(i).status;
        double w = 8;
        QColor fill;
        switch (status) {
        case PlanItem::Status::pending:
            fill = DarkScheme::white(0.12);
            break;
        case PlanItem::Status::inProgress:
            w = 14;
            fill = DarkScheme::withOpacity(color_, 0.45 + 0.55 * pulse);
            break;
        case PlanItem::Status::completed:
            fill = DarkScheme::withOpacity(color_, 0.85);
            break;
        }
        p.setBrush(fill);
        // Padded 1 at the top; each capsule is 4 high.
        p.drawRoundedRect(QRectF(x, 1, w, 4), 2, 2);
        x += w + 3;
    }
}
