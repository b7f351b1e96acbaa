#include "claudeapp/PageReader.h"

#include "claudeapp/AXWindows.h"
#include "model/TaskInfo.h"

#include <QRegularExpression>

namespace {
const QString kTitle = QStringLiteral("AXTitle");
const QString kValue = QStringLiteral("AXValue");

const QStringList titleSuffixes = {QStringLiteral(" - Claude"), QStringLiteral(" | Claude"),
                                   QStringLiteral(" — Claude")};
const QStringList stopWords = {QStringLiteral("stop response"), QStringLiteral("stop generating"),
                               QStringLiteral("stop")};
const QStringList denyWords = {QStringLiteral("deny"), QStringLiteral("decline"), QStringLiteral("don't allow"),
                               QStringLiteral("do not allow")};
const QStringList alwaysWords = {QStringLiteral("allow always"), QStringLiteral("always allow")};
const QStringList onceWords = {QStringLiteral("allow once"), QStringLiteral("allow for this chat"),
                               QStringLiteral("allow")};
const QStringList effortWords = {QStringLiteral("low"),     QStringLiteral("medium"), QStringLiteral("high"),
                                 QStringLiteral("max"),     QStringLiteral("xhigh"),  QStringLiteral("extended"),
                                 QStringLiteral("thinking")};
const QStringList actionPrefixes = {QStringLiteral("Used "),     QStringLiteral("Searched"), QStringLiteral("Ran "),
                                    QStringLiteral("Read "),     QStringLiteral("Created "), QStringLiteral("Edited "),
                                    QStringLiteral("Fetched "),  QStringLiteral("Viewed "),  QStringLiteral("Looked "),
                                    QStringLiteral("Analyzed "), QStringLiteral("Wrote ")};
const QString modelPrefix = QStringLiteral("Model: ");
const QString userMessagePrefix = QStringLiteral("Show message actions for You said: ");

using Button = PageReader::Button;
using Visit = PageNodes::Visit;

// The word rule: the label as shown of the first button whose lower-cased label is a word, or begins with a
// word and one space.
std::optional<QString> has(const QStringList& words, const QList<Button>& buttons) {
    for (const Button& b : buttons) {
        const QString lower = b.label.toLower();
        for (const QString& w : words) {
            if (lower == w || lower.startsWith(w + QLatin1Char(' ')))
                return b.label;
        }
    }
    return std::nullopt;
}

// The labelled buttons in and below `roots` (the end of the page `area`), in page order.
QList<Button> buttonsIn(const AXElement& area, const QList<AXElement>& roots) {
    QList<Button> out;
    for (const AXElement& root : roots) {
        if (AX::faulted())
            break;
        // The search leaves the root itself out.
        if (!(root == area) && AX::role(root) == QLatin1String("AXButton")) {
            if (const auto l = PageNodes::label(root))
                out << Button{root, *l};
        }
        out << PageNodes::buttons(root, 0);
    }
    return out;
}
} // namespace

std::optional<AXElement> PageReader::chatAreaIn(const QList<AXElement>& windows, AXElement* window,
                                                std::optional<QUrl>* url) {
    std::optional<AXElement> found;
    for (const AXElement& w : windows) {
        PageNodes::walk({w}, 400, [&](const AXElement& node) {
            if (AX::role(node) == QLatin1String("AXWebArea")) {
                const auto u = PageNodes::url(node);
                if (u && PageNodes::isChatPage(*u)) {
                    found = node;
                    if (url)
                        *url = u;
                    return Visit::stop;
                }
            }
            return Visit::descend;
        });
        if (found) {
            if (window)
                *window = w;
            break;
        }
    }
    return found;
}

std::optional<AXElement> PageReader::approvalButton(ChatApprovalButton button, const QList<Button>& buttons) {
    const QStringList& words = button == ChatApprovalButton::allowOnce     ? onceWords
                               : button == ChatApprovalButton::allowAlways ? alwaysWords
                                                                           : denyWords;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Button& b : buttons) {
            const QString lower = b.label.toLower();
            for (const QString& w : words) {
                if (pass == 0 ? lower == w : lower.startsWith(w))
                    return b.element;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> PageReader::uuid(const AXElement& area) const {
    // The address that area() checked, when it did.
    return url_ ? PageNodes::uuidIn(*url_) : PageNodes::chatUuid(area);
}

void PageReader::forget() {
    area_.reset();
    url_.reset();
    window_ = AXElement();
    forgetList();
}

void PageReader::forgetList() {
    count_ = -1;
    chain_.clear();
    first_ = 0;
    searched_ = false;
    wholeButtons_ = -1;
}

std::optional<AXElement> PageReader::area(const AXElement& app) {
    const AX::FaultScope scope;
    const QList<AXElement> windows = AXWindows::all(app);
    if (area_) {
        // The page found last time, while its window is there and it still shows a chat (one read).
        std::optional<QUrl> u;
        if (windows.contains(window_))
            PageNodes::wentAway([&] { u = PageNodes::url(*area_); });
        if (u && PageNodes::isChatPage(*u)) {
            // Another chat in the same document (the app moves between chats without loading a page): nothing
            // found of the last one holds for it.
            if (url_ && url_->path() != u->path())
                forgetList();
            url_ = u;
            return area_;
        }
        // Gone, or showing no chat: found afresh below, unless the app did not answer.
        forget();
        if (AX::faulted())
            return std::nullopt;
    }
    area_ = chatAreaIn(windows, &window_, &url_);
    return area_;
}

// The list of messages: near the top of the page, the element with the most children (at least `longList`);
// nothing below such an element is read to find it. Its end begins with the last user message. A short chat has
// no such list and is searched whole, which costs little.
void PageReader::find(const AXElement& area) {
    forgetList();
    std::optional<AXElement> list;
    int most = longList - 1;
    PageNodes::walk({area}, 300, [&](const AXElement& node) {
        const int count = AX::childCount(node).value_or(0);
        if (count > most) {
            most = count;
            list = node;
        }
        return count >= longList ? Visit::skip : Visit::descend;
    });
    // A search the app did not answer found nothing: the next read looks again, or the page would be read whole
    // for good.
    searched_ = !AX::faulted();
    if (!list || AX::faulted())
        return;
    QList<AXElement> up{*list};
    for (int depth = 0; depth < 40 && !(*list == area); ++depth) {
        const auto parent = AX::element(up.last(), QStringLiteral("AXParent"));
        if (!parent || AX::faulted()) {
            searched_ = !AX::faulted();
            return;
        }
        if (*parent == area)
            break;
        up << *parent;
    }
    chain_ = up;
    count_ = most;
    first_ = lastUserChild(most);
    // Where the end begins is not known when the app did not answer: the next read looks again.
    searched_ = !AX::faulted();
}

std::optional<int> PageReader::keptCount() {
    std::optional<int> count;
    const int faults = AX::faultCount();
    const bool gone = PageNodes::wentAway([&] { count = AX::childCount(chain_.first()); });
    // A count the app did not answer is none, whatever it gave: not a list that shrank.
    if (!gone && AX::faultCount() != faults)
        return std::nullopt;
    if (gone || (count && *count < longList)) {
        forgetList();
        return std::nullopt;
    }
    return count;
}

bool PageReader::listChanged() {
    if (chain_.isEmpty())
        return false;
    const auto count = keptCount();
    return !count || *count != count_;
}

std::optional<AXElement> PageReader::list() const {
    return chain_.isEmpty() ? std::nullopt : std::optional<AXElement>(chain_.first());
}

// The child of the list that holds the last user message, looked for among its last children; without one there,
// the list's last few.
int PageReader::lastUserChild(int count) {
    const int from = qMax(0, count - 4 * endChildren);
    const QList<AXElement> tail = AX::childrenFrom(chain_.first(), from);
    for (qsizetype i = tail.size() - 1; i >= 0 && !AX::faulted(); --i) {
        for (const Button& b : PageNodes::buttons(tail[i])) {
            if (b.label.startsWith(userMessagePrefix))
                return from + int(i);
        }
    }
    return qMax(0, count - endChildren);
}

QList<AXElement> PageReader::lastRoots(const AXElement& area) {
    const AX::FaultScope scope;
    if (searched_ && !chain_.isEmpty()) {
        const auto count = keptCount();
        if (!count) {
            // The app did not answer: nothing is known of the page.
            if (AX::faulted())
                return {};
            // The list is gone, or is no list of messages any more: look for the page's parts again.
            searched_ = false;
        } else {
            // The list grew far past the last user message (or shrank under it): look for it again in the list's
            // end. Where the app did not answer, the end is not known, and is looked for again at the next read.
            if (*count <= first_ || *count - first_ > 4 * endChildren) {
                const int first = lastUserChild(*count);
                if (AX::faulted())
                    return {};
                first_ = first;
            }
            count_ = *count;
        }
    }
    if (!searched_) {
        // The look reads the list's number of children (count_) and where its end begins.
        find(area);
        // A look the app did not answer tells nothing of the page: not a page without a list, to be read whole.
        if (AX::faulted())
            return {};
    }
    if (chain_.isEmpty())
        return {area};
    QList<AXElement> roots = AX::childrenFrom(chain_.first(), qMin(first_, qMax(0, count_ - endChildren)));
    // What follows the list up to the page's end: the approval area, the composer and its buttons.
    for (const AXElement& node : std::as_const(chain_)) {
        if (node == area)
            break;
        const auto index = AX::indexInParent(node);
        const auto parent = AX::element(node, QStringLiteral("AXParent"));
        if (!index || !parent)
            break;
        roots << AX::childrenFrom(*parent, *index + 1);
    }
    return roots;
}

QList<Button> PageReader::lastButtons(const AXElement& area) {
    const AX::FaultScope scope;
    return buttonsIn(area, lastRoots(area));
}

std::optional<ChatScreen> PageReader::read(const AXElement& app) {
    const AX::FaultScope scope;
    const auto area = this->area(app);
    if (!area)
        return std::nullopt;
    const auto uuid = this->uuid(*area);
    if (!uuid)
        return std::nullopt;
    ChatScreen s;
    s.uuid = *uuid;
    QString title = AX::string(*area, kTitle).value_or(QStringLiteral("Chat"));
    for (const QString& suffix : titleSuffixes) {
        if (title.endsWith(suffix))
            title.chop(suffix.size());
    }
    s.title = (title.isEmpty() || title == QLatin1String("Claude")) ? QStringLiteral("Chat") : title;

    // The end of the page holds everything read here, however long the chat.
    const QList<AXElement> roots = lastRoots(*area);
    const QList<Button> list = buttonsIn(*area, roots);
    if (chain_.isEmpty() && !AX::faulted()) {
        // A page without a list of messages is read whole: once it has grown by a list's worth, the list is looked
        // for again, or a chat that was short when first read would be read whole for good as it grows.
        if (wholeButtons_ < 0)
            wholeButtons_ = int(list.size());
        else if (list.size() >= wholeButtons_ + longList)
            searched_ = false;
    }
    s.generating = has(stopWords, list).has_value();
    const auto deny = has(denyWords, list);
    const auto always = has(alwaysWords, list);
    std::optional<QString> once;
    for (const Button& b : list) {
        if (onceWords.contains(b.label.toLower())) {
            once = b.label;
            break;
        }
    }
    if (deny && (once || always)) {
        ChatApproval approval;
        if (once)
            approval.labels[ChatApprovalButton::allowOnce] = *once;
        if (always)
            approval.labels[ChatApprovalButton::allowAlways] = *always;
        approval.labels[ChatApprovalButton::deny] = *deny;
        approval.prompt = promptIn(roots).value_or(QStringLiteral("Claude wants to use a tool"));
        s.approval = approval;
    }
    for (const Button& b : list) {
        if (!b.label.startsWith(modelPrefix))
            continue;
        const QString rest = b.label.mid(modelPrefix.size());
        QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        while (!words.isEmpty() && effortWords.contains(words.last().toLower()))
            words.removeLast();
        s.model = words.isEmpty() ? rest : words.join(QLatin1Char(' '));
        break;
    }
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if (it->label.startsWith(userMessagePrefix)) {
            s.lastUserMessage = TaskInfo::taskText(it->label.mid(userMessagePrefix.size()));
            break;
        }
    }
    for (auto it = list.crbegin(); it != list.crend() && !s.latestAction; ++it) {
        for (const QString& prefix : actionPrefixes) {
            if (it->label.startsWith(prefix)) {
                s.latestAction = it->label;
                break;
            }
        }
    }
    return s;
}

// The latest first: the approval comes after the messages it follows, whose texts are not walked through for it.
std::optional<QString> PageReader::promptIn(const QList<AXElement>& roots) {
    std::optional<QString> found;
    for (auto it = roots.crbegin(); it != roots.crend(); ++it) {
        if ((found = PageNodes::promptText(*it)) || AX::faulted())
            break;
    }
    return found;
}
