/*
 * Checks how the icon style and the per-agent overrides are loaded, saved, announced and turned
 * into one icon. Most tests put values into the settings store or leave it empty, build an
 * IconSettings that loads them, and compare what it reports. Others change the object and look at
 * the store or at a second object loaded from it. Saving is a static switch shared by all objects,
 * so cleanup() turns it back on and empties the store after every test.
 */
#include "icons/IconSettings.h"
#include "support/TempHome.h"

#include <QSettings>
#include <QtTest>

#include <climits>

namespace {
// The same store the app uses; TempHome has pointed XDG_CONFIG_HOME at a temporary folder before
// the first QSettings is made.
QSettings stored() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// An invalid QVariant removes the key, so a table row can say "nothing stored" with a plain
// QVariant().
void store(const QString& key, const QVariant& value) {
    QSettings s = stored();
    if (value.isValid())
        s.setValue(key, value);
    else
        s.remove(key);
}
} // namespace

class TstIconSettings : public QObject {
    Q_OBJECT
    TempHome home_;

private Q_SLOTS:
    void cleanup() {
        stored().clear();
        // noSaveMode() and iconRule() turn saving off. Without this line, tests that run after
        // them would find nothing written.
        IconSettings::setPersist(true);
    }

    void nothingStored() {
        IconSettings s;
        QCOMPARE(s.style(), QStringLiteral("spark"));
        QVERIFY(s.overrides().isEmpty());
        // The colour index has no effect here, since it only picks an icon when the style is
        // "mix".
        QCOMPARE(s.icon(QStringLiteral("agent"), 7), QStringLiteral("spark"));
    }

    void load_data() {
        QTest::addColumn<QVariant>("style");
        QTest::addColumn<QVariant>("overrides");
        QTest::addColumn<QString>("expectedStyle");
        QTest::addColumn<IconOverrides>("expectedOverrides");

        QTest::newRow("mix survives") << QVariant("mix") << QVariant() << "mix" << IconOverrides{};
        QTest::newRow("creature style") << QVariant("owl") << QVariant() << "owl" << IconOverrides{};
        // Keys are case-sensitive: "robot" is an icon, "Robot" is not, and the style falls back to
        // "spark".
        QTest::newRow("unknown style") << QVariant("Robot") << QVariant() << "spark" << IconOverrides{};
        // Qt would turn a list of one string into "owl", so this row requires a check of the
        // stored type, not just a conversion.
        QTest::newRow("style not a string") << QVariant(QStringList{"owl"}) << QVariant() << "spark" << IconOverrides{};
        // An unknown icon name costs only its own entry; a keeps its robot.
        QTest::newRow("invalid override dropped")
            << QVariant() << QVariant(QVariantMap{{"a", "robot"}, {"b", "unicorn"}}) << "spark"
            << IconOverrides{{"a", "robot"}};
        // A value of the wrong type is treated more strictly than an unknown name: the valid entry
        // for a is lost as well.
        QTest::newRow("a number spoils all")
            << QVariant() << QVariant(QVariantMap{{"a", "robot"}, {"b", 3}}) << "spark" << IconOverrides{};
        QTest::newRow("overrides not a map") << QVariant() << QVariant("a=robot") << "spark" << IconOverrides{};
        QTest::newRow("mix override kept")
            << QVariant("star") << QVariant(QVariantMap{{"a", "mix"}}) << "star" << IconOverrides{{"a", "mix"}};
    }

    void load() {
        QFETCH(QVariant, style);
        QFETCH(QVariant, overrides);
        QFETCH(QString, expectedStyle);
        QFETCH(IconOverrides, expectedOverrides);
        // Both keys are set before the object is made, because loading happens in its constructor.
        store("iconStyle", style);
        store("iconOverrides", overrides);

        IconSettings s;
        QCOMPARE(s.style(), expectedStyle);
        QCOMPARE(s.overrides(), expectedOverrides);
        // Loading writes nothing back.
        QCOMPARE(stored().value("iconStyle"), style);
        // When the row stores nothing, both sides are invalid variants, so this also shows that
        // loading didn't create the key.
        QCOMPARE(stored().value("iconOverrides"), overrides);
    }

    // Agent ids carry "/" (transcript paths, Cowork ids); they must not turn into settings groups.
    void roundTripKeepsSlashes() {
        // QSettings reads "/" in a key as a group separator. The ids therefore stay inside one map
        // under a single key.
        const IconOverrides overrides{{"cowork/local_1/x", "robot"}, {"/home/u/p.jsonl", "mix"}, {"plain", "atom"}};
        {
            // The first object is gone before the reload, so the values can only come from the
            // store.
            IconSettings s;
            s.setStyle("mix");
            s.setOverrides(overrides);
        }
        // An id used as a settings key would show up here as a group, such as "cowork".
        QVERIFY(stored().childGroups().isEmpty());
        QCOMPARE(stored().childKeys(), (QStringList{"iconOverrides", "iconStyle"}));
        IconSettings reloaded;
        QCOMPARE(reloaded.style(), QStringLiteral("mix"));
        QCOMPARE(reloaded.overrides(), overrides);
        QCOMPARE(reloaded.icon(QStringLiteral("cowork/local_1/x"), 0), QStringLiteral("robot"));
    }

    // Every assignment writes both keys, whichever changed and even when nothing changed.
    void everyAssignmentWritesBothKeys() {
        IconSettings s;
        s.setStyle("owl");
        // This changes the store behind the object's back. Setting the overrides then writes the
        // style the object holds, "owl", over it.
        store("iconStyle", "tampered");
        s.setOverrides({{"a", "bee"}});
        QCOMPARE(stored().value("iconStyle").toString(), QStringLiteral("owl"));

        stored().clear();
        // The value assigned is the one already held, yet both keys must return to the emptied
        // store. The style is read directly, the overrides through a newly loaded object.
        s.setOverrides(s.overrides());
        QCOMPARE(stored().value("iconStyle").toString(), QStringLiteral("owl"));
        QCOMPARE(IconSettings(nullptr).overrides(), (IconOverrides{{"a", "bee"}}));
    }

    void noSaveMode() {
        store("iconStyle", "frog");
        IconSettings s;
        // Saving is switched off after the load. The object still takes changes in memory, but
        // "frog" stays in the store and no override key appears.
        IconSettings::setPersist(false);
        s.setStyle("mix");
        s.setOverrides({{"a", "crab"}});
        QCOMPARE(s.icon(QStringLiteral("a"), 0), QStringLiteral("crab"));
        // With no agent id the overrides are skipped, and "mix" with index 1 gives the second icon
        // in order.
        QCOMPARE(s.icon(std::nullopt, 1), QStringLiteral("star"));
        QCOMPARE(stored().value("iconStyle").toString(), QStringLiteral("frog"));
        QVERIFY(!stored().contains("iconOverrides"));
    }

    void signalsOnlyOnRealChange() {
        IconSettings s;
        QSignalSpy style(&s, &IconSettings::styleChanged);
        QSignalSpy overrides(&s, &IconSettings::overridesChanged);
        // These are the values a new object already has, so neither assignment may send a signal.
        s.setStyle("spark");
        s.setOverrides({});
        QCOMPARE(style.count(), 0);
        QCOMPARE(overrides.count(), 0);

        s.setStyle("ghost");
        s.setStyle("ghost");
        QCOMPARE(style.count(), 1);
        QCOMPARE(style.at(0).at(0).toString(), QStringLiteral("ghost"));

        s.setOverrides({{"a", "cat"}});
        s.setOverrides({{"a", "cat"}});
        s.setOverrides({{"a", "owl"}});
        // Three assignments make two changes, since the second repeats the first. The signal
        // carries the whole new map, not just the changed entry.
        QCOMPARE(overrides.count(), 2);
        QCOMPARE(qvariant_cast<IconOverrides>(overrides.at(1).at(0)), (IconOverrides{{"a", "owl"}}));
        // The count is still 1, so changing overrides never announced a style change.
        QCOMPARE(style.count(), 1);
    }

    // The order of the rule is the agent's override first, then the style, and the colour index
    // only when the style is "mix".
    void iconRule_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<IconOverrides>("overrides");
        QTest::addColumn<std::optional<QString>>("agentId");
        QTest::addColumn<int>("colorIndex");
        QTest::addColumn<QString>("expected");

        const IconOverrides one{{"a", "robot"}};
        const std::optional<QString> a = QStringLiteral("a");
        const std::optional<QString> b = QStringLiteral("b");
        QTest::newRow("override wins") << "star" << one << a << 3 << "robot";
        QTest::newRow("override wins over mix") << "mix" << one << a << 0 << "robot";
        QTest::newRow("other agent") << "star" << one << b << 3 << "star";
        QTest::newRow("no id ignores overrides") << "orb" << one << std::optional<QString>() << 0 << "orb";
        // A "mix" override is returned as it is. The index is not applied, or index 5 would give
        // "crab".
        QTest::newRow("mix override") << "star" << IconOverrides{{"a", "mix"}} << a << 5 << "mix";
        // The index wraps around the 16 icons, also below zero: 21 and 5 both give crab, -1 gives
        // the last icon, and -17 does too. INT_MIN is a multiple of 16, so it gives the first, and
        // INT_MAX leaves 15. A plain % would give -1 for -1, which is no valid position.
        const std::pair<int, const char*> mix[] = {
            {0, "spark"}, {4, "atom"},    {5, "crab"},    {15, "jelly"},  {16, "spark"},      {-1, "jelly"},
            {21, "crab"}, {26, "rocket"}, {-16, "spark"}, {-17, "jelly"}, {INT_MIN, "spark"}, {INT_MAX, "jelly"}};
        for (const auto& [index, key] : mix)
            QTest::addRow("mix %d", index) << "mix" << IconOverrides{} << b << index << key;
    }

    void iconRule() {
        QFETCH(QString, style);
        QFETCH(IconOverrides, overrides);
        QFETCH(std::optional<QString>, agentId);
        QFETCH(int, colorIndex);
        QFETCH(QString, expected);
        // Only the rule is tested here, so nothing is written to the store.
        IconSettings::setPersist(false);
        IconSettings s;
        s.setStyle(style);
        s.setOverrides(overrides);
        QCOMPARE(s.icon(agentId, colorIndex), expected);
    }

    void names_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("mix") << "mix"
                             << "Mix";
        QTest::newRow("shape") << "spark"
                               << "Spark";
        QTest::newRow("last shape") << "atom"
                                    << "Atom";
        QTest::newRow("creature") << "octopus"
                                  << "Octopus";
        // Text that is no icon key comes back unchanged, and so does the empty string below, so a
        // caller gets no error to handle.
        QTest::newRow("not a key") << "Octopus?"
                                   << "Octopus?";
        QTest::newRow("empty") << ""
                               << "";
    }

    void names() {
        QFETCH(QString, key);
        QFETCH(QString, name);
        // The lookup is static and needs no loaded settings.
        QCOMPARE(IconSettings::name(key), name);
    }
};

QTEST_GUILESS_MAIN(TstIconSettings)
#include "tst_iconsettings.moc"
