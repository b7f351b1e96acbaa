/*
 * Drives the icon picker card and the per-agent icon menu by clicking and triggering their items,
 * then checks the icon choice behind them. Each test gets a new settings object, store and card,
 * built in that order because the card uses the other two. Changes are checked twice, in the live
 * object and in a second one loaded from the saved settings. The last test works on the shared
 * choice instead of the test's own object.
 */
#include "icons/IconPicker.h"
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "support/TempHome.h"
#include "views/PanelSlots.h"
#include "views/kit/PillButton.h"

#include <QAction>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {
// Separators become "-", so one list comparison covers the titles, their order and the grouping.
QStringList actionTitles(QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions())
        out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The same user settings the app uses; TempHome points them at a temporary folder first.
QSettings stored() {
    // QSettings can't be copied; returning the new object directly builds it in place at the
    // caller.
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// Titles are matched exactly, and null comes back when none fits. Callers use the result
// unchecked, so a renamed item crashes the test.
QAction* action(QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions())
        if (a->text() == title)
            return a;
    return nullptr;
}
} // namespace

class TestIconPicker : public QObject {
    Q_OBJECT

    TempHome home;
    // Members are destroyed in reverse order, so the card goes before the store and the settings
    // it works on.
    std::unique_ptr<IconSettings> icons;
    std::unique_ptr<AgentStore> store;
    std::unique_ptr<IconPickerCard> card;

    // A fresh load of the saved choice, as after a restart.
    static IconSettings reloaded() { return IconSettings(); }

    IconTile* tile(const QString& key) const {
        for (IconTile* t : card->tiles())
            if (t->key() == key)
                return t;
        return nullptr;
    }
    // A hidden button counts as absent. That lets the tests use a null result to say that "Reset
    // those" is not on offer.
    QAbstractButton* button(const QString& text) const {
        for (QAbstractButton* b : card->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisibleTo(card.get()))
                return b;
        return nullptr;
    }

private Q_SLOTS:
    void init() {
        IconSettings::setPersist(true);
        icons = std::make_unique<IconSettings>();
        store = std::make_unique<AgentStore>();
        // Picking starts switched on so that "Done" has something to switch off.
        store->setPickingIcons(true);
        card = std::make_unique<IconPickerCard>(store.get(), *icons);
        // The fixed width and the adjustSize() below settle the layout, which the position checks
        // on the tiles rely on.
        card->setFixedWidth(340);
        card->show();
        card->adjustSize();
    }
    void cleanup() {
        card.reset();
        store.reset();
        icons.reset();
        // Clearing the saved settings last, once the objects are gone, gives the next test the
        // default style again.
        stored().clear();
    }

    void tilesInIconOrder() {
        QStringList keys, names;
        for (IconTile* t : card->tiles()) {
            keys.append(t->key());
            names.append(t->text());
        }
        // "mix" is a tile of its own in front of the 16 icons, which makes 17.
        QCOMPARE(keys, QStringList{"mix"} + IconSettings::iconOrder());
        QCOMPARE(names.first(), QStringLiteral("Mix"));
        QCOMPARE(names.last(), QStringLiteral("Jelly"));
        QCOMPARE(tile("mix")->toolTip(), QStringLiteral("Give every agent a different icon"));
        QCOMPARE(tile("owl")->toolTip(), QStringLiteral("Owl"));
        // Six columns: rows of 6, 6 and 5.
        QCOMPARE(tile("atom")->y(), tile("mix")->y());
        // Counting from 0, atom is tile 5 and crab tile 6, so crab opens the second row. Owl is
        // tile 12 and opens the third. Jelly (16) sits under cat (10), both in column 4.
        QVERIFY(tile("crab")->y() > tile("atom")->y());
        QCOMPARE(tile("crab")->x(), tile("mix")->x());
        QVERIFY(tile("owl")->y() > tile("rocket")->y());
        QCOMPARE(tile("jelly")->x(), tile("cat")->x());
    }

    // A tile sets the global style, leaves the per-agent icons alone, and the choice outlives a restart.
    void tileChoosesTheStyle_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("mix") << "mix";
        QTest::newRow("shape") << "planet";
        QTest::newRow("creature") << "jelly";
    }
    void tileChoosesTheStyle() {
        // The override is set before the click to show that choosing a style doesn't drop it.
        icons->setOverrides({{"a", "crab"}});
        QFETCH(QString, key);
        QTest::mouseClick(tile(key), Qt::LeftButton);
        QCOMPARE(icons->style(), key);
        QVERIFY(tile(key)->selected());
        // "spark" is the default and not in the table, so it must lose its mark in every row.
        QVERIFY(!tile("spark")->selected());
        QCOMPARE(icons->overrides(), (IconOverrides{{"a", "crab"}}));
        QCOMPARE(reloaded().style(), key);
        QCOMPARE(icons->icon(QStringLiteral("a"), 0), QStringLiteral("crab"));
    }

    void resetThoseFollowsTheOverrides() {
        QVERIFY(!button("Reset those"));
        icons->setOverrides({{"a", "crab"}, {"b", "star"}});
        QVERIFY(button("Reset those"));
        // The click empties the overrides, and the button then hides itself because it follows
        // them.
        QTest::mouseClick(button("Reset those"), Qt::LeftButton);
        QVERIFY(icons->overrides().isEmpty());
        QVERIFY(!button("Reset those"));
        QVERIFY(reloaded().overrides().isEmpty());
    }

    void doneClosesThePicker() {
        auto* done = qobject_cast<PillButton*>(button("Done"));
        QVERIFY(done && done->compact());
        QTest::mouseClick(done, Qt::LeftButton);
        QVERIFY(!store->pickingIcons());
        // Closing the picker leaves the style at its default.
        QCOMPARE(icons->style(), QStringLiteral("spark"));
    }

    void agentMenuItems() {
        AgentIconMenu menu("a", *icons);
        QCOMPARE(menu.title(), QStringLiteral("Icon for this agent"));
        QCOMPARE(actionTitles(menu),
                 (QStringList{"Same as the others", "-", "Spark", "Star", "Orb", "Planet", "Atom", "-", "Crab", "Robot",
                              "Ghost", "Octopus", "Cat", "Rocket", "Owl", "Frog", "Slime", "Bee", "Jelly"}));
    }

    // The menu gives one agent its own icon and takes it back; both survive a restart.
    void agentMenuChooses() {
        // Agent b's entry is there to show that a's menu changes only a's.
        icons->setOverrides({{"b", "star"}});
        AgentIconMenu menu("a", *icons);
        action(menu, "Rocket")->trigger();
        QCOMPARE(icons->overrides(), (IconOverrides{{"a", "rocket"}, {"b", "star"}}));
        QCOMPARE(reloaded().overrides(), icons->overrides());
        QCOMPARE(icons->icon(QStringLiteral("a"), 0), QStringLiteral("rocket"));

        // This removes a's entry rather than storing the current style under it, so a follows
        // later style changes.
        action(menu, "Same as the others")->trigger();
        QCOMPARE(icons->overrides(), (IconOverrides{{"b", "star"}}));
        QCOMPARE(reloaded().overrides(), icons->overrides());

        // Choosing "Same as the others" with nothing to remove still writes the choice.
        stored().remove("iconStyle");
        // The overrides are the same before and after, so the key removed above can come back only
        // if an unchanged choice is written too.
        action(menu, "Same as the others")->trigger();
        QVERIFY(stored().contains("iconStyle"));
    }

    // The agent row's context menu gets the submenu on the shared choice that every avatar draws from.
    void rowMenuEditsTheSharedChoice() {
        QMenu row;
        QMenu* sub = PanelSlots::makeAgentIconMenu("a", &row);
        QVERIFY(sub);
        QCOMPARE(sub->title(), QStringLiteral("Icon for this agent"));
        action(*sub, "Owl")->trigger();
        // The submenu is given no settings object, so the result has to be read from shared(), not
        // from icons.
        QCOMPARE(IconSettings::shared().overrides().value("a"), QStringLiteral("owl"));
        action(*sub, "Same as the others")->trigger();
        QVERIFY(!IconSettings::shared().overrides().contains("a"));
    }
};

// Widgets need a full GUI application, unlike the tests that run guiless.
QTEST_MAIN(TestIconPicker)
#include "tst_iconpicker.moc"
