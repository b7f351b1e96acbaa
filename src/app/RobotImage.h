#pragma once

#include <QIcon>
#include <QImage>
#include <QSizeF>

// The tray image: the robot creature's first frame, one 1.4-point square per filled cell.
namespace RobotImage {
inline constexpr qreal cell = 1.4;
// The figure's two colours: a light body in a dark outline, so that it reads on dark and light panels.
inline constexpr QRgb light = 0xFFF2F2F2;
inline constexpr QRgb dark = 0xFF1C1C1C;
// The image's size in points: 18.2 by 14 for a 13 by 10 frame.
QSizeF size();
// The filled cells at `scale` pixels per point, light in a dark outline 0.4 of a cell wide, on
// transparent; the middle of the eyes and of the mouth grille stays open.
QImage render(qreal scale);
// The tray icon, drawn with two, three and four pixels per cell.
QIcon icon();
} // namespace RobotImage
