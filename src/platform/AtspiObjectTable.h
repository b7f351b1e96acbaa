#pragma once

typedef struct _GHashTable GHashTable;

// libatspi keeps the objects it has seen of an application in a table of its own (by object path). Whether that
// table holds a reference on each object has changed between releases: older ones (2.46 among them) keep one,
// so an object whose only reference is the table's is held by nothing else and may be let go; newer ones keep
// none, the object leaving the table when its last owner lets it go, so a count of one is a real owner. The rule
// below asks the table itself rather than going by a version.
namespace AtspiObjectTable {
// Whether `table` holds a reference of its own on what it keeps: told by putting an object of ours in and taking
// it out again.
bool holdsReferences(GHashTable* table);
// Lets go of the objects only `table` holds; nothing where the table holds no references of its own. Several
// rounds, as releasing one may leave its parent held by the table alone. The number released.
int releaseUnowned(GHashTable* table);
} // namespace AtspiObjectTable
