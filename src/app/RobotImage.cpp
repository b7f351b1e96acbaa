#include "app/RobotImage.h"

#include "icons/Sprites.h"

#include <QPainter>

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
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const Sprites::Frame frame = robotFrame();
    for (qsizetype r = 0; r < frame.size(); ++r) {
        const QList<QString> row = cells(frame.at(r));
        for (qsizetype c = 0; c < row.size(); ++c) {
            const QString& ch = row.at(c);
            if (ch == QLatin1String(".") || ch == QLatin1String("o") || ch == QLatin1String("w"))
                continue;
            painter.drawRect(QRectF(c * cell, r * cell, cell, cell));
        }
    }
    return image;
}

QIcon RobotImage::icon() {
    QIcon icon;
    for (qreal scale : {1.0, 2.0, 3.0})
        icon.addPixmap(QPixmap::fromImage(render(scale)));
    icon.setIsMask(true);
    return icon;
}
