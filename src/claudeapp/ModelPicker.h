#pragma once

#include "platform/Accessibility.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// Fills in a new task in the Claude app once its new-task page shows: the prompt into the message box, then
// the model and the effort through the app's model menu. Works on the accessibility thread in passes, each a
// delayed step, so that the thread serves other work between them (within a pass it waits for menus and the
// clipboard, about a second at most); the main thread never waits for it. Also keeps the list of
// model names the composer offers, refreshed from what the app's menu shows.
namespace ModelPicker {

// The model names to offer: the names last seen in the app's menu, else a built-in list; each cut to its
// first two words, repeats dropped. Any thread.
QStringList models();
// The built-in list.
QStringList builtInModels();
// Remembers the names the app's menu showed (under "claudeModels"), unchanged, when not empty and different
// from models(). Any thread.
void rememberShown(const QStringList& names);

// One preparation: the prompt, the optional model and effort, and the page name of the new-task page the
// app should show ("epitaxy" for a Code task, "new" for Cowork and chat).
struct Preparation {
    QString text;
    std::optional<QString> model;
    std::optional<QString> effort;
    QString page;

    bool operator==(const Preparation&) const = default;
};

// Queues the preparation on the picker's queue and returns at once.
void prepare(const Preparation& preparation);
// Where prepare() hands a preparation: the picker's queue unless a test installed a recorder.
void setPreparer(std::function<void(const Preparation&)> preparer);
// Starts one preparation on the calling thread as a chain of delayed steps (Scheduler): the queue's work; tests
// call it and run the steps.
void run(const Preparation& preparation);

// Whether the app's main window shows exactly that page.
bool onNewTaskPage(const QString& page, const AXElement& app);
// The app's model button.
std::optional<AXElement> modelButton(const AXElement& app);
// Every labelled menu item in the app's windows, in walk order.
QList<std::pair<QString, AXElement>> menuItems(const AXElement& app);
// Opens the model menu and presses the model's item; true when an item was pressed.
bool choose(const QString& model, const AXElement& button, const AXElement& app);
// Opens the menu's effort submenu and presses the effort's item; true when it was pressed.
bool chooseEffort(const QString& effort, const AXElement& button, const AXElement& app);
// Where the picker's log lines and notices go, called on the main thread; the composition root hands them in.
struct Reporter {
    std::function<void(const QString& line)> log;
    std::function<void(const QString& text, double seconds)> notice;
};
void setReporter(Reporter reporter);
// Appends a line to the event log, on the main thread (dropped while no reporter is set).
void log(const QString& text);
// A text dump of the app's model menu, opening the item that begins with `open` first. Blocks its thread.
QString debugMenu(const std::optional<QString>& open);

} // namespace ModelPicker
