#pragma once

#include "model/IconChoice.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// Agent id to icon key.
using IconOverrides = QMap<QString, QString>;

// The one shared icon choice: a global style plus per-agent overrides, kept in the user settings
// ("iconStyle", "iconOverrides"). Main thread only.
class IconSettings : public QObject, public IconChoice {
    Q_OBJECT
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(IconOverrides overrides READ overrides WRITE setOverrides NOTIFY overridesChanged)

public:
    // Loads the stored choice. The app uses shared(); tests build their own to simulate a restart.
    explicit IconSettings(QObject* parent = nullptr);

    // Created on first use, lives until the process ends.
    static IconSettings& shared();

    // While false nothing is written to the user settings (demo mode). Starts true.
    static bool persist();
    static void setPersist(bool on);

    // The five drawn shapes: "spark", "star", "orb", "planet", "atom".
    static const QStringList& shapes();
    // The sixteen icon keys: the shapes, then the creatures of Sprites::order().
    static const QStringList& iconOrder();
    // One of the sixteen icon keys or "mix".
    static bool isValidKey(const QString& key);
    // Display name of a key; a string that is not a key comes back unchanged.
    static QString name(const QString& key);

    QString style() const { return style_; }
    IconOverrides overrides() const { return overrides_; }
    // Every assignment is saved (unless persist() is off); the signals fire only on a real change.
    void setStyle(const QString& style) override;
    void setOverrides(const IconOverrides& overrides);

    // The icon key to draw for an agent: its override, else the style, else (under "mix") the key
    // picked by colorIndex modulo 16 from iconOrder().
    QString icon(const std::optional<QString>& agentId, int colorIndex) const;

    // The store's view of the choice.
    void carryOver(const QString& from, const QString& to) override;
    void setSaving(bool on) override { setPersist(on); }

Q_SIGNALS:
    void styleChanged(const QString& style);
    void overridesChanged(const IconOverrides& overrides);

private:
    void save() const;

    QString style_;
    IconOverrides overrides_;
};
