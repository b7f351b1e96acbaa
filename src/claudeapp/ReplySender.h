#pragma once

#include "model/BridgeTypes.h"
#include "model/Replier.h"
#include "platform/Accessibility.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

// Replies and question answers typed into the Claude app. Each runs as a chain of delayed steps (Scheduler) on
// the thread that called it (the accessibility thread in the app) and reports once, on the main thread.
namespace Replier {

// Types `text` into the message box of the target's page and sends it: through the accessibility value and
// the page's Send button while the app stays in the background where it can, else by bringing the app
// forward and pressing Return or pasting. Opens the page through `link` when it is not showing and shows the
// earlier page again afterwards. The text is never lost: on failure it is on the clipboard (or in the box, as
// the note says). It ends by its deadline, 10 s (25 s when the app had to be started) from now.
void send(const QString& text, const Target& target, const QUrl& link, ReplierService::SendDone completion);

// The question card of a page: its paging buttons and the element two levels above the next button.
struct QuestionArea {
    AXElement next;
    std::optional<AXElement> prev;
    AXElement root;
};

// What a question card shows: the 0-based question, its options (label and check box, in walk order) and its
// labelled buttons (a later label replaces an earlier one).
struct CardReading {
    int page = 0;
    QList<std::pair<QString, AXElement>> options;
    QHash<QString, AXElement> buttons;
};

std::optional<QuestionArea> questionArea(const AXElement& page);
CardReading pageInfo(const AXElement& root);

// Moves the target page's question card to `step`, ticks the options named by `choices` and presses Submit,
// else Next. After the last question of a card whose page it had to open, the earlier page is shown again.
void answerQuestion(const Target& target, const QUrl& link, int step, const QStringList& choices,
                    ReplierService::AnswerDone done);
// The page to show again once the last question of a card opened by an earlier call is answered.
std::optional<QUrl>& pendingReturn();

// Tries three ways of putting a probe text into the target's message box without keys and reports each in
// one line; clears the box after each. Blocks for about 2.4 s.
QString probeBackgroundTyping(const Target& target);

// Asks the desktop to switch on the accessibility that typing needs.
void promptForAccess();

// At quit, on the main thread once the accessibility thread has stopped and before the application object goes: the
// clipboard is settled (settleClipboardAtQuit), and each reply still under way ends as at its deadline, its text on
// the clipboard unless Send was pressed. The application object hands the clipboard to the desktop's clipboard
// manager as it goes.
void endAtQuit();

} // namespace Replier

// The store's way into the Claude app: every call runs on the accessibility thread and completes on the main
// thread, so the panel never waits on the Claude app. A reply's deadline is kept on the main thread: it ends in
// time even while the accessibility thread waits on a frozen app.
class ClaudeAppReplier final : public ReplierService {
public:
    void send(const QString& text, const Replier::Target& target, const QUrl& link, SendDone completion) override;
    void answerQuestion(const Replier::Target& target, const QUrl& link, int step, const QStringList& choices,
                        AnswerDone done) override;
    void promptForAccess() override;
};
