/*
 * Reads labels, addresses, buttons and prompts out of the app's accessibility tree. walk() is the
 * shared traversal: promptText() runs on it, and buttons() falls back to it when the app refuses a
 * search. Because an unanswered call costs a long wait, both walk() and buttons() compare
 * AX::faultCount() with its value at their start and give up once it has changed. A result may
 * therefore be incomplete, and an empty one does not prove that the page has nothing to show.
 */
#include "claudeapp/PageNodes.h"

#include "platform/ClaudeApp.h"

#include <QRegularExpression>

#include <deque>

namespace {
const QString kTitle = QStringLiteral("AXTitle");
const QString kDescription = QStringLiteral("AXDescription");
const QString kValue = QStringLiteral("AXValue");

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

std::optional<QString> role(const AXElement& e) {
    return AX::role(e);
}
} // namespace

QString PageNodes::trimSpaces(const QString& text) {
    // Only spaces and tabs go, unlike QString::trimmed(), so line breaks at the ends stay. For a
    // text of nothing but spaces, start reaches end and the result is empty.
    qsizetype start = 0, end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QList<AXElement> PageNodes::elements(const AXElement& element, const QString& attribute) {
    return AX::elements(element, attribute);
}

std::optional<QString> PageNodes::string(const AXElement& element, const QString& attribute) {
    return AX::string(element, attribute);
}

std::optional<QUrl> PageNodes::url(const AXElement& element) {
    if (!element)
        return std::nullopt;
    const auto value = element.node()->attribute(QStringLiteral("AXURL"));
    if (!value)
        return std::nullopt;
    if (const QUrl* u = std::get_if<QUrl>(&*value))
        return u->isValid() ? std::optional<QUrl>(*u) : std::nullopt;
    // The address may also come as plain text. Strict parsing refuses a malformed one instead of
    // repairing it.
    if (const QString* s = std::get_if<QString>(&*value)) {
        const QUrl parsed(*s, QUrl::StrictMode);
        if (parsed.isValid() && !s->isEmpty())
            return parsed;
    }
    return std::nullopt;
}

std::optional<QString> PageNodes::label(const AXElement& element) {
    // The element's own title comes first, then its description; a blank one counts as missing.
    // Only then are the first three children asked, which finds the name of a button whose text
    // sits in a child element.
    for (const QString& attribute : {kTitle, kDescription}) {
        if (const auto text = AX::string(element, attribute)) {
            const QString trimmed = text->trimmed();
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    const QList<AXElement> kids = AX::children(element);
    for (int i = 0; i < kids.size() && i < 3; ++i) {
        auto text = AX::string(kids[i], kValue);
        if (!text)
            text = AX::string(kids[i], kTitle);
        if (!text)
            continue;
        const QString trimmed = trimSpaces(*text);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

void PageNodes::walk(const QList<AXElement>& roots, int cap, const std::function<Visit(const AXElement&)>& visit) {
    // The queue makes the walk breadth-first, so nodes near the roots are visited before deeper
    // ones. The cap counts visited nodes over all roots together.
    std::deque<AXElement> queue(roots.begin(), roots.end());
    // A walk ends at the first call the app did not answer: the next would wait as long.
    const int faults = AX::faultCount();
    for (int visited = 0; !queue.empty() && visited < cap && AX::faultCount() == faults; ++visited) {
        const AXElement node = queue.front();
        queue.pop_front();
        const Visit v = visit(node);
        // The visitor makes calls of its own, so the count is checked again here, before asking
        // for the children could cost another long wait.
        if (v == Visit::stop || AX::faultCount() != faults)
            return;
        if (v == Visit::descend) {
            for (const AXElement& child : AX::children(node))
                queue.push_back(child);
        }
    }
}

QList<PageNodes::Button> PageNodes::buttons(const AXElement& element, int limit) {
    QList<Button> out;
    if (!element)
        return out;
    const int faults = AX::faultCount();
    const auto found = element.node()->search({QStringLiteral("AXButtonSearchKey"), limit, false});
    if (found) {
        for (const AXElement& e : *found) {
            // Buttons without a label are left out, so fewer may come back than the search found.
            if (const auto l = label(e))
                out << Button{e, *l};
        }
        return out;
    }
    // Only a search refused with an answer is the app having none: one that ran out would run out again, and a walk
    // of the page would cost thousands of calls each time.
    if (AX::faultCount() != faults)
        return out;
    walk({element}, 6000, [&](const AXElement& node) {
        // The search leaves the element itself out.
        if (node.node() != element.node() && role(node) == QLatin1String("AXButton")) {
            if (const auto l = label(node))
                out << Button{node, *l};
        }
        return Visit::descend;
    });
    return out;
}

bool PageNodes::isChatPage(const QUrl& url) {
    return url.host().endsWith(ClaudeApp::webHost) && url.path().startsWith(QLatin1String("/chat/"));
}

std::optional<QString> PageNodes::chatUuid(const AXElement& webArea) {
    const auto u = url(webArea);
    return u ? uuidIn(*u) : std::nullopt;
}

std::optional<QString> PageNodes::promptText(const AXElement& webArea) {
    std::optional<QString> found;
    walk({webArea}, 8000, [&](const AXElement& node) {
        const auto r = role(node);
        if (r == QLatin1String("AXStaticText") || r == QLatin1String("AXHeading")) {
            auto text = AX::string(node, kValue);
            if (!text)
                text = AX::string(node, kTitle);
            const QString trimmed = text.value_or(QString()).trimmed();
            const QString lower = trimmed.toLower();
            // Case does not matter. "wants to use" may stand anywhere in the text, as in "Claude
            // wants to use Search", but "allow claude to" only at its start. The first match in
            // walk order is returned, cut to 160 characters.
            if (lower.contains(QLatin1String("wants to use")) || lower.startsWith(QLatin1String("allow claude to"))) {
                found = trimmed.left(160);
                return Visit::stop;
            }
        }
        return Visit::descend;
    });
    return found;
}

std::optional<QString> PageNodes::uuidIn(const QUrl& url) {
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f-]{36}$"));
    // The id must be 36 characters of lower-case hex digits and dashes; where the dashes stand is
    // not checked. Path parts after the id are ignored, and so is the host, which isChatPage()
    // looks at.
    if (parts.size() >= 2 && parts[0] == QLatin1String("chat") && uuid.match(parts[1]).hasMatch())
        return parts[1];
    return std::nullopt;
}
