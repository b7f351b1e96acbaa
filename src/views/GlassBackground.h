#pragma once

#include "views/ChromeLayer.h"

#include <QImage>

class Motion;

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

    double radius() const { return radius_; }
    void setRadius(double radius);
    // Whether the plate is drawn opaque grey now (screenshot mode, no compositor, or overview open).
    bool isOpaque() const;

    // The plate colours.
    static QColor tint();       // 20, 17, 15 at 55 %
    static QColor opaqueGrey(); // 68, 66, 65
    // Paints a plate of `radius` in `rect`: the tint, the grey at `greyOpacity`, the hairline.
    static void paintPlate(QPainter& painter, const QRectF& rect, double radius, double greyOpacity);
    // Clips `window` to the plates in it when no compositor runs; lifts the clip otherwise.
    static void updateWindowMask(QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void followed() override;

private:
    void scheduleMask();

    double radius_;
    Motion* grey_;
    QImage shadow_;
};
