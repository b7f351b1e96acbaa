/*
 * Picks the clipboard in force and implements the in-memory one.
 */
#include "platform/Pasteboard.h"

#include <atomic>

namespace {
std::atomic<Pasteboard*> installed{nullptr};
const QString plainText = QStringLiteral("text/plain");
} // namespace

Pasteboard& Pasteboard::current() {
    if (Pasteboard* pasteboard = installed.load())
        return *pasteboard;
    // Made on first use and kept until the program ends, so its contents outlast a clipboard
    // installed in between.
    static MemoryPasteboard fallback;
    return fallback;
}

void Pasteboard::install(Pasteboard* pasteboard) {
    installed.store(pasteboard);
}

std::optional<QString> MemoryPasteboard::string() const {
    // The first plain-text entry wins.
    for (const auto& [format, bytes] : data) {
        if (format == plainText)
            return QString::fromUtf8(bytes);
    }
    return std::nullopt;
}

void MemoryPasteboard::setString(const QString& text) {
    data = {{plainText, text.toUtf8()}};
}
