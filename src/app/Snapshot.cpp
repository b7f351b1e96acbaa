/*
 * Reads a target path and an optional scale from the command line, then draws a widget into an
 * off-screen image and stores it as PNG. Both argument readers go through one lookup, and write()
 * keeps no state between calls. An empty optional means a missing or unusable value from the
 * readers, but success from write().
 */
#include "app/Snapshot.h"

#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>

#include <cmath>
#include <limits>

namespace {
std::optional<QString> valueAfter(const QStringList& arguments, const QString& flag) {
    const qsizetype at = arguments.indexOf(flag);
    // The flag needs a further argument: found at index 3 of 4 arguments, it has no value.
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(at + 1);
}
} // namespace

std::optional<QString> Snapshot::pathArgument(const QStringList& arguments) {
    return valueAfter(arguments, QStringLiteral("--snapshot"));
}

std::optional<double> Snapshot::scaleArgument(const QStringList& arguments) {
    const auto text = valueAfter(arguments, QStringLiteral("--scale"));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double scale = text->trimmed().toDouble(&ok);
    // The negated comparison also turns away NaN, which "nan" parses to. Infinity passes here and
    // is stopped by the isfinite checks in write().
    if (!ok || !(scale > 0))
        return std::nullopt;
    return scale;
}

std::optional<QString> Snapshot::write(QWidget* view, const QString& path, std::optional<double> scale) {
    if (!view)
        return QStringLiteral("there is no panel to draw");
    const double s = scale ? *scale : view->devicePixelRatioF();
    // Part pixels are dropped: 333 points at 1.25 give 416.25, so 416. The sizes stay doubles
    // until they are known to fit an int.
    const double w = std::trunc(view->width() * s);
    const double h = std::trunc(view->height() * s);
    // QImage takes int dimensions and at most 2 GiB of pixels.
    constexpr double limit = double(std::numeric_limits<int>::max());
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > limit || h > limit || w * h * 4 > limit)
        return QStringLiteral("a %1 by %2 pixel picture cannot be made").arg(w).arg(h);
    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QStringLiteral("a %1 by %2 pixel picture cannot be made").arg(w).arg(h);
    image.fill(Qt::transparent);
    // With the ratio set, the painter works in points, so the view fills the image at any scale.
    image.setDevicePixelRatio(s);
    {
        QPainter painter(&image);
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // QSaveFile leaves an existing file at the path untouched until commit().
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return QStringLiteral("the picture could not be encoded as PNG");
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}
