// The rule by which objects are let go of libatspi's table of an application's objects, under both ways the table
// has kept them: with a reference of its own (libatspi 2.46), and without one (later releases, where an object
// leaves the table when its last owner lets it go). Only objects nothing but the table holds may go.
#include "platform/AtspiObjectTable.h"

#include <QtTest>

#include <glib-object.h>

namespace {
// Without a reference of its own the table is told of an object's end by the object.
void leaveTable(gpointer table, GObject* gone) {
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, static_cast<GHashTable*>(table));
    while (g_hash_table_iter_next(&it, &key, &value)) {
        if (value == gone) {
            g_hash_table_iter_remove(&it);
            return;
        }
    }
}
} // namespace

class TestAtspiObjectTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void releasesOnlyWhatTheTableAloneHolds_data() {
        QTest::addColumn<bool>("tableHolds");
        QTest::newRow("table with references of its own") << true;
        QTest::newRow("table without references") << false;
    }
    void releasesOnlyWhatTheTableAloneHolds() {
        QFETCH(bool, tableHolds);
        GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                                  tableHolds ? GDestroyNotify(g_object_unref) : nullptr);
        QCOMPARE(AtspiObjectTable::holdsReferences(table), tableHolds);
        QCOMPARE(g_hash_table_size(table), 0u);

        // The objects and who holds them besides the table: a node the mirror keeps, a parent whose cached child
        // list holds its child, and (only where the table keeps references) one that nothing else holds.
        QList<GObject*> mine;
        auto add = [&](const char* path, gpointer* alive) {
            GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
            *alive = object;
            g_object_add_weak_pointer(object, alive);
            if (!tableHolds)
                g_object_weak_ref(object, leaveTable, table);
            g_hash_table_insert(table, g_strdup(path), object);
            return object;
        };
        gpointer kept = nullptr, parent = nullptr, child = nullptr, unused = nullptr;
        GObject* keptObject = add("/kept", &kept);
        GObject* parentObject = add("/parent", &parent);
        GObject* childObject = add("/parent/child", &child);
        GPtrArray* children = g_ptr_array_new_with_free_func(g_object_unref);
        g_ptr_array_add(children, childObject);
        g_object_set_data_full(parentObject, "children", children, GDestroyNotify(g_ptr_array_unref));
        if (tableHolds) {
            // Each one's reference was the table's: the mirror and the child list take their own.
            g_object_ref(keptObject);
            g_object_ref(childObject);
            add("/unused", &unused);
        } else {
            // The references handed out at creation are the owners': the mirror's node and the child list, and
            // the parent's own owner here.
            mine << parentObject;
        }

        const int released = AtspiObjectTable::releaseUnowned(table);

        QVERIFY(kept);
        if (tableHolds) {
            // The parent and the unused object go, and then the child its list held.
            QCOMPARE(released, 3);
            QVERIFY(!unused);
            QVERIFY(!parent);
            QVERIFY(!child);
            QCOMPARE(g_hash_table_size(table), 1u);
        } else {
            QCOMPARE(released, 0);
            QVERIFY(parent);
            QVERIFY(child);
            QCOMPARE(g_hash_table_size(table), 3u);
        }
        for (GObject* object : std::as_const(mine))
            g_object_unref(object);
        g_object_unref(keptObject);
        g_hash_table_unref(table);
        QVERIFY(!kept);
        QVERIFY(!parent);
        QVERIFY(!child);
    }
};

QTEST_GUILESS_MAIN(TestAtspiObjectTable)
#include "tst_atspiobjecttable.moc"
