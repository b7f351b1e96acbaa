/*
 * Loads, holds and saves the choice of icon style and per-agent icons, and resolves it to the key
 * to draw. The constructor reads both values from the user settings and screens them against the
 * known keys. After that, changes go through the two setters, which update the member, save, and
 * then signal if the value differs. Lookups read only the members, so a repaint costs no settings
 * access.
 */
#include "icons/IconSettings.h"

#include "icons/Sprites.h"

#include <QSettings>
#include <QVariant>

namespace {
// Shared by every instance and checked only when saving: with it off, stored values are still
// loaded and changes still signal.
bool g_persist = true;

const QString kStyleKey = QStringLiteral("iconStyle");
const QString kOverridesKey = QStringLiteral("iconOverrides");
const QString kMix = QStringLiteral("mix");

QSettings userSettings() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// The stored overrides, or none when the value is not a map of strings: one non-string value makes
// the whole map unusable. Entries naming an unknown icon are dropped.
IconOverrides readOverrides(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = stored.toMap();
    IconOverrides out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return {};
        const QString key = it.value().toString();
        if (IconSettings::isValidKey(key))
            out.insert(it.key(), key);
    }
    return out;
}
} // namespace

IconSettings::IconSettings(QObject* parent) : QObject(parent), style_(QStringLiteral("spark")) {
    const QSettings settings = userSettings();
    const QVariant style = settings.value(kStyleKey);
    // A missing, non-string or unknown style leaves the "spark" set above. Members are assigned
    // directly, so loading neither writes back nor signals.
    if (style.typeId() == QMetaType::QString && isValidKey(style.toString()))
        style_ = style.toString();
    overrides_ = readOverrides(settings.value(kOverridesKey));
}

IconSettings& IconSettings::shared() {
    static IconSettings* instance = new IconSettings;
    return *instance;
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
    // Under "mix" the position in this list decides an agent's icon, so reordering or inserting
    // keys changes the icons agents get.
    static const QStringList keys = shapes() + Sprites::order();
    return keys;
}

bool IconSettings::isValidKey(const QString& key) {
    return key == kMix || iconOrder().contains(key);
}

QString IconSettings::name(const QString& key) {
    if (key == kMix)
        return QStringLiteral("Mix");
    if (const auto it = Sprites::names().constFind(key); it != Sprites::names().cend())
        return it.value();
    if (shapes().contains(key))
        return key.left(1).toUpper() + key.mid(1);
    return key;
}

void IconSettings::setStyle(const QString& style) {
    // Compared before the assignment; the signal goes out last, so a slot calling icon() already
    // gets the new style.
    const bool changed = style != style_;
    style_ = style;
    save();
    if (changed)
        Q_EMIT styleChanged(style_);
}

void IconSettings::setOverrides(const IconOverrides& overrides) {
    const bool changed = overrides != overrides_;
    overrides_ = overrides;
    save();
    if (changed)
        Q_EMIT overridesChanged(overrides_);
}

QString IconSettings::icon(const std::optional<QString>& agentId, int colorIndex) const {
    if (agentId) {
        if (const auto it = overrides_.constFind(*agentId); it != overrides_.cend())
            return it.value();
    }
    if (style_ != kMix)
        return style_;
    const QStringList& order = iconOrder();
    const int n = int(order.size());
    // The second modulo keeps negative indexes in range: with 16 keys, -1 gives -1 + 16 = 15, the
    // last key, and 17 gives 1.
    return order.at(((colorIndex % n) + n) % n);
}

// Both keys every time, whichever changed. The overrides go in as one map value: agent ids may hold
// "/", which would otherwise become settings groups.
void IconSettings::save() const {
    if (!g_persist)
        return;
    QSettings settings = userSettings();
    settings.setValue(kStyleKey, style_);
    QVariantMap map;
    for (auto it = overrides_.cbegin(); it != overrides_.cend(); ++it)
        map.insert(it.key(), it.value());
    settings.setValue(kOverridesKey, map);
}

void IconSettings::carryOver(const QString& from, const QString& to) {
    if (!overrides_.contains(from))
        return;
    IconOverrides moved = overrides_;
    // The old entry is taken out before the insert, so the override moves rather than being
    // copied, and replaces one already held by the new id.
    moved.insert(to, moved.take(from));
    setOverrides(moved);
}
