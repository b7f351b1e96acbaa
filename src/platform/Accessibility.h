#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The accessibility layer through which the Claude app bridge reads and drives another application's interface.
// Callers speak one vocabulary of roles, attributes and actions ("AXButton", "AXTitle", "AXPress", ...); each
// backend maps it onto its platform (AccessibilityMap.h for AT-SPI). Every failure reads as "no value".

class AXNode;

// A handle to one node of another application's interface tree; empty when there is none. Copies share the node.
class AXElement {
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<AXNode> node) : node_(std::move(node)) {}

    bool isNull() const { return !node_; }
    explicit operator bool() const { return bool(node_); }
    AXNode* node() const { return node_.get(); }
    const std::shared_ptr<AXNode>& shared() const { return node_; }

    // The same node of the same application.
    bool operator==(const AXElement& other) const;

private:
    std::shared_ptr<AXNode> node_;
};

// A text range: location and length in UTF-16 units.
struct AXTextRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const AXTextRange&) const = default;
};

// The value of an attribute: a string, a URL, a flag, a number, an element, a list of elements, a text range or
// a frame on screen. monostate is a value that is present but of none of these kinds.
using AXValue =
    std::variant<std::monostate, QString, QUrl, bool, double, AXElement, QList<AXElement>, AXTextRange, QRectF>;

// The one parameterised query the bridge makes: the descendants of an element that are of one kind, in document
// order, at most `limit` of them (0: all of them).
struct AXSearchPredicate {
    QString searchKey; // "AXButtonSearchKey"
    int limit = 0;
    bool immediateDescendantsOnly = false;
};

// One node of a backend. Calls block until the other application has answered; implementations are safe to call
// from any thread.
class AXNode {
public:
    virtual ~AXNode() = default;

    // The attribute's value; none when the read fails or the attribute is missing.
    virtual std::optional<AXValue> attribute(const QString& name) = 0;
    // Sets an attribute; true when the application took it.
    virtual bool setAttribute(const QString& name, const AXValue& value) = 0;
    // The descendants matching a search predicate; none when the application cannot answer the search.
    virtual std::optional<QList<AXElement>> search(const AXSearchPredicate& predicate) = 0;
    virtual QStringList actionNames() = 0;
    // Performs a named action ("AXPress", ...); true on success.
    virtual bool performAction(const QString& name) = 0;
    // The process the node belongs to.
    virtual std::optional<qint64> pid() = 0;
    // The window server's number of a window node; none when it cannot be told.
    virtual std::optional<quint32> windowNumber() = 0;
    // The children from the `first` on (the last few of a long list without reading the rest).
    virtual QList<AXElement> childrenFrom(int first);
    // Whether `other` is the same node of the same application.
    virtual bool sameNode(const AXNode& other) const = 0;
};

// A backend: the way to the applications' trees. The composition root installs one; tests install an in-memory one.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether this process can read other applications' interfaces at all (on Linux: the accessibility bus
    // answers).
    virtual bool isTrusted() = 0;
    // Asks the user or the desktop for that access, as far as the platform has a way to (on Linux: switches
    // assistive technology on for programs that start later).
    virtual void promptForTrust() = 0;
    // The application element of a process; none when the process shows no interface tree.
    virtual std::optional<AXElement> application(qint64 pid) = 0;
    // An element of another process from its element id; none where the platform has no such road.
    virtual std::optional<AXElement> remoteElement(qint64 pid, quint64 elementId) = 0;
    // Whether remoteElement can find anything at all; where it cannot, an application's windows are all in its
    // tree and nothing searches the window server for more.
    virtual bool hasRemoteElements() { return true; }
    // Why nothing can be read (no session bus, no accessibility bus, a bus that does not answer); empty while
    // the backend works or has not been tried.
    virtual QString unavailableReason() { return {}; }
    // Reports changes of `app`'s interface (children, names, values, states, texts, windows) through `changed`,
    // on the thread that reads the bus, with the kind of event ("window:create", "object:children-changed",
    // ...). Replaces an earlier watch; a null app ends it. False when the backend sends no such reports, and
    // callers read on a timer alone.
    virtual bool watch(const AXElement& app, std::function<void(const QString& kind)> changed) {
        (void)app;
        (void)changed;
        return false;
    }

    // The backend in force: the installed one, else the platform's own.
    static Accessibility& current();
    // Installs `backend` (not owned) until reset with nullptr.
    static void install(Accessibility* backend);
};

// Typed reads on top of AXNode::attribute. Every failure is "no value".
namespace AX {
std::optional<QString> string(const AXElement& element, const QString& attribute);
QList<AXElement> elements(const AXElement& element, const QString& attribute);
std::optional<AXElement> element(const AXElement& element, const QString& attribute);
std::optional<double> number(const AXElement& element, const QString& attribute);
std::optional<bool> flag(const AXElement& element, const QString& attribute);
// The role, or none.
inline std::optional<QString> role(const AXElement& e) {
    return string(e, QStringLiteral("AXRole"));
}
inline QList<AXElement> children(const AXElement& e) {
    return elements(e, QStringLiteral("AXChildren"));
}
bool set(const AXElement& element, const QString& attribute, const AXValue& value);
bool perform(const AXElement& element, const QString& action);
QStringList actionNames(const AXElement& element);
std::optional<qint64> pid(const AXElement& element);
std::optional<quint32> windowNumber(const AXElement& element);
QList<AXElement> childrenFrom(const AXElement& element, int first);
// "AXChildCount" and "AXIndexInParent", or none.
std::optional<int> childCount(const AXElement& element);
std::optional<int> indexInParent(const AXElement& element);

// A read that tells nothing: the other application did not answer a call in time (whatever value the call gave),
// the bus went away, or a node went away while it was read (the page changed under the reader). Backends note it
// on the calling thread; a search stops at the first, and a reader that saw one knows nothing rather than "nothing
// there".
// A node that went away while it was read (the page changed under the read) is a fault too, of its own kind: the
// application answered, so a reader reads again soon rather than leaving it alone. So is a call that ran out its
// time when the application answered right after (it was busy for a moment): a late fault.
enum class Fault { bus, changed, late };
void noteFault(Fault kind = Fault::bus);
// Makes `count` of the bus faults noted late ones: the application answered right after them.
void markLate(int count);
bool faulted();
// Whether every fault noted since the last clear was of the page changing under the read.
bool onlyChanged();
// Whether every fault noted since the last clear was of the page changing under the read, or late: the application
// answered, and a reader reads again soon.
bool appAnswered();
// Faults noted since the last clear, and of them those of the page changing under the read, and the late ones.
int faultCount();
int changeCount();
int lateCount();
void clearFault();

// The faults of one read on their own: within it the count starts empty, so what the read decides from faulted()
// is about its own calls and not a fault met earlier on the thread; as it ends its faults are added to those before.
class FaultScope {
public:
    FaultScope();
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

private:
    int faults_;
    int changes_;
    int lates_;
};
} // namespace AX
