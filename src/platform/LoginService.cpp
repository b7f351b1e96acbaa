/*
 * Turns start-at-login on and off by writing or deleting one desktop entry file, and tells whether
 * it is on by reading that file back. Nothing is cached: the path is worked out anew on each call,
 * so status() also sees changes made by other programs. The program path flows through
 * execArgument() into entryText(), which registerItem() writes out. The in-memory variant keeps a
 * plain status field instead and touches no file.
 */
#include "platform/LoginService.h"

#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

XdgAutostartLoginService::XdgAutostartLoginService(QString program) : program_(std::move(program)) {
    if (program_.isEmpty()) {
        // Works before any application object exists (the one-shot flags create none).
        program_ = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    }
}

QString XdgAutostartLoginService::entryPath() {
    return Paths::configHome() + QStringLiteral("/autostart/wispdeck.desktop");
}

QString XdgAutostartLoginService::execArgument(const QString& argument) {
    // Quoting rules first: inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash;
    // a literal "%" is written "%%" (field codes).
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    // For the path /opt/a$b this pass gives "/opt/a\$b", quotes included, and the second pass then
    // doubles the backslash to give "/opt/a\\$b".
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // Then the value is a string: backslashes and control characters are escaped once more.
    QString value;
    value.reserve(quoted.size());
    // Has to run after the quoting pass, since the backslashes added there need doubling too: one
    // backslash in the path ends up as four.
    for (QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QString XdgAutostartLoginService::entryText() const {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Wispdeck\n"
                          "Comment=Shows your Claude Code agents in a floating panel\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program_));
}

LoginService::Status XdgAutostartLoginService::status() const {
    // An entry that cannot be read (or something other than a file in its place) counts as none.
    const RegularFile::Read entry = RegularFile::read(entryPath());
    if (entry.status != RegularFile::Read::Status::ok)
        return Status::notRegistered;
    // An entry switched off by the desktop's own settings counts as off.
    const QList<QByteArray> lines = entry.data.split('\n');
    for (const QByteArray& raw : lines) {
        // Trimming lets a line with a trailing carriage return or outer blanks match; otherwise
        // the comparison is exact, case included.
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return Status::notRegistered;
    }
    return Status::enabled;
}

std::optional<QString> XdgAutostartLoginService::registerItem() {
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("The folder %1 could not be created.").arg(QFileInfo(path).absolutePath());
    // The text goes to a temporary file that takes the entry's place only on commit(), so a failed
    // write leaves an earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The result needs no check here: QSaveFile remembers a write error, and commit() then fails.
    file.write(entryText().toUtf8());
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> XdgAutostartLoginService::unregisterItem() {
    QFile file(entryPath());
    // A missing entry counts as success, so switching off twice is no error.
    if (!file.exists())
        return std::nullopt;
    if (!file.remove())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> InMemoryLoginService::registerItem() {
    // Not cleared here, so calls go on failing until the test resets it.
    if (failure)
        return failure;
    status_ = statusAfterRegister;
    return std::nullopt;
}

std::optional<QString> InMemoryLoginService::unregisterItem() {
    if (failure)
        return failure;
    status_ = Status::notRegistered;
    return std::nullopt;
}
