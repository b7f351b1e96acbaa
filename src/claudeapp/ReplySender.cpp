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
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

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
const QString noAnswerNote =
    QStringLiteral("The Claude app didn't answer. Your text is copied: try again in a moment.");
const QString movedNote =
    QStringLiteral("The Claude app moved to another chat, so the reply wasn't sent. Your text is copied.");
const QString twiceNote = QStringLiteral(
    "Your text landed twice in the message box, so it wasn't sent. Open the chat, fix it and press Return.");

const QString value = QStringLiteral("AXValue");
const QString focused = QStringLiteral("AXFocused");

// The deadline's guard fires this much early, so that its result is on the main thread by the deadline even on a
// busy machine.
constexpr double guardLead = 0.05;
// One accessibility operation is answered, or given up, within the backend's per-call timeout (250 ms). A step
// starts its calls only with that and the guard's lead left before the deadline, so that nothing is done to the
// app after the call was reported.
constexpr double callBound = 0.25 + guardLead + 0.05;

// One call of send: what its steps share. Dropped once the completion ran and no step holds it. The steps run on
// one thread (the accessibility thread in the app); the deadline's guard may end the call from the main thread,
// so what both touch is atomic.
struct Call {
    QString text;
    Replier::Target target;
    QUrl link;
    ReplierService::SendDone completion;
    // The app the user was in, to give the front back to.
    std::optional<RunningApp> front;
    bool opened = false;
    std::optional<QUrl> landing;
    std::atomic<double> deadline{0};
    // Whoever ends the call first claims it: a step, or the deadline.
    std::atomic<bool> finished{false};
    // Send was pressed (or Return posted): what is left is waiting for the box to empty.
    std::atomic<bool> pressed{false};
    // The paste borrowed the user's clipboard and has not settled it yet.
    std::atomic<bool> borrowed{false};
};
using CallPtr = std::shared_ptr<Call>;

// A found page, its end and its message box in the app.
struct Spot {
    AXElement page;
    AXElement box;
    AXElement app;
    QList<AXElement> end;
};

void after(double seconds, std::function<void()> fn) {
    Scheduler::current().after(seconds, std::move(fn));
}

// Whether a step starting now can still make its calls, `seconds` of them, before the deadline.
bool timeFor(const CallPtr& call, double seconds = callBound) {
    return !call->finished && Clock::now() + seconds <= call->deadline;
}

// A step's calls start afresh: a fault seen before them tells nothing about theirs.
void freshStep() {
    AX::clearFault();
}

// Runs `fn` on the main thread: at once when already there, else later.
void onMain(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        fn();
    else
        postToMain(std::move(fn));
}

bool claim(const CallPtr& call) {
    return !call->finished.exchange(true);
}

// Hands the result to the caller on the main thread; a result other than sent puts the text on the clipboard
// first (at quit at the latest, should quit begin before the main thread gets to it).
void report(const CallPtr& call, const Replier::Result& result) {
    if (result.kind != Replier::Result::Kind::sent)
        Replier::copyLater(call->text);
    onMain([call, result] { call->completion(result); });
}

void handBack(const CallPtr& call) {
    if (call->front && Replier::claudeIsFrontmost())
        Applications::current().activate(call->front->pid);
}

// Shows the page the app showed before the call opened its link.
void reopenLanding(const CallPtr& call, bool ok) {
    if (call->opened && call->landing) {
        const QUrl landing = *call->landing;
        after(ok ? 0.3 : 0.2, [landing] { DesktopSessions::openQuietly(landing); });
    }
}

// Settles the clipboard the paste borrowed, once: `back` gives the user's text back (Send was pressed), else the
// reply's text stays on it, as the note says.
void settleLoan(const CallPtr& call, bool back) {
    if (!call->borrowed.exchange(false))
        return;
    if (back)
        Replier::giveBackClipboard();
    else
        Replier::keepClipboard();
}

void finish(const CallPtr& call, bool ok, const QString& note = {}) {
    if (!claim(call))
        return;
    reopenLanding(call, ok);
    report(call, ok ? Replier::Result::sent() : Replier::Result::copiedOnly(note));
}

// The deadline: sent when Send was pressed, else the text goes to the clipboard. `onStepsThread` when it runs on
// the thread of the steps; else (the main thread's guard) the hand-back and the landing page are left to that
// thread.
void expire(const CallPtr& call, bool onStepsThread) {
    if (!claim(call))
        return;
    const bool pressed = call->pressed;
    settleLoan(call, pressed);
    const auto tidy = [call, pressed] {
        handBack(call);
        reopenLanding(call, pressed);
    };
    if (onStepsThread)
        tidy();
    else
        AccessibilityThread::post(tidy);
    report(call, pressed ? Replier::Result::sent() : Replier::Result::copiedOnly(timeoutNote));
}

// Ends the call at its deadline from the main thread, whatever the steps' thread is busy with (a call into a
// frozen app, another component's work). Follows a deadline that the steps moved on.
void guard(const CallPtr& call) {
    const double left = call->deadline - Clock::now() - guardLead;
    QTimer::singleShot(std::max(0, int(std::lround(left * 1000))), Qt::PreciseTimer, QCoreApplication::instance(),
                       [call] {
                           if (call->finished)
                               return;
                           if (call->deadline - Clock::now() > guardLead + 0.005) {
                               guard(call);
                               return;
                           }
                           expire(call, false);
                       });
}

// Runs `then` once the box is empty (Send took the text) or `until` has passed.
void waitUntilEmpty(const CallPtr& call, const AXElement& box, double until, std::function<void()> then) {
    if (call->finished)
        return;
    freshStep();
    const QString left = AX::string(box, value).value_or(QString()).trimmed();
    if (!left.isEmpty() && Clock::now() + 0.15 <= until) {
        after(0.15, [call, box, until, then = std::move(then)]() mutable {
            waitUntilEmpty(call, box, until, std::move(then));
        });
        return;
    }
    then();
}

// The target's page, its end and its message box, found afresh; `app` learns whether the app was found.
std::optional<Spot> findSpot(const CallPtr& call, std::optional<AXElement>* app = nullptr) {
    const std::optional<AXElement> found = ChatMirror::claudeElement();
    if (app)
        *app = found;
    const std::optional<AXElement> page = found ? Replier::page(*found, call->target) : std::nullopt;
    if (!page)
        return std::nullopt;
    const int faults = AX::faultCount();
    const QList<AXElement> end = Replier::pageEnd(*page);
    const std::optional<AXElement> box = AX::faultCount() == faults ? Replier::composer(*page, end) : std::nullopt;
    if (!box)
        return std::nullopt;
    return Spot{*page, *box, *found, end};
}

// The page, its end and its box found afresh in place of `spot` (the app drew the page anew): false when they are not
// found, or the app did not answer.
bool findAfresh(const CallPtr& call, Spot& spot) {
    std::optional<Spot> found;
    {
        const AX::FaultScope scope;
        found = findSpot(call);
        if (AX::faulted())
            return false;
    }
    if (!found)
        return false;
    spot = *found;
    return true;
}

// What a step keeps of the page is a guess the app can take away: when the step's calls met a node gone (the app drew
// the page anew) and nothing else, the page, its end and its box are found afresh in place of `spot` and the step's
// faults start again; true then. Otherwise, or when they are not found now, the step's faults stay: it tells nothing.
bool renew(const CallPtr& call, Spot& spot) {
    if (!AX::faulted() || !AX::onlyChanged() || !findAfresh(call, spot))
        return false;
    freshStep();
    return true;
}

// Right before an act on the page (a focus, a text, a key, a press): whether it still shows the call's chat. A page
// drawn anew is found afresh in place of `spot`. One that moved to another chat gets nothing more: the call ends, its
// text on the clipboard, with a note that says so. A read that told nothing has `again` run a moment later, when there
// is the time for it (else the deadline ends the call).
bool stillThere(const CallPtr& call, Spot& spot, std::function<void()> again) {
    if (call->finished)
        return false;
    Replier::Showing now = Replier::showing(spot.page, call->target);
    if (now == Replier::Showing::gone)
        now = findAfresh(call, spot) ? Replier::Showing::yes : Replier::Showing::unknown;
    switch (now) {
    case Replier::Showing::yes:
        return true;
    case Replier::Showing::moved:
        settleLoan(call, false);
        handBack(call);
        finish(call, false, movedNote);
        return false;
    default:
        if (again && timeFor(call, 0.3 + callBound))
            after(0.3, std::move(again));
        return false;
    }
}

// Presses the Send button beside the box; without one (or when the press fails) brings the app forward and posts
// Return into the focused box. `done` learns whether either happened; nothing is done without the time for it.
void pressSend(const CallPtr& call, Spot spot, std::function<void(bool)> done) {
    if (!timeFor(call))
        return;
    freshStep();
    std::optional<PageNodes::Button> button = Replier::sendButton(spot.page, spot.box, spot.end);
    if (!button && renew(call, spot))
        button = Replier::sendButton(spot.page, spot.box, spot.end);
    const auto again = [call, spot, done] { pressSend(call, spot, done); };
    if (!stillThere(call, spot, again))
        return;
    if (button) {
        if (timeFor(call) && AX::perform(button->element, QStringLiteral("AXPress"))) {
            call->pressed = true;
            done(true);
            return;
        }
    }
    if (!Replier::claudeIsFrontmost())
        Replier::activateClaude();
    after(0.25, [call, spot, again, done = std::move(done)]() mutable {
        if (!timeFor(call))
            return;
        freshStep();
        if (!stillThere(call, spot, again))
            return;
        AX::set(spot.box, focused, true);
        // Return goes to whatever is in front: only to the Claude app, with its focus in the box, and only while the
        // page shows the call's chat.
        const bool posted = timeFor(call) && Replier::claudeIsFrontmost() && Replier::isFocused(spot.box, spot.app) &&
                            stillThere(call, spot, nullptr) && Replier::key(Keys::returnKey, 0);
        if (call->finished)
            return;
        if (posted)
            call->pressed = true;
        done(posted);
    });
}

void pasted(const CallPtr& call, Spot spot, const QString& before);

// Presses Send for a text seen in the box, then waits for the box to empty: sent once it does, or after 4 s (a box that
// keeps its text), or at the deadline.
void sendTyped(const CallPtr& call, const Spot& spot) {
    pressSend(call, spot, [call, spot](bool pressed) {
        handBack(call);
        if (!pressed) {
            finish(call, false, notPressedNote);
            return;
        }
        const double until = std::min(Clock::now() + 4, call->deadline - callBound);
        waitUntilEmpty(call, spot.box, until, [call] { finish(call, true); });
    });
}

// How often the landing probe of `text` shows in `value`, white space ignored.
qsizetype probeCount(const QString& value, const QString& text) {
    return Replier::withoutSpace(value).count(Replier::landingProbe(text));
}

void pasteStep(const CallPtr& call, Spot spot, const QString& before) {
    if (!timeFor(call))
        return;
    freshStep();
    const auto again = [call, spot, before] { pasteStep(call, spot, before); };
    if (!stillThere(call, spot, again))
        return;
    AX::set(spot.box, focused, true);
    if (renew(call, spot))
        AX::set(spot.box, focused, true);
    if (!Replier::claudeIsFrontmost() || !Replier::isFocused(spot.box, spot.app)) {
        handBack(call);
        finish(call, false, cursorNote);
        return;
    }
    if (!timeFor(call))
        return;
    // The box once more right before the keys: a set that ran out may have been applied since the box was read (a
    // paste now would put the text in twice), and the user may have typed into it (which is never added to). The page
    // is checked last, closest to the keys.
    freshStep();
    const QString now = AX::string(spot.box, value).value_or(QString());
    if (AX::faulted()) {
        if (timeFor(call, 0.3 + callBound))
            after(0.3, again);
        return;
    }
    if (now != before) {
        if (Replier::landedIn(call->text, now, before) && probeCount(now, call->text) == 1) {
            sendTyped(call, spot);
            return;
        }
        handBack(call);
        finish(call, false, draftNote);
        return;
    }
    if (!stillThere(call, spot, again) || !timeFor(call))
        return;
    // The user's clipboard text is borrowed, not kept here, so that quit gives it back should it come before this
    // call does. Quit has begun when the main thread no longer takes the clipboard: the call ends with the process.
    if (!Replier::lendClipboard(call->text, true))
        return;
    call->borrowed = true;
    // Ended at its deadline meanwhile, the text copied.
    if (call->finished) {
        settleLoan(call, false);
        return;
    }
    if (!Replier::key(Keys::v, KeyFlags::command)) {
        // Nothing was pasted: the text stays on the clipboard, as the note says.
        settleLoan(call, false);
        handBack(call);
        finish(call, false, cursorNote);
        return;
    }
    after(0.45, [call, spot, before] { pasted(call, spot, before); });
}

// After the paste: Send is pressed once the text is seen in the box, once, in the call's chat.
void pasted(const CallPtr& call, Spot spot, const QString& before) {
    if (!timeFor(call)) // ends at its deadline, the text on the clipboard
        return;
    freshStep();
    // A page that moved to another chat meanwhile: what was pasted is not sent there.
    if (!stillThere(call, spot, [call, spot, before] { pasted(call, spot, before); }))
        return;
    const auto boxValue = [&spot] { return AX::string(spot.box, value).value_or(QString()); };
    QString now = boxValue();
    if (renew(call, spot))
        now = boxValue();
    if (!Replier::landedIn(call->text, now, before)) {
        // The paste went elsewhere: pressing Send now would send nothing of ours.
        settleLoan(call, false);
        handBack(call);
        finish(call, false, cursorNote);
        return;
    }
    // A set that ran out and was applied right before the keys: the text is in twice, and is not sent so.
    if (probeCount(now, call->text) > probeCount(call->text, call->text)) {
        settleLoan(call, false);
        handBack(call);
        finish(call, false, twiceNote);
        return;
    }
    pressSend(call, spot, [call](bool pressed) {
        after(0.6, [call] { settleLoan(call, true); });
        handBack(call);
        finish(call, pressed, pastedNote);
    });
}

void attempt(const CallPtr& call);

// Another look at the page later, when it can end before the deadline (which ends the call otherwise).
void lookAgain(const CallPtr& call) {
    if (timeFor(call, 0.3 + callBound))
        after(0.3, [call] { attempt(call); });
}

// After the text was set as the box's value (`set`: the set took, or ran out its time and may have been applied
// late): Send is pressed once the text is seen in the box, else the text is pasted. A read of the box the app did not
// answer tells neither: the box is looked at again (a paste now could put the text in twice).
void typed(const CallPtr& call, Spot spot, bool set, const QString& before) {
    if (!timeFor(call))
        return;
    freshStep();
    bool inBox = set && Replier::landed(call->text, spot.box, before);
    if (renew(call, spot))
        inBox = set && Replier::landed(call->text, spot.box, before);
    if (AX::faulted()) {
        if (timeFor(call, 0.3 + callBound))
            after(0.3, [call, spot, set, before] { typed(call, spot, set, before); });
        return;
    }
    if (inBox) {
        sendTyped(call, spot);
        return;
    }
    Replier::activateClaude();
    after(0.3, [call, spot, before] { pasteStep(call, spot, before); });
}

void deliver(const CallPtr& call, Spot spot) {
    if (!timeFor(call))
        return;
    const int faults = AX::faultCount();
    const QString before = AX::string(spot.box, value).value_or(QString());
    // A box the app did not answer for may hold a draft: nothing is typed over it.
    if (AX::faultCount() != faults) {
        lookAgain(call);
        return;
    }
    // The box read is of the call's chat only while the page still shows it: another chat's draft is no reason to stop.
    if (!timeFor(call) || !stillThere(call, spot, [call] { attempt(call); }))
        return;
    if (!before.trimmed().isEmpty()) {
        handBack(call);
        finish(call, false, draftNote);
        return;
    }
    AX::set(spot.box, focused, true);
    if (!stillThere(call, spot, [call] { attempt(call); }))
        return;
    const int setFaults = AX::faultCount();
    const bool set = timeFor(call) && AX::set(spot.box, value, call->text);
    // A set that ran out its time may still be applied by the app: the box is read before anything is pasted.
    const bool maybeSet = set || AX::faultCount() != setFaults;
    after(0.4, [call, spot, maybeSet, before] { typed(call, spot, maybeSet, before); });
}

void attempt(const CallPtr& call) {
    if (!timeFor(call))
        return;
    freshStep();
    std::optional<AXElement> app;
    if (const std::optional<Spot> spot = findSpot(call, &app)) {
        deliver(call, *spot);
        return;
    }
    // A page that did not answer may be showing: the link is opened for one that is not there.
    if (app && !call->opened && !AX::faulted()) {
        call->landing = Replier::currentPageLink(*app);
        call->opened = true;
        DesktopSessions::openQuietly(call->link);
    }
    lookAgain(call);
}

// The calls under way, for quit.
std::mutex underWayLock;
QList<std::weak_ptr<Call>> underWay;

CallPtr newCall(const QString& text, const Replier::Target& target, const QUrl& link,
                ReplierService::SendDone completion) {
    auto call = std::make_shared<Call>();
    call->text = text;
    call->target = target;
    call->link = link;
    call->completion = std::move(completion);
    const std::lock_guard guard(underWayLock);
    underWay.removeIf([](const std::weak_ptr<Call>& c) { return c.expired(); });
    underWay.append(call);
    return call;
}

// The start of a call on its steps' thread: false when it ended here (no access, or its deadline passed while
// the thread was busy).
bool begin(const CallPtr& call, double askedAt) {
    if (call->finished)
        return false;
    const int faults = AX::faultCount();
    if (!Accessibility::current().isTrusted()) {
        // A check the bus did not answer in time tells nothing of access: nothing is asked for, and the note says so.
        if (claim(call))
            report(call, AX::faultCount() != faults ? Replier::Result::copiedOnly(noAnswerNote)
                                                    : Replier::Result::needsPermission());
        return false;
    }
    if (std::optional<RunningApp> front = Applications::current().frontmost()) {
        if (front->id != ClaudeApp::bundleId && front->pid != QCoreApplication::applicationPid())
            call->front = front;
    }
    if (!Replier::claudeApp()) {
        // Started in the background where the desktop allows; Linux has no launch-without-activating.
        if (const std::optional<AppEntry> entry = Applications::current().find(ClaudeApp::bundleId))
            Applications::current().launch(*entry);
    }
    call->deadline = askedAt + (Replier::claudeApp() ? 10 : 25);
    return !call->finished;
}

} // namespace

namespace Replier {

void send(const QString& text, const Target& target, const QUrl& link, ReplierService::SendDone completion) {
    const CallPtr call = newCall(text, target, link, std::move(completion));
    if (!begin(call, Clock::now()))
        return;
    // Whatever a step waits for, the call ends by its deadline: sent when Send was pressed, else with the text on
    // the clipboard.
    after(call->deadline - Clock::now(), [call] { expire(call, true); });
    attempt(call);
}

void promptForAccess() {
    Accessibility::current().promptForTrust();
}

void endAtQuit() {
    settleClipboardAtQuit();
    QList<CallPtr> calls;
    {
        const std::lock_guard guard(underWayLock);
        for (const std::weak_ptr<Call>& c : std::as_const(underWay)) {
            if (CallPtr call = c.lock())
                calls.append(call);
        }
        underWay.clear();
    }
    // As at their deadline: a reply whose Send was not pressed is on the clipboard as the process ends.
    for (const CallPtr& call : std::as_const(calls)) {
        if (claim(call) && !call->pressed)
            Pasteboard::current().setString(call->text);
    }
}

} // namespace Replier

void ClaudeAppReplier::send(const QString& text, const Replier::Target& target, const QUrl& link, SendDone completion) {
    // The deadline counts from the user's send, not from when the accessibility thread gets to it, and is kept
    // from here: that thread may be waiting on a frozen app when it comes.
    const double askedAt = Clock::now();
    const CallPtr call = newCall(text, target, link, std::move(completion));
    call->deadline = askedAt + 10;
    guard(call);
    AccessibilityThread::post([call, askedAt] {
        if (begin(call, askedAt))
            attempt(call);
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
