/*
 * Plain value snapshots of a transcript, a Cowork task and a chat, whose defaulted equality lets
 * two readings be compared field by field. Optional members keep an absent value apart from an
 * empty or zero one.
 */
#pragma once

#include "model/Models.h"
#include "model/TaskInfo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One Claude Code transcript as the transcript poller last read it.
struct TranscriptUpdate {
    // Keeps the tool's input as raw JSON, unlike pendingAsk, which holds text already extracted.
    struct PendingQuestion {
        QString toolName;
        QJsonObject input;
        bool operator==(const PendingQuestion&) const = default;
    };

    QString sessionId;
    QString path;
    std::optional<QString> cwd;
    TokenUsage tokens;
    std::optional<QString> model;
    double modified = 0;
    std::optional<QString> task;
    std::optional<double> taskAt;
    QList<PlanItem> plan;
    qint64 lastHour = 0;
    std::optional<TaskInfo::TurnAsk> pendingAsk;
    std::optional<PendingQuestion> pendingQuestion;

    bool operator==(const TranscriptUpdate&) const = default;
};

// One Cowork task of the Claude app.
struct CoworkUpdate {
    QString localId;
    std::optional<QString> title;
    std::optional<QString> model;
    TokenUsage tokens;
    AgentStatus status = AgentStatus::idle;
    QString activity;
    double modified = 0;
    std::optional<QString> pendingTool;
    // Defaults to an empty object, so pendingTool is what tells an absent call from one without
    // arguments.
    QJsonObject pendingInput;
    std::optional<QString> task;
    QList<PlanItem> plan;

    bool operator==(const CoworkUpdate&) const = default;
};

// One recently active chat of the Claude app.
struct ChatInfo {
    QString uuid;
    double updatedAt = 0;
    std::optional<double> openedAt;
    int messageCount = 0;
    qint64 approxBytes = 0;

    // A newer updatedAt alone makes two snapshots differ, even with the same message count.
    bool operator==(const ChatInfo&) const = default;
};
