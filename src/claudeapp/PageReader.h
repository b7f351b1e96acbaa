#pragma once

#include "claudeapp/PageNodes.h"
#include "model/BridgeTypes.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Reads the open chat page of the Claude app: where its last messages and the controls after them live, and what
// they show (approval prompt, model, last message, latest action). The list of messages is found once and checked
// with one read (its number of children) each time, so that a chat's length changes neither the cost of a read nor
// what it finds.
//
// What it keeps between reads (the web area, its window, the list of messages and the way down to it) is a guess
// that the app can take away at any moment: it is a single-page app that moves to another chat, or renders a chat
// anew, in the same document. A kept node found gone is dropped and found afresh in the same read; a new chat
// address starts the page afresh. What a call decides, it decides from its own calls' faults, not from one met earlier
// on the thread; the caller learns of them all the same. Any thread, one at a time.
class PageReader {
public:
    using Button = PageButton;
    using Visit = PageNodes::Visit;

    // How many of the list's last children make the end of a page at least.
    static constexpr int endChildren = 4;
    // A list of messages has at least this many children.
    static constexpr int longList = 40;

    // The chat web area, the one found last time when it still shows a chat.
    std::optional<AXElement> area(const AXElement& app);
    // The labelled buttons of the page's end: its last messages and everything after them, in page order.
    QList<Button> lastButtons(const AXElement& area);
    // The subtrees that hold that end, in page order (the area itself when the page has no list of messages); none,
    // with the fault, when the app did not answer.
    QList<AXElement> lastRoots(const AXElement& area);
    std::optional<ChatScreen> read(const AXElement& app);
    // The chat shown in `area` (found by area()), from the address area() read where it did.
    std::optional<QString> uuid(const AXElement& area) const;
    void forget();
    // Whether the list of messages has another number of children than at the last read (one call), or is gone;
    // false when no list is known.
    bool listChanged();
    std::optional<AXElement> list() const;

    // The first web area showing a chat in `windows`, with the window that holds it and its address.
    static std::optional<AXElement> chatAreaIn(const QList<AXElement>& windows, AXElement* window = nullptr,
                                               std::optional<QUrl>* url = nullptr);
    // The button of `buttons` that stands for `button` of an approval prompt: an exact label first, else one that
    // begins with it.
    static std::optional<AXElement> approvalButton(ChatApprovalButton button, const QList<Button>& buttons);
    // The approval prompt's text in the end of a page, the latest first.
    static std::optional<QString> promptIn(const QList<AXElement>& roots);

private:
    void find(const AXElement& area);
    void forgetList();
    int lastUserChild(int count);
    // The kept list's number of children; none with the list dropped when it went away, or shrank below a list of
    // messages (another chat, or the chat rendered anew), and none with the fault when the app did not answer.
    std::optional<int> keptCount();

    std::optional<AXElement> area_;
    std::optional<QUrl> url_;
    AXElement window_;
    // The list of messages and its ancestors below the area, innermost first.
    QList<AXElement> chain_;
    // The first child of the list that the end begins with (the last user message's).
    int first_ = 0;
    // Its number of children at the last read.
    int count_ = -1;
    bool searched_ = false;
    // Without a list: the buttons of the page the first time it was read whole after a search.
    int wholeButtons_ = -1;
};
