#pragma once

#include "model/Models.h"

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;
class QRectF;

// Draws one icon key at a size, colour, animation time t (seconds) and agent status: the eleven
// pixel creatures from their text-grid frames, the five drawn shapes from paths and gradients. A
// pure function of its inputs: all motion comes from t, so the caller decides when to redraw.
//
//   IconGlyph{"crab", color, 30, t, AgentStatus::working}.paint(painter, QRectF(x, y, 30, 30));
//
// A key that is none of the sixteen ("mix" included) draws the spark. With `grey` every colour is
// drawn as its grey (the resting look). The parts that do not move are drawn once per colour, size
// and resolution and copied after that; only the small moving parts are drawn each time.
struct IconGlyph {
    QString key;
    QColor color;
    double size = 24;
    double t = 0;
    AgentStatus status = AgentStatus::idle;
    bool grey = false;

    void paint(QPainter& painter, const QRectF& frame) const;
};

// Pictures that are drawn once and copied: `paint` draws, centred on the point it is given, into a
// square of at least `side` points at the painter's resolution; the picture is kept under `key` and
// copied centred on `centre` under the painter's transform.
namespace GlyphCache {
// What a picture is: a name (a string literal: its address is the name) and up to a colour and two
// numbers. Many avatars ask for their pictures every frame: no text is built for it.
struct Key {
    const char* name = "";
    QRgb colour = 0;
    double a = 0, b = 0;
    bool operator==(const Key&) const = default;
};
// The resolution pictures are kept at for `painter`: its device pixels per point, in halves.
double resolution(const QPainter& painter);
void draw(QPainter& painter, const Key& key, const QPointF& centre, double side,
          const std::function<void(QPainter&, const QPointF&)>& paint);
// Like draw, for pictures that must not soften: drawn for the sub-pixel place they land on and copied
// to whole device pixels, so the copy is what painting there would give. `reach` is how far the
// picture reaches from `centre`. Under a turn or an uneven scale it paints straight.
void drawAligned(QPainter& painter, const Key& key, const QPointF& centre, double reach,
                 const std::function<void(QPainter&, const QPointF&)>& paint);
// Copies `image` (a picture with a clear margin) with its top-left at `at` under the painter's transform.
void copy(QPainter& painter, const QPointF& at, const QImage& image);
} // namespace GlyphCache

// The eleven-rayed shape of the "spark" icon in `rect` (empty with zero rays).
namespace SparkShape {
QPainterPath path(const QRectF& rect, int rays = 11);
}

// The ten-point star in `rect`, `inner` the inner radius as a fraction of the outer.
namespace StarShape {
QPainterPath path(const QRectF& rect, double inner);
}

// The creatures' grid renderer.
namespace PixelSprite {
// Frame shown at t: the first when ended, else 6 (working), 9 (waiting) or 1.4 (idle) a second.
int frameIndex(int frames, double t, AgentStatus status);
// Whether the eyes are shut at t.
bool blinks(double t, AgentStatus status);
// Side of one cell: a multiple of half a pixel that fits the grid in `width` × `height`.
double cellSize(double width, double height, int rows, int cols);
void paint(QPainter& painter, const QRectF& rect, const QStringList& frame, const QColor& color, double t,
           AgentStatus status, bool grey = false);
} // namespace PixelSprite
