#include "app/RobotImage.h"

#include "icons/Sprites.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
Sprites::Frame robotFrame() {
    const auto& frames = Sprites::frames();
    const auto it = frames.constFind(QStringLiteral("robot"));
    return it == frames.constEnd() ? Sprites::Frame{} : it->at(0);
}

// Counts what a person sees as characters, so a frame row is measured in cells.
QList<QString> cells(const QString& row) {
    QList<QString> out;
    for (qsizetype i = 0; i < row.size();) {
        const qsizetype n = row.at(i).isHighSurrogate() && i + 1 < row.size() ? 2 : 1;
        out << row.mid(i, n);
        i += n;
    }
    return out;
}

bool filled(const QString& cell) {
    return cell != QLatin1String(".") && cell != QLatin1String("o") && cell != QLatin1String("w");
}

// Pixels per point of the tray pixmaps: whole pixels per cell keep the rim crisp.
constexpr int trayCellPixels[] = {2, 3, 4};
} // namespace

QSizeF RobotImage::size() {
    const Sprites::Frame frame = robotFrame();
    if (frame.isEmpty())
        return QSizeF(13 * cell, 0);
    return QSizeF(cells(frame.first()).size() * cell, frame.size() * cell);
}

QImage RobotImage::render(qreal scale) {
    const QSizeF points = size();
    const QSize pixels(int(std::ceil(points.width() * scale - 1e-9)), int(std::ceil(points.height() * scale - 1e-9)));
    if (pixels.isEmpty())
        return {};

    // Which pixels the figure covers, cell by cell on whole pixels.
    const Sprites::Frame frame = robotFrame();
    const qreal step = cell * scale;
    QImage figure(pixels, QImage::Format_Grayscale8);
    figure.fill(0);
    for (qsizetype r = 0; r < frame.size(); ++r) {
        const QList<QString> row = cells(frame.at(r));
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (!filled(row.at(c)))
                continue;
            const int x0 = int(std::lround(c * step)), x1 = std::min(int(std::lround((c + 1) * step)), pixels.width());
            const int y0 = int(std::lround(r * step)), y1 = std::min(int(std::lround((r + 1) * step)), pixels.height());
            for (int y = y0; y < y1; ++y)
                std::fill_n(figure.scanLine(y) + x0, std::max(0, x1 - x0), uchar(255));
        }
    }

    // A light figure in a dark outline: the outline shows it on a light panel, the figure on a dark one.
    // Trays on Linux draw the image as it is, so it cannot rely on being tinted. The outline lies around
    // the cells (and inside the eyes and the grille), so that it takes nothing of the figure.
    const int rim = std::max(1, int(std::lround(step * 0.4)));
    const auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < pixels.width() && y < pixels.height() && figure.constScanLine(y)[x];
    };
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < pixels.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (inside(x, y)) {
                line[x] = light;
                continue;
            }
            bool near = false;
            for (int dy = -rim; dy <= rim && !near; ++dy)
                for (int dx = -rim; dx <= rim && !near; ++dx)
                    near = inside(x + dx, y + dy);
            if (near)
                line[x] = dark;
        }
    }
    image.setDevicePixelRatio(scale);
    return image;
}

QIcon RobotImage::icon() {
    QIcon icon;
    for (int pixelsPerCell : trayCellPixels) {
        QImage image = render(pixelsPerCell / cell);
        image.setDevicePixelRatio(1);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
