#pragma once

#include "views/kit/ChromeLayer.h"

#include <QColor>
#include <QImage>

#include <memory>

class AnimationClock;

// The slowly turning, breathing border that marks a card that needs the user: a 1.6 px stroke of a
// conic gradient (the colour, faint, a warm highlight, faint, the colour) turning once every ~2.6 s,
// with a glow of the colour whose strength breathes. Laid over a card of the same corner radius; it
// takes no place in the layout and no clicks. It redraws at most 24 times a second, from the
// AnimationClock, and only while the card is visible.
//
// The ring and its glow are rendered once per size and colour; a frame only shades their pixels from
// tables by their angle around the card (no gradient is evaluated per pixel), and cards of the same
// size and colour share that work and its memory.
//
//   new AnimatedBorder(card, Palette::attention(), 18);
class AnimatedBorder : public ChromeLayer {
    Q_OBJECT
public:
    AnimatedBorder(QWidget* card, const QColor& color, double radius, AnimationClock* clock = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double radius() const { return radius_; }
    void setRadius(double radius);

    // The warm highlight opposite the colour.
    static QColor highlight() { return QColor(255, 224, 138); }
    // The glow's opacity and the gradient's start angle (degrees, clockwise) at time t.
    static double glowOpacity(double t);
    static double angle(double t);

    // What a frame repaints: where the ring's pixels lie (all of the layer until it is drawn once).
    QRegion ringRegion() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Ring;
    AnimationClock* clock_;
    QColor color_;
    double radius_;
    std::shared_ptr<Ring> ring_;
};
