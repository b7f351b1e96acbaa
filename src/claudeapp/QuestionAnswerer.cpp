#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ReplierTools.h"
#include "claudeapp/ReplySender.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"

#include <QRegularExpression>

#include <memory>

namespace {

const QString noAccessNote = QStringLiteral("Turn on Wispdeck in Accessibility settings first.");
const QString notRunningNote = QStringLiteral("The Claude app isn't running.");
const QString noAnswerNote = QStringLiteral("The Claude app didn't answer. Try again in a moment.");
const QString notFoundNote = QStringLiteral("Couldn't find the question in the Claude app. Open it to answer.");
const QString unreachableNote = QStringLiteral("Couldn't reach that question in the Claude app. Open it to answer.");
const QString noNextNote = QStringLiteral("Couldn't press Next in the Claude app. Open it to finish.");
const QString movedNote =
    QStringLiteral("The Claude app moved to another chat, so the question wasn't answered. Open it to answer.");

const QString nextLabel = QStringLiteral("Show next question");
const QString prevLabel = QStringLiteral("Show previous question");
const QString press = QStringLiteral("AXPress");

struct Call {
    Replier::Target target;
    QUrl link;
    int step = 0;
    QStringList choices;
    ReplierService::AnswerDone done;
    bool opened = false;
    std::optional<QUrl> landing;
    double deadline = 0;
    // The target's page once found: found afresh when a read of it meets a node gone.
    AXElement page;
};
using CallPtr = std::shared_ptr<Call>;

void after(double seconds, std::function<void()> fn) {
    Scheduler::current().after(seconds, std::move(fn));
}

// Whether every call since the fault count read `faults` was answered: a read that was not tells nothing.
bool answered(int faults) {
    return AX::faultCount() == faults;
}

// `gone`: a read that was answered found no card on the page any more.
void finish(const CallPtr& call, bool ok, std::optional<QString> note = std::nullopt, bool gone = false) {
    std::optional<QUrl>& pending = Replier::pendingReturn();
    if (ok && pending && gone) {
        const QUrl back = *pending;
        pending.reset();
        DesktopSessions::openQuietly(back);
    }
    call->done(ok, note);
    if (!ok || !call->opened || !call->landing)
        return;
    after(0.8, [call] {
        const int faults = AX::faultCount();
        const std::optional<AXElement> app = ChatMirror::claudeElement();
        const std::optional<AXElement> page = app ? Replier::page(*app, call->target) : std::nullopt;
        if (page && !Replier::questionArea(*page) && answered(faults))
            DesktopSessions::openQuietly(*call->landing);
        else
            // The card still waits for its next question (or could not be read): the page is shown again after the
            // last one.
            Replier::pendingReturn() = call->landing;
    });
}

// The call's page found afresh (the app drew it anew): false when it is not found, or the app did not answer.
bool findPageAfresh(const CallPtr& call) {
    const AX::FaultScope scope;
    const std::optional<AXElement> app = ChatMirror::claudeElement();
    const std::optional<AXElement> page = app ? Replier::page(*app, call->target) : std::nullopt;
    if (!page || AX::faulted())
        return false;
    call->page = *page;
    return true;
}

// Right before an act on the card (a paging press, a tick, Submit or Next): whether the call's page still shows its
// chat, by the page's address. The app moves to another chat in the same document, whose own card would be read and
// pressed otherwise. A page drawn anew is found afresh.
Replier::Showing stillShown(const CallPtr& call) {
    const Replier::Showing now = Replier::showing(call->page, call->target);
    if (now != Replier::Showing::gone)
        return now;
    return findPageAfresh(call) ? Replier::Showing::yes : Replier::Showing::unknown;
}

// The first option that answers `choice`: its label is the choice, or the choice followed by a remark.
const std::pair<QString, AXElement>* option(const Replier::CardReading& reading, const QString& choice) {
    for (const auto& entry : reading.options) {
        if (entry.first == choice || entry.first.startsWith(choice + QLatin1Char(' ')))
            return &entry;
    }
    return nullptr;
}

// What a read of the page tells of the card: still on the question, on another one, gone, or nothing (the app did
// not answer).
enum class CardState { waiting, movedOn, gone, unknown };

// One read of the card on the call's page, looked for afresh: once answered, the card's old elements may be gone
// with it.
CardState readCardState(const CallPtr& call, Replier::CardReading* reading) {
    const int faults = AX::faultCount();
    const std::optional<Replier::QuestionArea> area = Replier::questionArea(call->page);
    if (!answered(faults))
        return CardState::unknown;
    if (!area)
        return CardState::gone;
    *reading = Replier::pageInfo(area->root);
    if (!answered(faults))
        return CardState::unknown;
    return reading->page == call->step ? CardState::waiting : CardState::movedOn;
}

// The card's state. A read that met a node gone and nothing else (the app drew the page anew) finds the page afresh
// and reads again at once, so that no read fails on a page that is no more.
CardState cardState(const CallPtr& call, Replier::CardReading* reading) {
    CardState state = CardState::unknown;
    if (!PageNodes::wentAway([&] { state = readCardState(call, reading); }))
        return state;
    return findPageAfresh(call) ? readCardState(call, reading) : CardState::unknown;
}

// Reads the card under `area`. A read that met a node gone and nothing else (the app drew the card anew) finds the
// card afresh in the page and reads it again. False when the read tells nothing.
bool readCard(const AXElement& page, Replier::QuestionArea& area, Replier::CardReading* reading) {
    const int faults = AX::faultCount();
    if (!PageNodes::wentAway([&] { *reading = Replier::pageInfo(area.root); }))
        return AX::faultCount() == faults;
    const AX::FaultScope scope;
    const std::optional<Replier::QuestionArea> found = Replier::questionArea(page);
    if (!found || AX::faulted())
        return false;
    area = *found;
    *reading = Replier::pageInfo(area.root);
    return !AX::faulted();
}

// After the Submit or Next press: the answer counts once a read shows the card gone or on another question. The
// app redraws the card a moment after the press, so it is looked at a few times before the press counts as lost; a
// read that tells nothing (a call ran out its time, a node went away while it was read) is looked at again too.
void confirmStep(const CallPtr& call, int looksLeft) {
    // The press was made in the call's chat; a page that moved to another chat since shows nothing more of it (its
    // card is another chat's).
    if (stillShown(call) == Replier::Showing::moved) {
        finish(call, true);
        return;
    }
    Replier::CardReading reading;
    const CardState state = cardState(call, &reading);
    if (state == CardState::gone || state == CardState::movedOn) {
        finish(call, true, std::nullopt, state == CardState::gone);
    } else if (looksLeft > 0) {
        after(0.25, [call, looksLeft] { confirmStep(call, looksLeft - 1); });
    } else {
        finish(call, false, noNextNote);
    }
}

// Looks at the card before its Submit or Next is pressed; a read that tells nothing is looked at again a few times
// (the card redraws after a tick).
void pressStep(const CallPtr& call, int looksLeft = 3) {
    const Replier::Showing shown = stillShown(call);
    if (shown == Replier::Showing::moved) {
        finish(call, false, movedNote);
        return;
    }
    Replier::CardReading reading;
    const CardState state = shown == Replier::Showing::yes ? cardState(call, &reading) : CardState::unknown;
    // A single-choice card may move on by itself after its tick; a card that went was answered.
    if (state == CardState::gone || state == CardState::movedOn) {
        finish(call, true, std::nullopt, state == CardState::gone);
        return;
    }
    if (state == CardState::unknown && looksLeft > 0) {
        after(0.25, [call, looksLeft] { pressStep(call, looksLeft - 1); });
        return;
    }
    auto button = reading.buttons.constFind(QStringLiteral("Submit"));
    if (button == reading.buttons.constEnd())
        button = reading.buttons.constFind(QStringLiteral("Next"));
    if (state == CardState::unknown || button == reading.buttons.constEnd() || !AX::perform(*button, press)) {
        finish(call, false, noNextNote);
        return;
    }
    confirmStep(call, 8);
}

void pressAnswer(const CallPtr& call, Replier::QuestionArea area) {
    // Paging and ticking count only when the app answered: a read it did not answer shows no question and no options,
    // and a press it did not answer may still come.
    Replier::CardReading reading;
    bool known = readCard(call->page, area, &reading);
    for (int presses = 0; known && reading.page != call->step && presses < 6; ++presses) {
        const std::optional<AXElement> button = reading.page < call->step ? area.next : area.prev;
        if (!button)
            break;
        const Replier::Showing shown = stillShown(call);
        if (shown == Replier::Showing::moved) {
            call->done(false, movedNote);
            return;
        }
        if (shown != Replier::Showing::yes) {
            known = false;
            break;
        }
        bool pressedGone = false;
        {
            const AX::FaultScope scope;
            // A press whose button went away did nothing: the card is found afresh before it is read again.
            pressedGone = PageNodes::wentAway([&] { AX::perform(*button, press); });
            known = !AX::faulted();
        }
        // The card redraws its page after the press.
        Scheduler::current().sleep(0.25);
        if (known && pressedGone) {
            const AX::FaultScope scope;
            const std::optional<Replier::QuestionArea> found = Replier::questionArea(call->page);
            known = found && !AX::faulted();
            if (known)
                area = *found;
        }
        known = known && readCard(call->page, area, &reading);
    }
    if (!known || reading.page != call->step) {
        call->done(false, unreachableNote);
        return;
    }
    for (const QString& choice : call->choices) {
        const auto* found = option(reading, choice);
        if (!found) {
            call->done(false, QStringLiteral("Couldn't find \"") + choice +
                                  QStringLiteral("\" in the Claude app. Open it to answer."));
            return;
        }
        const int before = AX::faultCount();
        const std::optional<double> ticked = AX::number(found->second, QStringLiteral("AXValue"));
        // A box whose read the app did not answer may be ticked: pressing it would untick it.
        if (!answered(before)) {
            call->done(false, unreachableNote);
            return;
        }
        if (ticked && int(*ticked) == 1)
            continue;
        const Replier::Showing shown = stillShown(call);
        if (shown != Replier::Showing::yes) {
            call->done(false, shown == Replier::Showing::moved ? movedNote : unreachableNote);
            return;
        }
        // A tick that was not made is not submitted: the card would go on without the user's choice.
        if (!AX::perform(found->second, press)) {
            call->done(false, unreachableNote);
            return;
        }
    }
    after(0.35, [call] { pressStep(call); });
}

void attempt(const CallPtr& call) {
    const int lookupFaults = AX::faultCount();
    const std::optional<AXElement> app = ChatMirror::claudeElement();
    if (!app) {
        // A lookup that ran out its time (the app rests after a call it did not answer) is no app that is not running.
        call->done(false, answered(lookupFaults) ? notRunningNote : noAnswerNote);
        return;
    }
    const int faults = AX::faultCount();
    const std::optional<AXElement> page = Replier::page(*app, call->target);
    const std::optional<Replier::QuestionArea> area = page ? Replier::questionArea(*page) : std::nullopt;
    // A card read that the app did not answer in full may be part of the card (its paging buttons without the
    // question): nothing is pressed on it.
    if (page && area && answered(faults)) {
        call->page = *page;
        pressAnswer(call, *area);
        return;
    }
    // A page that did not answer may be showing the card: the link is opened for one that is not there.
    if (!call->opened && answered(faults)) {
        call->opened = true;
        const std::optional<QUrl>& pending = Replier::pendingReturn();
        call->landing = pending ? pending : Replier::currentPageLink(*app);
        DesktopSessions::openQuietly(call->link);
    }
    if (Clock::now() < call->deadline) {
        after(0.3, [call] { attempt(call); });
        return;
    }
    call->done(false, notFoundNote);
}

// The element above `element`, or `element` itself when its parent cannot be read.
AXElement parentOr(const AXElement& element) {
    return AX::element(element, QStringLiteral("AXParent")).value_or(element);
}

} // namespace

namespace Replier {

std::optional<QUrl>& pendingReturn() {
    // Main thread only.
    static std::optional<QUrl> link;
    return link;
}

std::optional<QuestionArea> questionArea(const AXElement& page) {
    std::optional<AXElement> next;
    std::optional<AXElement> prev;
    PageNodes::walk({page}, 12000, [&](const AXElement& node) {
        const std::optional<QString> role = AX::role(node);
        if (role == QStringLiteral("AXWebArea") && !(node == page))
            return PageNodes::Visit::skip;
        if (role == QStringLiteral("AXButton")) {
            const std::optional<QString> label = PageNodes::label(node);
            if (label == nextLabel && !next)
                next = node;
            else if (label == prevLabel && !prev)
                prev = node;
            if (next && prev)
                return PageNodes::Visit::stop;
        }
        return PageNodes::Visit::descend;
    });
    if (!next)
        return std::nullopt;
    return QuestionArea{*next, prev, parentOr(parentOr(*next))};
}

CardReading pageInfo(const AXElement& root) {
    static const QRegularExpression counter(QRegularExpression::anchoredPattern(QStringLiteral("(\\d+) of (\\d+)")));
    CardReading reading;
    PageNodes::walk({root}, 3000, [&](const AXElement& node) {
        const std::optional<QString> role = AX::role(node);
        if (role == QStringLiteral("AXStaticText")) {
            const std::optional<QString> text = AX::string(node, QStringLiteral("AXValue"));
            const QRegularExpressionMatch match = text ? counter.match(*text) : QRegularExpressionMatch();
            if (match.hasMatch()) {
                bool fits = false;
                const int first = match.captured(1).toInt(&fits);
                reading.page = (fits ? first : 1) - 1;
            }
        } else if (role == QStringLiteral("AXCheckBox")) {
            std::optional<QString> label = AX::string(node, QStringLiteral("AXTitle"));
            if (!label)
                label = PageNodes::label(node);
            if (label)
                reading.options.append({*label, node});
        } else if (role == QStringLiteral("AXButton")) {
            if (const std::optional<QString> label = PageNodes::label(node))
                reading.buttons.insert(*label, node);
        }
        return PageNodes::Visit::descend;
    });
    return reading;
}

void answerQuestion(const Target& target, const QUrl& link, int step, const QStringList& choices,
                    ReplierService::AnswerDone done) {
    const int faults = AX::faultCount();
    if (!Accessibility::current().isTrusted()) {
        // A check the bus did not answer in time tells nothing of access: nothing is asked for.
        if (!answered(faults)) {
            done(false, noAnswerNote);
            return;
        }
        promptForAccess();
        done(false, noAccessNote);
        return;
    }
    auto call = std::make_shared<Call>();
    call->target = target;
    call->link = link;
    call->step = step;
    call->choices = choices;
    call->done = std::move(done);
    call->deadline = Clock::now() + 10;
    attempt(call);
}

} // namespace Replier
