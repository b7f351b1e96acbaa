#pragma once

#include <QString>
#include <QStringList>

// QSettings reads its files (the user's own, then the system-wide ones of $XDG_CONFIG_DIRS, each for the
// application and for its organization) with a plain blocking open, on the GUI thread at start: a pipe in the
// place of one would hold the app up for good, and a device would be opened. Before it writes the user's file it
// takes a lock file beside it (".conf.lock"), and one already there it opens and reads, or waits on while it
// cannot: the same holds for it.
namespace SettingsFiles {
// Before any QSettings of (organization, application) exists: where something other than a regular file stands in
// for one of those files (or for the lock file of one of the user's), QSettings of that scope is pointed at an empty
// folder of this run's, so that it never opens it (the settings of this run are kept there, and lost at quit); each
// such file is named in the log. The reasons, one a file passed over.
QStringList guard(const QString& organization, const QString& application);
} // namespace SettingsFiles
