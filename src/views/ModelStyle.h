#pragma once

#include <QColor>
#include <QString>

// The colours of the composer's chips: by model family and by effort level.
namespace ModelStyle {
// By the start of the lower-cased name: opus, fable, sonnet, haiku; grey otherwise.
QColor color(const QString& model);
// By the exact level text: Low, Medium, High, Extra, Max; grey otherwise.
QColor effortColor(const QString& effort);

// The effort levels, in order.
const QStringList& effortLevels();
// The bars an effort level shows: 1 to 5; 1 for a text that is no level.
int bars(const QString& effort);
} // namespace ModelStyle
