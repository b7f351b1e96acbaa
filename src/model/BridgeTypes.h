#pragma once

#include <QHashFunctions>
#include <QString>

#include <map>
#include <optional>

// Values exchanged with the Claude app bridge.

enum class ChatApprovalButton { allowOnce, allowAlways, deny };

inline size_t qHash(ChatApprovalButton button, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(button), seed);
}

struct ChatApproval {
    QString prompt;
    QString detail;
    std::map<ChatApprovalButton, QString> labels;

    bool operator==(const ChatApproval&) const = default;
};

struct ChatScreen {
    QString uuid;
    QString title;
    bool generating = false;
    std::optional<ChatApproval> approval;
    std::optional<QString> model;
    std::optional<QString> lastUserMessage;
    std::optional<QString> latestAction;

    bool operator==(const ChatScreen&) const = default;
};

// Plan-usage figures read from the Claude app's window. Dates are seconds since 1970.
struct UsageReading {
    std::optional<double> five;
    std::optional<double> fiveResets;
    std::optional<double> seven;
    std::optional<double> sevenResets;
    // Only while no 5-hour figure was found.
    std::optional<double> fiveBelow;

    bool operator==(const UsageReading&) const = default;
};

namespace DesktopSessions {

struct Info {
    QString localId;
    std::optional<QString> title;

    bool operator==(const Info&) const = default;
};

enum class NewMode { code, cowork, chat };

// "code", "cowork" or "chat"; any other word gives none.
inline std::optional<NewMode> newModeFromRaw(const QString& raw) {
    if (raw == QLatin1String("code"))
        return NewMode::code;
    if (raw == QLatin1String("cowork"))
        return NewMode::cowork;
    if (raw == QLatin1String("chat"))
        return NewMode::chat;
    return std::nullopt;
}

inline QString rawValue(NewMode mode) {
    switch (mode) {
    case NewMode::code:
        return QStringLiteral("code");
    case NewMode::cowork:
        return QStringLiteral("cowork");
    case NewMode::chat:
        break;
    }
    return QStringLiteral("chat");
}

} // namespace DesktopSessions

namespace Replier {

// Where a reply goes: a chat by its uuid, or a Code session or Cowork task by the app's session id.
struct Target {
    enum class Kind { chat, session };

    Kind kind = Kind::chat;
    QString id;

    static Target chat(const QString& uuid) { return {Kind::chat, uuid}; }
    static Target session(const QString& localId) { return {Kind::session, localId}; }

    bool operator==(const Target&) const = default;
};

struct Result {
    enum class Kind { copiedOnly, sent, needsPermission };

    Kind kind = Kind::sent;
    // The user-facing note of copiedOnly; empty otherwise.
    QString note;

    static Result copiedOnly(const QString& note) { return {Kind::copiedOnly, note}; }
    static Result sent() { return {Kind::sent, {}}; }
    static Result needsPermission() { return {Kind::needsPermission, {}}; }

    bool operator==(const Result&) const = default;
};

} // namespace Replier
