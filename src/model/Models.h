#pragma once

#include "model/BridgeTypes.h"
#include "hooks/PendingReply.h"
#include "platform/ClaudeApp.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>

// The value types every component passes around. Dates are seconds since 1970 (Clock::now()).

enum class AgentStatus { working, waiting, idle, ended };

inline size_t qHash(AgentStatus status, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(status), seed);
}

// a + b, held at the limits of the type instead of overflowing: counts come from files and add up.
inline qint64 saturatedAdd(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

struct TokenUsage {
    qint64 input = 0;
    qint64 output = 0;
    qint64 cacheRead = 0;
    qint64 cacheWrite = 0;

    qint64 total() const { return saturatedAdd(saturatedAdd(input, output), saturatedAdd(cacheRead, cacheWrite)); }
    bool operator==(const TokenUsage&) const = default;
};

struct PlanItem {
    enum class Status { pending, inProgress, completed };

    QString content;
    std::optional<QString> activeForm;
    Status status = Status::pending;

    bool operator==(const PlanItem&) const = default;
};

struct QuestionSpec {
    QString text;
    std::optional<QString> header;
    QStringList options;
    bool multi = false;

    bool operator==(const QuestionSpec&) const = default;
};

// The application a session runs in: a terminal, an editor or the Claude app.
struct Host {
    static inline const QString claudeAppBundleId = ClaudeApp::bundleId;

    std::optional<QString> bundleId;
    std::optional<QString> entrypoint;

    bool isClaudeApp() const;
    QString label() const;
    // The application's icon as the catalogue names it (a theme icon name or a file path); the UI resolves it.
    std::optional<QString> icon() const;
    // Launches the application when the catalogue knows it; otherwise does nothing.
    void open() const;

    bool operator==(const Host&) const = default;
};

struct PlanUsage {
    std::optional<double> fiveHour;
    std::optional<double> fiveHourResets;
    std::optional<double> sevenDay;
    std::optional<double> sevenDayResets;
    double asOf = 0;
    bool live = false;
    std::optional<double> fiveHourBelow;
    std::optional<double> fiveHourAsOf;

    bool operator==(const PlanUsage&) const = default;
};

struct PermissionItem {
    enum class Kind { permission, question, plan, approval, chatApproval, turnAsk, done };

    QUuid id;
    QString sessionId;
    Kind kind = Kind::permission;
    QString toolName;
    QString title;
    QString detail;
    QStringList options;
    std::optional<QJsonArray> suggestions;
    std::map<ChatApprovalButton, QString> chatLabels;
    QList<QuestionSpec> questions;
    double createdAt = 0;
    PendingReplyPtr reply;
    // The tool call a held permission request stands for, as the request named it. The request carries no
    // tool-use id, so a tool that finishes is matched to it by name and input.
    QString callTool;
    QJsonObject callInput;

    // The allow-always button's label; none when there is nothing to send back.
    std::optional<QString> alwaysLabel() const;

    friend size_t qHash(Kind kind, size_t seed = 0) noexcept { return ::qHash(static_cast<int>(kind), seed); }

    // A card is identified by its id alone.
    bool operator==(const PermissionItem& other) const { return id == other.id; }
};

struct Agent {
    struct Step {
        int number = 0;
        int count = 0;
        QString text;
        bool operator==(const Step&) const = default;
    };

    QString id;
    int colorIndex = 0;
    std::optional<QString> cwd;
    std::optional<QString> transcriptPath;
    AgentStatus status = AgentStatus::idle;
    QString activity = QStringLiteral("Starting…");
    TokenUsage tokens;
    std::optional<QString> model;
    double lastActivity = 0;
    bool hooked = false;
    std::optional<double> endedAt;
    std::optional<double> pulseAt;
    std::optional<QString> hostBundleId;
    std::optional<QString> desktopId;
    std::optional<QString> title;
    std::optional<QString> modelLabel;
    std::optional<QString> task;
    std::optional<double> lastTalkedAt;
    qint64 lastHour = 0;
    std::optional<double> workingSince;
    std::optional<double> celebrateAt;
    QList<PlanItem> plan;
    bool isCowork = false;
    std::optional<double> pinnedAt;
    bool isChat = false;
    std::optional<QString> chatUuid;
    bool approxTokens = false;
    bool paused = false;
    bool pauseHeld = false;
    std::optional<QString> entrypoint;

    bool pinned() const { return pinnedAt.has_value(); }
    std::optional<Step> currentStep() const;
    Host host() const;
    QString name() const;
    std::optional<QString> shortModel() const;

    // Every field counts: the store publishes an agent only when it really changed.
    bool operator==(const Agent&) const = default;
};
