#pragma once

#include "claudeapp/ChatMirror.h"
#include "model/BridgeTypes.h"
#include "platform/Accessibility.h"
#include "platform/Applications.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The finders and tools with which the bridge types into the Claude app: the page of a chat or session and
// its message box, the box of a new task's page, whether a text landed, whether the app has the focus, and
// posting keys to it. They keep no state and may run on any thread, except where a line says otherwise.
namespace Replier {

// Labels a message box's lower-cased label begins with, and the labels of a Send button, in order.
const QStringList& messageBoxLabels();
const QStringList& sendLabels();

// Whether a page address of the Claude web host shows the target: a chat page by its uuid, a session page whose
// path holds the session id.
bool shows(const QUrl& url, const Target& target);
// The web area of the app's windows that shows the target. Walks at most 600 nodes per window.
std::optional<AXElement> page(const AXElement& app, const Target& target);
// What a found page shows now, by its address (one read): the app is a single-page app that moves to another chat in
// the same document, so every act on a page (a focus, a text, a key, a press) is preceded by this. `gone` when the
// page itself went away (drawn anew: look for it afresh), `unknown` when the read told nothing.
enum class Showing { yes, moved, gone, unknown };
Showing showing(const AXElement& page, const Target& target);
// The end of a page, where its message box and Send button live: its last messages and what follows them, or
// the page itself when it holds no long list of messages. Empty when the app did not answer.
QList<AXElement> pageEnd(const AXElement& page);
// The page's message box: the first text area whose label begins with a message-box label, else the first
// text area; nested web areas are skipped. Looked for in the page's end (`end`, else found here) first, so a
// long chat costs no more than a short one; then in the whole page, at most 8000 nodes.
std::optional<AXElement> composer(const AXElement& page);
std::optional<AXElement> composer(const AXElement& page, const QList<AXElement>& end);
// The first button labelled with a send label in the part of the page's end that holds the box (the whole end
// when the box is elsewhere).
std::optional<PageNodes::Button> sendButton(const AXElement& page, const AXElement& box, const QList<AXElement>& end);
// Whether `text` arrived in the box: its value changed from `before` and holds the first 24 characters of
// the text, white space ignored on both sides.
bool landed(const QString& text, const AXElement& box, const QString& before);
// The same of a value already read from the box.
bool landedIn(const QString& text, const QString& value, const QString& before);
// Whether the app's keyboard focus is on the box or on one of up to six levels below it.
bool isFocused(const AXElement& box, const AXElement& app);

// The running Claude app, or none.
std::optional<RunningApp> claudeApp();
bool claudeIsFrontmost();
// Asks the window manager to bring the Claude app forward; false when it does not run or cannot be asked.
bool activateClaude();
// Posts one key press (Keys, KeyFlags) to the Claude app. The app must be frontmost at the moment of
// posting: when the user has switched away, nothing is posted and the result is false. False too where
// keys cannot be posted at all.
bool key(quint16 code, quint64 flags);

// The URL of the page the app's main window shows (the window titled "Claude", else the first), or none.
std::optional<QUrl> pageURL(const AXElement& app);
// A deep link that shows the current page again: a chat, a Code session or the Code home, a Cowork task,
// or the new-task page; none for any other page.
std::optional<QUrl> currentPageLink(const AXElement& app);

// ---- A new task's message box ----

// The message box of the new-task page `pageName` ("epitaxy" for Code, "new" otherwise), or none.
std::optional<AXElement> newTaskBox(const AXElement& app, const QString& pageName);
// Puts the text into the box, through the accessibility value, else by bringing the app forward and
// pasting; the clipboard gets its earlier contents back. True when the text is verified in the box.
// Blocks its thread for its waits; steps onto the main thread only for the clipboard and activation, so it
// must not be called on the main thread while that waits for the caller's thread.
bool fill(const QString& text, const AXElement& box, const AXElement& app);
// Whether a consent dialog ("Trust this workspace", "Another app wants Claude") shows.
bool askingFirst(const AXElement& app);
// The text of the new-task box, read first, then emptied when `clear`; "no box" without app or box.
QString debugNewTaskBox(const QString& pageName, bool clear);

// ---- Shared small pieces ----

// The first 24 characters a person sees of `text`, every white-space character removed.
QString landingProbe(const QString& text);
// `text` without any white-space character.
QString withoutSpace(const QString& text);
// Runs `fn` on the main thread and waits for it; runs it at once when already there. False, with `fn` not run, once
// quit has begun: the caller's step ends there.
bool onMainSync(const std::function<void()>& fn);

// ---- The clipboard across quit ----
// A paste borrows the clipboard: `lendClipboard` puts the text there and keeps what it held (all of it, or with
// `onlyText` its plain text alone: a clipboard without text then keeps the pasted text), `giveBackClipboard` puts
// that back, `keepClipboard` leaves the text there for good (a note says it is copied). `copyLater` puts a text on
// the clipboard on the main thread. Any thread; the clipboard is touched on the main thread only. lendClipboard is
// false, with nothing changed, once quit has begun; what the others leave undone then, quit does.
bool lendClipboard(const QString& text, bool onlyText = false);
void giveBackClipboard();
void keepClipboard();
void copyLater(const QString& text);
// At quit, on the main thread, once the accessibility thread has stopped and before the application object goes:
// a borrowed clipboard is given back and a text waiting to be copied is copied, so that what the clipboard holds
// then is handed to the desktop's clipboard manager as the application ends.
void settleClipboardAtQuit();

} // namespace Replier
