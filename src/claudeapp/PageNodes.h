#pragma once

#include "platform/Accessibility.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// A labelled button of the Claude app's page.
struct PageButton {
    AXElement element;
    QString label;
};

// Stateless reads of the Claude app's interface tree, shared by the whole bridge: any thread, every failure "no
// value".
class PageNodes {
public:
    using Button = PageButton;

    static QList<AXElement> elements(const AXElement& element, const QString& attribute);
    static std::optional<QString> string(const AXElement& element, const QString& attribute);
    static std::optional<QUrl> url(const AXElement& element);
    // The title or description, else the text of one of the first three children.
    static std::optional<QString> label(const AXElement& element);
    // The labelled buttons below `element` (itself left out), in page order: by the app's button search (at most
    // `limit` of them, 0: all), else, where the app has no such search, by a walk. A search that ran out is no answer
    // and no sign that the app cannot search: none, with its fault, and nothing walked.
    static QList<Button> buttons(const AXElement& element, int limit = 400);
    // A page address of the Claude web host under "/chat/".
    static bool isChatPage(const QUrl& url);
    static std::optional<QString> chatUuid(const AXElement& webArea);
    // The chat's id in a page address under "/chat/".
    static std::optional<QString> uuidIn(const QUrl& url);
    // The text of an approval prompt ("… wants to use …", "Allow Claude to …") below `webArea`.
    static std::optional<QString> promptText(const AXElement& webArea);
    // `text` without the spaces and tabs at its ends (line breaks stay).
    static QString trimSpaces(const QString& text);

    // Runs `read` (of a node kept from an earlier read) on its own, and tells whether the node went away meanwhile:
    // every fault the read met was of the page changing under it. That it went is what the read learns, not a fault
    // of the read around it, which goes on with the node found afresh: those faults are dropped. A fault of the app
    // not answering is kept.
    template <typename F> static bool wentAway(F read) {
        const AX::FaultScope scope;
        read();
        if (!AX::onlyChanged())
            return false;
        AX::clearFault();
        return true;
    }

    // What a visit tells the breadth-first walk.
    enum class Visit { descend, skip, stop };
    // Walks breadth-first from `roots`, visiting at most `cap` nodes.
    static void walk(const QList<AXElement>& roots, int cap, const std::function<Visit(const AXElement&)>& visit);
};
