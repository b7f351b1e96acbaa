/*
 * Adds the program's hook entries and status line to the settings JSON, and takes them out again.
 * Installing copies the bundled scripts into bin/ first, edits the settings in memory, and backs
 * up and writes the file last, so an error thrown on the way leaves the settings file as it was.
 * Uninstalling makes the same read, edit, back up and save passage, giving back the former status
 * line from copies saved at install. Entries are recognised by marker strings in their commands,
 * which lets a repeated install replace its own entries instead of adding more. Failures travel as
 * Error exceptions, except in the refresh, which swallows them.
 */
#include "hooks/HookInstaller.h"

#include "hooks/SafeFile.h"
#include "hooks/Support.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace HookInstaller {

namespace {

// Names both the bundled source and the installed copy; bundleDir also recognises a bundle folder
// by this file.
const QString hookName = QStringLiteral("wispdeck-hook");
const QString statusName = QStringLiteral("wispdeck-statusline");

// An empty string means no override. The static is built on first use and handed out by reference,
// so the setter writes the same string that bundleDir reads.
QString& bundleOverride() {
    static QString dir;
    return dir;
}

QString binPath(const QString& name) {
    return Support::path(QStringLiteral("bin/") + name);
}

// `what` is a verb phrase that completes "Couldn't ...". The three values go in with one arg call,
// so a "%1" inside a path is not substituted again.
[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw Error(QStringLiteral("Couldn't %1 %2: %3").arg(what, QDir::toNativeSeparators(path), reason));
}

// The settings and the saved status line are the user's: synced before success is reported, and a
// failed write leaves the old file whole.
void writeUserFile(const QString& path, const QByteArray& data) {
    SafeFile::Options options;
    options.durable = true;
    if (const auto problem = SafeFile::write(path, data, options))
        throw Error(*problem);
}

// A file that is already gone counts as removed. exists() follows links and is false for a
// dangling one, hence the separate isSymLink test.
void removeFile(const QString& path) {
    QFile file(path);
    if (!file.remove() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink()))
        fail(QStringLiteral("remove"), path, file.errorString());
}

// The former command as plain text, the fallback when the JSON copy does not parse.
QString previousShPath() {
    return Support::path(QStringLiteral("statusline-previous.sh"));
}

// The whole former statusLine object, so that keys besides the command come back too.
QString previousJsonPath() {
    return Support::path(QStringLiteral("statusline-previous.json"));
}

void makeFolder(const QString& dir) {
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("create the folder"), dir, QStringLiteral("the folder could not be made"));
}

// Replaces bin/<name> with the bundled copy, mode 0755. The installed copy is swapped whole: the hooks
// already in the settings keep a working program if the copy fails.
void installScript(const QString& source, const QString& name) {
    const SafeFile::Read in = SafeFile::read(source);
    if (in.status != SafeFile::Read::Status::ok)
        fail(QStringLiteral("copy"), source,
             in.status == SafeFile::Read::Status::missing ? QStringLiteral("it is missing") : in.error);
    SafeFile::Options options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
    if (const auto problem = SafeFile::write(binPath(name), in.data, options))
        throw Error(*problem);
}

// The settings file's object; a missing or empty file is an empty object.
QJsonObject readSettings() {
    const SafeFile::Read file = SafeFile::read(settingsURL());
    // A file that is there but cannot be read is never taken for an empty one: it would be replaced.
    if (file.status == SafeFile::Read::Status::unreadable)
        fail(QStringLiteral("read"), settingsURL(), file.error);
    const QByteArray& data = file.data;
    if (data.isEmpty())
        return {};
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    // Valid JSON whose top level is not an object, such as [1], is refused as well: there would be
    // nothing to merge the entries into.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw Error(InstallError::badSettings);
    return doc.object();
}

// An empty array passes, since all_of holds for no elements; a mixed one such as [{}, 1] does not.
bool isArrayOfObjects(const QJsonValue& v) {
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    return std::all_of(a.begin(), a.end(), [](const QJsonValue& e) { return e.isObject(); });
}

// An entry that is no object, or has no command string, reads as an empty command here. The match
// is on a substring, so the quotes and the event name around the path do not matter.
bool isOurs(const QJsonValue& entry) {
    return entry.toObject().value(QStringLiteral("command")).toString().contains(marker);
}

// The hooks object without our entries.
QJsonObject stripped(const QJsonObject& hooks) {
    // Changes go to this copy while the loop walks the original, so removing a key cannot upset
    // the iterator.
    QJsonObject out = hooks;
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (!isArrayOfObjects(it.value()))
            continue;
        QJsonArray groups;
        bool removed = false;
        for (const QJsonValue& g : it.value().toArray()) {
            QJsonObject group = g.toObject();
            const QJsonValue entries = group.value(QStringLiteral("hooks"));
            // A group of a shape not understood here is carried over as it stands.
            if (!isArrayOfObjects(entries)) {
                groups.append(group);
                continue;
            }
            QJsonArray kept;
            for (const QJsonValue& e : entries.toArray()) {
                if (isOurs(e))
                    removed = true;
                else
                    kept.append(e);
            }
            // A group that held nothing but our entries goes whole, its matcher included.
            if (kept.isEmpty())
                continue;
            group.insert(QStringLiteral("hooks"), kept);
            groups.append(group);
        }
        // Without an entry of ours the event keeps its original value. A user's group with an
        // empty hooks list was skipped above, yet it survives here because `groups` is thrown
        // away.
        if (!removed)
            continue;
        // An event left with no groups loses its key, so that uninstall can see when the whole
        // hooks object has become empty.
        if (groups.isEmpty())
            out.remove(it.key());
        else
            out.insert(it.key(), groups);
    }
    return out;
}

QJsonObject hooksOf(const QJsonObject& settings) {
    return settings.value(QStringLiteral("hooks")).toObject();
}

// Builds a group with a single entry. Only the path is quoted; the event name follows it as the
// script's argument, as in '/x/bin/wispdeck-hook' PreToolUse.
QJsonObject ourGroup(const HookEvent& event) {
    const QString name = QString::fromLatin1(event.name);
    const bool pre = name == QLatin1String("PreToolUse");
    const bool permission = name == QLatin1String("PermissionRequest");
    QJsonObject entry{
        {QStringLiteral("type"), QStringLiteral("command")},
        {QStringLiteral("command"), shellQuoted(binPath(hookName)) + QLatin1Char(' ') + name},
        {QStringLiteral("timeout"), permission ? 600
                                    : pre      ? 86400
                                               : 5},
    };
    // Claude Code does not wait for an async hook, so it could not act on its answer. The two
    // events that can decide something stay synchronous, and refreshIfNeeded reinstalls when it
    // finds an async PreToolUse entry.
    if (!pre && !permission)
        entry.insert(QStringLiteral("async"), true);
    QJsonObject group{{QStringLiteral("hooks"), QJsonArray{entry}}};
    if (event.matcher)
        group.insert(QStringLiteral("matcher"), QStringLiteral("*"));
    return group;
}

// Changes `settings` in memory only, but writes or removes the saved copies on disk at once.
void wrapStatusLine(QJsonObject& settings) {
    const QJsonValue prevValue = settings.value(QStringLiteral("statusLine"));
    const std::optional<QJsonObject> prev = prevValue.isObject() ? std::optional(prevValue.toObject()) : std::nullopt;
    const QJsonValue cmdValue = prev ? prev->value(QStringLiteral("command")) : QJsonValue();
    const QString cmd = cmdValue.toString();
    // Already wrapped. Going on would save our own wrapper over the user's command, and uninstall
    // would then give back the wrapper.
    if (cmd.contains(statusMarker))
        return;

    // Uninstall gives the user's status line back from these copies: the settings are not touched
    // unless both are saved whole (or, with no status line of the user's, both gone).
    if (!prev || cmd.isEmpty()) {
        // Copies left from an earlier install would otherwise be restored by uninstall as if they
        // were current.
        removeFile(previousShPath());
        removeFile(previousJsonPath());
    } else {
        writeUserFile(previousShPath(), cmd.toUtf8());
        writeUserFile(previousJsonPath(), QJsonDocument(*prev).toJson(QJsonDocument::Compact));
    }

    QJsonObject wrapper{
        {QStringLiteral("type"), QStringLiteral("command")},
        {QStringLiteral("command"), shellQuoted(binPath(statusName))},
        {QStringLiteral("refreshInterval"), 10},
    };
    // The user's own values win over the wrapper's: a refreshInterval of 3 replaces the 10 above,
    // and without one the 10 stays.
    if (prev) {
        if (prev->contains(QStringLiteral("padding")))
            wrapper.insert(QStringLiteral("padding"), prev->value(QStringLiteral("padding")));
        if (prev->contains(QStringLiteral("refreshInterval")))
            wrapper.insert(QStringLiteral("refreshInterval"), prev->value(QStringLiteral("refreshInterval")));
    }
    settings.insert(QStringLiteral("statusLine"), wrapper);
}

void backup() {
    const QString path = settingsURL();
    if (!QFileInfo::exists(path))
        return;
    const qint64 seconds = static_cast<qint64>(std::trunc(Clock::now()));
    const QString base =
        QFileInfo(path).absolutePath() + QStringLiteral("/settings.json.wispdeck-backup-") + QString::number(seconds);
    // A second run within the same second takes the next free name: an older backup is never replaced.
    QFile f(path);
    // Tries base, base-1, base-2 and so on. Names in use are skipped up to 999; at 1000 the copy
    // is tried regardless, and a failure there ends the loop with an error.
    for (int n = 0;; ++n) {
        const QString target = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(target) && n < 1000)
            continue;
        // QFile::copy refuses to overwrite, so a file that appeared after the check above is not
        // lost.
        if (f.copy(target))
            return;
        // Taken between the look and the copy: try the next name.
        if (!QFileInfo::exists(target) || n >= 1000)
            fail(QStringLiteral("back up"), path, f.errorString());
    }
}

// The folder may not exist yet when there were no settings before. QJsonObject keeps its keys
// sorted, so the written file can order them differently from the one that was read.
void save(const QJsonObject& settings) {
    const QString path = settingsURL();
    makeFolder(QFileInfo(path).absolutePath());
    // A replaced file keeps its permissions: the settings may hold secrets.
    writeUserFile(path, QJsonDocument(settings).toJson(QJsonDocument::Indented));
}

// The user's status line as it was before install, from the saved copies; none when the user had none.
// A damaged object copy falls back on the saved command; with neither usable, nothing is guessed.
std::optional<QJsonObject> savedStatusLine(const QJsonObject& wrapper) {
    const SafeFile::Read json = SafeFile::read(previousJsonPath());
    if (json.status == SafeFile::Read::Status::ok) {
        // Text that does not parse gives a null document, which is no object, so control falls
        // through to the plain command.
        const QJsonDocument doc = QJsonDocument::fromJson(json.data);
        if (doc.isObject())
            return doc.object();
    }
    const SafeFile::Read sh = SafeFile::read(previousShPath());
    // Both copies missing is the state wrapStatusLine leaves when there was no command to save. A
    // copy that is present but unreadable does not count as that.
    if (json.status == SafeFile::Read::Status::missing && sh.status == SafeFile::Read::Status::missing)
        return std::nullopt;
    const QString command = QString::fromUtf8(sh.data);
    if (sh.status == SafeFile::Read::Status::ok && !command.trimmed().isEmpty()) {
        // The padding can be taken from the wrapper because wrapStatusLine copied it from the
        // user's object. The refreshInterval is not, as it may be the wrapper's own 10.
        QJsonObject restored{{QStringLiteral("type"), QStringLiteral("command")}, {QStringLiteral("command"), command}};
        if (wrapper.contains(QStringLiteral("padding")))
            restored.insert(QStringLiteral("padding"), wrapper.value(QStringLiteral("padding")));
        return restored;
    }
    // Thrown before uninstall reaches its backup and save, so the settings file is still
    // untouched.
    throw Error(QStringLiteral("Couldn't give back your status line: the saved copy %1 is damaged, so Wispdeck left "
                               "the settings alone.")
                    .arg(QDir::toNativeSeparators(previousJsonPath())));
}

// Missing and unreadable both come back as not ok; callers here need no reason.
QByteArray readAll(const QString& path, bool* ok) {
    SafeFile::Read file = SafeFile::read(path);
    *ok = file.status == SafeFile::Read::Status::ok;
    return std::move(file.data);
}

} // namespace

QString description(InstallError error) {
    switch (error) {
    case InstallError::missingScript:
        return QStringLiteral("The hook script is missing from the app bundle.");
    case InstallError::badSettings:
        return QStringLiteral("~/.claude/settings.json isn't valid JSON, so Wispdeck left it alone.");
    }
    return {};
}

// what_ is converted from description_, so description_ has to be declared before it in the class:
// members are initialised in declaration order.
Error::Error(InstallError error)
    : installError_(error), description_(HookInstaller::description(error)), what_(description_.toUtf8()) {}

Error::Error(QString fileError) : description_(std::move(fileError)), what_(description_.toUtf8()) {}

QString settingsURL() {
    // Read on every call rather than cached: the running app never changes its environment, and
    // tests point HOME at a fresh folder per case.
    if (qEnvironmentVariableIsSet("WISPDECK_SETTINGS"))
        return qEnvironmentVariable("WISPDECK_SETTINGS");
    return Paths::claudeCodeDir() + QStringLiteral("/settings.json");
}

// Inside single quotes the shell has no escape, so each quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
QString shellQuoted(const QString& path) {
    QString inner = path;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Returns an empty string when no folder holds the hook script. A set override is the only place
// looked at, with no falling back on the application's folders.
QString bundleDir() {
    if (!bundleOverride().isEmpty())
        return QFileInfo::exists(bundleOverride() + QLatin1Char('/') + hookName) ? bundleOverride() : QString();
    const QString exeDir = QCoreApplication::applicationDirPath();
    // The executable's own folder comes first, then the share folder beside it: for /usr/bin that
    // is /usr/share/wispdeck.
    for (const QString& dir : {exeDir, QDir::cleanPath(exeDir + QStringLiteral("/../share/wispdeck"))}) {
        if (QFileInfo(dir + QLatin1Char('/') + hookName).isFile())
            return dir;
    }
    return {};
}

// An empty string brings back the normal lookup.
void setBundleDirForTesting(const QString& dir) {
    bundleOverride() = dir;
}

// Can be run again over an existing install. The scripts go in before the settings name them, so a
// saved hook does not point at a file still to be copied.
void install() {
    const QString bundle = bundleDir();
    if (bundle.isEmpty())
        throw Error(InstallError::missingScript);

    Support::ensureDir();
    makeFolder(Support::path(QStringLiteral("bin")));
    installScript(bundle + QLatin1Char('/') + hookName, hookName);
    const QString statusSource = bundle + QLatin1Char('/') + statusName;
    // The status line script is optional, unlike the hook script, whose absence stops the install.
    if (QFileInfo::exists(statusSource))
        installScript(statusSource, statusName);

    // Settings that cannot be read or parsed throw here, before the saved status line copies are
    // touched.
    QJsonObject settings = readSettings();

    // Looks at the installed copy, not the bundled one, so a script from an earlier install is
    // enough.
    if (QFileInfo::exists(binPath(statusName)))
        wrapStatusLine(settings);

    // Our old entries go first, from events no longer in the list too; the loop then adds one new
    // group per event, after the user's groups.
    QJsonObject hooks = stripped(hooksOf(settings));
    for (const HookEvent& event : events) {
        const QString name = QString::fromLatin1(event.name);
        const QJsonValue existing = hooks.value(name);
        QJsonArray groups = isArrayOfObjects(existing) ? existing.toArray() : QJsonArray();
        groups.append(ourGroup(event));
        hooks.insert(name, groups);
    }
    settings.insert(QStringLiteral("hooks"), hooks);

    // A failed backup throws, so the settings are not replaced without one.
    backup();
    save(settings);
}

// Edits the settings only: the installed scripts and the saved status line copies stay on disk.
void uninstall() {
    QJsonObject settings = readSettings();

    const QJsonObject statusLine = settings.value(QStringLiteral("statusLine")).toObject();
    // A status line the user has set since the install lacks the marker and is left alone.
    if (statusLine.value(QStringLiteral("command")).toString().contains(statusMarker)) {
        if (const auto saved = savedStatusLine(statusLine))
            settings.insert(QStringLiteral("statusLine"), *saved);
        else
            settings.remove(QStringLiteral("statusLine"));
    }

    const QJsonObject hooks = stripped(hooksOf(settings));
    if (hooks.isEmpty())
        settings.remove(QStringLiteral("hooks"));
    else
        settings.insert(QStringLiteral("hooks"), hooks);

    backup();
    save(settings);
}

// Reinstalls only where the settings already mention the hook, so it does not install for a user
// who never did or who has uninstalled.
void refreshIfNeeded() {
    try {
        bool ok = false;
        const QByteArray raw = readAll(settingsURL(), &ok);
        if (!ok || !QString::fromUtf8(raw).contains(marker))
            return;
        const QString bundle = bundleDir();
        if (bundle.isEmpty())
            return;

        bool bundledOk = false, installedOk = false;
        const QByteArray bundled = readAll(bundle + QLatin1Char('/') + hookName, &bundledOk);
        const QByteArray installed = readAll(binPath(hookName), &installedOk);
        // Two failed reads count as the same, one failed read as different; only when both succeed
        // are the bytes compared.
        const bool same = bundledOk == installedOk && (!bundledOk || bundled == installed);

        // Settings that do not parse become an empty object here, so `any` stays false and install
        // is called; its readSettings then throws and the catch below ends it.
        const QJsonObject settings = QJsonDocument::fromJson(raw).object();
        bool any = false, asyncPre = false;
        for (const QJsonValue& g : hooksOf(settings).value(QStringLiteral("PreToolUse")).toArray()) {
            for (const QJsonValue& e : g.toObject().value(QStringLiteral("hooks")).toArray()) {
                if (!isOurs(e))
                    continue;
                any = true;
                if (e.toObject().value(QStringLiteral("async")) == QJsonValue(true))
                    asyncPre = true;
            }
        }
        // Three grounds for a reinstall: the marker is there but not on a PreToolUse entry, that
        // entry is async, or the installed script differs from the bundled one.
        if (!any || asyncPre || !same)
            install();
    } catch (...) {
        // Launch goes on without hooks; the user can install them from the menu.
    }
}

} // namespace HookInstaller
