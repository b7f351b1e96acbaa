/*
 * Compares ids, window classes and paths, case-sensitively, with the header's constants.
 */
#include "platform/ClaudeApp.h"

#include <QFileInfo>

namespace ClaudeApp {

bool isDesktopId(const QString& id) {
    for (const char* known : desktopIds) {
        if (id == QLatin1String(known))
            return true;
    }
    return false;
}

bool isWindowClass(const QString& cls) {
    return cls == QLatin1String(windowClass);
}

bool isExecutable(const QString& path) {
    // The size check rejects the bare directory itself; any longer path below it matches, whatever
    // its file name.
    if (path.startsWith(QLatin1String(programDir)) && path.size() > qsizetype(qstrlen(programDir)))
        return true;
    return QFileInfo(path).fileName() == QLatin1String(programName);
}

} // namespace ClaudeApp
