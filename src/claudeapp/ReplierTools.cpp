/*
 * Finds the Claude app's pages, message boxes and Send buttons in its accessibility tree, puts
 * text into them, and borrows the clipboard when a paste is needed. A search starts from a page's
 * web area, picked by its address, narrows to the end of that page and then looks for the box
 * there. Several searches compare the fault count before and after their reads, so that an app
 * that did not answer is not taken for one that lacks the element. The finders share no state; the
 * clipboard functions share one loan and one text waiting to be copied. Whoever lends the
 * clipboard must later give it back or keep it, and quit settles what is left.
 */
#include "claudeapp/ReplierTools.h"

#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
#include "platform/AccessibilityThread.h"
#include "platform/ClaudeApp.h"
#include "platform/Keyboard.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <QThread>

#include <mutex>
#include <utility>

namespace {
const QString roleKey = QStringLiteral("AXRole");
const QString webArea = QStringLiteral("AXWebArea");
const QString textArea = QStringLiteral("AXTextArea");

bool onClaudeHost(const QUrl& url) {
    return url.host().endsWith(ClaudeApp::webHost);
}

// Path pieces without the empty ones.
QStringList pieces(const QUrl& url) {
    // Skipping empty parts makes "/chat/abc/" and "/chat/abc" both give {"chat", "abc"}.
    return url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The first web area of the app's windows (at most 600 nodes each) that `fits`; web areas are never
// descended into.
std::optional<AXElement> findWebArea(const AXElement& app, const std::function<bool(const QUrl&)>& fits) {
    for (const AXElement& window : AX::elements(app, QStringLiteral("AXWindows"))) {
        std::optional<AXElement> found;
        PageNodes::walk({window}, 600, [&](const AXElement& node) {
            if (AX::role(node) != webArea)
                return PageNodes::Visit::descend;
            // An area whose address can't be read is passed over like one that does not fit, and
            // the walk goes on beside it.
            const std::optional<QUrl> url = PageNodes::url(node);
            if (url && onClaudeHost(*url) && fits(*url)) {
                found = node;
                return PageNodes::Visit::stop;
            }
            return PageNodes::Visit::skip;
        });
        if (found)
            return found;
    }
    return std::nullopt;
}
} // namespace

namespace Replier {

const QStringList& messageBoxLabels() {
    // These are matched as beginnings, so a box labelled "Reply to Claude..." is found by its
    // lower-cased start.
    static const QStringList labels = {QStringLiteral("write your prompt to claude"), QStringLiteral("reply to claude"),
                                       QStringLiteral("prompt"), QStringLiteral("message claude")};
    return labels;
}

const QStringList& sendLabels() {
    // Unlike the box labels these must equal the whole lower-cased label: "Send feedback" is not a
    // Send button.
    static const QStringList labels = {QStringLiteral("send message"), QStringLiteral("send"),
                                       QStringLiteral("submit")};
    return labels;
}

bool shows(const QUrl& url, const Target& target) {
    // An empty id has to be refused here, because each path contains the empty string and a
    // session target would then match any page of the host.
    if (target.id.isEmpty() || !onClaudeHost(url))
        return false;
    const QString path = url.path();
    if (target.kind == Target::Kind::chat)
        return path.startsWith(QStringLiteral("/chat/") + target.id);
    return path.contains(target.id);
}

std::optional<AXElement> page(const AXElement& app, const Target& target) {
    if (target.id.isEmpty())
        return std::nullopt;
    return findWebArea(app, [&target](const QUrl& url) { return shows(url, target); });
}

Showing showing(const AXElement& page, const Target& target) {
    const AX::FaultScope scope;
    std::optional<QUrl> url;
    // Asked before the general fault check, so that a page that went away is reported as gone,
    // which callers answer by finding it afresh, and not as unknown.
    if (PageNodes::wentAway([&] { url = PageNodes::url(page); }))
        return Showing::gone;
    if (AX::faulted())
        return Showing::unknown;
    // A read that went through but gave no address counts as moved, not as unknown.
    return url && shows(*url, target) ? Showing::yes : Showing::moved;
}

QList<AXElement> pageEnd(const AXElement& page) {
    return PageReader().lastRoots(page);
}

namespace {
// The message box below `roots`: a labelled one, else (when `fallback` is given) the first text area met.
std::optional<AXElement> boxIn(const AXElement& page, const QList<AXElement>& roots, int cap,
                               std::optional<AXElement>* fallback) {
    std::optional<AXElement> labelled;
    PageNodes::walk(roots, cap, [&](const AXElement& node) {
        const std::optional<QString> role = AX::role(node);
        // The page is a web area itself and is the root of a whole-page search; without the
        // exception for it the walk would end at its first node.
        if (role == webArea && !(node == page))
            return PageNodes::Visit::skip;
        if (role == textArea) {
            // A missing label becomes an empty string, which begins with none of the labels, so
            // such a text area can only become the fallback.
            const QString label = PageNodes::label(node).value_or(QString()).toLower();
            for (const QString& start : messageBoxLabels()) {
                if (label.startsWith(start)) {
                    labelled = node;
                    return PageNodes::Visit::stop;
                }
            }
            // Only the first one is kept, and the walk goes on, since a labelled box further down
            // still wins.
            if (fallback && !*fallback)
                *fallback = node;
        }
        return PageNodes::Visit::descend;
    });
    return labelled;
}
} // namespace

std::optional<AXElement> composer(const AXElement& page, const QList<AXElement>& end) {
    const int faults = AX::faultCount();
    // When the end is the page itself, searching it first would only repeat the whole-page search
    // below.
    const bool wholePage = end.size() == 1 && end.first() == page;
    if (!wholePage && !end.isEmpty()) {
        // No fallback is taken here: an unlabelled text area in the end must not win over a
        // labelled one elsewhere on the page.
        if (std::optional<AXElement> box = boxIn(page, end, 8000, nullptr))
            return box;
    }
    // The app did not answer: the next search would wait as long.
    if (AX::faultCount() != faults)
        return std::nullopt;
    // A short page, or a box elsewhere than after the messages.
    std::optional<AXElement> fallback;
    std::optional<AXElement> labelled = boxIn(page, {page}, 8000, &fallback);
    return labelled ? labelled : fallback;
}

std::optional<AXElement> composer(const AXElement& page) {
    const int faults = AX::faultCount();
    const QList<AXElement> end = pageEnd(page);
    // An empty end without a fault still goes on to the whole-page search; only an app that did
    // not answer ends the search here.
    if (AX::faultCount() != faults)
        return std::nullopt;
    return composer(page, end);
}

std::optional<PageNodes::Button> sendButton(const AXElement& page, const AXElement& box, const QList<AXElement>& end) {
    // The part of the end that holds the box, found by climbing from it (one read a level).
    const int faults = AX::faultCount();
    // Stays the whole end unless the climb meets one of its roots. With an end of {messages,
    // footer} and the box three levels below the footer, the fourth pass narrows this to {footer},
    // so buttons among the messages are not considered.
    QList<AXElement> roots = end;
    AXElement at = box;
    for (int level = 0; level < 40 && AX::faultCount() == faults; ++level) {
        if (end.contains(at)) {
            roots = {at};
            break;
        }
        // The climb stops at the page without reading its parent: a box that got this far lies
        // outside the end.
        const std::optional<AXElement> parent = at == page ? std::nullopt : AX::element(at, QStringLiteral("AXParent"));
        if (!parent)
            break;
        at = *parent;
    }
    for (const AXElement& root : std::as_const(roots)) {
        // Also covers a fault during the climb: then no buttons are read at all and the result is
        // none.
        if (AX::faultCount() != faults)
            break;
        for (const PageNodes::Button& button : PageNodes::buttons(root)) {
            // The first fitting button in the order they are listed wins, whatever the order of
            // the send labels.
            if (sendLabels().contains(button.label.toLower()))
                return button;
        }
    }
    return std::nullopt;
}

QString withoutSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out;
}

QString landingProbe(const QString& text) {
    // Counts graphemes rather than UTF-16 units, so the cut never splits an emoji or a combined
    // accent.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    // Holds for a text of fewer than 24 characters, where the loop runs out of boundaries first.
    qsizetype end = text.size();
    while (finder.toNextBoundary() != -1) {
        if (++characters == 24) {
            end = finder.position();
            break;
        }
    }
    // White space counts toward the 24 and is removed afterwards: "Please check the build log" is
    // cut to "Please check the build l" and gives the 20 characters "Pleasecheckthebuildl". A text
    // of white space alone gives an empty probe.
    return withoutSpace(text.left(end));
}

bool landedIn(const QString& text, const QString& value, const QString& before) {
    // The comparison with the earlier value keeps words that were already in the box from passing
    // as newly arrived.
    return value != before && withoutSpace(value).contains(landingProbe(text));
}

bool landed(const QString& text, const AXElement& box, const QString& before) {
    // A value that can't be read counts as empty, so false may also mean that the app did not
    // answer; a caller that must tell the two apart checks for faults.
    return landedIn(text, AX::string(box, QStringLiteral("AXValue")).value_or(QString()), before);
}

bool isFocused(const AXElement& box, const AXElement& app) {
    std::optional<AXElement> node = AX::element(app, QStringLiteral("AXFocusedUIElement"));
    if (!node)
        return false;
    if (*node == box)
        return true;
    // Climbs from the focused element towards the box, because the focus may be reported on a node
    // inside it.
    for (int step = 0; step < 6; ++step) {
        node = AX::element(*node, QStringLiteral("AXParent"));
        if (!node)
            return false;
        if (*node == box)
            return true;
    }
    return false;
}

std::optional<RunningApp> claudeApp() {
    return Applications::current().runningApp(ClaudeApp::bundleId);
}

bool claudeIsFrontmost() {
    const std::optional<RunningApp> front = Applications::current().frontmost();
    return front && front->id == ClaudeApp::bundleId;
}

bool activateClaude() {
    const std::optional<RunningApp> app = claudeApp();
    // True says only that the request went through; callers wait a moment and then check what is
    // frontmost.
    return app && Applications::current().activate(app->pid);
}

bool key(quint16 code, quint64 flags) {
    // Looked at right before posting: the user may have switched apps since the caller checked.
    if (!claudeIsFrontmost())
        return false;
    // Only the app in front is checked here, not where its focus is: callers ask isFocused first,
    // or the key could land in another field.
    return Keyboard::current().post(code, flags);
}

std::optional<QUrl> pageURL(const AXElement& app) {
    const QList<AXElement> windows = AX::elements(app, QStringLiteral("AXWindows"));
    if (windows.isEmpty())
        return std::nullopt;
    // Stands unless a window with exactly the title below turns up; only this one window is
    // searched.
    AXElement main = windows.first();
    for (const AXElement& window : windows) {
        if (AX::string(window, QStringLiteral("AXTitle")) == QStringLiteral("Claude")) {
            main = window;
            break;
        }
    }
    std::optional<QUrl> found;
    PageNodes::walk({main}, 600, [&](const AXElement& node) {
        if (AX::role(node) != webArea)
            return PageNodes::Visit::descend;
        const std::optional<QUrl> url = PageNodes::url(node);
        if (url && onClaudeHost(*url)) {
            found = url;
            return PageNodes::Visit::stop;
        }
        return PageNodes::Visit::skip;
    });
    return found;
}

std::optional<QUrl> currentPageLink(const AXElement& app) {
    const std::optional<QUrl> url = pageURL(app);
    if (!url)
        return std::nullopt;
    const QStringList parts = pieces(*url);
    if (parts.isEmpty())
        return std::nullopt;
    const QString& first = parts.first();
    const QString root = QStringLiteral("claude://") + ClaudeApp::webHost;
    // "/chat/abc" links to chat "abc", while "/chat" alone names no chat and gives none.
    if (first == QLatin1String("chat"))
        return parts.size() > 1 ? DesktopSessions::chatLink(parts[1]) : std::nullopt;
    if (first == QLatin1String("epitaxy") || first == QLatin1String("claude-code-desktop") ||
        first == QLatin1String("local_sessions")) {
        // Starts after the first piece, since "local_sessions" itself begins with "local_" and
        // would be taken for a session id. "/epitaxy/local_42" gives the session "local_42"; with
        // no such piece the Code home is linked.
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (parts[i].startsWith(QLatin1String("local_")))
                return DesktopSessions::sessionLink(parts[i]);
        }
        return QUrl(root + QStringLiteral("/epitaxy"));
    }
    if (first == QLatin1String("cowork"))
        return parts.size() > 1 ? DesktopSessions::coworkLink(parts[1]) : std::nullopt;
    // Lists and project pages come back as the new-task page, not as themselves.
    if (first == QLatin1String("new") || first == QLatin1String("recents") || first == QLatin1String("projects") ||
        first == QLatin1String("project"))
        return QUrl(root + QStringLiteral("/new"));
    return std::nullopt;
}

std::optional<AXElement> newTaskBox(const AXElement& app, const QString& pageName) {
    const std::optional<AXElement> area =
        findWebArea(app, [&pageName](const QUrl& url) { return pieces(url) == QStringList{pageName}; });
    if (!area)
        return std::nullopt;
    return composer(*area);
}

bool onMainSync(const std::function<void()>& fn) {
    return AccessibilityThread::onMain(fn);
}

namespace {
// What the clipboard held before a paste borrowed it: all of it, or its plain text alone (none when it held none).
struct Loan {
    // Decides which of the two fields below counts when the loan is given back.
    bool whole = true;
    Pasteboard::Contents contents;
    std::optional<QString> text;

    void giveBack(Pasteboard& pasteboard) const {
        if (whole)
            pasteboard.setContents(contents);
        else if (text)
            pasteboard.setString(*text);
    }
};

// The loan, and a text waiting to be copied. Main thread only, but copyLater's text, which any thread leaves here.
std::optional<Loan>& lent() {
    static std::optional<Loan> loan;
    return loan;
}
// Guards toCopy alone; the loan needs no lock because it stays on the main thread.
std::mutex copyLock;
std::optional<QString> toCopy;

void copyNow() {
    std::optional<QString> text;
    {
        // The text is taken out under the lock and copied after it, so a thread in copyLater does
        // not wait for the clipboard. After two quick calls the first run copies the newer text
        // and the second finds nothing.
        const std::lock_guard guard(copyLock);
        text.swap(toCopy);
    }
    if (text)
        Pasteboard::current().setString(*text);
}
} // namespace

bool lendClipboard(const QString& text, bool onlyText) {
    return onMainSync([&text, onlyText] {
        Pasteboard& pasteboard = Pasteboard::current();
        // A loan still open is kept: the clipboard then holds an earlier pasted text, which must
        // not be recorded as the user's own contents.
        if (!lent()) {
            lent() = onlyText ? Loan{false, {}, pasteboard.string()} : Loan{true, pasteboard.contents(), std::nullopt};
        }
        pasteboard.setString(text);
    });
}

void giveBackClipboard() {
    onMainSync([] {
        // Emptying the loan first makes a second call do nothing. If quit has begun this does not
        // run, and the loan stays for settleClipboardAtQuit.
        if (std::optional<Loan> loan = std::exchange(lent(), std::nullopt))
            loan->giveBack(Pasteboard::current());
    });
}

void keepClipboard() {
    // With the loan forgotten, neither a later give-back nor quit overwrites the text left on the
    // clipboard.
    onMainSync([] { lent().reset(); });
}

void copyLater(const QString& text) {
    {
        // Stored before anything is posted, so that quit still finds the text if the posted step
        // never runs.
        const std::lock_guard guard(copyLock);
        toCopy = text;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        copyNow();
    else
        postToMain(copyNow);
}

void settleClipboardAtQuit() {
    // Works on the loan directly, as onMainSync runs nothing once quit has begun. The loan goes
    // back first and the waiting text is copied after it, so that text is what remains.
    if (std::optional<Loan> loan = std::exchange(lent(), std::nullopt))
        loan->giveBack(Pasteboard::current());
    copyNow();
}

bool fill(const QString& text, const AXElement& box, const AXElement& app) {
    const QString probe = landingProbe(text);
    // Unlike landed, this compares with no earlier value: a box that already held the text counts
    // as filled.
    const auto holdsText = [&] {
        return withoutSpace(AX::string(box, QStringLiteral("AXValue")).value_or(QString())).contains(probe);
    };
    Scheduler& scheduler = Scheduler::current();
    AX::set(box, QStringLiteral("AXFocused"), true);
    // Whether the set took is not asked; the box is read back after a pause, and that decides.
    AX::set(box, QStringLiteral("AXValue"), text);
    scheduler.sleep(0.35);
    if (holdsText())
        return true;

    // Quit has begun when the main thread no longer takes the step: the fill ends unfinished.
    if (!onMainSync([] {
            if (!claudeIsFrontmost())
                activateClaude();
        }))
        return false;
    scheduler.sleep(0.3);
    // Focused again, since bringing the app forward may have put the focus elsewhere.
    AX::set(box, QStringLiteral("AXFocused"), true);
    // Both must hold before the clipboard is touched, or the keys would go to another app or
    // field.
    if (!claudeIsFrontmost() || !isFocused(box, app))
        return false;
    if (!lendClipboard(text))
        return false;
    // Select all first, so the paste replaces whatever the failed value left in the box.
    if (key(Keys::a, KeyFlags::command))
        key(Keys::v, KeyFlags::command);
    // Quit ends the pause; the user's clipboard is given back then all the same (at quit at the latest).
    scheduler.sleep(0.5);
    giveBackClipboard();
    return holdsText();
}

bool askingFirst(const AXElement& app) {
    static const QStringList headings = {QStringLiteral("Trust this workspace"),
                                         QStringLiteral("Another app wants Claude")};
    for (const AXElement& window : AX::elements(app, QStringLiteral("AXWindows"))) {
        bool asking = false;
        // Descends into web areas as well, unlike the searches for a page, so a dialog drawn
        // inside a page is found.
        PageNodes::walk({window}, 8000, [&](const AXElement& node) {
            if (AX::role(node) == QStringLiteral("AXHeading")) {
                const QString label = PageNodes::label(node).value_or(QString());
                for (const QString& heading : headings) {
                    if (label.startsWith(heading)) {
                        asking = true;
                        return PageNodes::Visit::stop;
                    }
                }
            }
            return PageNodes::Visit::descend;
        });
        if (asking)
            return true;
    }
    return false;
}

QString debugNewTaskBox(const QString& pageName, bool clear) {
    const std::optional<AXElement> app = ChatMirror::claudeElement();
    const std::optional<AXElement> box = app ? newTaskBox(*app, pageName) : std::nullopt;
    if (!box)
        return QStringLiteral("no box");
    const QString text = AX::string(*box, QStringLiteral("AXValue")).value_or(QString());
    // The outcome of the set is not reported; the result tells only what the box held before.
    if (clear)
        AX::set(*box, QStringLiteral("AXValue"), QString());
    return text;
}

} // namespace Replier
