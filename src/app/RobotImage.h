#pragma once

#include <QIcon>
#include <QImage>
#include <QSizeF>

// The tray image: the robot creature's first frame, one 1.4-point square per filled cell.
namespace RobotImage {
inline constexpr qreal cell = 1.4;
// The image's size in points: 18.2 by 14 for a 13 by 10 frame.
QSizeF size();
// Black cells on transparent, at `scale` pixels per point.
QImage render(qreal scale);
// The tray icon, drawn at several scales and marked as a mask (tinted where the desktop does that).
QIcon icon();
} // namespace RobotImage
