/*
 * Draws named symbols as vector paths, so they stay sharp at any size. catalogue() maps each name
 * to a function that makes its Shape in a unit square with y pointing down, and shapes() runs
 * those functions once, on first use, and keeps the results. draw() looks the shape up, maps the
 * unit square into the caller's box and fills it, while pixmap() does the same on a transparent
 * pixmap of its own. has() and names() need just the catalogue's keys and so build no paths.
 */
#include "views/kit/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>
#include <functional>
#include <numbers>

namespace {
// Every symbol is drawn in a unit square: a filled part and a cut-out or second-colour part.
struct Shape {
    QPainterPath fill;
    QPainterPath mark; // cut out of `fill`, or filled in the secondary colour
};

// Turns a line into the outline of its stroke, so that lines can be united with, subtracted from
// and filled like solid shapes. simplified() merges the places where the outline overlaps itself.
QPainterPath stroke(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

// The closing edge matters when the path is stroked: without it the last side would be missing.
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path = polyline(points);
    path.closeSubpath();
    return path;
}

QPainterPath circle(double cx, double cy, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// `s` scales the tick about the middle of the square. At 1.35 it runs from x = 0.203 to 0.797, at
// 1 from 0.28 to 0.72.
QPainterPath checkLine(double s = 1.0) {
    return polyline({{0.5 - 0.22 * s, 0.5}, {0.5 - 0.06 * s, 0.5 + 0.16 * s}, {0.5 + 0.22 * s, 0.5 - 0.18 * s}});
}

QPainterPath pin() {
    QPainterPath head;
    head.addRoundedRect(QRectF(0.3, 0.08, 0.4, 0.12), 0.05, 0.05);
    const QPainterPath body = polygon({{0.36, 0.2}, {0.64, 0.2}, {0.68, 0.48}, {0.8, 0.6}, {0.2, 0.6}, {0.32, 0.48}});
    QPainterPath needle;
    needle.addRoundedRect(QRectF(0.47, 0.58, 0.06, 0.36), 0.03, 0.03);
    // United rather than added: a QPainterPath fills by the odd-even rule by default, so
    // overlapping parts that were merely added would leave holes.
    return head.united(body).united(needle);
}

// `y` is the middle of the chevron's height, not its tip. With y = 0.5, down and a height of 0.3,
// the ends lie at 0.35 and the tip at 0.65.
QPainterPath chevron(double y, bool down, double halfWidth = 0.28, double height = 0.15) {
    const double dy = down ? height : -height;
    return polyline({{0.5 - halfWidth, y - dy / 2}, {0.5, y + dy / 2}, {0.5 + halfWidth, y - dy / 2}});
}

QPainterPath roundedRect(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// Each side is a curve with the centre as its control point, which pulls it inwards and leaves
// four sharp points at distance `r`.
QPainterPath sparkle(double cx, double cy, double r) {
    QPainterPath path;
    path.moveTo(cx, cy - r);
    path.quadTo(cx, cy, cx + r, cy);
    path.quadTo(cx, cy, cx, cy + r);
    path.quadTo(cx, cy, cx - r, cy);
    path.quadTo(cx, cy, cx, cy - r);
    path.closeSubpath();
    return path;
}

using Maker = std::function<Shape()>;

// Built on the first call and kept for the life of the program. A new symbol needs just an entry
// here; draw(), has() and names() pick it up from this table.
const QHash<QString, Maker>& catalogue() {
    static const QHash<QString, Maker> makers = [] {
        // The makers run after this lambda has returned, so they capture the width by value; a
        // reference would dangle.
        const double line = 0.11;
        QHash<QString, Maker> m;
        m.insert("checkmark", [=] { return Shape{stroke(checkLine(1.35), line * 1.2), {}}; });
        m.insert("checkmark.circle.fill", [=] { return Shape{circle(0.5, 0.5, 0.46), stroke(checkLine(), line)}; });
        m.insert("checkmark.square.fill", [=] {
            return Shape{roundedRect(0.06, 0.06, 0.88, 0.88, 0.2), stroke(checkLine(), line)};
        });
        // The empty check box beside a multiple-choice option.
        m.insert("square", [=] { return Shape{stroke(roundedRect(0.1, 0.1, 0.8, 0.8, 0.18), line), {}}; });
        m.insert("checkmark.seal.fill", [=] {
            QPainterPath seal;
            const int n = 12;
            // Twelve points and twelve notches alternate every 15 degrees. The last step, i = 24,
            // comes back to the first point.
            for (int i = 0; i <= 2 * n; ++i) {
                // The quarter turn taken off puts the first point at the top.
                const double a = i * std::numbers::pi / n - std::numbers::pi / 2;
                const double r = i % 2 ? 0.4 : 0.48;
                const QPointF p(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
                if (i == 0)
                    seal.moveTo(p);
                else
                    seal.lineTo(p);
            }
            seal.closeSubpath();
            // Uniting the shape with its own round-joined stroke softens the corners; other filled
            // symbols below use the same trick.
            return Shape{stroke(seal, 0.06).united(seal), stroke(checkLine(0.9), line)};
        });
        m.insert("exclamationmark.circle.fill", [=] {
            QPainterPath mark = stroke(polyline({{0.5, 0.26}, {0.5, 0.56}}), line);
            // The stroke's round cap ends at 0.615 and the dot starts at 0.655, so the two stay
            // apart.
            mark.addEllipse(QPointF(0.5, 0.72), 0.065, 0.065);
            return Shape{circle(0.5, 0.5, 0.46), mark};
        });
        m.insert("questionmark.bubble.fill", [=] {
            // The tail starts above the bubble's lower edge at 0.76, so uniting them gives one
            // outline without a seam.
            QPainterPath bubble = roundedRect(0.06, 0.1, 0.88, 0.66, 0.22);
            QPainterPath tail;
            tail.moveTo(0.22, 0.7);
            tail.lineTo(0.18, 0.92);
            tail.lineTo(0.44, 0.74);
            tail.closeSubpath();
            QPainterPath q;
            q.moveTo(0.4, 0.32);
            q.cubicTo(0.4, 0.2, 0.6, 0.2, 0.6, 0.32);
            q.cubicTo(0.6, 0.42, 0.5, 0.42, 0.5, 0.5);
            QPainterPath mark = stroke(q, 0.09);
            mark.addEllipse(QPointF(0.5, 0.63), 0.05, 0.05);
            return Shape{bubble.united(tail), mark};
        });
        m.insert("hand.raised.fill", [=] {
            QPainterPath hand;
            for (int i = 0; i < 4; ++i) {
                // Fingers are 0.1 wide at steps of 0.12, which leaves slits of 0.02 between them.
                // The last ends at 0.74, level with the right edge of the palm.
                const double x = 0.28 + i * 0.12;
                const double top = i == 0 ? 0.2 : (i == 3 ? 0.22 : 0.1);
                hand = hand.united(roundedRect(x, top, 0.1, 0.5, 0.05));
            }
            hand = hand.united(roundedRect(0.28, 0.4, 0.46, 0.5, 0.16));
            QPainterPath thumb;
            thumb.moveTo(0.3, 0.62);
            thumb.lineTo(0.12, 0.44);
            thumb.quadTo(0.08, 0.38, 0.14, 0.36);
            thumb.quadTo(0.2, 0.34, 0.3, 0.46);
            thumb.closeSubpath();
            return Shape{hand.united(stroke(thumb, 0.06)).united(thumb), {}};
        });
        m.insert("pin.fill", [=] {
            QTransform tilt;
            // The calls apply to a point in reverse order: the centre moves to the origin, the pin
            // turns 40 degrees clockwise, then it moves back. The needle ends up pointing to the
            // lower left.
            tilt.translate(0.5, 0.5).rotate(40).translate(-0.5, -0.5);
            return Shape{tilt.map(pin()), {}};
        });
        m.insert("pin.slash.fill", [=] {
            QTransform tilt;
            tilt.translate(0.5, 0.5).rotate(40).translate(-0.5, -0.5);
            const QPainterPath slash = polyline({{0.12, 0.12}, {0.88, 0.88}});
            // The cut is wider than the slash laid into it, which leaves a clear gap of (0.22 -
            // 0.09) / 2 = 0.065 on each side.
            QPainterPath body = tilt.map(pin()).subtracted(stroke(slash, 0.22));
            return Shape{body.united(stroke(slash, 0.09)), {}};
        });
        m.insert("play.fill", [=] {
            QPainterPath p;
            p.moveTo(0.24, 0.1);
            p.lineTo(0.86, 0.5);
            p.lineTo(0.24, 0.9);
            p.closeSubpath();
            return Shape{stroke(p, 0.08).united(p), {}};
        });
        m.insert("pause.fill", [=] {
            return Shape{roundedRect(0.2, 0.1, 0.2, 0.8, 0.06).united(roundedRect(0.6, 0.1, 0.2, 0.8, 0.06)), {}};
        });
        m.insert("bolt.fill", [=] {
            // The lower three points mirror the upper three through the centre of the square, so
            // move them in pairs.
            const QPainterPath p =
                polygon({{0.6, 0.04}, {0.2, 0.56}, {0.48, 0.56}, {0.4, 0.96}, {0.8, 0.44}, {0.52, 0.44}});
            return Shape{stroke(p, 0.05).united(p), {}};
        });
        m.insert("folder.fill", [=] {
            QPainterPath tab = roundedRect(0.06, 0.16, 0.38, 0.2, 0.06);
            return Shape{tab.united(roundedRect(0.06, 0.26, 0.88, 0.6, 0.08)), {}};
        });
        m.insert("list.bullet.clipboard.fill", [=] {
            QPainterPath board = roundedRect(0.16, 0.12, 0.68, 0.82, 0.1);
            board = board.united(roundedRect(0.34, 0.05, 0.32, 0.14, 0.05));
            QPainterPath mark;
            for (int i = 0; i < 3; ++i) {
                // Rows at 0.38, 0.54 and 0.70. A bullet ends at x = 0.36 and the line's round cap
                // begins at 0.385, so they do not touch.
                const double y = 0.38 + i * 0.16;
                mark.addEllipse(QPointF(0.32, y), 0.04, 0.04);
                mark = mark.united(stroke(polyline({{0.42, y}, {0.7, y}}), 0.07));
            }
            return Shape{board, mark};
        });
        m.insert("gauge.with.dots.needle.50percent", [=] {
            QPainterPath ring = stroke(circle(0.5, 0.5, 0.4), 0.09);
            QPainterPath dots;
            for (int i = 0; i < 5; ++i) {
                // Runs from 0.85 pi to 2.15 pi, over the top because y points down. The third dot,
                // at 1.5 pi, lies straight up, where the needle ends.
                const double a = std::numbers::pi * (0.85 + 0.325 * i);
                dots.addEllipse(QPointF(0.5 + 0.27 * std::cos(a), 0.55 + 0.27 * std::sin(a)), 0.035, 0.035);
            }
            QPainterPath needle = stroke(polyline({{0.5, 0.55}, {0.5, 0.3}}), 0.08);
            needle.addEllipse(QPointF(0.5, 0.55), 0.07, 0.07);
            return Shape{ring.united(dots).united(needle), {}};
        });
        m.insert("circle.dotted.circle", [=] {
            QPainterPath dots;
            for (int i = 0; i < 16; ++i) {
                const double a = i * std::numbers::pi / 8;
                dots.addEllipse(QPointF(0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a)), 0.04, 0.04);
            }
            return Shape{dots.united(circle(0.5, 0.5, 0.22)), {}};
        });
        m.insert("chevron.down", [=] { return Shape{stroke(chevron(0.5, true, 0.3, 0.3), line * 1.1), {}}; });
        m.insert("chevron.up.chevron.down", [=] {
            return Shape{
                stroke(chevron(0.3, false, 0.2, 0.16), line).united(stroke(chevron(0.7, true, 0.2, 0.16), line)), {}};
        });
        m.insert("arrow.up", [=] {
            return Shape{stroke(polyline({{0.5, 0.9}, {0.5, 0.12}}), line)
                             .united(stroke(polyline({{0.2, 0.4}, {0.5, 0.1}, {0.8, 0.4}}), line)),
                         {}};
        });
        m.insert("arrow.up.right", [=] {
            return Shape{stroke(polyline({{0.18, 0.82}, {0.8, 0.2}}), line)
                             .united(stroke(polyline({{0.34, 0.2}, {0.8, 0.2}, {0.8, 0.66}}), line)),
                         {}};
        });
        m.insert("arrow.clockwise", [=] {
            QPainterPath arc;
            // Without this move, arcTo() would join the arc to the path's origin with a straight
            // line.
            arc.arcMoveTo(QRectF(0.14, 0.14, 0.72, 0.72), 70);
            // Angles run counter-clockwise from three o'clock, so the arc goes from 70 to 370
            // degrees and leaves a gap of 60 at the upper right, which the arrowhead points into.
            arc.arcTo(QRectF(0.14, 0.14, 0.72, 0.72), 70, 300);
            QPainterPath head;
            head.moveTo(0.5, 0.02);
            head.lineTo(0.72, 0.15);
            head.lineTo(0.5, 0.28);
            head.closeSubpath();
            return Shape{stroke(arc, line).united(head), {}};
        });
        m.insert("xmark", [=] {
            return Shape{stroke(polyline({{0.2, 0.2}, {0.8, 0.8}}), line * 1.2)
                             .united(stroke(polyline({{0.8, 0.2}, {0.2, 0.8}}), line * 1.2)),
                         {}};
        });
        m.insert("plus", [=] {
            return Shape{stroke(polyline({{0.5, 0.15}, {0.5, 0.85}}), line * 1.2)
                             .united(stroke(polyline({{0.15, 0.5}, {0.85, 0.5}}), line * 1.2)),
                         {}};
        });
        m.insert("ellipsis", [=] {
            QPainterPath dots;
            for (double x : {0.18, 0.5, 0.82})
                dots.addEllipse(QPointF(x, 0.5), 0.085, 0.085);
            return Shape{dots, {}};
        });
        m.insert("terminal", [=] {
            QPainterPath frame = stroke(roundedRect(0.08, 0.16, 0.84, 0.68, 0.12), 0.08);
            QPainterPath prompt = stroke(polyline({{0.26, 0.36}, {0.4, 0.48}, {0.26, 0.6}}), 0.08);
            return Shape{frame.united(prompt).united(stroke(polyline({{0.48, 0.62}, {0.68, 0.62}}), 0.08)), {}};
        });
        m.insert("sparkles", [=] {
            return Shape{sparkle(0.42, 0.56, 0.36).united(sparkle(0.78, 0.22, 0.16)).united(sparkle(0.8, 0.78, 0.12)),
                         {}};
        });
        return m;
    }();
    return makers;
}

const QHash<QString, Shape>& shapes() {
    static const QHash<QString, Shape> built = [] {
        QHash<QString, Shape> all;
        // begin() and end() may come from separate calls because catalogue() returns a reference
        // to the same table.
        for (auto it = catalogue().begin(); it != catalogue().end(); ++it)
            all.insert(it.key(), it.value()());
        return all;
    }();
    return built;
}
} // namespace

bool Symbols::has(const QString& name) {
    return catalogue().contains(name);
}

const QStringList& Symbols::names() {
    static const QStringList list = [] {
        QStringList keys = catalogue().keys();
        // A QHash has no defined order, so sorting is what makes the list the same from run to
        // run.
        keys.sort();
        return keys;
    }();
    return list;
}

void Symbols::draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
                   const QColor& secondary) {
    const auto it = shapes().find(name);
    // An unknown name or an empty box draws nothing and leaves the painter untouched.
    if (it == shapes().end() || box.isEmpty())
        return;
    // Keeps the symbol square: in a box of 20 by 10 at the origin it is 10 wide and runs from x =
    // 5 to 15.
    const double side = std::min(box.width(), box.height());
    QTransform toBox;
    toBox.translate(box.center().x() - side / 2, box.center().y() - side / 2).scale(side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A valid secondary colour fills the mark. Otherwise a mark is cut out of the fill, so
    // whatever lies behind the symbol shows through it.
    if (it->mark.isEmpty() || secondary.isValid()) {
        painter.fillPath(toBox.map(it->fill), color);
        if (!it->mark.isEmpty())
            painter.fillPath(toBox.map(it->mark), secondary);
    } else {
        painter.fillPath(toBox.map(it->fill.subtracted(it->mark)), color);
    }
    painter.restore();
}

QPixmap Symbols::pixmap(const QString& name, double size, const QColor& color, double dpr) {
    // Rounded up so the symbol is not clipped: 10.5 at a ratio of 1.5 is 15.75, so 16 pixels. The
    // floor of 1 avoids a null pixmap when the size is 0.
    const int px = std::max(1, int(std::ceil(size * dpr)));
    QPixmap pixmap(px, px);
    // Set before painting, so that the painter works in logical units and the box below is given
    // as `size`, not `px`.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, name, QRectF(0, 0, size, size), color);
    return pixmap;
}
