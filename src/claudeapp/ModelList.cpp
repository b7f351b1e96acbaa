/*
 * Keeps the list of model names in the application settings: models() reads the stored names, or
 * the built-in ones if none were stored, and rememberShown() replaces them when the app's menu
 * showed something else.
 */
#include "claudeapp/ModelPicker.h"

#include <QSettings>
#include <QVariant>

namespace {
const QString modelsKey = QStringLiteral("claudeModels");

QSettings userDefaults() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

QString firstTwoWords(const QString& name) {
    return name.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 2).join(QLatin1Char(' '));
}
} // namespace

QStringList ModelPicker::builtInModels() {
    return {QStringLiteral("Opus 5.5"), QStringLiteral("Fable 5.2"), QStringLiteral("Sonnet 5.5"),
            QStringLiteral("Haiku 5.5")};
}

QStringList ModelPicker::models() {
    // QSettings objects of their own are safe on any thread.
    const QVariant stored = userDefaults().value(modelsKey);
    const QStringList names = stored.isValid() ? stored.toStringList() : builtInModels();
    QStringList out;
    for (const QString& name : names) {
        // "Opus 5.5 Extended" is offered as "Opus 5.5"; if that is already in the list, the second
        // one is dropped and the first keeps its place.
        const QString cut = firstTwoWords(name);
        if (!out.contains(cut))
            out.append(cut);
    }
    return out;
}

void ModelPicker::rememberShown(const QStringList& names) {
    if (names.isEmpty() || names == models())
        return;
    QSettings settings = userDefaults();
    settings.setValue(modelsKey, names);
    settings.sync();
}
