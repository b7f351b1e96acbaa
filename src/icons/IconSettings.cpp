#include "icons/IconSettings.h"

IconSettings::IconSettings(QObject* parent) : QObject(parent), style_(QStringLiteral("spark")) {}

IconSettings& IconSettings::shared() {
    static IconSettings* instance = new IconSettings;
    return *instance;
}

namespace {
bool g_persist = true;
}

bool IconSettings::persist() {
    return g_persist;
}
void IconSettings::setPersist(bool on) {
    g_persist = on;
}

const QStringList& IconSettings::shapes() {
    static const QStringList keys{"spark", "star", "orb", "planet", "atom"};
    return keys;
}

const QStringList& IconSettings::iconOrder() {
    return shapes();
}

bool IconSettings::isValidKey(const QString& key) {
    return shapes().contains(key) || key == QLatin1String("mix");
}

QString IconSettings::name(const QString& key) {
    return key;
}

void IconSettings::setStyle(const QString& style) {
    style_ = style;
}
void IconSettings::setOverrides(const IconOverrides& overrides) {
    overrides_ = overrides;
}

QString IconSettings::icon(const std::optional<QString>&, int) const {
    return style_;
}

void IconSettings::save() const {}
