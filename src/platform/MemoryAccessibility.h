#pragma once

#include "platform/Accessibility.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>

#include <atomic>
#include <functional>
#include <mutex>

// An interface tree held in memory, built in code or loaded from JSON: the tests' and the demo's stand-in for
// another application. Nodes carry attributes under the bridge's own names ("AXRole", "AXTitle", ...).
//
// JSON form of one node (every key optional):
//   {"role": "AXButton", "subrole": "...", "title": "Deny", "description": "...", "value": "text" | 42 | true,
//    "url": "https://...", "enabled": true, "focused": false, "window": 417,
//    "actions": ["AXPress"], "search": false, "attributes": {"AXOther": "..."}, "children": [ ... ]}
// Buttons, pop-up buttons, menu items, check boxes, links and radio buttons have the action "AXPress" unless
// "actions" says otherwise. "search": false makes the node refuse the button search.
class MemoryAXNode final : public AXNode, public std::enable_shared_from_this<MemoryAXNode> {
public:
    static std::shared_ptr<MemoryAXNode> make(const QString& role, const QString& title = {});
    // Builds a node and its subtree from the JSON form above.
    static std::shared_ptr<MemoryAXNode> fromJson(const QJsonObject& object);

    // ---- Building (before the tree is shared with another thread) ----
    MemoryAXNode& set(const QString& attribute, const AXValue& value);
    MemoryAXNode& remove(const QString& attribute);
    // Appends a child and makes this node its parent; returns the child.
    std::shared_ptr<MemoryAXNode> add(std::shared_ptr<MemoryAXNode> child);
    std::shared_ptr<MemoryAXNode> add(const QString& role, const QString& title = {});
    void removeChild(const std::shared_ptr<MemoryAXNode>& child);
    QList<std::shared_ptr<MemoryAXNode>> childNodes() const;
    AXElement element() { return AXElement(shared_from_this()); }

    // What the node does when asked.
    QStringList actions;
    // Runs on a performed action (after it was counted); its result is the action's status.
    std::function<bool(MemoryAXNode&, const QString& action)> onAction;
    // The button search (a limit of 0 or less: every match): none answers it by walking the subtree; false refuses it.
    bool answersSearch = true;
    // The button search runs out its time: it answers none and is noted as a fault, as the backend counts such a call.
    std::atomic<bool> searchRunsOut{false};
    // Runs before each read of an attribute (with its name) and each search ("search"), before the node answers: a
    // test changes the tree there at a chosen moment of a reader's work, as an application does under it.
    std::function<void(MemoryAXNode&, const QString& what)> onRead;
    // Attributes that cannot be set (the set reports failure).
    QStringList readOnly;
    qint64 processId = 0;
    std::optional<quint32> number;
    // A node of an application that does not answer: every call fails as a bus fault.
    std::atomic<bool> hung{false};
    // A node the page removed while it was read: every call to it (a read, a set, a search, an action) answers
    // nothing, noted as the page having changed under the read.
    std::atomic<bool> gone{false};
    // A node of an application busy for a moment: every call to it runs out its time, but the application answers
    // right after, noted as a late fault.
    std::atomic<bool> late{false};
    // Attributes whose reads run out their time: each read answers the value given here, as a backend's library
    // hands back a default for a call it gave up on, and is noted as a fault, as the backend counts such a call.
    QMap<QString, AXValue> runsOut;
    // Attributes whose sets run out their time: each set answers failure and is noted as a fault; mapped to true,
    // the value is taken all the same, as by an app that applied it after the call gave up.
    QMap<QString, bool> setsRunOut;

    // What happened to the node, for tests.
    QStringList performed() const;
    QList<std::pair<QString, AXValue>> sets() const;
    // Reads of any attribute, counted.
    int reads() const;

    // ---- AXNode ----
    std::optional<AXValue> attribute(const QString& name) override;
    bool setAttribute(const QString& name, const AXValue& value) override;
    std::optional<QList<AXElement>> search(const AXSearchPredicate& predicate) override;
    QStringList actionNames() override;
    bool performAction(const QString& name) override;
    std::optional<qint64> pid() override;
    std::optional<quint32> windowNumber() override;
    bool sameNode(const AXNode& other) const override { return &other == this; }

private:
    // A hung, gone or late node: the call notes its fault and answers nothing.
    bool unanswered() const;
    void aboutToRead(const QString& what);

    mutable std::recursive_mutex lock_;
    QMap<QString, AXValue> attributes_;
    QList<std::shared_ptr<MemoryAXNode>> children_;
    std::weak_ptr<MemoryAXNode> parent_;
    QStringList performed_;
    QList<std::pair<QString, AXValue>> sets_;
    int reads_ = 0;
};

// The in-memory backend: applications by process id, and the elements that remote ids reach.
class MemoryAccessibility final : public Accessibility {
public:
    bool isTrusted() override;
    QString unavailableReason() override { return reason; }
    void promptForTrust() override { ++trustPrompts; }
    std::optional<AXElement> application(qint64 pid) override;
    std::optional<AXElement> remoteElement(qint64 pid, quint64 elementId) override;
    // Says it reports changes when `watchable` (it never sends one): readers then take a quiet page for unchanged.
    bool watch(const AXElement& app, std::function<void(const QString& kind)>) override { return watchable && app; }

    // Adds an application element with role "AXApplication" for a process; its "AXWindows" are its window
    // children and its "AXMenuBar" its menu bar child, unless set otherwise.
    std::shared_ptr<MemoryAXNode> addApplication(qint64 pid, const QString& name = QStringLiteral("Claude"));
    void removeApplication(qint64 pid);

    bool trusted = true;
    // The check of access, or the lookup of an application, runs out its time: it answers false, or none, and is
    // noted as a bus fault, as the backend counts such a call.
    std::atomic<bool> trustRunsOut{false};
    std::atomic<bool> lookupRunsOut{false};
    // What unavailableReason answers.
    QString reason;
    int trustPrompts = 0;
    QHash<qint64, std::shared_ptr<MemoryAXNode>> apps;
    // (pid, element id) to element, for the search by id.
    QHash<QPair<qint64, quint64>, std::shared_ptr<MemoryAXNode>> remote;
    // How many remote ids were asked for.
    int remoteLookups = 0;
    bool watchable = false;

private:
    std::mutex lock_;
};
