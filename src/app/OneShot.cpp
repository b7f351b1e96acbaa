/*
 * Runs at most one command-line job and turns its outcome into an exit status. The login item gets
 * the arguments first, then the hook flags are tried; without a match the result is none.
 */
#include "app/OneShot.h"

#include "app/shell/LoginItem.h"
#include "hooks/HookInstaller.h"

#include <QDir>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

void printLine(FILE* stream, const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stream);
    std::fflush(stream);
}

struct HookFlag {
    const char* flag;
    void (*action)();
};

// Table order decides, not the order of the arguments.
constexpr HookFlag hookFlags[] = {
    {"--install-hooks", &HookInstaller::install},
    {"--uninstall-hooks", &HookInstaller::uninstall},
};

} // namespace

std::optional<int> runOneShotFlags(const QStringList& args) {
    // "--login-item" comes first and wins over the hook flags wherever it stands.
    {
        // The block ends the stream, and so flushes it, before printLine() writes to the same
        // stdout.
        QTextStream out(stdout);
        if (const auto status = LoginItem::runFlag(args, out))
            return status;
    }

    // The first match returns, so with both flags given only the install runs.
    for (const HookFlag& row : hookFlags) {
        const QString flag = QString::fromLatin1(row.flag);
        if (!args.contains(flag))
            continue;
        // HookInstaller::Error becomes status 1 with a line on stderr; other exceptions pass on to
        // the caller.
        try {
            row.action();
        } catch (const HookInstaller::Error& error) {
            printLine(stderr, QStringLiteral("Wispdeck: ") + error.description());
            return 1;
        }
        printLine(stdout, QStringLiteral("Wispdeck: done (") + flag + QStringLiteral("). Settings: ") +
                              QDir::toNativeSeparators(HookInstaller::settingsURL()));
        return 0;
    }
    return std::nullopt;
}
