#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QSettings;

// Where the panel sits and how big it is. All in Qt screen coordinates (logical pixels, y downwards):
// the corner that is saved, restored and kept fixed while the size changes is the panel's top-right.
namespace PanelGeometry {
inline constexpr int defaultWidth = 376;
inline constexpr int defaultHeight = 140;
inline constexpr qreal defaultInset = 6;

// The saved corner ("panelRight", "panelTop"), when "panelRight" is present; a missing "panelTop" reads 0.
std::optional<QPointF> readSaved(const QSettings& settings);
void writeSaved(QSettings& settings, const QPointF& topRight);
void removeSaved(QSettings& settings);

// The saved corner when a point just inside it (40 left, 20 down) is on a screen grown by 4 on every
// side; else 6 inside the top-right corner of the main screen's available area.
QPointF topRight(const std::optional<QPointF>& saved, const QList<QRectF>& screenFrames, const QRectF& mainAvailable);

// The frame of the given size whose top-right corner is `topRight`.
QRect frameAt(const QPointF& topRight, const QSize& size);
// The frame's top-right corner.
QPointF topRightOf(const QRect& frame);
// `frame` resized to `size`, its top-right corner fixed.
QRect resizedKeepingTopRight(const QRect& frame, const QSize& size);

// Reports of 1 or less in either dimension come before the first layout and are ignored.
bool accepts(const QSizeF& reported);
// The reported size rounded up to whole pixels.
QSize exactSize(const QSizeF& reported);
// The size to grow to at once: never smaller than `current`.
QSize grownSize(const QSize& current, const QSizeF& reported);
} // namespace PanelGeometry
