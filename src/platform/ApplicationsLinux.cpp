/*
 * Builds a catalogue of installed programs from desktop entries and matches running processes to
 * it through /proc. The catalogue is cached and rebuilt when the list of folders or a folder's
 * stamp changes; idByProgram turns it into a map from program file name to id, which readProcess
 * uses to name a process. runningApp adds caches of its own, because it may be polled: the last
 * process found, the ids of processes already read, and a time before which an absent application
 * is not looked for again. The Claude app goes by ClaudeApp::bundleId throughout, whichever
 * desktop id or executable it was found under.
 */
#include "platform/ApplicationsLinux.h"
#include "platform/ClaudeApp.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>

#include <dirent.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <cstdlib>

#include <algorithm>

#include <sys/stat.h>

namespace {

// A folder's modification time in nanoseconds and its number of entries: an added or removed entry shows even
// when it lands within the file system's timestamp granularity.
std::pair<qint64, qsizetype> stampOf(const QString& dir) {
    struct stat st {};
    // A folder that is missing or cannot be read gets a stamp no real folder has, so its later
    // appearance counts as a change.
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return {-1, -1};
    const qint64 ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return {ns, QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size()};
}

// The string-level escapes of a desktop-entry value; other backslashes are left for the Exec quoting rules.
QString unescapeValue(const QString& value) {
    // Runs before parseExec, so a backslash in a quoted Exec argument passes two rounds: four in
    // the file become two here and one there.
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(i + 1);
        switch (n.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // Not an escape at this level, such as a backslash before a quote: both characters
            // stay for parseExec.
            out += c;
            out += n;
            break;
        }
        ++i;
    }
    return out;
}

// The program an entry starts, skipping an "env VAR=value" prefix.
QString programOf(const QStringList& command) {
    // "env A=1 /usr/bin/foo --new" gives "foo". The result is empty when nothing follows the
    // assignments.
    qsizetype i = 0;
    if (i < command.size() && QFileInfo(command.at(i)).fileName() == QLatin1String("env")) {
        ++i;
        while (i < command.size() && command.at(i).contains(QLatin1Char('=')))
            ++i;
    }
    return i < command.size() ? QFileInfo(command.at(i)).fileName() : QString();
}

} // namespace

namespace DesktopEntry {

QStringList applicationDirs() {
    // The order is the precedence: catalogue() keeps the first file it meets for an id, so the
    // user's own folder must come before the system's.
    QStringList dirs{Paths::dataHome() + QStringLiteral("/applications")};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share/:/usr/share/");
    for (const QString& d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // The XDG rules ignore relative folders.
        if (!QDir::isAbsolutePath(d))
            continue;
        // Cleaning the path first lets "/usr/share/" and "/usr/share" count as one folder, which
        // is then scanned once.
        const QString dir = QDir::cleanPath(d) + QStringLiteral("/applications");
        if (!dirs.contains(dir))
            dirs.append(dir);
    }
    return dirs;
}

std::optional<QStringList> parseExec(const QString& exec) {
    // Splits the way Exec quoting asks, without a shell: "/opt/My App/run" in quotes, then
    // --name=%c %U, gives two arguments, /opt/My App/run and --name=. inArg records that an
    // argument has begun even if it has no characters, so a pair of quotes with nothing between
    // them still yields an empty argument, while a field code on its own yields none.
    QStringList args;
    QString current;
    bool inArg = false;
    bool inQuote = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuote) {
            // Inside quotes a backslash escapes only a double quote, a backtick, a dollar sign or
            // another backslash; before anything else it is an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else if (c == QLatin1Char('"')) {
                inQuote = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArg)
                args.append(current);
            current.clear();
            inArg = false;
        } else if (c == QLatin1Char('"')) {
            inQuote = true;
            inArg = true;
        } else if (c == QLatin1Char('%')) {
            // A lone percent sign at the end, an unknown field code or an unclosed quote makes the
            // whole command invalid, so the entry is dropped rather than started with wrong
            // arguments.
            if (i + 1 >= exec.size())
                return std::nullopt;
            const QChar code = exec.at(++i);
            if (code == QLatin1Char('%')) {
                current += code;
                inArg = true;
            } else if (!QStringLiteral("fFuUdDnNickvm").contains(code)) {
                return std::nullopt;
            }
            // Known field codes expand to nothing here: we never pass files or URLs.
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inQuote)
        return std::nullopt;
    if (inArg)
        args.append(current);
    return args;
}

std::optional<AppEntry> read(const QString& path, const QString& id) {
    // Something other than a file under a .desktop name (a pipe, a device) is passed over unopened.
    const RegularFile::Read file = RegularFile::read(path);
    if (file.status != RegularFile::Read::Status::ok)
        return std::nullopt;
    QHash<QString, QString> keys;
    bool inMain = false;
    for (const QByteArray& raw : file.data.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as "[Desktop Action new]", may have their own Name and Exec,
            // which must not be taken for the application's.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inMain || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // The first occurrence of a key wins. A translated key such as "Name[de]" is stored under
        // its full text and so never replaces "Name".
        if (!keys.contains(key))
            keys.insert(key, unescapeValue(line.mid(eq + 1).trimmed()));
    }
    // An entry marked Hidden gives nullopt, which catalogue() stores under its id, so that it also
    // covers an entry with the same id in a later folder.
    if (keys.value(QStringLiteral("Type")) != QLatin1String("Application") ||
        keys.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return std::nullopt;
    const std::optional<QStringList> command = parseExec(keys.value(QStringLiteral("Exec")));
    if (!command || command->isEmpty())
        return std::nullopt;
    AppEntry entry;
    entry.id = id;
    entry.name = keys.value(QStringLiteral("Name"), id);
    const QString icon = keys.value(QStringLiteral("Icon"));
    if (!icon.isEmpty())
        entry.icon = icon;
    entry.command = *command;
    return entry;
}

} // namespace DesktopEntry

LinuxApplications::LinuxApplications(QString procRoot) : procRoot_(std::move(procRoot)) {}

LinuxApplications& LinuxApplications::shared() {
    static LinuxApplications apps;
    return apps;
}

LinuxApplications::Catalogue LinuxApplications::catalogue() const {
    // Held through the whole scan, so that callers arriving together wait for one rebuild instead
    // of each doing their own. The result is returned by value and can be used after the lock is
    // released.
    std::lock_guard guard(lock_);
    const QStringList roots = DesktopEntry::applicationDirs();
    // XDG_DATA_DIRS is read anew on each call, so a changed folder list discards the cache even
    // when no folder was touched.
    if (cache_ && cache_->roots == roots) {
        bool fresh = true;
        for (const auto& [dir, stamp] : cache_->dirStamps) {
            if (stampOf(dir) != stamp) {
                fresh = false;
                break;
            }
        }
        if (fresh)
            return *cache_;
    }
    Catalogue cat;
    cat.roots = roots;
    for (const QString& root : roots) {
        // The stamp is taken before the files are read: a file added during the scan leaves an
        // older stamp behind, and the next call rebuilds. Roots that do not exist are stamped too,
        // so that creating one is noticed.
        cat.dirStamps.append({root, stampOf(root)});
        if (!QFileInfo(root).isDir())
            continue;
        QDirIterator dirs(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (dirs.hasNext()) {
            const QString dir = dirs.next();
            // Subfolders need stamps of their own, since a change inside one does not alter the
            // parent's modification time.
            cat.dirStamps.append({dir, stampOf(dir)});
        }
        QDirIterator files(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QString rel = QDir(root).relativeFilePath(path);
            rel.chop(int(qstrlen(".desktop")));
            // The path below the root becomes the id, with slashes as hyphens: "kde/foo.desktop"
            // gives "kde-foo".
            const QString id = rel.replace(QLatin1Char('/'), QLatin1Char('-'));
            // The id is taken even when read() gives nullopt; contains() is then true, and a later
            // folder cannot bring the entry back.
            if (!cat.byId.contains(id))
                cat.byId.insert(id, DesktopEntry::read(path, id));
        }
    }
    cache_ = cat;
    return cat;
}

std::optional<AppEntry> LinuxApplications::find(const QString& id) const {
    const Catalogue cat = catalogue();
    if (id != ClaudeApp::bundleId)
        return cat.byId.value(id, std::nullopt);
    for (const char* desktopId : ClaudeApp::desktopIds) {
        // The first of the desktop ids with a usable entry wins. The entry is a copy, so giving it
        // the bundle id leaves the cached catalogue as it was.
        if (std::optional<AppEntry> entry = cat.byId.value(QLatin1String(desktopId), std::nullopt)) {
            entry->id = ClaudeApp::bundleId;
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<RunningApp> LinuxApplications::readProcess(qint64 pid, const QHash<QString, QString>& idByProgram) const {
    const QString dir = procRoot_ + QLatin1Char('/') + QString::number(pid);
    // The link cannot be read for a process that has ended, one of another user or a kernel
    // thread; such a process gives none.
    QString exe = QFile::symLinkTarget(dir + QStringLiteral("/exe"));
    if (exe.isEmpty())
        return std::nullopt;
    // Linux adds this suffix once the program file has been removed or replaced, as an update does
    // while the program runs. Without the cut, the file name would match no catalogue entry.
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(int(qstrlen(" (deleted)")));
    RunningApp app{pid, idByProgram.value(QFileInfo(exe).fileName()), exe};
    if (ClaudeApp::isExecutable(exe)) {
        app.id = ClaudeApp::bundleId;
    } else if (app.id.isEmpty()) {
        // Programs run by an interpreter show up under the interpreter; argv[0] names them.
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            // The arguments in cmdline are separated by zero bytes, so the first piece is argv[0];
            // 4096 bytes bound the read however long the command line is.
            const QString argv0 = QFile::decodeName(cmdline.read(4096).split('\0').value(0));
            app.id =
                ClaudeApp::isExecutable(argv0) ? ClaudeApp::bundleId : idByProgram.value(QFileInfo(argv0).fileName());
        }
    }
    // A match by program name may yield one of the Claude app's desktop ids; callers compare with
    // the bundle id, so it is changed to that here.
    if (ClaudeApp::isDesktopId(app.id))
        app.id = ClaudeApp::bundleId;
    return app;
}

QHash<QString, QString> LinuxApplications::idByProgram() const {
    const Catalogue cat = catalogue();
    QHash<QString, QString> byProgram;
    for (auto it = cat.byId.cbegin(); it != cat.byId.cend(); ++it) {
        if (!it.value())
            continue;
        // An entry org.foo.Bar whose command starts /usr/bin/foo is stored as "foo" to
        // "org.foo.Bar". Only the file name counts, so the folder a process runs from does not
        // matter.
        const QString program = programOf(it.value()->command);
        if (!program.isEmpty() && !byProgram.contains(program))
            byProgram.insert(program, it.key());
    }
    return byProgram;
}

QList<qint64> LinuxApplications::pids() const {
    QList<qint64> list;
    DIR* dir = opendir(QFile::encodeName(procRoot_).constData());
    if (!dir)
        return list;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        // Only names that are digits to the end count: "self" has no number to read, and "12ab"
        // stops before its end.
        if (end && *end == '\0' && end != entry->d_name && pid > 0)
            list << qint64(pid);
    }
    closedir(dir);
    // readdir promises no order; sorting gives running() its order by process id and makes
    // runningApp look at the lowest id first.
    std::sort(list.begin(), list.end());
    return list;
}

QList<RunningApp> LinuxApplications::running() const {
    const QHash<QString, QString> byProgram = idByProgram();
    QList<RunningApp> apps;
    for (qint64 pid : pids()) {
        if (std::optional<RunningApp> app = readProcess(pid, byProgram); app && !app->id.isEmpty())
            apps.append(*app);
    }
    return apps;
}

std::optional<RunningApp> LinuxApplications::runningApp(const QString& id) const {
    // Guards known_, seen_ and absentUntil_ for the whole search. catalogue() takes lock_ while
    // this one is held, so code that holds lock_ must not call back into here.
    std::lock_guard guard(seenLock_);
    // The process found last time, checked with one read of its program.
    if (const auto it = known_.constFind(id); it != known_.constEnd()) {
        const QString exe =
            QFile::symLinkTarget(procRoot_ + QLatin1Char('/') + QString::number(it->pid) + QStringLiteral("/exe"));
        // The program path is compared because process ids are reused: a different program under
        // the same id ends the match. The suffix is allowed for, so an application updated while
        // running is still recognised.
        if (!exe.isEmpty() && (exe == it->executable || exe == it->executable + QStringLiteral(" (deleted)")))
            return *it;
        known_.remove(id);
    }
    // The Claude app, Chromium-based, names its process in the lock it keeps in its data folder while it runs
    // ("host-pid"): one read finds it, so the process list below is read only now and then.
    if (id == ClaudeApp::bundleId) {
        const QString lock = QFile::symLinkTarget(Paths::claudeAppDir() + QStringLiteral("/SingletonLock"));
        // Only the part after the last hyphen is read, since a host name may contain hyphens
        // itself: "my-host-4321" gives 4321. A missing link or a tail that is no number gives 0
        // and falls through to the search below.
        const qint64 pid = lock.isEmpty() ? 0 : QFileInfo(lock).fileName().section(QLatin1Char('-'), -1).toLongLong();
        if (pid > 0) {
            // The lock may outlast the process that made it, and its number may since belong to
            // another program, so the process must prove to be the Claude app before it is
            // remembered.
            if (std::optional<RunningApp> app = readProcess(pid, idByProgram()); app && app->id == id) {
                known_.insert(id, *app);
                absentUntil_.remove(id);
                return app;
            }
        }
    }
    // Not running: looked for again every few seconds, not on every call (a poll once a second would list /proc
    // and read every new process's program each time).
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // The stored value is a deadline on the clock above, in milliseconds since its first use. The
    // checks of known_ and of the Claude app's lock come before this, so a start of the Claude app
    // can be noticed before the deadline.
    if (const auto it = absentUntil_.constFind(id); it != absentUntil_.constEnd() && clock.elapsed() < *it)
        return std::nullopt;
    // Otherwise only processes not seen before are read; the list of process ids is all that is asked of /proc.
    const QList<qint64> now = pids();
    QHash<qint64, QString> next;
    QHash<QString, QString> byProgram;
    bool catalogueRead = false;
    std::optional<RunningApp> found;
    for (qint64 pid : now) {
        QString pidId;
        if (const auto it = seen_.constFind(pid); it != seen_.constEnd()) {
            pidId = *it;
        } else {
            if (!catalogueRead) {
                byProgram = idByProgram();
                catalogueRead = true;
            }
            // A process whose program cannot be read (another user's) counts as none.
            const std::optional<RunningApp> app = readProcess(pid, byProgram);
            pidId = app ? app->id : QString();
        }
        next.insert(pid, pidId);
        if (!found && pidId == id) {
            if (const std::optional<RunningApp> app = readProcess(pid, byProgram); app && app->id == id)
                found = app;
        }
    }
    // Replaced as a whole rather than added to, so that ended processes drop out and the map grows
    // no larger than the current process list.
    seen_ = std::move(next);
    if (found) {
        known_.insert(id, *found);
        absentUntil_.remove(id);
    } else {
        // Each id has its own deadline, so a search for one absent application does not hold back
        // another.
        absentUntil_.insert(id, clock.elapsed() + (id == ClaudeApp::bundleId ? claudeRescanMs : absentRecheckMs));
    }
    return found;
}

std::optional<RunningApp> LinuxApplications::frontmost() const {
    // activePid is a callable that may be unset; the platform then cannot tell, and the answer is
    // none.
    const std::optional<qint64> pid = activePid ? activePid() : std::nullopt;
    if (!pid)
        return std::nullopt;
    // The id may be empty here: unlike running(), this also reports a front process that matches
    // no installed application.
    return readProcess(*pid, idByProgram());
}

bool LinuxApplications::openUrl(const QUrl& url) {
    // The desktop's handlers are reached through the GUI platform plugin.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(url);
}

bool LinuxApplications::activate(qint64 pid) {
    // Without an activateWindow callable there is nobody to ask, and the answer is false.
    return activateWindow && activateWindow(pid);
}

bool LinuxApplications::launch(const AppEntry& entry) {
    // Checked first because first() on an empty list is not allowed; read() gives no such entry,
    // but a caller can build one.
    if (entry.command.isEmpty())
        return false;
    // Program and arguments go straight to exec: nothing in the entry is read by a shell.
    return QProcess::startDetached(entry.command.first(), entry.command.mid(1), Paths::home());
}
