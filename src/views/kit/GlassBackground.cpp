#include "views/kit/GlassBackground.h"

#include "app/shell/Overview.h"
#include "app/shell/ShotMode.h"
#include "platform/Compositor.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Motion.h"
#include "views/kit/Shadow.h"
#include "views/kit/SharedImages.h"

#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <functional>

#include <cmath>

namespace {
constexpr double shadowRadius = 14;
constexpr double shadowDrop = 7;
// Room for the shadow around the card: about three deviations of its blur.
const QMargins shadowRoom(22, 16, 22, 30);
const char* maskPending = "wispdeckMaskPending";
const char* opaqueWindow = "wispdeckOpaqueWindow";
const char* windowMaskProperty = "wispdeckWindowMask";

// The panel's window: translucent, or opaque because nothing would blend it (setOpaqueWindow).
bool clippedToPlates(const QWidget* w) {
    return w->testAttribute(Qt::WA_TranslucentBackground) || w->property(opaqueWindow).toBool();
}

// Clipped to the plates wherever its corners cannot be see-through.
bool needsMask(const QWidget* w) {
    return !Compositor::isRunning() || !w->testAttribute(Qt::WA_TranslucentBackground);
}

// Plates of one size and look (a column of equal cards) share their pictures: QImage is shared on
// copy, so each plate keeps a reference and the memory is spent once. Only card-sized pictures are
// kept here, not many of them, and only while a plate uses them (a long list's plate changes size
// with every row; cards come and go).
SharedImages& sharedImages() {
    static SharedImages images(8 << 20);
    return images;
}

QPainterPath plateShape(const QRectF& rect, double radius) {
    QPainterPath path;
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}
} // namespace

GlassBackground::GlassBackground(QWidget* card, double radius)
    : ChromeLayer(card, shadowRoom, Stack::Below), radius_(radius),
      grey_(new Motion(this, Ease{0.3}, Overview::shared().open() ? 1.0 : 0.0)) {
    connect(grey_, &Motion::changed, this, qOverload<>(&QWidget::update));
    connect(&Overview::shared(), &Overview::openChanged, this, [this](bool open) { grey_->setTarget(open ? 1 : 0); });
}

GlassBackground::~GlassBackground() {
    shadow_ = QImage();
    picture_ = QImage();
    sharedImages().prune();
}

qint64 GlassBackground::sharedBytes() {
    return sharedImages().prune();
}

void GlassBackground::setRadius(double radius) {
    radius_ = radius;
    shadow_ = QImage();
    picture_ = QImage();
    update();
    scheduleWindowMask(this);
}

QColor GlassBackground::tint() {
    return QColor(20, 17, 15, int(0.55 * 255 + 0.5));
}

QColor GlassBackground::opaqueGrey() {
    return QColor(68, 66, 65);
}

bool GlassBackground::isOpaque() const {
    return ShotMode::on() || !Compositor::isRunning() || grey_->value() >= 1.0;
}

void GlassBackground::paintPlate(QPainter& painter, const QRectF& rect, double radius, double greyOpacity) {
    const QPainterPath shape = plateShape(rect, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (greyOpacity < 1.0)
        painter.fillPath(shape, tint());
    if (greyOpacity > 0.0)
        painter.fillPath(shape, DarkScheme::withOpacity(opaqueGrey(), greyOpacity));
    // The hairline sits inside the shape.
    const double w = 0.8;
    painter.setPen(QPen(DarkScheme::white(0.10), w));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(plateShape(rect.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius - w / 2));
    painter.restore();
}

void GlassBackground::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const double dpr = Shadow::pixelRatio(painter);
    painter.setOpacity(applyTransition(painter));
    const QRectF plate = shapeRect();
    const bool solid = ShotMode::on() || !Compositor::isRunning();
    const double grey = solid ? 1.0 : grey_->value();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // Without a compositor a shadow would be painted over black: leave it out (grey is then 1).
    const bool shadow = Compositor::isRunning();
    if (picture_.size() != pixels || picture_.devicePixelRatio() != dpr || pictureGrey_ != grey ||
        shadow == shadow_.isNull()) {
        const QString key = QStringLiteral("%1x%2@%3 r%4 %5")
                                .arg(pixels.width())
                                .arg(pixels.height())
                                .arg(dpr)
                                .arg(radius_)
                                .arg(shadow);
        const qint64 bytes = qint64(pixels.width()) * pixels.height() * 4;
        if (!shadow)
            shadow_ = QImage();
        else if (shadow_.size() != pixels || shadow_.devicePixelRatio() != dpr)
            shadow_ = sharedImages().get(key, bytes, [&] {
                return Shadow::render(plateShape(plate.translated(0, shadowDrop), radius_), QSizeF(size()),
                                      DarkScheme::black(0.40), shadowRadius, dpr);
            });
        picture_ = sharedImages().get(key + QStringLiteral(" grey%1").arg(grey), bytes, [&] {
            QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(dpr);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            if (shadow)
                p.drawImage(QPointF(0, 0), shadow_);
            // Clipped by the window to whole pixels: those are filled whole, so the edge that the clip
            // leaves is the plate's colour, not its antialiased fringe over black.
            if (!shadow) {
                p.setClipRegion(pixelRegion(plate, radius_));
                p.fillRect(rect(), opaqueGrey());
                p.setClipping(false);
            }
            paintPlate(p, plate, radius_, grey);
            return picture;
        });
        pictureGrey_ = grey;
    }
    Shadow::drawParts(painter, picture_, event->region());
}

void GlassBackground::showEvent(QShowEvent* event) {
    ChromeLayer::showEvent(event);
    scheduleWindowMask(this);
}

void GlassBackground::hideEvent(QHideEvent* event) {
    ChromeLayer::hideEvent(event);
    scheduleWindowMask(this);
}

void GlassBackground::followed() {
    scheduleWindowMask(this);
}

QRegion GlassBackground::pixelRegion(const QRectF& rect, double radius) {
    if (rect.isEmpty())
        return QRegion();
    const double r = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
    QList<QRect> rows;
    const int top = int(std::ceil(rect.top() - 0.5)), bottom = int(std::floor(rect.bottom() - 0.5));
    for (int y = top; y <= bottom; ++y) {
        const double yc = y + 0.5;
        const double d = yc < rect.top() + r      ? rect.top() + r - yc
                         : yc > rect.bottom() - r ? yc - (rect.bottom() - r)
                                                  : 0;
        const double inset = d > 0 ? r - std::sqrt(std::max(r * r - d * d, 0.0)) : 0;
        const int left = int(std::ceil(rect.left() + inset - 0.5)), right = int(std::floor(rect.right() - inset - 0.5));
        if (right < left)
            continue;
        // Rows of the straight middle share one rectangle.
        if (!rows.isEmpty() && rows.last().left() == left && rows.last().right() == right &&
            rows.last().bottom() == y - 1)
            rows.last().setBottom(y);
        else
            rows << QRect(QPoint(left, y), QPoint(right, y));
    }
    QRegion region;
    region.setRects(rows.constData(), int(rows.size()));
    return region;
}

void GlassBackground::setOpaqueWindow(QWidget* window) {
    window->setProperty(opaqueWindow, true);
    QPalette pal = window->palette();
    // What a translucent window shows where nothing is drawn and no compositor blends it.
    pal.setColor(QPalette::Window, Qt::black);
    window->setPalette(pal);
}

void GlassBackground::scheduleWindowMask(QWidget* widget) {
    QWidget* w = widget ? widget->window() : nullptr;
    if (!w || w == widget || !clippedToPlates(w))
        return;
    if (!needsMask(w) && windowMask(w).isEmpty())
        return;
    // Many plates move in one layout pass: clip once, after it.
    if (w->property(maskPending).toBool())
        return;
    w->setProperty(maskPending, true);
    QPointer<QWidget> guard(w);
    QTimer::singleShot(0, w, [guard] {
        if (!guard)
            return;
        guard->setProperty(maskPending, false);
        updateWindowMask(guard);
    });
}

void GlassBackground::updateWindowMask(QWidget* window) {
    if (!window)
        return;
    if (!needsMask(window)) {
        if (!windowMask(window).isEmpty())
            setWindowMask(window, QRegion());
        return;
    }
    QRegion region;
    for (GlassBackground* plate : window->findChildren<GlassBackground*>()) {
        if (!plate->isVisibleTo(window))
            continue;
        region += pixelRegion(plate->shapeRect(), plate->radius_).translated(plate->mapTo(window, QPoint(0, 0)));
    }
    for (QWidget* child : window->findChildren<QWidget*>()) {
        const auto* part = dynamic_cast<const WindowMaskPart*>(child);
        if (part && child->isVisibleTo(window))
            region += part->windowMaskPart().translated(child->mapTo(window, QPoint(0, 0)));
    }
    setWindowMask(window, region);
}

// The mask is the native window's alone. As the widget's own mask it would also clip every repaint
// to it, and a frame's damage beside a rounded plate would become one rectangle per pixel row there:
// every widget painted would then pay for regions of dozens of rectangles. What is painted outside the
// plates is cut away by the window system all the same.
void GlassBackground::setWindowMask(QWidget* window, const QRegion& region) {
    if (region == windowMask(window))
        return;
    window->setProperty(windowMaskProperty, QVariant::fromValue(region));
    if (!window->windowHandle())
        window->winId();
    if (QWindow* handle = window->windowHandle())
        handle->setMask(region);
}

QRegion GlassBackground::windowMask(const QWidget* window) {
    return window ? window->property(windowMaskProperty).value<QRegion>() : QRegion();
}
