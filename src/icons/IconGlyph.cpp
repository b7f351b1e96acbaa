/*
 * Draws an agent's icon at a moment t, either as a text-grid creature or as a shape built from
 * paths and gradients. IconGlyph::paint settles the colour, looks the key up among the sprites,
 * then among the named shapes, and falls back to the spark. Each drawer splits its picture in two:
 * the still part goes through a per-thread picture cache and is copied, and the moving part is
 * painted directly on top, beneath or between. The caches know a picture only by its key, so
 * whatever changes the look of a still part has to be in that key. Nothing here keeps animation
 * state; motion is worked out from t on each call.
 */
#include "icons/IconGlyph.h"

#include "icons/Sprites.h"
#include "icons/Tint.h"

#include <QCache>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

#include <cmath>
#include <numbers>

namespace {
// Each picture cache's bound in bytes: the least used pictures go once it is passed.
constexpr qsizetype cacheBytes = 1 << 20;
// What a kept picture costs: its pixels and what holds them (the image's own record, the cache's node
// and the allocator's share). Many are a few dozen pixels, so the pixels alone would let thousands in.
qsizetype costOf(const QImage& image) {
    // A 28-point picture at resolution 2 is 56 × 56 pixels of 4 bytes, 12544 bytes, and costs
    // 13056 with the overhead, so about 80 of them fit in one cache.
    return image.sizeInBytes() + 512;
}
constexpr double pi = std::numbers::pi;

// Ray lengths as fractions of the spark's radius, read in turn by SparkShape::path, which starts
// over after the eleventh. Long and short alternate so that the outline looks uneven.
const double sparkLengths[11] = {1.0, 0.78, 0.94, 0.83, 0.99, 0.74, 0.9, 0.81, 0.97, 0.76, 0.88};

QRectF centred(const QPointF& c, double w, double h) {
    return QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
}

// Multiplies the alpha the colour already has instead of replacing it, so a half-clear colour at
// opacity 0.5 ends at a quarter. The clamp keeps the product within what setAlphaF accepts.
QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

// The gradient runs in the painter's own coordinates, so `r` must be the rectangle being filled as
// it lies in that painter, not the place on screen where a cached picture will land.
QLinearGradient diagonal(const QRectF& r, const QColor& a, const QColor& b, const QColor& c) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, a);
    g.setColorAt(0.5, b);
    g.setColorAt(1, c);
    return g;
}

void fillCircle(QPainter& p, const QPointF& c, double diameter, const QBrush& brush) {
    QPainterPath path;
    path.addEllipse(c, diameter / 2, diameter / 2);
    p.fillPath(path, brush);
}

// A colour of the drawing, as the resting look shows it when `grey`.
QColor ink(const QColor& c, bool grey) {
    return grey ? greyed(c) : c;
}

// Has no moving part, so the whole shape is one cached picture. Both sides of the frame are in the
// key because the gradient spans the full frame while the rays follow its shorter side.
void spark(QPainter& p, const QRectF& frame, const QColor& C) {
    const GlyphCache::Key key{"spark", C.rgba(), frame.width(), frame.height()};
    // The rounded tips reach a little past the frame.
    const double side = std::max(frame.width(), frame.height()) * 1.06 + 2;
    GlyphCache::draw(p, key, frame.center(), side, [&](QPainter& ip, const QPointF& c) {
        const QRectF f = centred(c, frame.width(), frame.height());
        ip.fillPath(SparkShape::path(f), diagonal(f, tinted(C, 0.25), C, tinted(C, -0.15)));
    });
}

// The body is cached; three small white stars twinkle over it and are painted afresh each time,
// since their size and opacity follow t.
void star(QPainter& p, const QPointF& c, double size, const QColor& C, double t) {
    const GlyphCache::Key key{"star", C.rgba(), size};
    GlyphCache::draw(p, key, c, 0.8 * size + 2, [&](QPainter& ip, const QPointF& at) {
        const QRectF body = centred(at, 0.8 * size, 0.8 * size);
        ip.fillPath(StarShape::path(body, 0.45), diagonal(body, tinted(C, 0.35), C, tinted(C, -0.2)));
    });
    for (int i = 0; i < 3; ++i) {
        // Each twinkle runs a third of a cycle after the one before, and a cycle lasts 1/0.9,
        // about 1.1 seconds. At t = 0 the second has phase 0.33, so s = sin(60°) = 0.87 and at
        // size 24 it is about 4.2 points wide.
        const double phase = std::fmod(i / 3.0 + 0.9 * t, 1.0);
        // fmod keeps the sign of its first argument, so a negative t gives a negative phase;
        // adding 1 brings it back into the cycle.
        const double s = std::sin(pi * (phase < 0 ? phase + 1 : phase));
        if (s <= 0)
            continue;
        const double a = 2.1 * i + 0.6;
        const QPointF at = c + QPointF(0.46 * size * std::cos(a), 0.46 * size * std::sin(a));
        const double side = 0.2 * size * s;
        p.fillPath(StarShape::path(centred(at, side, side), 0.25), withAlpha(Qt::white, s));
    }
}

// A speed by status: working, waiting, and calm (idle or ended).
double bySpeed(AgentStatus status, double working, double waiting, double calm) {
    // Everything but working and waiting takes the calm speed, ended included.
    return status == AgentStatus::working ? working : status == AgentStatus::waiting ? waiting : calm;
}

// The moon circles on a flat ellipse and has to pass behind the ball and then in front of it. The
// ball is a cached copy, so depth comes from order alone: the moon is painted either before the
// copy or after it, never both.
void orb(QPainter& p, const QPointF& c, double size, const QColor& C, double t, AgentStatus status) {
    const double phi = bySpeed(status, 3.2, 5.0, 1.0) * t;
    // y grows downwards, so a negative sine is the upper half of the orbit, taken as the far side.
    // There the moon is also fainter.
    const bool behind = std::sin(phi) < 0;
    const QPointF moonAt = c + QPointF(0.46 * size * std::cos(phi), 0.14 * size * std::sin(phi));
    const QColor moon = tinted(C, 0.55);
    if (behind)
        fillCircle(p, moonAt, 0.16 * size, withAlpha(moon, 0.55));
    const GlyphCache::Key key{"orb", C.rgba(), size};
    GlyphCache::draw(p, key, c, 0.68 * size + 2, [&](QPainter& ip, const QPointF& at) {
        const QRectF ball = centred(at, 0.68 * size, 0.68 * size);
        // The light's centre sits up and to the left, 0.17 sizes from the ball's centre. The
        // farthest rim is then 0.17 + 0.34 = 0.51 sizes away, so the dark end of the 0.5-size
        // gradient falls right at the lower right edge.
        QRadialGradient g(QPointF(ball.left() + 0.35 * ball.width(), ball.top() + 0.3 * ball.height()), 0.5 * size);
        g.setColorAt(0, tinted(C, 0.45));
        g.setColorAt(0.5, C);
        g.setColorAt(1, tinted(C, -0.35));
        fillCircle(ip, at, 0.68 * size, g);
        fillCircle(ip, at + QPointF(-0.12 * size, -0.14 * size), 0.16 * size, withAlpha(Qt::white, 0.55));
    });
    if (!behind)
        fillCircle(p, moonAt, 0.16 * size, moon);
}

// The planet as it stands before its wobble.
void planetPicture(QPainter& p, const QPointF& c, double size, const QColor& C) {
    // Works around the origin after the translation, so all the rectangles below are centred on
    // zero. The order gives the depth: back half of the ring, body, band, front half.
    p.save();
    p.translate(c);
    const QRectF square(-size / 2, -size / 2, size, size);
    const QRectF ring(square.left() + 0.01 * size, square.top() + 0.35 * size, 0.98 * size, 0.3 * size);
    QPen pen(tinted(C, 0.4), 0.07 * size, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Strokes half of the ring's ellipse, starting at an angle in degrees that Qt counts
    // anticlockwise from three o'clock. Moving to the arc's start first avoids a line from the
    // origin.
    auto half = [&](double from) {
        QPainterPath arc;
        arc.arcMoveTo(ring, from);
        arc.arcTo(ring, from, 180);
        p.strokePath(arc, pen);
    };
    half(0); // the upper, back half
    const QRectF body = centred(QPointF(0, 0), 0.56 * size, 0.56 * size);
    QPainterPath circle;
    circle.addEllipse(body);
    p.fillPath(circle, diagonal(body, tinted(C, 0.3), C, tinted(C, -0.3)));
    p.save();
    p.setClipPath(circle, Qt::IntersectClip);
    QPainterPath band;
    const QRectF bandRect = centred(QPointF(0, 0.07 * size), 0.5 * size, 0.07 * size);
    band.addRoundedRect(bandRect, bandRect.height() / 2, bandRect.height() / 2);
    p.fillPath(band, tinted(C, -0.18));
    // Drops the clip to the body before the front half of the ring, which reaches 0.49 sizes from
    // the centre while the body reaches only 0.28.
    p.restore();
    half(180); // the lower, front half
    p.restore();
}

// Only the angle moves, so the whole planet is one cached picture and the wobble is a turn of the
// painter. The angle is left out of the key on purpose; with it, nearly every frame would be a new
// picture.
void planet(QPainter& p, const QPointF& c, double size, const QColor& C, double t) {
    const GlyphCache::Key key{"planet", C.rgba(), size};
    p.save();
    p.translate(c);
    // Swings between -26 and -10 degrees. The translation comes first so that the turn pivots on
    // the planet's centre.
    p.rotate(8 * std::sin(0.8 * t) - 18);
    GlyphCache::draw(p, key, QPointF(0, 0), 1.1 * size + 2,
                     [&](QPainter& ip, const QPointF& at) { planetPicture(ip, at, size, C); });
    p.restore();
}

// The electrons go between two still layers, over the orbit lines and under the nucleus, so the
// lines and the nucleus are two cached pictures with their own names.
void atom(QPainter& p, const QPointF& c, double size, const QColor& C, double t, AgentStatus status) {
    const double w = bySpeed(status, 4, 6, 1.2);
    GlyphCache::draw(p, {"atom-orbits", C.rgba(), size}, c, size + 2, [&](QPainter& ip, const QPointF& at) {
        QPen pen(withAlpha(C, 0.55), 0.04 * size);
        pen.setMiterLimit(10);
        for (int i = 0; i < 3; ++i) {
            ip.save();
            ip.translate(at);
            ip.rotate(60.0 * i);
            ip.setPen(pen);
            ip.setBrush(Qt::NoBrush);
            ip.drawEllipse(centred(QPointF(0, 0), 0.92 * size, 0.32 * size));
            ip.restore();
        }
    });
    for (int i = 0; i < 3; ++i) {
        // The electron runs along its tilted orbit.
        const double phi = 2.1 * i + w * t;
        const double a = qDegreesToRadians(60.0 * i);
        // The half axes 0.46 and 0.16 are half of the 0.92 × 0.32 ellipse drawn above, and the
        // turn below uses the same 60-degree steps. Change one and the electrons leave their
        // lines.
        const QPointF e(0.46 * size * std::cos(phi), 0.16 * size * std::sin(phi));
        const QPointF at =
            c + QPointF(e.x() * std::cos(a) - e.y() * std::sin(a), e.x() * std::sin(a) + e.y() * std::cos(a));
        fillCircle(p, at, 0.13 * size, tinted(C, 0.5));
    }
    // Copied last: where an orbit is narrowest an electron's centre is 0.16 sizes out and its
    // radius 0.065, so its inner edge at 0.095 lies within the nucleus's radius of 0.13 and must
    // be covered.
    GlyphCache::draw(p, {"atom-nucleus", C.rgba(), size}, c, 0.26 * size + 2, [&](QPainter& ip, const QPointF& at) {
        const QRectF nucleus = centred(at, 0.26 * size, 0.26 * size);
        QRadialGradient g(nucleus.topLeft(), 0.2 * size);
        g.setColorAt(0, tinted(C, 0.4));
        g.setColorAt(1, C);
        fillCircle(ip, at, 0.26 * size, g);
    });
}
} // namespace

QPainterPath SparkShape::path(const QRectF& rect, int rays) {
    QPainterPath path;
    // The rays all overlap around the centre; with the even-odd rule the overlaps would cut holes
    // there.
    path.setFillRule(Qt::WindingFill);
    if (rays <= 0)
        return path;
    const double R = std::min(rect.width(), rect.height()) / 2;
    const QPointF c = rect.center();
    for (int i = 0; i < rays; ++i) {
        // The first ray points almost straight up. Even rays lean back by 0.035 radians and odd
        // ones forward by 0.045, which breaks the regular spacing.
        const double theta = 2 * pi * i / rays - pi / 2 + (i % 2 ? 0.045 : -0.035);
        // u points along the ray and v across it, so each point below is a distance outwards plus
        // a half-width sideways.
        const QPointF u(std::cos(theta), std::sin(theta));
        const QPointF v(-std::sin(theta), std::cos(theta));
        // In a 24-point square R is 12, so the first ray is 12 long and the second 0.78 × 12 =
        // 9.36.
        const double L = sparkLengths[i % 11] * R;
        // The base starts slightly behind the centre, so neighbouring rays overlap and leave no
        // gap in the middle. From there the outline goes up one side, around the tip and back down
        // the other side.
        const QPointF p0 = c - 0.06 * R * u;
        path.moveTo(p0 + 0.12 * R * v);
        path.quadTo(c + 0.55 * L * u + 0.114 * R * v, c + (L - 0.055 * R) * u + 0.055 * R * v);
        path.quadTo(c + (L + 0.0495 * R) * u, c + (L - 0.055 * R) * u - 0.055 * R * v);
        path.quadTo(c + 0.55 * L * u - 0.114 * R * v, p0 - 0.12 * R * v);
        path.closeSubpath();
    }
    return path;
}

QPainterPath StarShape::path(const QRectF& rect, double inner) {
    const double R = std::min(rect.width(), rect.height()) / 2;
    const QPointF c = rect.center();
    QPainterPath path;
    // Ten corners 36 degrees apart, starting at the top: even ones on the outer radius, odd ones
    // on the inner. A 20-point square with `inner` 0.45 alternates between radii 10 and 4.5.
    for (int k = 0; k < 10; ++k) {
        const double a = -pi / 2 + k * pi / 5;
        const double r = k % 2 ? inner * R : R;
        const QPointF p = c + QPointF(r * std::cos(a), r * std::sin(a));
        if (k == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

int PixelSprite::frameIndex(int frames, double t, AgentStatus status) {
    if (status == AgentStatus::ended || frames <= 0)
        return 0;
    const double rate = bySpeed(status, 6.0, 9.0, 1.4);
    // The remainder is taken on doubles, before the cast to int, so a large t cannot overflow.
    // Working at t = 0.5 gives step 3, which with two frames is frame 1.
    const double whole = std::floor(rate * t);
    const double m = std::fmod(whole, double(frames));
    // A negative t leaves a negative remainder; adding the frame count makes it a valid index.
    return int(m < 0 ? m + frames : m);
}

bool PixelSprite::blinks(double t, AgentStatus status) {
    if (status == AgentStatus::ended)
        return true;
    // Time within a 3.9-second cycle, brought back to zero or above for a negative t.
    double e = std::fmod(t, 3.9);
    if (e < 0)
        e += 3.9;
    if (e < 0.13)
        return true;
    // A second, shorter blink in every third cycle. At t = 0.35 the eyes are shut; at 4.25, the
    // same place in the next cycle, they stay open; at 12.05, in the fourth, they shut again.
    return e > 0.32 && e < 0.42 && std::fmod(std::floor(t / 3.9), 3.0) == 0.0;
}

double PixelSprite::cellSize(double width, double height, int rows, int cols) {
    // Rounds down to a half so the grid never outgrows its box: 12 columns and 10 rows in 26 × 26
    // allow 2.17, which becomes 2. The floor of 1 on both counts avoids dividing by zero for an
    // empty grid. A fit below one half gives 0.
    return std::floor(2 * std::min(height / std::max(rows, 1), width / std::max(cols, 1))) / 2;
}

namespace {
// Every cell but the glowing ones, in one path per character, each filled once.
void paintCells(QPainter& p, const QPointF& origin, const QStringList& frame, const QColor& C, double cell, bool blink,
                bool grey) {
    const QColor shade = tinted(C, -0.32);
    QHash<QChar, QPainterPath> paths;
    for (int r = 0; r < frame.size(); ++r) {
        const QString& row = frame[r];
        for (int c = 0; c < row.size(); ++c) {
            const QChar ch = row[c];
            // A dot is an empty cell. The 'f' cells change with t, so PixelSprite::paint draws
            // them over the copy; painted here, their opacity would be frozen into the cached
            // picture.
            if (ch == u'.' || ch == u'f')
                continue;
            auto path = paths.find(ch);
            if (path == paths.end()) {
                path = paths.insert(ch, QPainterPath());
                // Neighbouring cells overlap: with the even-odd rule every overlap would be a hole.
                path->setFillRule(Qt::WindingFill);
            }
            // The extra 0.4 makes each cell run under its right and lower neighbours, which hides
            // the hairlines antialiasing would leave between them.
            path->addRect(QRectF(origin.x() + c * cell, origin.y() + r * cell, cell + 0.4, cell + 0.4));
        }
    }
    for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
        QColor color;
        switch (it.key().unicode()) {
        case 'h':
            color = tinted(C, 0.38);
            break;
        case 'd':
            color = shade;
            break;
        // The eye cells 'w' and 'o' both take the shade colour in a blink, which closes the eye
        // without a separate frame.
        case 'w':
            color = blink ? shade : withAlpha(Qt::white, 0.95);
            break;
        case 'o':
            color = blink ? shade : ink(QColor(23, 17, 15), grey);
            break;
        case 'p':
            color = ink(QColor(247, 161, 181), grey);
            break;
        default:
            // Any other character is the body colour. C arrives already greyed when `grey` is set,
            // so only the fixed colours above go through ink().
            color = C;
        }
        p.fillPath(it.value(), color);
    }
}

// The cells change only with the frame, the blink, the colour and the size: many avatars redraw
// them 24 times a second, so each distinct picture is drawn once and reused.
QImage cachedCells(const QStringList& frame, const QColor& C, double cell, bool blink, bool grey, double dpr, int rows,
                   int cols) {
    // The least used go first once the pictures pass the bound, so memory comes back.
    thread_local QCache<QString, QImage> cache(cacheBytes);
    // The key names everything paintCells reads, plus the resolution. The row and column counts
    // are left out because they follow from the frame's text.
    const QString key = frame.join(u'/') + QLatin1Char('|') + QString::number(C.rgba(), 16) + QLatin1Char('|') +
                        QString::number(cell) + (blink ? u'b' : u'o') + (grey ? u'g' : u'c') + QString::number(dpr);
    if (const QImage* hit = cache.object(key))
        return *hit;
    // A clear margin of one point around the cells, for GlyphCache::copy.
    const QSizeF logical(cols * cell + 0.4 + 2, rows * cell + 0.4 + 2);
    // toSize rounds to the nearest pixel and could cut the margin, hence the extra one. Twelve
    // columns of 2 at resolution 2 make 26.4 points, 52.8 pixels, rounded to 53 and stored as 54.
    QImage image((logical * dpr).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paintCells(p, QPointF(1, 1), frame, C, cell, blink, grey);
    }
    // The cache owns its own QImage and deletes it at once if it costs more than the whole bound.
    // The returned image shares the pixels by reference count, so it stays valid either way.
    cache.insert(key, new QImage(image), costOf(image));
    return image;
}
} // namespace

double GlyphCache::resolution(const QPainter& p) {
    // The determinant is how much the transform enlarges an area, so its root is the mean scale,
    // and a turn does not change it.
    const double scale = std::sqrt(std::abs(p.deviceTransform().determinant()));
    // Rounding up means a copy is shrunk rather than enlarged, up to the limit of 8, and the steps
    // of a half let nearby scales share pictures: 1.3 becomes 1.5.
    return std::clamp(std::ceil(scale * 2) / 2, 1.0, 8.0);
}

namespace {
// A picture at a resolution, and its size or sub-pixel place.
struct Held {
    GlyphCache::Key key;
    double scale = 1;
    // In draw, x is the picture's side in pixels and y stays 0; in drawAligned they are the
    // sub-pixel place in sixteenths.
    int x = 0, y = 0;
    bool operator==(const Held&) const = default;
};
size_t qHash(const Held& h, size_t seed = 0) {
    // The name is hashed by its address, just as the defaulted comparison compares it. Equal keys
    // must have equal hashes, so a field added to Key has to be added here too.
    return qHashMulti(seed, quintptr(h.key.name), h.key.colour, h.key.a, h.key.b, h.scale, h.x, h.y);
}
} // namespace

// On a hit `paint` is not called, so it may depend only on what `key` holds. Anything else it
// captures, such as t or a status, would stay as it was when the picture was first drawn.
void GlyphCache::draw(QPainter& p, const Key& key, const QPointF& centre, double side,
                      const std::function<void(QPainter&, const QPointF&)>& paint) {
    const double dpr = resolution(p);
    const int pixels = int(std::ceil(side * dpr));
    // The side is widened to whole pixels and the centre taken from that. A star of 24 asks for
    // 21.2 points; at resolution 2 that is 42.4, so 43 pixels, 21.5 points, centred on 10.75.
    const double logical = pixels / dpr;
    thread_local QCache<Held, QImage> cache(cacheBytes);
    const Held full{key, dpr, pixels, 0};
    QImage image;
    if (const QImage* hit = cache.object(full)) {
        image = *hit;
    } else {
        image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.setPen(Qt::NoPen);
            paint(ip, QPointF(logical / 2, logical / 2));
        }
        cache.insert(full, new QImage(image), costOf(image));
    }
    GlyphCache::copy(p, QPointF(centre.x() - logical / 2, centre.y() - logical / 2), image);
}

void GlyphCache::drawAligned(QPainter& p, const Key& key, const QPointF& centre, double reach,
                             const std::function<void(QPainter&, const QPointF&)>& paint) {
    const QTransform& m = p.deviceTransform();
    // Only a move and an even, unmirrored scale can be matched pixel for pixel by a straight copy.
    if (m.type() > QTransform::TxScale || m.m11() != m.m22() || m.m11() <= 0) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        paint(p, centre);
        p.restore();
        return;
    }
    const double scale = m.m11();
    const QPointF at = m.map(centre);
    const QPoint whole(int(std::floor(at.x())), int(std::floor(at.y())));
    // Sub-pixel place in 16ths: a 32nd of a pixel off is past seeing, and avatars sliding in at every
    // sub-pixel place leave at most 256 pictures of one look.
    constexpr int places = 16;
    const int fx = int(std::lround((at.x() - whole.x()) * places)),
              fy = int(std::lround((at.y() - whole.y()) * places));
    // Two pixels beyond the reach leave room for the sub-pixel shift and soft edges. The side 2 ×
    // half + 1 gives the image a middle pixel, which stands for `whole`: a reach of 10 at scale 2
    // makes half 22 and a side of 45.
    const int half = int(std::ceil(reach * scale)) + 2;
    // Reached with a number apart from draw's: its pictures are cached apart.
    thread_local QCache<Held, QImage> cache(cacheBytes);
    const Held full{key, scale, fx, fy};
    QImage image;
    if (const QImage* hit = cache.object(full)) {
        image = *hit;
    } else {
        image = QImage(2 * half + 1, 2 * half + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.setPen(Qt::NoPen);
            ip.scale(scale, scale);
            // With the centre at device x 100.3 the fraction is 5 sixteenths, so painting is
            // centred on 22.3125 pixels, and the image's left edge then goes to 100 - 22 = 78.
            paint(ip, QPointF(half + double(fx) / places, half + double(fy) / places) / scale);
        }
        // Set only after painting: the painter above has already scaled itself, and a ratio set
        // earlier would scale it a second time.
        image.setDevicePixelRatio(scale);
        cache.insert(full, new QImage(image), costOf(image));
    }
    // The image's top-left on a whole device pixel, expressed where the painter stands.
    p.drawImage(m.inverted().map(QPointF(whole.x() - half, whole.y() - half)), image);
}

void GlyphCache::copy(QPainter& p, const QPointF& at, const QImage& image) {
    p.save();
    // Copies may land turned, scaled or between pixels, where picking the nearest pixel would make
    // the edges jagged.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The pictures keep a clear margin, so the copy's own edge needs no antialiasing; with it, a turned
    // or scaled copy becomes one span per edge pixel, and past a few dozen spans the raster engine hands
    // them to its thread pool: every avatar of every frame would wake all its threads.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawImage(at, image);
    p.restore();
}

// Copies the cached cells, then paints the glowing ones over them. Both use the same origin and
// cell size, which keeps the two layers in register.
void PixelSprite::paint(QPainter& p, const QRectF& rect, const QStringList& frame, const QColor& C, double t,
                        AgentStatus status, bool grey) {
    const int rows = int(frame.size());
    int cols = 1;
    for (const QString& row : frame)
        cols = std::max(cols, int(row.size()));
    const double cell = cellSize(rect.width(), rect.height(), rows, cols);
    // Rounding the cell down leaves spare room, shared equally on both sides: 12 columns of 2 in a
    // 26-point box start 1 point in.
    const double x0 = rect.left() + (rect.width() - cols * cell) / 2;
    const double y0 = rect.top() + (rect.height() - rows * cell) / 2;
    const bool blink = blinks(t, status);
    const bool ended = status == AgentStatus::ended;

    const double dpr = GlyphCache::resolution(p);
    // The picture's cells begin at (1, 1) inside its margin, so the copy starts one point up and
    // to the left.
    GlyphCache::copy(p, QPointF(x0 - 1, y0 - 1), cachedCells(frame, C, cell, blink, grey, dpr, rows, cols));
    for (int r = 0; r < rows; ++r) {
        const QString& row = frame[r];
        for (int c = 0; c < row.size(); ++c) {
            if (row[c] != u'f')
                continue;
            // Flickers between 0.5 and 1, each column one radian from its neighbour so that they
            // do not pulse together. An ended agent's glow is steady.
            const double opacity = ended ? 1.0 : 0.75 + 0.25 * std::sin(c + 23 * t);
            p.fillRect(QRectF(x0 + c * cell, y0 + r * cell, cell + 0.4, cell + 0.4),
                       withAlpha(ink(QColor(255, 194, 74), grey), opacity));
        }
    }
}

void IconGlyph::paint(QPainter& p, const QRectF& frame) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // An unset colour becomes a neutral grey. Greying here, before any drawer runs, also keeps the
    // resting and the coloured pictures under different cache keys.
    const QColor C = ink(color.isValid() ? color : QColor(142, 142, 147), grey);
    const QPointF c = frame.center();
    const auto& frames = Sprites::frames();
    // Sprites are looked up first, so a sprite with the same key as a drawn shape would win.
    if (auto it = frames.constFind(key); it != frames.constEnd()) {
        const auto& pair = it.value();
        const int index = PixelSprite::frameIndex(int(pair.size()), t, status);
        PixelSprite::paint(p, centred(c, size, size), pair[size_t(index)], C, t, status, grey);
    } else if (key == QLatin1String("star")) {
        star(p, c, size, C, t);
    } else if (key == QLatin1String("orb")) {
        orb(p, c, size, C, t, status);
    } else if (key == QLatin1String("planet")) {
        planet(p, c, size, C, t);
    } else if (key == QLatin1String("atom")) {
        atom(p, c, size, C, t, status);
    } else {
        // The spark fills `frame` itself, whereas the others use `size` around the frame's centre,
        // so `size`, t and the status have no effect on it.
        spark(p, frame, C);
    }
    p.restore();
}
