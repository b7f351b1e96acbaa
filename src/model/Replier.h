#pragma once

#include "model/BridgeTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

// Types replies and question answers into the Claude app's pages. Main thread only; every completion is
// called exactly once, on the main thread, possibly before the call returns.
class ReplierService {
public:
    using SendDone = std::function<void(Replier::Result)>;
    // Success with nothing, or failure with a short English note.
    using AnswerDone = std::function<void(bool ok, std::optional<QString> note)>;

    virtual ~ReplierService() = default;

    // Types `text` into the message box of the target's page and presses Send, opening the page through
    // `link` when it is not showing.
    virtual void send(const QString& text, const Replier::Target& target, const QUrl& link, SendDone completion) = 0;
    // Moves the open question card of the target's page to the 0-based `step`, ticks the options named by
    // `choices` and submits.
    virtual void answerQuestion(const Replier::Target& target, const QUrl& link, int step, const QStringList& choices,
                                AnswerDone done) = 0;
    // Asks the user to grant the accessibility access typing needs (the system's own prompt).
    virtual void promptForAccess() = 0;
};

// A replier that records every call: the tests' stand-in. With a result set every call completes at
// once with it; without, completions wait in the pending lists until the test runs them.
class InMemoryReplier final : public ReplierService {
public:
    struct Send {
        QString text;
        Replier::Target target;
        QUrl link;
    };
    struct Answer {
        Replier::Target target;
        QUrl link;
        int step = 0;
        QStringList choices;
    };

    void send(const QString& text, const Replier::Target& target, const QUrl& link, SendDone completion) override {
        sends.append({text, target, link});
        if (sendResult)
            completion(*sendResult);
        else
            pendingSends.append(std::move(completion));
    }
    void answerQuestion(const Replier::Target& target, const QUrl& link, int step, const QStringList& choices,
                        AnswerDone done) override {
        answers.append({target, link, step, choices});
        if (answerResult)
            done(answerResult->first, answerResult->second);
        else
            pendingAnswers.append(std::move(done));
    }
    void promptForAccess() override { ++accessPrompts; }

    std::optional<Replier::Result> sendResult;
    std::optional<std::pair<bool, std::optional<QString>>> answerResult;
    QList<Send> sends;
    QList<Answer> answers;
    QList<SendDone> pendingSends;
    QList<AnswerDone> pendingAnswers;
    int accessPrompts = 0;
};
