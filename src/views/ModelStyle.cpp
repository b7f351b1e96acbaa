/*
 * Looks up colours and bar counts for model names and effort texts in small static tables, with
 * effortLevels() giving the position that both effort lookups use.
 */
#include "views/ModelStyle.h"

#include <QStringList>

namespace {
const QColor grey(154, 164, 178);
}

QColor ModelStyle::color(const QString& model) {
    static const std::pair<QLatin1String, QColor> families[] = {
        {QLatin1String("opus"), QColor(167, 139, 250)},
        {QLatin1String("fable"), QColor(106, 169, 255)},
        {QLatin1String("sonnet"), QColor(45, 212, 191)},
        {QLatin1String("haiku"), QColor(244, 114, 182)},
    };
    const QString lower = model.toLower();
    // Only the start counts: "Opus-X" gives the opus colour, while "my-opus" falls through to
    // grey.
    for (const auto& [prefix, colour] : families) {
        if (lower.startsWith(prefix))
            return colour;
    }
    return grey;
}

QColor ModelStyle::effortColor(const QString& effort) {
    // Parallel to effortLevels(): same length, same order. A level added there needs a colour
    // here, or the index runs past the end.
    static const QColor colours[] = {QColor(143, 184, 216), QColor(79, 209, 165), QColor(245, 196, 81),
                                     QColor(251, 146, 60), QColor(240, 80, 110)};
    const qsizetype index = effortLevels().indexOf(effort);
    return index < 0 ? grey : colours[index];
}

const QStringList& ModelStyle::effortLevels() {
    static const QStringList levels = {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High"),
                                       QStringLiteral("Extra"), QStringLiteral("Max")};
    return levels;
}

int ModelStyle::bars(const QString& effort) {
    const qsizetype index = effortLevels().indexOf(effort);
    // "High" is at index 2, so it shows 3 bars.
    return index < 0 ? 1 : int(index) + 1;
}
