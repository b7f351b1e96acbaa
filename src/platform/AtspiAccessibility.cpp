#include "platform/AtspiAccessibility.h"
#include "platform/AccessibilityMap.h"
#include "platform/AccessibilityThread.h"
#include "platform/AtspiMainContext.h"
#include "platform/AtspiObjectTable.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <deque>
#include <type_traits>

// glib names a struct member `signals`; Qt's keywords are off in this project.
#include <atspi/atspi.h>
#include <gio/gio.h>

namespace {
using Source = AccessibilityMap::Source;

// Every call gets this long for its answer; a frozen application costs a poll this much, not libatspi's 25 s.
constexpr int callTimeoutMs = 250;
// After a call went unanswered, and the ping after it too, the application is left alone a moment: every call fails
// at once meanwhile. A page drawn anew keeps a browser busy for a second or two, and one that has not answered the
// ping once that moment is over is left alone longer.
constexpr qint64 firstRestMs = 1000;
constexpr qint64 restMs = 3000;
// The checks that the buses are there before libatspi is let near them.
constexpr int preflightMs = 3000;

// Runs what libatspi has queued on the default context (its events, its cache updates) before a call.
void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Applications (by bus name) that did not answer, and until when they are left alone.
QHash<QString, qint64>& resting() {
    static QHash<QString, qint64> names;
    return names;
}

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString busName(AtspiAccessible* a) {
    const AtspiObject& object = a->parent;
    return object.app && object.app->bus_name ? QString::fromUtf8(object.app->bus_name) : QString();
}

// A node libatspi let go of: the toolkit withdrew it from its cache (libatspi disposes the object, which leaves it
// no application), or its application left the bus. Every later call to it answers "The application no longer
// exists", or what libatspi had cached of it, without asking anyone: the node is gone from the page, and nothing
// of its application is learnt from it.
bool letGo(AtspiAccessible* a) {
    return !a->parent.app;
}

// One call of our own on one of libatspi's connections, waiting a call's time at most: its reply, an error reply
// too, or null when none came in time or the connection broke (libdbus answers both with an error of its own).
// Unlike libatspi's calls it leaves nothing behind: its pending call is freed whatever comes of it.
DBusMessage* callOnce(DBusConnection* bus, DBusMessage* message) {
    DBusPendingCall* pending = nullptr;
    DBusMessage* reply = nullptr;
    if (bus && message && dbus_connection_send_with_reply(bus, message, &pending, callTimeoutMs) && pending) {
        dbus_pending_call_block(pending);
        reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
    }
    if (message)
        dbus_message_unref(message);
    const char* error = reply ? dbus_message_get_error_name(reply) : nullptr;
    if (error && (std::strcmp(error, DBUS_ERROR_NO_REPLY) == 0 || std::strcmp(error, DBUS_ERROR_DISCONNECTED) == 0 ||
                  std::strcmp(error, DBUS_ERROR_TIMEOUT) == 0)) {
        dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

// libatspi abandons a call at its timeout and keeps a reference to the pending call it cancelled (2.46's dbind):
// each call that runs out its time leaves libdbus's pending call and timeout behind for good. So after a rest an
// application is asked first, with a ping of our own, and libatspi is let at it again only once it answers: while
// it stays frozen, no call of libatspi's is abandoned.
bool answersPing(AtspiAccessible* a) {
    AtspiApplication* app = a ? a->parent.app : nullptr;
    if (!app || !app->bus || !app->bus_name)
        return false;
    // Any answer of its own (an error about the method too) shows it is there.
    DBusMessage* reply =
        callOnce(app->bus, dbus_message_new_method_call(app->bus_name, "/", DBUS_INTERFACE_PEER, "Ping"));
    if (!reply)
        return false;
    dbus_message_unref(reply);
    return true;
}

// Whether the application of `a` is being left alone; counts as a fault. Once quit has begun nothing is asked of it.
bool restingNow(AtspiAccessible* a) {
    auto& names = resting();
    if (names.isEmpty())
        return false;
    const auto it = names.constFind(busName(a));
    if (it == names.constEnd())
        return false;
    if (monotonicMs() < *it || AccessibilityThread::stopping() || !answersPing(a)) {
        if (monotonicMs() >= *it)
            names[busName(a)] = monotonicMs() + restMs;
        AX::noteFault();
        return true;
    }
    names.erase(it);
    return false;
}

// Operations that ran out a call's time: each left at least one abandoned libatspi call behind. For tests.
std::atomic<int> abandoned{0};

// What the calls of the operation under way on this thread met.
struct Operation {
    // A call took the whole of its time: libatspi gave up on it (and often handed back a default value).
    bool ranOut = false;
    // The application is gone or its connection broke.
    bool unreachable = false;
};
thread_local Operation* operation = nullptr;

// Whether a call may be made now: not once quit has begun, nor after another call of the same operation ran out its
// time (the application would keep each of them waiting as long). A call not made is a fault.
bool mayCall() {
    if (AccessibilityThread::stopping() || (operation && operation->ranOut)) {
        AX::noteFault();
        return false;
    }
    return true;
}

// A call that went unanswered: a fault, and the rest of its operation is not asked.
void noteRanOut() {
    AX::noteFault();
    if (operation)
        operation->ranOut = true;
}

// What libatspi hands back for a call it gave up on: no object, no text or an empty one, a state set of a defunct
// node, a zero or negative number (-1 for a count or an index), no role, false.
template <typename T> bool isDefault(const T& value) {
    if constexpr (std::is_same_v<T, gchar*>)
        return !value || !*value;
    else if constexpr (std::is_same_v<T, AtspiStateSet*>)
        return !value || atspi_state_set_contains(value, ATSPI_STATE_DEFUNCT);
    else if constexpr (std::is_pointer_v<T>)
        return !value;
    else
        return value <= T{};
}

// What a call that took the whole of its time gave.
enum class Late {
    // libatspi's default when it gave up on the call (isDefault), else the application's answer, however late.
    defaultOrAnswer,
    // Whatever was on the stack: libatspi 2.46 reads a Value's numbers (atspi_value_get_current_value) into a local
    // it never set, and hands that back untouched, with no error, when the property read ran out.
    unset,
};

// One libatspi call. It is not made once quit has begun, nor after another call of the same operation ran out its
// time: both are faults, and the call gives its type's empty value. A call that took the whole of its time and gave
// a default value was not answered: libatspi 2.46 gives one without an error for a property read, GetChildAtIndex
// or GetState whose wait ran out. Anything else it gave is the application's answer, however late (libatspi waits
// for it up to twice its timeout): a busy machine slows every answer, and they are not thrown away for it. Only
// where libatspi leaves its result unset on a timeout (`Late::unset`) is a call that took its whole time no answer,
// whatever it gave.
template <typename F> auto ask(F fn, Late late = Late::defaultOrAnswer) -> decltype(fn()) {
    if (!mayCall())
        return decltype(fn()){};
    const qint64 start = monotonicMs();
    auto out = fn();
    if (monotonicMs() - start >= callTimeoutMs - 10 && (late == Late::unset || isDefault(out))) {
        noteRanOut();
        // What was on the stack is not handed on.
        if constexpr (std::is_arithmetic_v<decltype(out)>) {
            if (late == Late::unset)
                out = {};
        }
    }
    return out;
}

// One operation on a node (a read, a walk of its children, a press): a fault met by any of its calls makes the
// whole of it no answer. An operation whose call ran out its time leaves the application alone for a while unless
// it answers a ping now (a redraw kept it busy for a moment); the ping decides only that. One that found the
// application gone leaves it alone too. An operation on no application (`a` null: the lookup of one, which asks
// the registry and the bus) leaves nothing alone.
//
// A node that libatspi let go of meanwhile (it handles the toolkit's withdrawals while it waits for an answer) is a
// node gone, whatever its calls gave or met: the operation's faults are one of the page changing under the read, and
// its application is not left alone for it.
class Timed {
public:
    explicit Timed(AtspiAccessible* a) : a_(a), outer_(operation) { operation = &op_; }
    ~Timed() {
        operation = outer_;
        if (op_.ranOut)
            ++abandoned;
        if (nodeGone())
            return;
        bool rest = op_.unreachable;
        if (op_.ranOut && a_) {
            if (!AccessibilityThread::stopping() && answersPing(a_)) {
                // Busy for a moment: what the operation read tells nothing, but the application is there.
                if (!rest)
                    AX::markLate(AX::faultCount() - AX::changeCount() - AX::lateCount());
            } else {
                rest = true;
            }
        }
        // Keyed on the application's bus name; a node without one has no application to leave alone.
        if (const QString name = rest && a_ ? busName(a_) : QString(); !name.isEmpty())
            resting().insert(name, monotonicMs() + firstRestMs);
    }
    // Whether a call of the operation met a fault, or its node went: what it read tells nothing.
    bool faulted() {
        nodeGone();
        return AX::faulted();
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    // Whether libatspi let go of the node; its operation's faults are then one of the node going.
    bool nodeGone() {
        if (!a_ || !letGo(a_))
            return false;
        if (!gone_) {
            gone_ = true;
            AX::clearFault();
            AX::noteFault(AX::Fault::changed);
        }
        return true;
    }

    // The operation's faults on their own, added to those before it as it ends.
    const AX::FaultScope scope_;
    AtspiAccessible* a_;
    Operation op_;
    Operation* outer_;
    bool gone_ = false;
};

template <typename T> struct Ref {
    T* p = nullptr;
    explicit Ref(T* pointer) : p(pointer) {}
    ~Ref() {
        if (p)
            g_object_unref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

// The process of an application, asked of the accessibility bus's daemon (GetConnectionUnixProcessID) within a
// call's time. libatspi's own read (atspi_accessible_get_process_id) waits libdbus's default of 25 s for the daemon
// and tells neither that it ran out nor that the application left. 0 when the application is gone, and with a fault
// when the daemon did not answer.
guint processOf(AtspiAccessible* a) {
    if (!mayCall())
        return 0;
    AtspiApplication* app = a ? a->parent.app : nullptr;
    // libatspi's connection to the bus itself is the desktop's (an application's may be one of its own to it).
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    AtspiApplication* bus = desktop ? desktop.p->parent.app : nullptr;
    if (!app || !app->bus_name || !bus || !bus->bus)
        return 0;
    DBusMessage* question = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                         "GetConnectionUnixProcessID");
    const char* name = app->bus_name;
    if (!question || !dbus_message_append_args(question, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        if (question)
            dbus_message_unref(question);
        return 0;
    }
    DBusMessage* reply = callOnce(bus->bus, question);
    if (!reply) {
        noteRanOut();
        return 0;
    }
    // An error (the name has no owner now) reads as no number.
    dbus_uint32_t pid = 0;
    if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
        pid = 0;
    dbus_message_unref(reply);
    return pid;
}

// Runs `fn` on the accessibility thread and returns its result.
template <typename F> auto onBusThread(F fn) -> decltype(fn()) {
    // Once quit has begun nothing more is asked of the bus: the thread's work runs out at once.
    if (AccessibilityThread::stopping()) {
        AX::noteFault();
        return decltype(fn()){};
    }
    if (AccessibilityThread::isCurrent())
        return fn();
    decltype(fn()) out{};
    int faults = 0, changes = 0, lates = 0;
    AccessibilityThread::run([&] {
        const int faultsBefore = AX::faultCount(), changesBefore = AX::changeCount(), latesBefore = AX::lateCount();
        out = fn();
        faults = AX::faultCount() - faultsBefore;
        changes = AX::changeCount() - changesBefore;
        lates = AX::lateCount() - latesBefore;
    });
    // The caller learns of a fault on its own thread, and of which kind.
    if (faults > 0)
        AX::noteFault(changes == faults           ? AX::Fault::changed
                      : changes + lates == faults ? AX::Fault::late
                                                  : AX::Fault::bus);
    return out;
}

QString take(gchar* text) {
    if (!text)
        return {};
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

// Drops an error; one that tells of a bus fault (no answer, a hung or vanished peer) is noted as such, and so is a
// node that went away while it was read: the application answered, but what was read around that node (a walk of
// the page, a list of children) is not sure, so the reader decides nothing from it and reads again.
void clear(GError*& error) {
    if (!error)
        return;
    const QString message = QString::fromUtf8(error->message ? error->message : "");
    const auto holds = [&message](const auto& words) {
        for (const char* w : words) {
            if (message.contains(QLatin1String(w), Qt::CaseInsensitive))
                return true;
        }
        return false;
    };
    static const char* const unanswered[] = {"NoReply", "did not receive a reply", "timeout", "timed out"};
    static const char* const unreachable[] = {"disconnected", "hung", "no longer exists", "not connected",
                                              "ServiceUnknown"};
    // org.freedesktop.DBus.Error.UnknownObject: libatspi keeps only the message ("... object /path does not
    // exist"; "No such object" from other toolkits).
    static const char* const gone[] = {"UnknownObject", "does not exist", "No such object"};
    if (holds(unanswered)) {
        noteRanOut();
    } else if (holds(unreachable)) {
        AX::noteFault();
        if (operation)
            operation->unreachable = true;
    } else if (holds(gone)) {
        AX::noteFault(AX::Fault::changed);
    }
    g_clear_error(&error);
}

// The AT-SPI role names, resolved once: libatspi spells them locally.
QString mappedRole(AtspiRole role, bool hasPopup) {
    gchar* name = atspi_role_get_name(role);
    const QString atspi = take(name);
    return AccessibilityMap::role(atspi, hasPopup);
}

qint64 parentPid(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

class AtspiNode final : public AXNode {
public:
    explicit AtspiNode(AtspiAccessible* accessible) : a_(accessible) {}
    // libatspi's objects are only ever touched on the accessibility thread, their release too.
    ~AtspiNode() override {
        AtspiAccessible* a = a_;
        if (AccessibilityThread::isCurrent())
            g_object_unref(a);
        else
            AccessibilityThread::post([a] { g_object_unref(a); });
    }

    static AXElement wrap(AtspiAccessible* accessible) {
        if (!accessible)
            return {};
        return AXElement(std::make_shared<AtspiNode>(accessible));
    }

    // Runs one operation on the bus thread: `fallback` while the app is left alone, and when any of its calls
    // met a fault (it ran out its time, found the app gone or the node gone, or quit began).
    template <typename T, typename F> T timedCall(T fallback, F call) {
        return onBusThread([&]() -> T {
            drain();
            // Nothing is asked of a node libatspi let go of.
            if (letGo(a_)) {
                AX::noteFault(AX::Fault::changed);
                return fallback;
            }
            if (restingNow(a_))
                return fallback;
            Timed timed(a_);
            T out = call();
            return timed.faulted() ? fallback : out;
        });
    }

    std::optional<AXValue> attribute(const QString& name) override {
        return timedCall<std::optional<AXValue>>(std::nullopt, [&] { return attributeHere(name); });
    }
    bool setAttribute(const QString& name, const AXValue& value) override {
        return timedCall(false, [&] { return setAttributeHere(name, value); });
    }
    std::optional<QList<AXElement>> search(const AXSearchPredicate& predicate) override {
        return timedCall<std::optional<QList<AXElement>>>(std::nullopt, [&] { return searchHere(predicate); });
    }
    QStringList actionNames() override {
        return timedCall(QStringList(), [&] { return actionNamesHere(); });
    }
    bool performAction(const QString& name) override {
        return timedCall(false, [&] { return performActionHere(name); });
    }
    std::optional<qint64> pid() override {
        return timedCall<std::optional<qint64>>(std::nullopt, [&] { return pidHere(); });
    }
    std::optional<quint32> windowNumber() override { return std::nullopt; }
    QList<AXElement> childrenFrom(int first) override {
        return timedCall(QList<AXElement>(), [&] { return children(first); });
    }
    bool sameNode(const AXNode& other) const override {
        const auto* node = dynamic_cast<const AtspiNode*>(&other);
        if (!node)
            return false;
        if (node->a_ == a_)
            return true;
        const AtspiObject& x = a_->parent;
        const AtspiObject& y = node->a_->parent;
        return x.app && y.app && g_strcmp0(x.path, y.path) == 0 && g_strcmp0(x.app->bus_name, y.app->bus_name) == 0;
    }

    AtspiAccessible* accessible() const { return a_; }

private:
    std::optional<AXValue> attributeHere(const QString& name);
    bool setAttributeHere(const QString& name, const AXValue& value);
    std::optional<QList<AXElement>> searchHere(const AXSearchPredicate& predicate);
    QStringList actionNamesHere();
    bool performActionHere(const QString& name);
    std::optional<qint64> pidHere();

    bool hasState(AtspiStateType state) {
        Ref<AtspiStateSet> states(ask([&] { return atspi_accessible_get_state_set(a_); }));
        // libatspi hands back no set, and no error, when GetState went unanswered or the node went away; a node the
        // page removed answers "defunct". Neither tells anything of the state (a ticked box is not unticked for it).
        if (!states || ask([&] { return atspi_state_set_contains(states.p, ATSPI_STATE_DEFUNCT); })) {
            AX::noteFault(AX::Fault::changed);
            return false;
        }
        return ask([&] { return atspi_state_set_contains(states.p, state); });
    }
    std::optional<AtspiRole> atspiRole() {
        GError* error = nullptr;
        const AtspiRole role = ask([&] { return atspi_accessible_get_role(a_, &error); });
        if (error) {
            clear(error);
            return std::nullopt;
        }
        // A node the page removed: the toolkit answers for it, as defunct, with no role and nothing in it. It is
        // not a hole in the page, but a walk that met it read a page that changed under it.
        if (role == ATSPI_ROLE_INVALID) {
            AX::noteFault(AX::Fault::changed);
            return std::nullopt;
        }
        return role;
    }
    QString role() {
        const auto r = atspiRole();
        if (!r)
            return {};
        return mappedRole(*r, *r == ATSPI_ROLE_PUSH_BUTTON && hasState(ATSPI_STATE_HAS_POPUP));
    }
    // The children from `first` on; a walk stops at the first fault. A child missing from its place (the list
    // shrank while it was read, or the node went away) makes the list no answer.
    QList<AXElement> children(int first = 0) {
        QList<AXElement> list;
        GError* error = nullptr;
        const int faults = AX::faultCount();
        const int count = ask([&] { return atspi_accessible_get_child_count(a_, &error); });
        if (error || AX::faultCount() != faults) {
            clear(error);
            return list;
        }
        for (int i = qMax(0, first); i < count && AX::faultCount() == faults; ++i) {
            AtspiAccessible* child = ask([&] { return atspi_accessible_get_child_at_index(a_, i, &error); });
            if (child)
                list << wrap(child);
            else if (!error && AX::faultCount() == faults)
                AX::noteFault(AX::Fault::changed);
            clear(error);
        }
        return list;
    }
    std::optional<QString> text() {
        Ref<AtspiText> text(ask([&] { return atspi_accessible_get_text_iface(a_); }));
        if (!text)
            return std::nullopt;
        GError* error = nullptr;
        gchar* chars = ask([&] { return atspi_text_get_text(text.p, 0, -1, &error); });
        if (error) {
            clear(error);
            g_free(chars);
            return std::nullopt;
        }
        return take(chars);
    }
    std::optional<AXValue> value() {
        if (Ref<AtspiValue> value(ask([&] { return atspi_accessible_get_value_iface(a_); })); value) {
            GError* error = nullptr;
            const double current = ask([&] { return atspi_value_get_current_value(value.p, &error); }, Late::unset);
            if (!error)
                return current;
            clear(error);
            return std::nullopt;
        }
        // Only text-bearing roles have a text value; a button's text is its name.
        const QString r = role();
        // A check box tells whether it is ticked as 1 or 0.
        if (r == QLatin1String("AXCheckBox") || r == QLatin1String("AXRadioButton"))
            return hasState(ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
        if (r == QLatin1String("AXStaticText") || r == QLatin1String("AXTextArea") || r == QLatin1String("AXHeading"))
            if (auto t = text())
                return *t;
        return std::nullopt;
    }
    std::optional<AXValue> url() {
        GError* error = nullptr;
        if (Ref<AtspiDocument> document(ask([&] { return atspi_accessible_get_document_iface(a_); })); document) {
            for (const char* key : AccessibilityMap::documentUrlKeys) {
                const QString docUrl = take(ask([&] {
                    return atspi_document_get_document_attribute_value(document.p, const_cast<gchar*>(key), &error);
                }));
                clear(error);
                if (!docUrl.isEmpty())
                    return QUrl(docUrl);
            }
            return std::nullopt;
        }
        if (Ref<AtspiHyperlink> link(ask([&] { return atspi_accessible_get_hyperlink(a_); })); link) {
            const QString uri = take(ask([&] { return atspi_hyperlink_get_uri(link.p, 0, &error); }));
            clear(error);
            if (!uri.isEmpty())
                return QUrl(uri);
        }
        return std::nullopt;
    }
    QList<AXElement> windows() {
        QList<AXElement> list;
        for (const AXElement& child : children()) {
            if (static_cast<AtspiNode*>(child.node())->role() == QLatin1String("AXWindow"))
                list << child;
        }
        return list;
    }
    // The first descendant with a state, by the application's own search where it has one.
    std::optional<AXElement> findByState(AtspiStateType state) {
        for (const AXElement& window : windows()) {
            auto* node = static_cast<AtspiNode*>(window.node());
            if (node->hasState(state))
                return window;
            if (auto found = node->match(state, {}, 1, true); found && !found->isEmpty())
                return found->first();
        }
        return std::nullopt;
    }
    std::optional<AXElement> findByRole(const QString& wanted, int cap) {
        std::deque<AXElement> queue;
        for (const AXElement& w : windows())
            queue.push_back(w);
        for (int visited = 0; !queue.empty() && visited < cap; ++visited) {
            const AXElement e = queue.front();
            queue.pop_front();
            auto* node = static_cast<AtspiNode*>(e.node());
            if (node->role() == wanted)
                return e;
            for (const AXElement& c : node->children())
                queue.push_back(c);
        }
        return std::nullopt;
    }
    std::optional<QList<AXElement>> match(std::optional<AtspiStateType> state, const QList<AtspiRole>& roles, int limit,
                                          bool traverse) {
        Ref<AtspiCollection> collection(ask([&] { return atspi_accessible_get_collection_iface(a_); }));
        if (!collection)
            return std::nullopt;
        Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
        if (state)
            atspi_state_set_add(states.p, *state);
        GArray* roleArray = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
        for (AtspiRole r : roles)
            g_array_append_val(roleArray, r);
        Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.p, ATSPI_Collection_MATCH_ALL, nullptr,
                                                      ATSPI_Collection_MATCH_ALL, roleArray, ATSPI_Collection_MATCH_ANY,
                                                      nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
        g_array_free(roleArray, TRUE);
        GError* error = nullptr;
        GArray* found = ask([&] {
            return atspi_collection_get_matches(collection.p, rule.p, ATSPI_Collection_SORT_ORDER_CANONICAL, limit,
                                                traverse, &error);
        });
        if (error || !found) {
            clear(error);
            if (found)
                g_array_free(found, TRUE);
            return std::nullopt;
        }
        QList<AXElement> list;
        for (guint i = 0; i < found->len; ++i)
            list << wrap(g_array_index(found, AtspiAccessible*, i));
        g_array_free(found, TRUE);
        return list;
    }

    AtspiAccessible* a_;
};

std::optional<AXValue> AtspiNode::attributeHere(const QString& name) {
    const std::optional<Source> source = AccessibilityMap::source(name);
    if (!source)
        return std::nullopt;
    GError* error = nullptr;
    switch (*source) {
    case Source::role: {
        const QString r = role();
        if (r.isEmpty())
            return std::nullopt;
        return r;
    }
    case Source::name: {
        gchar* text = ask([&] { return atspi_accessible_get_name(a_, &error); });
        if (error) {
            clear(error);
            g_free(text);
            return std::nullopt;
        }
        return take(text);
    }
    case Source::description: {
        // AT-SPI has no "no description": an empty one counts as none, so the name stays the label.
        gchar* text = ask([&] { return atspi_accessible_get_description(a_, &error); });
        if (error) {
            clear(error);
            g_free(text);
            return std::nullopt;
        }
        const QString description = take(text);
        if (description.isEmpty())
            return std::nullopt;
        return description;
    }
    case Source::value:
        return value();
    case Source::children:
        return children();
    case Source::childCount: {
        const int count = ask([&] { return atspi_accessible_get_child_count(a_, &error); });
        if (error) {
            clear(error);
            return std::nullopt;
        }
        return double(count);
    }
    case Source::indexInParent: {
        const int index = ask([&] { return atspi_accessible_get_index_in_parent(a_, &error); });
        if (error || index < 0) {
            clear(error);
            return std::nullopt;
        }
        return double(index);
    }
    case Source::parent: {
        AtspiAccessible* parent = ask([&] { return atspi_accessible_get_parent(a_, &error); });
        clear(error);
        if (!parent)
            return std::nullopt;
        return wrap(parent);
    }
    case Source::url:
        return url();
    case Source::windows:
        return windows();
    case Source::focused:
        return hasState(ATSPI_STATE_FOCUSED);
    case Source::focusedElement:
        if (auto found = findByState(ATSPI_STATE_FOCUSED))
            return *found;
        return std::nullopt;
    case Source::enabled:
        return hasState(ATSPI_STATE_ENABLED) || hasState(ATSPI_STATE_SENSITIVE);
    case Source::frame: {
        Ref<AtspiComponent> component(ask([&] { return atspi_accessible_get_component_iface(a_); }));
        if (!component)
            return std::nullopt;
        AtspiRect* rect =
            ask([&] { return atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error); });
        if (error || !rect) {
            clear(error);
            g_free(rect);
            return std::nullopt;
        }
        const QRectF frame(rect->x, rect->y, rect->width, rect->height);
        g_free(rect);
        return frame;
    }
    case Source::menuBar:
        if (auto found = findByRole(QStringLiteral("AXMenuBar"), 400))
            return *found;
        return std::nullopt;
    case Source::selectedText:
    case Source::selectedRange: {
        Ref<AtspiText> text(ask([&] { return atspi_accessible_get_text_iface(a_); }));
        if (!text)
            return std::nullopt;
        gint start = 0, end = 0;
        if (ask([&] { return atspi_text_get_n_selections(text.p, &error); }) > 0) {
            AtspiRange* range = ask([&] { return atspi_text_get_selection(text.p, 0, &error); });
            if (range) {
                start = range->start_offset;
                end = range->end_offset;
                g_free(range);
            }
        } else {
            start = end = ask([&] { return atspi_text_get_caret_offset(text.p, &error); });
        }
        if (error) {
            clear(error);
            return std::nullopt;
        }
        if (*source == Source::selectedRange)
            return AXTextRange{start, end - start};
        return take(ask([&] { return atspi_text_get_text(text.p, start, end, &error); }));
    }
    case Source::subrole: {
        GHashTable* attributes = ask([&] { return atspi_accessible_get_attributes(a_, &error); });
        clear(error);
        if (!attributes)
            return std::nullopt;
        const auto* roles = static_cast<const gchar*>(g_hash_table_lookup(attributes, "xml-roles"));
        std::optional<AXValue> out;
        if (roles)
            out = QString::fromUtf8(roles);
        g_hash_table_unref(attributes);
        return out;
    }
    case Source::manual:
        break;
    }
    return std::nullopt;
}

bool AtspiNode::setAttributeHere(const QString& name, const AXValue& value) {
    const std::optional<Source> source = AccessibilityMap::source(name);
    if (!source)
        return false;
    if (*source == Source::manual)
        return value == AXValue(true) && AtspiAccessibility::shared().switchOn();
    GError* error = nullptr;
    bool ok = false;
    const QString* string = std::get_if<QString>(&value);
    switch (*source) {
    case Source::focused: {
        Ref<AtspiComponent> component(ask([&] { return atspi_accessible_get_component_iface(a_); }));
        if (component && value == AXValue(true))
            ok = ask([&] { return atspi_component_grab_focus(component.p, &error); });
        break;
    }
    case Source::value:
        if (string) {
            Ref<AtspiEditableText> editable(ask([&] { return atspi_accessible_get_editable_text_iface(a_); }));
            if (editable)
                ok = ask([&] {
                    return atspi_editable_text_set_text_contents(editable.p, string->toUtf8().constData(), &error);
                });
        } else if (const double* number = std::get_if<double>(&value)) {
            Ref<AtspiValue> v(ask([&] { return atspi_accessible_get_value_iface(a_); }));
            if (v)
                ok = ask([&] { return atspi_value_set_current_value(v.p, *number, &error); });
        }
        break;
    case Source::selectedText: {
        Ref<AtspiText> text(ask([&] { return atspi_accessible_get_text_iface(a_); }));
        Ref<AtspiEditableText> editable(ask([&] { return atspi_accessible_get_editable_text_iface(a_); }));
        if (!string || !text || !editable)
            break;
        gint at = ask([&] { return atspi_text_get_caret_offset(text.p, &error); });
        if (ask([&] { return atspi_text_get_n_selections(text.p, &error); }) > 0) {
            if (AtspiRange* range = ask([&] { return atspi_text_get_selection(text.p, 0, &error); })) {
                at = range->start_offset;
                ask([&] {
                    return atspi_editable_text_delete_text(editable.p, range->start_offset, range->end_offset, &error);
                });
                g_free(range);
            }
        }
        const QByteArray utf8 = string->toUtf8();
        ok = !error && (utf8.isEmpty() || ask([&] {
                            return atspi_editable_text_insert_text(editable.p, qMax(at, 0), utf8.constData(),
                                                                   int(utf8.size()), &error);
                        }));
        break;
    }
    case Source::selectedRange: {
        const auto* range = std::get_if<AXTextRange>(&value);
        Ref<AtspiText> text(ask([&] { return atspi_accessible_get_text_iface(a_); }));
        if (!range || !text)
            break;
        const gint start = gint(range->location), end = gint(range->location + range->length);
        if (range->length == 0)
            ok = ask([&] { return atspi_text_set_caret_offset(text.p, start, &error); });
        else if (ask([&] { return atspi_text_get_n_selections(text.p, &error); }) > 0)
            ok = ask([&] { return atspi_text_set_selection(text.p, 0, start, end, &error); });
        else
            ok = ask([&] { return atspi_text_add_selection(text.p, start, end, &error); });
        break;
    }
    default:
        break;
    }
    if (error) {
        clear(error);
        return false;
    }
    return ok;
}

std::optional<QList<AXElement>> AtspiNode::searchHere(const AXSearchPredicate& predicate) {
    if (predicate.searchKey != QLatin1String("AXButtonSearchKey"))
        return std::nullopt;
    static const QList<AtspiRole> roles = [] {
        QList<AtspiRole> list;
        for (int r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r) {
            const QString name = take(atspi_role_get_name(AtspiRole(r)));
            if (AccessibilityMap::buttonSearchRoles().contains(name))
                list << AtspiRole(r);
        }
        return list;
    }();
    return match(std::nullopt, roles, predicate.limit, !predicate.immediateDescendantsOnly);
}

QStringList AtspiNode::actionNamesHere() {
    QStringList names;
    Ref<AtspiAction> action(ask([&] { return atspi_accessible_get_action_iface(a_); }));
    if (!action)
        return names;
    GError* error = nullptr;
    const int count = ask([&] { return atspi_action_get_n_actions(action.p, &error); });
    clear(error);
    bool press = false;
    for (int i = 0; i < count; ++i) {
        const QString name = take(ask([&] { return atspi_action_get_action_name(action.p, i, &error); }));
        clear(error);
        if (AccessibilityMap::pressActions().contains(name.toLower())) {
            if (!press)
                names << QStringLiteral("AXPress");
            press = true;
        } else if (!name.isEmpty()) {
            names << name;
        }
    }
    return names;
}

bool AtspiNode::performActionHere(const QString& name) {
    Ref<AtspiAction> action(ask([&] { return atspi_accessible_get_action_iface(a_); }));
    if (!action)
        return false;
    GError* error = nullptr;
    const int count = ask([&] { return atspi_action_get_n_actions(action.p, &error); });
    clear(error);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << take(ask([&] { return atspi_action_get_action_name(action.p, i, &error); })).toLower();
        clear(error);
    }
    int index = -1;
    if (name == QLatin1String("AXPress")) {
        for (const QString& wanted : AccessibilityMap::pressActions()) {
            if ((index = int(names.indexOf(wanted))) >= 0)
                break;
        }
    } else {
        index = int(names.indexOf(name.toLower()));
    }
    if (index < 0)
        return false;
    const bool ok = ask([&] { return atspi_action_do_action(action.p, index, &error); });
    if (error) {
        clear(error);
        return false;
    }
    return ok;
}

std::optional<qint64> AtspiNode::pidHere() {
    const guint pid = processOf(a_);
    if (pid == 0)
        return std::nullopt;
    return qint64(pid);
}
} // namespace

// ---- Checking the buses before libatspi connects ----
// libatspi blocks for its default 25 s on a bus that does not answer and hands libdbus a null connection (which
// aborts the process) when there is none; these checks bound both, on a private context. They are given up at once
// when quit begins, which waits for this thread a fraction of their bound.

namespace {
// How often a wait of the checks looks whether quit has begun.
constexpr int quitCheckMs = 10;

// Why a check failed, and whether only because something did not answer in time (no answer, rather than a no).
struct Failure {
    QString why;
    bool ranOut = false;
};

// What an asynchronous operation of GDBus hands back. Freed by the wait once it has the result, or by the
// operation's end when the wait gave up first.
struct Pending {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
};

void onReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
}

// Starts an operation of GDBus (`start` hands it the cancellable, onReady and the Pending) on a private context, so
// that its end is dispatched here and nowhere else, and waits for it within `ms`, giving up at once when quit
// begins. Its result, or null when it did not end in time: it is then cancelled and left to end on its own.
template <typename Start> GAsyncResult* within(int ms, Failure* failed, Start start) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Wakes the wait now and then to look at quit.
    GSource* wake = g_timeout_source_new(quitCheckMs);
    g_source_set_callback(
        wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(wake, context);
    GCancellable* cancel = g_cancellable_new();
    auto* pending = new Pending;
    start(cancel, pending);
    QElapsedTimer timer;
    timer.start();
    const auto waitUntil = [&](qint64 until) {
        while (!pending->result && timer.elapsed() < until && !AccessibilityThread::stopping())
            g_main_context_iteration(context, TRUE);
    };
    waitUntil(ms);
    const bool gaveUp = !pending->result;
    if (gaveUp) {
        g_cancellable_cancel(cancel);
        // A cancelled operation ends promptly, and is freed here then.
        waitUntil(timer.elapsed() + 200);
    }
    GAsyncResult* result = pending->result;
    if (result)
        delete pending;
    else
        pending->abandoned = true;
    if (gaveUp) {
        // What a cancelled operation made meanwhile goes with its result.
        if (result)
            g_object_unref(result);
        result = nullptr;
        failed->why = AccessibilityThread::stopping() ? QStringLiteral("quit began before an answer")
                                                      : QStringLiteral("no answer within %1 ms").arg(ms);
        failed->ranOut = true;
    }
    g_object_unref(cancel);
    g_source_destroy(wake);
    g_source_unref(wake);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
}

// Takes an operation's error into `failed`: a timeout is no answer.
void takeError(GError*& error, Failure* failed) {
    failed->why = QString::fromUtf8(error->message);
    failed->ranOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
    g_clear_error(&error);
}

// Connects to a bus address within `ms`; null with the reason otherwise.
GDBusConnection* connectWithin(const QByteArray& address, int ms, Failure* failed) {
    GAsyncResult* result = within(ms, failed, [&](GCancellable* cancel, Pending* pending) {
        g_dbus_connection_new_for_address(address.constData(),
                                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, cancel, onReady, pending);
    });
    if (!result)
        return nullptr;
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    g_object_unref(result);
    if (error)
        takeError(error, failed);
    return connection;
}

// Calls a method within `ms` (`parameters`, floating, are taken); the reply or null, with why not.
GVariant* callWithin(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                     const char* method, GVariant* parameters, int ms, Failure* failed) {
    GAsyncResult* result = within(ms, failed, [&](GCancellable* cancel, Pending* pending) {
        g_dbus_connection_call(bus, name, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, ms,
                               cancel, onReady, pending);
    });
    if (!result)
        return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
    g_object_unref(result);
    if (error)
        takeError(error, failed);
    return reply;
}

// The session bus within `ms`, or null with the reason.
GDBusConnection* sessionBus(int ms, Failure* failed) {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        failed->why = QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return nullptr;
    }
    GDBusConnection* bus = connectWithin(address, ms, failed);
    if (!bus)
        failed->why = QStringLiteral("the session bus cannot be reached: ") + failed->why;
    return bus;
}

// Nothing when the accessibility bus answers, else why not.
std::optional<Failure> preflight() {
    QByteArray address = qgetenv("AT_SPI_BUS_ADDRESS");
    Failure failed;
    if (address.isEmpty()) {
        GDBusConnection* session = sessionBus(preflightMs, &failed);
        if (!session)
            return failed;
        GVariant* reply = callWithin(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                     preflightMs, &failed);
        g_object_unref(session);
        if (!reply) {
            failed.why = QStringLiteral("no accessibility bus (org.a11y.Bus): ") + failed.why;
            return failed;
        }
        const gchar* text = nullptr;
        if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)")))
            g_variant_get(reply, "(&s)", &text);
        address = QByteArray(text ? text : "");
        g_variant_unref(reply);
        if (address.isEmpty())
            return Failure{QStringLiteral("no accessibility bus (org.a11y.Bus gave no address)")};
    }
    GDBusConnection* a11y = connectWithin(address, preflightMs, &failed);
    if (!a11y) {
        failed.why = QStringLiteral("the accessibility bus cannot be reached: ") + failed.why;
        return failed;
    }
    GVariant* id = callWithin(a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                              nullptr, preflightMs, &failed);
    g_object_unref(a11y);
    if (!id) {
        failed.why = QStringLiteral("the accessibility bus does not answer: ") + failed.why;
        return failed;
    }
    g_variant_unref(id);
    return std::nullopt;
}

struct Watch {
    QString busName;
    std::function<void(const QString&)> changed;
    // The application whose events are listened to, and how big its table of objects was after the last release.
    AtspiAccessible* app = nullptr;
    guint kept = 0;
    bool releaseSoon = false;
};
Watch& currentWatch() {
    static Watch watch;
    return watch;
}

// libatspi keeps every object it has seen of an application (each event's source and the nodes it names, every
// node read) in that application's table, for good where the table holds a reference of its own, unless the
// application withdraws it from its cache, which a web page's nodes never are. Objects that only the table holds
// (nothing here keeps one, and no cached parent lists it) are released (AtspiObjectTable): those of nodes that left the
// page go for good, and the others are looked up again when next read. Done when the table has grown well past
// what was kept last time, so a quiet page keeps its cache.
constexpr guint releaseAbove = 2000;

void releaseUnused() {
    Watch& w = currentWatch();
    // Each release is told to the listeners as an event, which must not ask for another.
    w.releaseSoon = true;
    const auto done = qScopeGuard([&w] { w.releaseSoon = false; });
    if (!w.app || !w.app->parent.app || !w.app->parent.app->hash)
        return;
    GHashTable* table = w.app->parent.app->hash;
    AtspiObjectTable::releaseUnowned(table);
    w.kept = g_hash_table_size(table);
}

// After an event, once libatspi is done with it.
void releaseLater() {
    Watch& w = currentWatch();
    if (w.releaseSoon || !w.app || !w.app->parent.app || !w.app->parent.app->hash)
        return;
    if (g_hash_table_size(w.app->parent.app->hash) < qMax(releaseAbove, 2 * w.kept))
        return;
    w.releaseSoon = true;
    QTimer::singleShot(0, AccessibilityThread::context(), [] { releaseUnused(); });
}

void onEvent(AtspiEvent* event, void*) {
    AtspiMainContext::check("an event listener");
    const Watch& watch = currentWatch();
    // libatspi tells its listeners of each object it lets go of as "defunct": nothing changed on the page.
    const bool ours = event && event->type && std::strstr(event->type, ":defunct");
    if (event && !ours && event->source && watch.changed && busName(event->source) == watch.busName)
        watch.changed(QString::fromUtf8(event->type ? event->type : ""));
    if (event)
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    releaseLater();
}

const char* const watchedEvents[] = {"object:children-changed", "object:property-change", "object:state-changed",
                                     "object:text-changed",     "window:create",          "window:destroy"};
} // namespace

AtspiAccessibility& AtspiAccessibility::shared() {
    static AtspiAccessibility backend;
    return backend;
}

namespace {
// Why the bridge must stay off when GTK is in the process (a GTK platform theme asked for on the command line, or a
// plugin that brought it in): GTK's event sources live on the default context that this thread runs, while the GUI
// thread drives GTK. Told in the log once.
QString besideGtk() {
    const QString library = AtspiMainContext::gtkInProcess();
    if (library.isEmpty())
        return {};
    const QString why = QStringLiteral("GTK (%1) is loaded in this process, and its event sources share the GLib "
                                       "main context that the accessibility bus is read from")
                            .arg(library);
    static std::once_flag told;
    std::call_once(told, [&why] { qWarning("Claude app bridge: off, %s", qPrintable(why)); });
    return why;
}
} // namespace

bool AtspiAccessibility::init() {
    if (state_ == State::ready)
        return true;
    if (const QString why = besideGtk(); !why.isEmpty()) {
        setReason(why);
        state_ = State::failed;
        return false;
    }
    // A failed check is tried again now and then, not on every call. One that went unanswered is no answer until
    // then: a fault, not a "no".
    if (state_ == State::unavailable && monotonicMs() < retryAt_) {
        if (unanswered_)
            AX::noteFault();
        return false;
    }
    if (const std::optional<Failure> failed = preflight()) {
        setReason(failed->why);
        state_ = State::unavailable;
        retryAt_ = monotonicMs() + 10000;
        unanswered_ = failed->ranOut;
        if (unanswered_)
            AX::noteFault();
        return false;
    }
    // Everything libatspi opens is handed to the default context, which this thread must own before the first
    // connection is made.
    QString unowned;
    if (!AtspiMainContext::own(&unowned)) {
        setReason(QStringLiteral("the accessibility bus cannot be read safely: ") + unowned);
        state_ = State::failed;
        return false;
    }
    // libatspi connects once for good: only now that the buses answered.
    const int result = atspi_init();
    if ((result != 0 && result != 1) || !atspi_get_a11y_bus()) {
        setReason(QStringLiteral("libatspi could not connect to the accessibility bus"));
        state_ = State::failed;
        return false;
    }
    atspi_set_main_context(g_main_context_default());
    atspi_set_timeout(callTimeoutMs, 0);
    state_ = State::ready;
    setReason({});
    return true;
}

void AtspiAccessibility::retryNow() {
    onBusThread([this] {
        retryAt_ = 0;
        return true;
    });
}

void AtspiAccessibility::setReason(const QString& why) {
    std::lock_guard<std::mutex> guard(reasonLock_);
    reason_ = why;
}

QString AtspiAccessibility::unavailableReason() {
    std::lock_guard<std::mutex> guard(reasonLock_);
    return reason_;
}

bool AtspiAccessibility::isTrusted() {
    return onBusThread([this] {
        if (!init())
            return false;
        drain();
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop)
            return false;
        GError* error = nullptr;
        const int faults = AX::faultCount();
        ask([&] { return atspi_accessible_get_child_count(desktop, &error); });
        g_object_unref(desktop);
        if (error) {
            clear(error);
            return false;
        }
        return AX::faultCount() == faults;
    });
}

std::optional<AXElement> AtspiAccessibility::application(qint64 pid) {
    return onBusThread([this, pid]() -> std::optional<AXElement> {
        if (!init())
            return std::nullopt;
        drain();
        // The application found last time, checked with one call; one that libatspi let go of is looked up afresh.
        if (known_ && letGo(static_cast<AtspiNode*>(known_->node())->accessible()))
            known_.reset();
        if (known_ && knownPid_ == pid) {
            auto* node = static_cast<AtspiNode*>(known_->node());
            if (restingNow(node->accessible()))
                return std::nullopt;
            GError* error = nullptr;
            Timed timed(node->accessible());
            ask([&] { return atspi_accessible_get_child_count(node->accessible(), &error); });
            const bool failed = error != nullptr;
            clear(error);
            if (timed.faulted())
                return std::nullopt;
            if (!failed)
                return known_;
            known_.reset();
        }
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop)
            return std::nullopt;
        // The registered applications and their processes, from the registry and the bus. A call of it that ran
        // out makes the whole lookup no answer (the rest is not asked): the one found last time stays.
        QHash<qint64, AtspiAccessible*> byPid;
        const auto dropAll = qScopeGuard([&byPid] {
            for (AtspiAccessible* app : std::as_const(byPid))
                g_object_unref(app);
        });
        Timed timed(nullptr);
        GError* error = nullptr;
        const int count = ask([&] { return atspi_accessible_get_child_count(desktop.p, &error); });
        clear(error);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* app = ask([&] { return atspi_accessible_get_child_at_index(desktop.p, i, &error); });
            clear(error);
            if (!app)
                continue;
            const guint appPid = processOf(app);
            if (appPid != 0 && !byPid.contains(appPid))
                byPid.insert(appPid, app);
            else
                g_object_unref(app);
        }
        if (timed.faulted())
            return std::nullopt;
        std::optional<AXElement> found;
        // The process itself, else its nearest registered ancestor (a few steps up at most).
        qint64 at = pid;
        for (int step = 0; step < 6 && at > 1 && !found; ++step, at = parentPid(at)) {
            if (AtspiAccessible* app = byPid.take(at))
                found = AtspiNode::wrap(app);
        }
        known_ = found;
        knownPid_ = pid;
        return found;
    });
}

bool AtspiAccessibility::watch(const AXElement& app, std::function<void(const QString&)> changed) {
    return onBusThread([&] {
        Watch& w = currentWatch();
        const auto* node = app ? dynamic_cast<const AtspiNode*>(app.node()) : nullptr;
        if (!node) {
            w.busName.clear();
            w.changed = nullptr;
            return false;
        }
        if (!init())
            return false;
        // Every application's events reach this process (libatspi's filter by sender crashes it when an
        // application quits); those of others are dropped at once.
        if (!listener_) {
            listener_ = atspi_event_listener_new(onEvent, nullptr, nullptr);
            for (const char* kind : watchedEvents) {
                GError* error = nullptr;
                ask([&] { return atspi_event_listener_register(listener_, kind, &error); });
                clear(error);
            }
        }
        if (w.app != node->accessible()) {
            if (w.app)
                g_object_unref(w.app);
            w.app = ATSPI_ACCESSIBLE(g_object_ref(node->accessible()));
            w.kept = 0;
        }
        w.busName = busName(node->accessible());
        w.changed = std::move(changed);
        return true;
    });
}

int AtspiAccessibility::abandonedCalls() {
    return abandoned.load();
}

AtspiAccessible* AtspiAccessibility::accessibleOf(const AXElement& element) {
    const auto* node = dynamic_cast<const AtspiNode*>(element.node());
    return node ? node->accessible() : nullptr;
}

QStringList AtspiAccessibility::leftAlone() {
    return onBusThread([] { return resting().keys(); });
}

int AtspiAccessibility::heldObjects() {
    return onBusThread([] {
        const Watch& w = currentWatch();
        return w.app && w.app->parent.app && w.app->parent.app->hash ? int(g_hash_table_size(w.app->parent.app->hash))
                                                                     : -1;
    });
}

bool AtspiAccessibility::switchOn() {
    return onBusThread([this] {
        if (switchedOn_)
            return true;
        Failure failed;
        GDBusConnection* bus = sessionBus(preflightMs, &failed);
        GVariant* reply =
            bus ? callWithin(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                             g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                             preflightMs, &failed)
                : nullptr;
        if (bus)
            g_object_unref(bus);
        if (!reply) {
            // Not taken, or not known to be: a bus that did not answer may still switch it on.
            if (failed.ranOut)
                AX::noteFault();
            return false;
        }
        g_variant_unref(reply);
        switchedOn_ = true;
        return true;
    });
}
