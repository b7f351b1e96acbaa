/*
 * Sets up a new task by reading and pressing the app's accessibility elements. prepare() hands the
 * work to an installed preparer or posts run() to the accessibility thread. run() creates the
 * shared Progress, and step() then alternates pass() with scheduled pauses until pass() reports
 * the end or the deadline has gone by; conclude() finishes either way. The work goes in the order
 * text, model, effort, and the last two go through choose() and chooseEffort(), which open the
 * model menu and search its items by label. Log lines and notices are posted to the main thread,
 * where the reporter is used.
 */
#include "claudeapp/ModelPicker.h"

#include "claudeapp/ChatMirror.h"
#include "claudeapp/ReplierTools.h"
#include "platform/AccessibilityThread.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

#include <QUrl>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {
const QString kRole = QStringLiteral("AXRole");
const QString kWindows = QStringLiteral("AXWindows");
const QString kPress = QStringLiteral("AXPress");
constexpr int menuCap = 8000;
constexpr int debugCap = 12000;
constexpr int menuReads = 10;

// These prefixes decide both which button counts as the model button and which menu items count as
// models. A model of another family is not remembered from the menu, and a button showing it is
// found only by the "Model:" prefix.
const QStringList& families() {
    static const QStringList names = {QStringLiteral("Opus"), QStringLiteral("Sonnet"), QStringLiteral("Haiku"),
                                      QStringLiteral("Fable")};
    return names;
}

bool startsWithFamily(const QString& label) {
    return std::any_of(families().begin(), families().end(), [&](const QString& f) { return label.startsWith(f); });
}

QString firstTwoWords(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 2).join(QLatin1Char(' '));
}

void sleep(double seconds) {
    Scheduler::current().sleep(seconds);
}

// Reads the menu up to ten times, 0.15 s apart, until `ready` accepts what shows.
QList<std::pair<QString, AXElement>>
awaitMenu(const AXElement& app, const std::function<bool(const QList<std::pair<QString, AXElement>>&)>& ready) {
    QList<std::pair<QString, AXElement>> items;
    for (int i = 0; i < menuReads; ++i) {
        sleep(0.15);
        items = ModelPicker::menuItems(app);
        if (ready(items))
            return items;
    }
    // After ten refused reads, about 1.5 s of sleeping, the last read is returned all the same.
    // Callers therefore search the result again and handle a missing item themselves.
    return items;
}

// The accessibility thread: a preparation's reads and its waits run where every bus call runs.
SerialQueue& queue() {
    return AccessibilityThread::queue();
}
} // namespace

namespace {
std::mutex preparerLock;
std::function<void(const ModelPicker::Preparation&)> installedPreparer;

// Read and written on the main thread only.
ModelPicker::Reporter& reporter() {
    static ModelPicker::Reporter installed;
    return installed;
}
} // namespace

void ModelPicker::setPreparer(std::function<void(const Preparation&)> preparer) {
    const std::lock_guard lock(preparerLock);
    installedPreparer = std::move(preparer);
}

void ModelPicker::prepare(const Preparation& preparation) {
    std::function<void(const Preparation&)> preparer;
    {
        // The preparer is copied under the lock and called after it is released, so a preparer
        // that itself calls prepare() or setPreparer() does not deadlock.
        const std::lock_guard lock(preparerLock);
        preparer = installedPreparer;
    }
    if (preparer)
        return preparer(preparation);
    queue().post([preparation] { run(preparation); });
}

namespace {
// One preparation between its passes.
struct Progress {
    ModelPicker::Preparation prep;
    // Both times are on the Clock::now() scale. The deadline is when the chain gives up, and a
    // question the user is answering can push it back; the cap is the latest it can be pushed to.
    double deadline = 0;
    double cap = 0;
    bool textDone = false;
    bool modelDone = false;
    bool effortDone = false;
};
using ProgressPtr = std::shared_ptr<Progress>;

// One pass over the app; the pause before the next, or none when everything is done.
std::optional<double> pass(Progress& p) {
    // Each pass settles at most one of the three flags and then returns, so the next one looks up
    // the app, the page and the button afresh instead of using elements from before the change. A
    // pause of 0.3 means something is not showing yet; 0.0 means go on at once.
    if (p.textDone && p.modelDone && p.effortDone)
        return std::nullopt;
    const ModelPicker::Preparation& prep = p.prep;
    const std::optional<AXElement> app = ChatMirror::claudeElement();
    if (!app)
        return 0.3;
    if (!ModelPicker::onNewTaskPage(prep.page, *app))
        return 0.3;
    if (Replier::askingFirst(*app)) {
        // The user is answering the app: give them time, within the cap.
        p.deadline = std::min(p.cap, std::max(Clock::now() + 180, p.deadline));
        return 0.5;
    }
    if (!p.textDone) {
        const std::optional<AXElement> box = Replier::newTaskBox(*app, prep.page);
        if (!box)
            return 0.3;
        const bool filled = Replier::fill(prep.text, *box, *app);
        ModelPicker::log(filled ? QStringLiteral("new task: text filled in")
                                : QStringLiteral("new task: couldn't fill in the text"));
        // The fill is tried only once. On failure the flag stays false, which is what makes
        // conclude() put the text on the clipboard, and the model and effort are not attempted.
        p.textDone = filled;
        if (!filled)
            p.deadline = -1; // ends the preparation at once
        return 0.0;
    }
    const std::optional<AXElement> button = ModelPicker::modelButton(*app);
    if (!button)
        return 0.3;
    const QString label = PageNodes::label(*button).value_or(QString());
    if (!p.modelDone) {
        // A label such as "Opus 5.5 High" already contains "Opus 5.5", so the menu is not opened.
        // The optional can be read unchecked because run() marks the model as done when none was
        // given.
        if (!label.contains(*prep.model)) {
            if (ModelPicker::choose(*prep.model, *button, *app)) {
                ModelPicker::log(QStringLiteral("model set to ") + *prep.model);
                // The next pass follows without a pause and reads the button's label again for the
                // effort, so this half second is the time the app has to take in the new model.
                sleep(0.5);
            } else {
                ModelPicker::log(QStringLiteral("couldn't pick ") + *prep.model);
            }
        }
        // Set whether or not the pick worked: a model that cannot be picked is logged once, and
        // the preparation goes on to the effort instead of trying until the deadline.
        p.modelDone = true;
        return 0.0;
    }
    if (!p.effortDone) {
        // The effort is compared with the last word of the label: "Opus 5.5 High" gives "High",
        // and when that is the wanted effort the menu stays closed.
        const QStringList words = label.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty() || words.constLast() != *prep.effort) {
            const bool picked = ModelPicker::chooseEffort(*prep.effort, *button, *app);
            ModelPicker::log((picked ? QStringLiteral("effort set to ") : QStringLiteral("couldn't pick effort ")) +
                             *prep.effort);
        }
        p.effortDone = true;
    }
    return 0.0;
}

// The end: the focus back in the box, or, when the text never went in, the text on the clipboard and a notice.
void conclude(const Progress& p) {
    const ModelPicker::Preparation& prep = p.prep;
    const std::optional<AXElement> app = ChatMirror::claudeElement();
    if (app) {
        if (const auto box = Replier::newTaskBox(*app, prep.page))
            AX::set(*box, QStringLiteral("AXFocused"), true);
    }
    // A model or effort that could not be picked is reported in the log only. Once the text is in
    // the box, the user's clipboard is left alone.
    if (p.textDone)
        return;
    const std::optional<QUrl> shown = app ? Replier::pageURL(*app) : std::nullopt;
    const QString path = shown ? shown->path() : QStringLiteral("-");
    ModelPicker::log(QStringLiteral("new task: no message box on ") + prep.page + QStringLiteral(" (window shows ") +
                     path + QLatin1Char(')'));
    // The posted call runs later on the main thread, when the Progress may be gone, so it carries
    // its own copy of the text.
    const QString text = prep.text;
    postToMain([text] {
        Pasteboard::current().setString(text);
        if (const auto& notice = reporter().notice)
            notice(QStringLiteral("Couldn't fill in the new task · text copied, press Ctrl+V"), 6);
    });
}

// A pass, then its pause as a delayed step: the thread is free for other work between passes.
void step(const ProgressPtr& p) {
    const std::optional<double> pause = pass(*p);
    if (!pause)
        return conclude(*p);
    // The captured pointer keeps the Progress alive between passes. The deadline is checked after
    // the pause and before the next pass, so the first pass runs in any case and a pass under way
    // is never cut short.
    Scheduler::current().after(*pause, [p] {
        if (Clock::now() >= p->deadline)
            return conclude(*p);
        step(p);
    });
}
} // namespace

void ModelPicker::run(const Preparation& prep) {
    auto p = std::make_shared<Progress>();
    p->prep = prep;
    // What was not asked for counts as done from the start. pass() relies on this when it reads
    // the optional model and effort without checking them.
    p->modelDone = !prep.model;
    p->effortDone = !prep.effort;
    // Both time limits are counted from the first pass, so neither the wait in the queue nor this
    // first delay uses them up.
    Scheduler::current().after(0.6, [p] {
        p->deadline = Clock::now() + 20;
        p->cap = Clock::now() + 300;
        step(p);
    });
}

bool ModelPicker::onNewTaskPage(const QString& page, const AXElement& app) {
    const std::optional<QUrl> url = Replier::pageURL(app);
    if (!url)
        return false;
    // The page must be the whole path: for "new", both "/new" and "/new/" match, while "/new/abc"
    // and "/" do not. The host is not compared.
    return url->path().split(QLatin1Char('/'), Qt::SkipEmptyParts) == QStringList{page};
}

std::optional<AXElement> ModelPicker::modelButton(const AXElement& app) {
    static const QStringList roles = {QStringLiteral("AXPopUpButton"), QStringLiteral("AXButton"),
                                      QStringLiteral("AXMenuButton")};
    std::optional<AXElement> found;
    for (const AXElement& window : PageNodes::elements(app, kWindows)) {
        PageNodes::walk({window}, menuCap, [&](const AXElement& node) {
            if (!roles.contains(AX::role(node).value_or(QString())))
                return PageNodes::Visit::descend;
            const QString label = PageNodes::label(node).value_or(QString());
            // The length limit applies only to labels recognised by a family name: "Sonnet 5.5
            // High" passes, while a longer button text that merely begins with "Sonnet" is passed
            // over.
            if (label.startsWith(QLatin1String("Model:")) || (label.size() <= 39 && startsWithFamily(label))) {
                found = node;
                return PageNodes::Visit::stop;
            }
            return PageNodes::Visit::descend;
        });
        // Visit::stop ends the walk of one window only; without this break a match in a later
        // window would replace the first.
        if (found)
            break;
    }
    return found;
}

QList<std::pair<QString, AXElement>> ModelPicker::menuItems(const AXElement& app) {
    QList<std::pair<QString, AXElement>> items;
    // Items are gathered from all windows and are not tied to the model button, so callers have to
    // pick theirs by label.
    for (const AXElement& window : PageNodes::elements(app, kWindows)) {
        PageNodes::walk({window}, menuCap, [&](const AXElement& node) {
            if (AX::role(node) == QStringLiteral("AXMenuItem")) {
                if (const auto label = PageNodes::label(node))
                    items.append({*label, node});
            }
            return PageNodes::Visit::descend;
        });
    }
    return items;
}

bool ModelPicker::choose(const QString& model, const AXElement& button, const AXElement& app) {
    AX::perform(button, kPress);
    const auto items = awaitMenu(app, [](const auto& shown) { return !shown.isEmpty(); });

    QStringList names;
    for (const auto& [label, element] : items) {
        if (startsWithFamily(label))
            names.append(firstTwoWords(label));
    }
    // This happens before the wanted model is looked for, so the list is refreshed even when that
    // model is missing. A menu without any family name gives an empty list, which rememberShown()
    // ignores.
    rememberShown(names);

    // An exact label wins over an earlier prefix match: for "Opus 5", an item "Opus 5" is taken
    // even if "Opus 5.5" stands above it. The prefix search is needed because offered names are
    // cut to two words, while the menu's label may go on after them.
    const auto exact = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first == model; });
    const auto item = exact != items.end() ? exact : std::find_if(items.begin(), items.end(), [&](const auto& i) {
        return i.first.startsWith(model);
    });
    if (item == items.end()) {
        AX::perform(button, kPress); // closes the menu again
        return false;
    }
    return AX::perform(item->second, kPress);
}

bool ModelPicker::chooseEffort(const QString& effort, const AXElement& button, const AXElement& app) {
    const auto isEffortItem = [](const auto& i) { return i.first.startsWith(QLatin1String("Effort")); };
    AX::perform(button, kPress);
    const auto items =
        awaitMenu(app, [&](const auto& shown) { return std::any_of(shown.begin(), shown.end(), isEffortItem); });
    const auto submenu = std::find_if(items.begin(), items.end(), isEffortItem);
    if (submenu == items.end()) {
        AX::perform(button, kPress);
        return false;
    }
    AX::perform(submenu->second, kPress);
    const auto matches = [&](const auto& i) {
        // The added space keeps the match to whole words: "High" accepts "High" and "High
        // (default)" but not "Higher".
        return i.first == effort || i.first.startsWith(effort + QLatin1Char(' '));
    };
    // Items of the first menu may still be showing after the press, so a menu that is merely not
    // empty proves nothing; the wait is for the level itself.
    const auto levels =
        awaitMenu(app, [&](const auto& shown) { return std::any_of(shown.begin(), shown.end(), matches); });
    const auto level = std::find_if(levels.begin(), levels.end(), matches);
    if (level == levels.end()) {
        AX::perform(button, kPress);
        return false;
    }
    return AX::perform(level->second, kPress);
}

void ModelPicker::setReporter(Reporter r) {
    reporter() = std::move(r);
}

void ModelPicker::log(const QString& text) {
    // The reporter is looked up when the posted call runs, not when log() is called, which keeps
    // all access to it on the main thread.
    postToMain([text] {
        if (const auto& line = reporter().log)
            line(text);
    });
}

QString ModelPicker::debugMenu(const std::optional<QString>& open) {
    const std::optional<AXElement> app = ChatMirror::claudeElement();
    const std::optional<AXElement> button = app ? modelButton(*app) : std::nullopt;
    if (!button)
        return QStringLiteral("no model button");
    QString text =
        QStringLiteral("button: ") + PageNodes::label(*button).value_or(QStringLiteral("?")) + QLatin1Char('\n');
    AX::perform(*button, kPress);
    sleep(0.3);
    if (open) {
        const auto items = menuItems(*app);
        const auto item =
            std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first.startsWith(*open); });
        if (item != items.end()) {
            AX::perform(item->second, kPress);
            sleep(0.3);
            text += QStringLiteral("pressed ") + item->first + QLatin1Char('\n');
        }
    }
    static const QStringList menuRoles = {QStringLiteral("AXMenu"),        QStringLiteral("AXMenuItem"),
                                          QStringLiteral("AXRadioButton"), QStringLiteral("AXCheckBox"),
                                          QStringLiteral("AXSlider"),      QStringLiteral("AXMenuItemCheckbox")};
    const auto textOf = [](const AXElement& e, const QString& attribute) {
        // Text is returned as it is, numbers are written out and booleans become 1 or 0. A missing
        // attribute or a value of another type gives an empty string, so the dump line keeps its
        // shape.
        const std::optional<AXValue> value = e.node() ? e.node()->attribute(attribute) : std::nullopt;
        if (!value)
            return QString();
        if (const auto* s = std::get_if<QString>(&*value))
            return *s;
        if (const auto* d = std::get_if<double>(&*value))
            return QString::number(*d);
        if (const auto* b = std::get_if<bool>(&*value))
            return QString::fromLatin1(*b ? "1" : "0");
        return QString();
    };
    for (const AXElement& window : PageNodes::elements(*app, kWindows)) {
        PageNodes::walk({window}, debugCap, [&](const AXElement& node) {
            const QString role = AX::role(node).value_or(QString());
            if (menuRoles.contains(role) || role.startsWith(QLatin1String("AXMenu"))) {
                text += role + QStringLiteral(" [") + PageNodes::label(node).value_or(QString()) +
                        QStringLiteral("] value=") + textOf(node, QStringLiteral("AXValue")) +
                        QStringLiteral(" mark=") + textOf(node, QStringLiteral("AXMenuItemMarkChar")) +
                        QLatin1Char('\n');
            }
            return PageNodes::Visit::descend;
        });
    }
    // The button is pressed a second time to close the menu that the dump opened.
    AX::perform(*button, kPress);
    return text;
}
