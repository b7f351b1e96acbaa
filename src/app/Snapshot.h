#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// "--snapshot <path> [--scale <x>]": a PNG of the panel.
namespace Snapshot {
// The path after "--snapshot"; nothing when the flag or its value is missing.
std::optional<QString> pathArgument(const QStringList& arguments);
// The value after "--scale" when it reads as a number greater than 0; nothing otherwise (the
// screen's own scale is used then).
std::optional<double> scaleArgument(const QStringList& arguments);
// Renders `view` at `scale` (or its screen's scale) and writes the PNG to `path`, replacing it.
// On failure returns what went wrong and writes nothing.
std::optional<QString> write(QWidget* view, const QString& path, std::optional<double> scale);
} // namespace Snapshot
