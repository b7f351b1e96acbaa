#include "views/kit/Shadow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// One box-blur pass over an 8-bit alpha plane, along rows (or columns when `vertical`).
void boxPass(std::vector<float>& a, int w, int h, int r, bool vertical) {
    if (r <= 0)
        return;
    const int lines = vertical ? w : h, len = vertical ? h : w;
    std::vector<float> line(len);
    const float scale = 1.0f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float& { return vertical ? a[size_t(i) * w + l] : a[size_t(l) * w + i]; };
        for (int i = 0; i < len; ++i)
            line[i] = at(i);
        float sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < len) ? line[i] : 0.0f;
        for (int i = 0; i < len; ++i) {
            at(i) = sum * scale;
            const int out = i - r, in = i + r + 1;
            sum += (in < len ? line[in] : 0.0f) - (out >= 0 ? line[out] : 0.0f);
        }
    }
}
} // namespace

QImage Shadow::render(const QPainterPath& shape, QSizeF size, const QColor& color, double radius, double dpr) {
    const int w = std::max(1, int(std::ceil(size.width() * dpr)));
    const int h = std::max(1, int(std::ceil(size.height() * dpr)));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.fillPath(shape, Qt::black);
    }
    std::vector<float> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = row[x];
    }
    // Three box passes approximate a Gaussian of sigma = radius / 2.
    const double sigma = radius / 2.0 * dpr;
    const int box = int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(alpha, w, h, box, false);
        boxPass(alpha, w, h, box, true);
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const double ca = color.alphaF();
    const int r = color.red(), g = color.green(), b = color.blue();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double a = std::clamp(alpha[size_t(y) * w + x] / 255.0 * ca, 0.0, 1.0);
            row[x] = qRgba(int(r * a + 0.5), int(g * a + 0.5), int(b * a + 0.5), int(a * 255 + 0.5));
        }
    }
    out.setDevicePixelRatio(dpr);
    return out;
}

void Shadow::drawParts(QPainter& painter, const QImage& image, const QRegion& region) {
    // Copies by rectangle stay cheaper than one blend under a clip of many rectangles, which the
    // raster engine fans out to its threads, up to regions far larger than a frame's damage.
    if (!painter.transform().isIdentity() || region.rectCount() > 256) {
        painter.drawImage(QPointF(0, 0), image);
        return;
    }
    const double dpr = image.devicePixelRatio();
    // A clip of one rectangle keeps each copy a plain blit: under the paint event's region of several
    // rectangles the raster engine would blend span by span and fan the spans out to its threads.
    // Without a clip of the caller's own, each rectangle replaces the last and none is left after;
    // with one, each is intersected with it and the caller's is put back.
    const bool ownClip = painter.hasClipping();
    for (const QRect& r : region) {
        const QRectF source(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
        if (ownClip)
            painter.save();
        painter.setClipRect(r, ownClip ? Qt::IntersectClip : Qt::ReplaceClip);
        painter.drawImage(QRectF(r), image, source);
        if (ownClip)
            painter.restore();
    }
    if (!ownClip)
        painter.setClipping(false);
}

double Shadow::pixelRatio(const QPainter& painter) {
    return std::max(1.0, std::sqrt(std::abs(painter.deviceTransform().determinant())));
}
