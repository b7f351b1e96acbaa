#include "platform/SettingsFiles.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace SettingsFiles {

namespace {
// Where QSettings goes instead: an empty folder, removed at exit. Under "/dev/null", where nothing can be, if no
// folder could be made.
QString elsewhere() {
    static QTemporaryDir folder;
    return folder.isValid() ? folder.path() : QStringLiteral("/dev/null");
}
} // namespace

QStringList guard(const QString& organization, const QString& application) {
    QStringList reasons;
    // The files QSettings reads in `folders`, as it names them, and with `locks` the lock file it takes beside each
    // before writing it (one already there it opens and reads, or waits on); true when one of them is passed over.
    const auto passOver = [&](const QStringList& folders, bool locks, const char* outcome) {
        bool any = false;
        for (const QString& folder : folders) {
            for (const QString& name : {organization + QLatin1Char('/') + application, organization}) {
                const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".conf");
                for (const QString& path :
                     locks ? QStringList{file, file + QStringLiteral(".lock")} : QStringList{file}) {
                    if (const auto why = RegularFile::notAFile(QFile::encodeName(path))) {
                        reasons.append(path + QStringLiteral(": ") + *why);
                        qWarning("Settings: %s: %s; %s", qPrintable(path), qPrintable(*why), outcome);
                        any = true;
                    }
                }
            }
        }
        return any;
    };
    // As QSettings finds them: the user's folder first, then the system-wide ones.
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!folders.isEmpty())
        folders.removeFirst();
    // Set either way, so that the user's folder is the one the environment names now.
    // Only the user's own files are ever written, so only they take a lock.
    const bool userPassed = passOver({user}, true, "this run's settings are kept elsewhere and lost at quit");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userPassed ? elsewhere() : user);
    if (passOver(folders, false, "the system-wide settings are passed over"))
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, elsewhere());
    return reasons;
}

} // namespace SettingsFiles
