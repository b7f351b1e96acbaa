#include "platform/AtspiObjectTable.h"

#include <QList>

#include <glib-object.h>

namespace AtspiObjectTable {

bool holdsReferences(GHashTable* table) {
    // Under a path no application object has (paths start with '/'), and out again before anything else runs.
    static const char key[] = "wispdeck probe";
    GObject* probe = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_ref(probe);
    g_hash_table_insert(table, g_strdup(key), probe);
    g_hash_table_remove(table, key);
    const bool holds = probe->ref_count == 1;
    if (!holds)
        g_object_unref(probe);
    g_object_unref(probe);
    return holds;
}

int releaseUnowned(GHashTable* table) {
    if (!table || !holdsReferences(table))
        return 0;
    int released = 0;
    for (int round = 0; round < 4; ++round) {
        QList<GObject*> unused;
        GHashTableIter it;
        gpointer key = nullptr, value = nullptr;
        g_hash_table_iter_init(&it, table);
        while (g_hash_table_iter_next(&it, &key, &value)) {
            if (G_IS_OBJECT(value) && G_OBJECT(value)->ref_count == 1) {
                // Stolen first: the last reference goes after the walk of the table, in case releasing one
                // touches it.
                g_hash_table_iter_steal(&it);
                g_free(key);
                unused << G_OBJECT(value);
            }
        }
        for (GObject* object : std::as_const(unused))
            g_object_unref(object);
        released += int(unused.size());
        if (unused.isEmpty())
            break;
    }
    return released;
}

} // namespace AtspiObjectTable
