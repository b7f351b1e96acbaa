/*
 * Answers accessibility calls from a tree of nodes held in memory, with switches that imitate
 * slow, hung or vanished applications. A read passes the onRead hook, then the fault switches,
 * then the stored attributes, and last the values worked out from the tree, such as children or
 * focus. Parents own their children while children hold only a weak link upwards, so whoever
 * builds a tree must keep its root alive. Each node has its own lock, and code that goes on to ask
 * other nodes lets its own lock go first.
 */
#include "platform/MemoryAccessibility.h"

#include <QJsonArray>

#include <deque>

namespace {
const QString kRole = QStringLiteral("AXRole");
const QString kChildren = QStringLiteral("AXChildren");
const QString kParent = QStringLiteral("AXParent");
const QString kWindows = QStringLiteral("AXWindows");
const QString kFocused = QStringLiteral("AXFocused");
const QString kFocusedElement = QStringLiteral("AXFocusedUIElement");
const QString kPress = QStringLiteral("AXPress");
// Serves both as the attribute asked of an application and as the role looked for among its
// children.
const QString kMenuBar = QStringLiteral("AXMenuBar");

bool pressable(const QString& role) {
    static const QStringList roles = {QStringLiteral("AXButton"),     QStringLiteral("AXPopUpButton"),
                                      QStringLiteral("AXMenuButton"), QStringLiteral("AXMenuItem"),
                                      QStringLiteral("AXCheckBox"),   QStringLiteral("AXLink"),
                                      QStringLiteral("AXRadioButton")};
    return roles.contains(role);
}

// Every JSON number becomes a double, so 42 is stored as 42.0. Null, arrays and objects become the
// empty value.
AXValue fromJson(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble();
    if (value.isString())
        return value.toString();
    return std::monostate{};
}

// Which nodes a search key stands for.
bool matchesSearchKey(const QString& key, const QString& role) {
    // An unknown key matches no node, so such a search answers an empty list, not a refusal.
    if (key == QLatin1String("AXButtonSearchKey"))
        return role == QLatin1String("AXButton");
    return false;
}
} // namespace

std::shared_ptr<MemoryAXNode> MemoryAXNode::make(const QString& role, const QString& title) {
    auto node = std::make_shared<MemoryAXNode>();
    node->attributes_.insert(kRole, role);
    // A null title leaves the attribute out, while an empty but non-null one is stored as an empty
    // string.
    if (!title.isNull())
        node->attributes_.insert(QStringLiteral("AXTitle"), title);
    if (pressable(role))
        node->actions = {kPress};
    return node;
}

std::shared_ptr<MemoryAXNode> MemoryAXNode::fromJson(const QJsonObject& object) {
    auto node = make(object.value(QLatin1String("role")).toString(QStringLiteral("AXGroup")));
    static const QList<std::pair<QLatin1String, QString>> keys = {
        {QLatin1String("subrole"), QStringLiteral("AXSubrole")},
        {QLatin1String("title"), QStringLiteral("AXTitle")},
        {QLatin1String("description"), QStringLiteral("AXDescription")},
        {QLatin1String("value"), QStringLiteral("AXValue")},
        {QLatin1String("enabled"), QStringLiteral("AXEnabled")},
        {QLatin1String("focused"), kFocused},
    };
    // A key given as null still stores an empty value, unlike a key left out. The leading :: picks
    // the value converter above; without it the name would mean this member function.
    for (const auto& [key, attribute] : keys) {
        if (object.contains(key))
            node->attributes_.insert(attribute, ::fromJson(object.value(key)));
    }
    if (object.contains(QLatin1String("url")))
        node->attributes_.insert(QStringLiteral("AXURL"), QUrl(object.value(QLatin1String("url")).toString()));
    if (object.contains(QLatin1String("window")))
        node->number = quint32(object.value(QLatin1String("window")).toInteger());
    if (object.contains(QLatin1String("actions"))) {
        // Drops the default press action first, so an empty "actions" list makes even a button
        // unpressable.
        node->actions.clear();
        for (const QJsonValue& action : object.value(QLatin1String("actions")).toArray())
            node->actions << action.toString();
    }
    // Only a literal false counts; a missing key or another value leaves the search answered.
    if (object.value(QLatin1String("search")) == QJsonValue(false))
        node->answersSearch = false;
    const QJsonObject extra = object.value(QLatin1String("attributes")).toObject();
    // Comes after the named keys, so an entry here wins over them. An "AXRole" given here changes
    // the stored role but not the default actions, which make() chose from "role".
    for (auto it = extra.begin(); it != extra.end(); ++it)
        node->attributes_.insert(it.key(), ::fromJson(it.value()));
    for (const QJsonValue& child : object.value(QLatin1String("children")).toArray())
        node->add(fromJson(child.toObject()));
    return node;
}

MemoryAXNode& MemoryAXNode::set(const QString& attribute, const AXValue& value) {
    std::lock_guard guard(lock_);
    attributes_.insert(attribute, value);
    return *this;
}

MemoryAXNode& MemoryAXNode::remove(const QString& attribute) {
    std::lock_guard guard(lock_);
    attributes_.remove(attribute);
    return *this;
}

std::shared_ptr<MemoryAXNode> MemoryAXNode::add(std::shared_ptr<MemoryAXNode> child) {
    {
        // The two locks are taken one after the other, never together.
        std::lock_guard guard(lock_);
        children_.append(child);
    }
    std::lock_guard guard(child->lock_);
    // Needs this node to be owned by a shared_ptr, as make() arranges; otherwise the link to the
    // parent would be empty.
    child->parent_ = weak_from_this();
    // Only the child itself takes over the id. Nodes already below it keep 0, and pid() finds
    // theirs by climbing.
    if (child->processId == 0)
        child->processId = processId;
    return child;
}

std::shared_ptr<MemoryAXNode> MemoryAXNode::add(const QString& role, const QString& title) {
    return add(make(role, title));
}

void MemoryAXNode::removeChild(const std::shared_ptr<MemoryAXNode>& child) {
    std::lock_guard guard(lock_);
    children_.removeAll(child);
}

// Hands out a copy, so callers can walk the list without the lock while the tree changes.
QList<std::shared_ptr<MemoryAXNode>> MemoryAXNode::childNodes() const {
    std::lock_guard guard(lock_);
    return children_;
}

QStringList MemoryAXNode::performed() const {
    std::lock_guard guard(lock_);
    return performed_;
}

QList<std::pair<QString, AXValue>> MemoryAXNode::sets() const {
    std::lock_guard guard(lock_);
    return sets_;
}

bool MemoryAXNode::unanswered() const {
    if (!hung && !gone && !late)
        return false;
    // With several switches set, hung wins over gone, and gone over late, so one call notes one
    // fault.
    AX::noteFault(hung ? AX::Fault::bus : gone ? AX::Fault::changed : AX::Fault::late);
    return true;
}

int MemoryAXNode::reads() const {
    std::lock_guard guard(lock_);
    return reads_;
}

void MemoryAXNode::aboutToRead(const QString& what) {
    std::function<void(MemoryAXNode&, const QString&)> hook;
    {
        std::lock_guard guard(lock_);
        // Copied so that it runs without the lock and may even replace onRead while running.
        // Callers test the fault switches after this, so a hook that sets `gone` already affects
        // the read that triggered it.
        hook = onRead;
    }
    if (hook)
        hook(*this, what);
}

std::optional<AXValue> MemoryAXNode::attribute(const QString& name) {
    aboutToRead(name);
    if (unanswered())
        return std::nullopt;
    std::unique_lock guard(lock_);
    // Reads of a hung, gone or late node returned above and are not counted; reads that run out
    // their time are.
    ++reads_;
    if (const auto it = runsOut.constFind(name); it != runsOut.constEnd()) {
        AX::noteFault();
        return *it;
    }
    // A stored value wins over the computed ones below, so a test can make a node report, say, an
    // "AXChildCount" that differs from its real children.
    if (const auto it = attributes_.constFind(name); it != attributes_.constEnd())
        return *it;
    if (name == kChildren) {
        QList<AXElement> list;
        for (const auto& child : children_)
            list << AXElement(child);
        return list;
    }
    if (name == kParent) {
        if (auto parent = parent_.lock())
            return AXElement(parent);
        return std::nullopt;
    }
    if (name == QLatin1String("AXChildCount"))
        return double(children_.size());
    if (name == QLatin1String("AXIndexInParent")) {
        const auto parent = parent_.lock();
        if (!parent)
            return std::nullopt;
        // Let go before childNodes() takes the parent's lock, so that this thread does not hold
        // both.
        guard.unlock();
        const auto siblings = parent->childNodes();
        // removeChild() leaves the child's link to its parent in place, so a removed child gets
        // this far, is not found and has no index.
        for (qsizetype i = 0; i < siblings.size(); ++i) {
            if (siblings[i].get() == this)
                return double(i);
        }
        return std::nullopt;
    }
    // The searches below ask other nodes, so they work on a copy of the list with this lock
    // released.
    const auto children = children_;
    guard.unlock();
    if (name == kWindows) {
        QList<AXElement> windows;
        for (const auto& child : children) {
            if (AX::role(AXElement(child)) == QLatin1String("AXWindow"))
                windows << AXElement(child);
        }
        return windows;
    }
    if (name == kMenuBar) {
        for (const auto& child : children) {
            if (AX::role(AXElement(child)) == kMenuBar)
                return AXElement(child);
        }
        return std::nullopt;
    }
    if (name == kFocusedElement) {
        // Breadth first from the children down, so the shallowest focused node wins; this node
        // itself is not considered.
        std::deque<std::shared_ptr<MemoryAXNode>> queue(children.begin(), children.end());
        while (!queue.empty()) {
            auto node = queue.front();
            queue.pop_front();
            if (AX::flag(AXElement(node), kFocused) == true)
                return AXElement(node);
            for (const auto& child : node->childNodes())
                queue.push_back(child);
        }
    }
    return std::nullopt;
}

bool MemoryAXNode::setAttribute(const QString& name, const AXValue& value) {
    if (unanswered())
        return false;
    bool ranOut = false;
    {
        std::lock_guard guard(lock_);
        // Recorded before the checks below, so sets() also shows attempts that were refused or ran
        // out of time.
        sets_.append({name, value});
        if (readOnly.contains(name))
            return false;
        if (const auto it = setsRunOut.constFind(name); it != setsRunOut.constEnd()) {
            AX::noteFault();
            // Mapped to false, the value is dropped. Mapped to true, it is stored further down and
            // the call still reports failure.
            if (!*it)
                return false;
            ranOut = true;
        }
    }
    if (name == kFocused && value == AXValue(true)) {
        // One focus per tree: take it from whoever had it.
        auto root = shared_from_this();
        // Climbs to the topmost node still alive, so the walk below covers the whole tree and not
        // just this branch.
        while (auto parent = root->parent_.lock())
            root = parent;
        std::deque<std::shared_ptr<MemoryAXNode>> queue{root};
        while (!queue.empty()) {
            auto node = queue.front();
            queue.pop_front();
            // The attribute is removed, not set to false, so a later read of it on those nodes
            // finds nothing stored.
            if (node.get() != this)
                node->remove(kFocused);
            for (const auto& child : node->childNodes())
                queue.push_back(child);
        }
    }
    set(name, value);
    return !ranOut;
}

std::optional<QList<AXElement>> MemoryAXNode::search(const AXSearchPredicate& predicate) {
    aboutToRead(QStringLiteral("search"));
    if (unanswered())
        return std::nullopt;
    // Noted as a fault, unlike the refusal through answersSearch below, though both answer none
    // and count as a read.
    if (searchRunsOut) {
        std::lock_guard guard(lock_);
        ++reads_;
        AX::noteFault();
        return std::nullopt;
    }
    {
        std::lock_guard guard(lock_);
        ++reads_;
        if (!answersSearch)
            return std::nullopt;
    }
    // Document order: depth first, the element itself left out.
    QList<AXElement> found;
    std::vector<std::shared_ptr<MemoryAXNode>> stack;
    const auto top = childNodes();
    // Pushed in reverse so that the first child is popped first. With children A (holding A1) and
    // B, the stack starts as B, A; popping A pushes A1, and the visit order is A, A1, B.
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        stack.push_back(*it);
    while (!stack.empty() && (predicate.limit <= 0 || found.size() < predicate.limit)) {
        auto node = stack.back();
        stack.pop_back();
        if (matchesSearchKey(predicate.searchKey, AX::role(AXElement(node)).value_or(QString())))
            found << AXElement(node);
        // Nothing below the top level is pushed, so just the direct children are tested.
        if (predicate.immediateDescendantsOnly)
            continue;
        const auto children = node->childNodes();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    return found;
}

QStringList MemoryAXNode::actionNames() {
    std::lock_guard guard(lock_);
    return actions;
}

bool MemoryAXNode::performAction(const QString& name) {
    if (unanswered())
        return false;
    std::function<bool(MemoryAXNode&, const QString&)> handler;
    {
        std::lock_guard guard(lock_);
        // An action the node does not list fails without being recorded in performed().
        if (!actions.contains(name))
            return false;
        performed_ << name;
        // Copied so that the handler runs without the lock held; with no handler, a listed action
        // succeeds.
        handler = onAction;
    }
    return handler ? handler(*this, name) : true;
}

// An id of 0 means unset, and the question passes up to the parent. For a node two levels below an
// application with id 7, both lower ids being 0, the answer is 7; a root without an id gives none.
std::optional<qint64> MemoryAXNode::pid() {
    std::shared_ptr<MemoryAXNode> parent;
    {
        std::lock_guard guard(lock_);
        if (processId != 0)
            return processId;
        parent = parent_.lock();
    }
    return parent ? parent->pid() : std::nullopt;
}

std::optional<quint32> MemoryAXNode::windowNumber() {
    std::lock_guard guard(lock_);
    return number;
}

bool MemoryAccessibility::isTrusted() {
    if (trustRunsOut) {
        AX::noteFault();
        return false;
    }
    return trusted;
}

std::optional<AXElement> MemoryAccessibility::application(qint64 pid) {
    if (lookupRunsOut) {
        AX::noteFault();
        return std::nullopt;
    }
    std::lock_guard guard(lock_);
    const auto it = apps.constFind(pid);
    if (it == apps.constEnd())
        return std::nullopt;
    return AXElement(*it);
}

std::optional<AXElement> MemoryAccessibility::remoteElement(qint64 pid, quint64 elementId) {
    std::lock_guard guard(lock_);
    // Counted before the lookup, so ids that reach nothing count too.
    ++remoteLookups;
    const auto it = remote.constFind({pid, elementId});
    if (it == remote.constEnd())
        return std::nullopt;
    return AXElement(*it);
}

std::shared_ptr<MemoryAXNode> MemoryAccessibility::addApplication(qint64 pid, const QString& name) {
    auto app = MemoryAXNode::make(QStringLiteral("AXApplication"), name);
    // Set before any child is added, so that add() can pass it on.
    app->processId = pid;
    std::lock_guard guard(lock_);
    // Replaces an application already held under the same id.
    apps.insert(pid, app);
    return app;
}

void MemoryAccessibility::removeApplication(qint64 pid) {
    std::lock_guard guard(lock_);
    apps.remove(pid);
}
