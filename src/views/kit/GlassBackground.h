#pragma once

#include "views/kit/ChromeLayer.h"

#include <QImage>
#include <QRegion>

class Motion;

// A widget that must stay visible where the window is clipped to its plates (no compositor): the
// part it covers, in its own coordinates. The window's clip takes it in with the plates.
class WindowMaskPart {
public:
    virtual ~WindowMaskPart() = default;
    virtual QRegion windowMaskPart() const = 0;
};

// The rounded plate behind every card: a soft shadow, a dark translucent tint and a white hairline.
// It turns into the opaque grey plate in screenshot mode, while the window overview is open
// (Overview), and where the window system cannot show translucency (no compositor): then the
// window is also clipped to the union of its plates, so no black corners show.
//
//   new GlassBackground(card, 18);   // the card itself stays transparent; its layout is untouched
//
// The plate is a ChromeLayer: a sibling stacked under the card, so the shadow may fall outside it.
class GlassBackground : public ChromeLayer {
    Q_OBJECT
public:
    GlassBackground(QWidget* card, double radius);
    ~GlassBackground() override;
    // What the plates' shared pictures hold, in bytes (only pictures some plate uses are kept).
    static qint64 sharedBytes();

    double radius() const { return radius_; }
    void setRadius(double radius);
    // Whether the plate is drawn opaque grey now (screenshot mode, no compositor, or overview open).
    bool isOpaque() const;

    // The plate colours.
    static QColor tint();       // 20, 17, 15 at 55 %
    static QColor opaqueGrey(); // 68, 66, 65
    // Paints a plate of `radius` in `rect`: the tint, the grey at `greyOpacity`, the hairline.
    static void paintPlate(QPainter& painter, const QRectF& rect, double radius, double greyOpacity);
    // Clips `window` to the plates (and mask parts) in it when no compositor runs; lifts the clip
    // otherwise.
    static void updateWindowMask(QWidget* window);
    // The window's mask as updateWindowMask set it (empty: none).
    static QRegion windowMask(const QWidget* window);
    // Clips `widget`'s window again once the current layout pass is over.
    static void scheduleWindowMask(QWidget* widget);
    // A window the plates clip with the mask and that is drawn opaque: with no compositor, what a
    // translucent window shows, without clearing every repainted area to transparent first.
    static void setOpaqueWindow(QWidget* window);
    // The whole pixels whose centres lie inside the rounded rectangle: what a one-bit clip keeps of
    // it. Painted opaque under the antialiased edge, they leave no dark fringe where the window's
    // clip cuts.
    static QRegion pixelRegion(const QRectF& rect, double radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void followed() override;

private:
    static void setWindowMask(QWidget* window, const QRegion& region);
    double radius_;
    Motion* grey_;
    QImage shadow_;
    // The shadow and the plate together, redrawn when the size or the grey changes: a border
    // turning over the card repaints the plate 24 times a second, and blitting is far cheaper
    // than filling the rounded shape again.
    QImage picture_;
    double pictureGrey_ = -1;
};
