#include "claudeapp/ReplySender.h"

#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ReplierTools.h"
#include "platform/AccessibilityThread.h"
#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>

#include <memory>

namespace {

const QString timeoutNote = QStringLiteral("The Claude app didn't show that chat in time. Your text is copied.");
const QString draftNote =
    QStringLiteral("That chat has an unsent draft in its message box, so Wispdeck left it alone. Your text is copied.");
const QString notPressedNote =
    QStringLiteral("Your text is in the message box, but Send couldn't be pressed. Open the chat and press Return.");
// Ctrl is the paste key here.
const QString cursorNote =
    QStringLiteral("Couldn't put the cursor in the chat's message box. Your text is copied: press Ctrl+V there.");
const QString pastedNote =
    QStringLiteral("Pasted into the message box, but couldn't press Send. Press Return in the Claude app.");

const QString value = QStringLiteral("AXValue");
const QString focused = QStringLiteral("AXFocused");

// One call of send: what its steps share. Dropped once the completion ran and no step holds it.
struct Call {
    QString text;
    Replier::Target target;
    QUrl link;
    ReplierService::SendDone completion;
    // The app the user was in, to give the front back to.
    std::optional<RunningApp> front;
    bool opened = false;
    std::optional<QUrl> landing;
    double deadline = 0;
    bool finished = false;
    // Send was pressed (or Return posted): what is left is waiting for the box to empty.
    bool pressed = false;
};
using CallPtr = std::shared_ptr<Call>;

// A found page and its message box in the app.
struct Spot {
    AXElement page;
    AXElement box;
    AXElement app;
};

void after(double seconds, std::function<void()> fn) {
    Scheduler::current().after(seconds, std::move(fn));
}

// The clipboard belongs to the GUI thread.
void copy(const QString& text) {
    Replier::onMainSync([&text] { Pasteboard::current().setString(text); });
}

void handBack(const CallPtr& call) {
    if (call->front && Replier::claudeIsFrontmost())
        Applications::current().activate(call->front->pid);
}

void finish(const CallPtr& call, bool ok, const QString& note = {}) {
    if (call->finished)
        return;
    call->finished = true;
    if (call->opened && call->landing) {
        const QUrl landing = *call->landing;
        after(ok ? 0.3 : 0.2, [landing] { DesktopSessions::openQuietly(landing); });
    }
    if (ok) {
        call->completion(Replier::Result::sent());
        return;
    }
    copy(call->text);
    call->completion(Replier::Result::copiedOnly(note));
}

// Runs `then` once the box is empty (Send took the text) or `until` has passed.
void waitUntilEmpty(const AXElement& box, double until, std::function<void()> then) {
    const QString left = AX::string(box, value).value_or(QString()).trimmed();
    if (!left.isEmpty() && Clock::now() <= until) {
        after(0.15, [box, until, then = std::move(then)]() mutable { waitUntilEmpty(box, until, std::move(then)); });
        return;
    }
    then();
}

// Presses the page's Send button; without one (or when the press fails) brings the app forward and posts
// Return into the focused box. `done` learns whether either happened.
void pressSend(const Spot& spot, std::function<void(bool)> done) {
    for (const ChatMirror::Button& button : ChatMirror::buttons(spot.page)) {
        if (!Replier::sendLabels().contains(button.label.toLower()))
            continue;
        if (AX::perform(button.element, QStringLiteral("AXPress"))) {
            done(true);
            return;
        }
        break;
    }
    if (!Replier::claudeIsFrontmost())
        Replier::activateClaude();
    after(0.25, [spot, done = std::move(done)] {
        AX::set(spot.box, focused, true);
        // Return goes to whatever is in front: only to the Claude app, with its focus in the box.
        const bool posted =
            Replier::claudeIsFrontmost() && Replier::isFocused(spot.box, spot.app) && Replier::key(Keys::returnKey, 0);
        done(posted);
    });
}

void pasteStep(const CallPtr& call, const Spot& spot, const QString& before) {
    AX::set(spot.box, focused, true);
    if (!Replier::claudeIsFrontmost() || !Replier::isFocused(spot.box, spot.app)) {
        handBack(call);
        finish(call, false, cursorNote);
        return;
    }
    std::optional<QString> saved;
    Replier::onMainSync([&] {
        Pasteboard& pasteboard = Pasteboard::current();
        saved = pasteboard.string();
        pasteboard.setString(call->text);
    });
    if (!Replier::key(Keys::v, KeyFlags::command)) {
        // Nothing was pasted: the text stays on the clipboard, as the note says.
        handBack(call);
        finish(call, false, cursorNote);
        return;
    }
    after(0.45, [call, spot, before, saved] {
        if (call->finished) // ended meanwhile (its deadline)
            return;
        if (!Replier::landed(call->text, spot.box, before)) {
            // The paste went elsewhere: pressing Send now would send nothing of ours.
            handBack(call);
            finish(call, false, cursorNote);
            return;
        }
        pressSend(spot, [call, saved](bool pressed) {
            call->pressed = pressed;
            after(0.6, [saved] {
                if (saved)
                    copy(*saved);
            });
            handBack(call);
            finish(call, pressed, pastedNote);
        });
    });
}

void deliver(const CallPtr& call, const Spot& spot) {
    const QString before = AX::string(spot.box, value).value_or(QString());
    if (!before.trimmed().isEmpty()) {
        handBack(call);
        finish(call, false, draftNote);
        return;
    }
    AX::set(spot.box, focused, true);
    const bool set = AX::set(spot.box, value, call->text);
    after(0.4, [call, spot, set, before] {
        if (call->finished)
            return;
        if (set && Replier::landed(call->text, spot.box, before)) {
            pressSend(spot, [call, spot](bool pressed) {
                call->pressed = pressed;
                handBack(call);
                if (!pressed) {
                    finish(call, false, notPressedNote);
                    return;
                }
                waitUntilEmpty(spot.box, Clock::now() + 4, [call] { finish(call, true); });
            });
            return;
        }
        Replier::activateClaude();
        after(0.3, [call, spot, before] {
            if (call->finished)
                return;
            pasteStep(call, spot, before);
        });
    });
}

void attempt(const CallPtr& call) {
    if (call->finished)
        return;
    if (const std::optional<AXElement> app = ChatMirror::claudeElement()) {
        const std::optional<AXElement> page = Replier::page(*app, call->target);
        const std::optional<AXElement> box = page ? Replier::composer(*page) : std::nullopt;
        if (page && box) {
            deliver(call, Spot{*page, *box, *app});
            return;
        }
        if (!call->opened) {
            call->landing = Replier::currentPageLink(*app);
            call->opened = true;
            DesktopSessions::openQuietly(call->link);
        }
    }
    if (Clock::now() < call->deadline) {
        after(0.3, [call] { attempt(call); });
        return;
    }
    handBack(call);
    finish(call, false, timeoutNote);
}

} // namespace

namespace Replier {

void send(const QString& text, const Target& target, const QUrl& link, ReplierService::SendDone completion,
          std::optional<double> askedAt) {
    if (!Accessibility::current().isTrusted()) {
        copy(text);
        completion(Result::needsPermission());
        return;
    }
    auto call = std::make_shared<Call>();
    call->text = text;
    call->target = target;
    call->link = link;
    call->completion = std::move(completion);

    if (std::optional<RunningApp> front = Applications::current().frontmost()) {
        if (front->id != ClaudeApp::bundleId && front->pid != QCoreApplication::applicationPid())
            call->front = front;
    }
    if (!claudeApp()) {
        // Started in the background where the desktop allows; Linux has no launch-without-activating.
        if (const std::optional<AppEntry> entry = Applications::current().find(ClaudeApp::bundleId))
            Applications::current().launch(*entry);
    }
    call->deadline = askedAt.value_or(Clock::now()) + (claudeApp() ? 10 : 25);
    // Whatever a step waits for, the call ends by its deadline: sent when Send was pressed, else with the text
    // on the clipboard. Handed over from another thread, it keeps a second for the answer's way back (the thread may be
    // in a call).
    after(call->deadline - Clock::now() - (askedAt ? 1.0 : 0.0), [call] {
        if (call->finished)
            return;
        handBack(call);
        finish(call, call->pressed, timeoutNote);
    });
    attempt(call);
}

void promptForAccess() {
    Accessibility::current().promptForTrust();
}

} // namespace Replier

void ClaudeAppReplier::send(const QString& text, const Replier::Target& target, const QUrl& link, SendDone completion) {
    // The deadline counts from the user's send, not from when the accessibility thread got to it.
    const double askedAt = Clock::now();
    AccessibilityThread::post([text, target, link, askedAt, completion = std::move(completion)] {
        Replier::send(
            text, target, link,
            [completion](Replier::Result result) { postToMain([completion, result] { completion(result); }); },
            askedAt);
    });
}

void ClaudeAppReplier::answerQuestion(const Replier::Target& target, const QUrl& link, int step,
                                      const QStringList& choices, AnswerDone done) {
    AccessibilityThread::post([target, link, step, choices, done = std::move(done)] {
        Replier::answerQuestion(target, link, step, choices, [done](bool ok, std::optional<QString> note) {
            postToMain([done, ok, note] { done(ok, note); });
        });
    });
}

void ClaudeAppReplier::promptForAccess() {
    AccessibilityThread::post([] { Replier::promptForAccess(); });
}
