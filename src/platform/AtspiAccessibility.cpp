#include "platform/AtspiAccessibility.h"
#include "platform/AccessibilityMap.h"

#include <QFile>
#include <QHash>

#include <deque>

// glib names a struct member `signals`; Qt's keywords are off in this project.
#include <atspi/atspi.h>
#include <gio/gio.h>

namespace {
using Source = AccessibilityMap::Source;
using Guard = std::lock_guard<std::recursive_mutex>;

GMainContext* busContext = nullptr;

// Handles the bus messages that arrived meanwhile (cache updates of the applications' trees).
void drain() {
    if (busContext) {
        while (g_main_context_iteration(busContext, FALSE)) {
        }
    }
}

QString take(gchar* text) {
    if (!text)
        return {};
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

void clear(GError*& error) {
    if (error)
        g_clear_error(&error);
}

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
    ~AtspiNode() override {
        Guard guard(AtspiAccessibility::lock());
        g_object_unref(a_);
    }

    static AXElement wrap(AtspiAccessible* accessible) {
        if (!accessible)
            return {};
        return AXElement(std::make_shared<AtspiNode>(accessible));
    }

    std::optional<AXValue> attribute(const QString& name) override;
    bool setAttribute(const QString& name, const AXValue& value) override;
    std::optional<QList<AXElement>> search(const AXSearchPredicate& predicate) override;
    QStringList actionNames() override;
    bool performAction(const QString& name) override;
    std::optional<qint64> pid() override;
    std::optional<quint32> windowNumber() override { return std::nullopt; }
    bool sameNode(const AXNode& other) const override {
        const auto* node = dynamic_cast<const AtspiNode*>(&other);
        if (!node)
            return false;
        if (node->a_ == a_)
            return true;
        Guard guard(AtspiAccessibility::lock());
        const AtspiObject& x = a_->parent;
        const AtspiObject& y = node->a_->parent;
        return x.app && y.app && g_strcmp0(x.path, y.path) == 0 && g_strcmp0(x.app->bus_name, y.app->bus_name) == 0;
    }

private:
    bool hasState(AtspiStateType state) {
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(a_));
        return states && atspi_state_set_contains(states.p, state);
    }
    std::optional<AtspiRole> atspiRole() {
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(a_, &error);
        if (error) {
            clear(error);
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
    QList<AXElement> children() {
        QList<AXElement> list;
        GError* error = nullptr;
        const int count = atspi_accessible_get_child_count(a_, &error);
        if (error) {
            clear(error);
            return list;
        }
        for (int i = 0; i < count; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a_, i, &error))
                list << wrap(child);
            clear(error);
        }
        return list;
    }
    std::optional<QString> text() {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(a_));
        if (!text)
            return std::nullopt;
        GError* error = nullptr;
        gchar* chars = atspi_text_get_text(text.p, 0, -1, &error);
        if (error) {
            clear(error);
            g_free(chars);
            return std::nullopt;
        }
        return take(chars);
    }
    std::optional<AXValue> value() {
        if (Ref<AtspiValue> value(atspi_accessible_get_value_iface(a_)); value) {
            GError* error = nullptr;
            const double current = atspi_value_get_current_value(value.p, &error);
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
        if (Ref<AtspiDocument> document(atspi_accessible_get_document_iface(a_)); document) {
            gchar* key = const_cast<gchar*>("DocURL");
            const QString docUrl = take(atspi_document_get_document_attribute_value(document.p, key, &error));
            clear(error);
            if (!docUrl.isEmpty())
                return QUrl(docUrl);
            return std::nullopt;
        }
        if (Ref<AtspiHyperlink> link(atspi_accessible_get_hyperlink(a_)); link) {
            const QString uri = take(atspi_hyperlink_get_uri(link.p, 0, &error));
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
        Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(a_));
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
        GArray* found = atspi_collection_get_matches(collection.p, rule.p, ATSPI_Collection_SORT_ORDER_CANONICAL, limit,
                                                     traverse, &error);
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

std::optional<AXValue> AtspiNode::attribute(const QString& name) {
    const std::optional<Source> source = AccessibilityMap::source(name);
    if (!source)
        return std::nullopt;
    Guard guard(AtspiAccessibility::lock());
    GError* error = nullptr;
    switch (*source) {
    case Source::role: {
        const QString r = role();
        if (r.isEmpty())
            return std::nullopt;
        return r;
    }
    case Source::name: {
        gchar* text = atspi_accessible_get_name(a_, &error);
        if (error) {
            clear(error);
            g_free(text);
            return std::nullopt;
        }
        return take(text);
    }
    case Source::description: {
        gchar* text = atspi_accessible_get_description(a_, &error);
        if (error) {
            clear(error);
            g_free(text);
            return std::nullopt;
        }
        return take(text);
    }
    case Source::value:
        return value();
    case Source::children:
        return children();
    case Source::parent: {
        AtspiAccessible* parent = atspi_accessible_get_parent(a_, &error);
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
        Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a_));
        if (!component)
            return std::nullopt;
        AtspiRect* rect = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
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
        Ref<AtspiText> text(atspi_accessible_get_text_iface(a_));
        if (!text)
            return std::nullopt;
        gint start = 0, end = 0;
        if (atspi_text_get_n_selections(text.p, &error) > 0) {
            AtspiRange* range = atspi_text_get_selection(text.p, 0, &error);
            if (range) {
                start = range->start_offset;
                end = range->end_offset;
                g_free(range);
            }
        } else {
            start = end = atspi_text_get_caret_offset(text.p, &error);
        }
        if (error) {
            clear(error);
            return std::nullopt;
        }
        if (*source == Source::selectedRange)
            return AXTextRange{start, end - start};
        return take(atspi_text_get_text(text.p, start, end, &error));
    }
    case Source::subrole: {
        GHashTable* attributes = atspi_accessible_get_attributes(a_, &error);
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

bool AtspiNode::setAttribute(const QString& name, const AXValue& value) {
    const std::optional<Source> source = AccessibilityMap::source(name);
    if (!source)
        return false;
    if (*source == Source::manual)
        return value == AXValue(true) && AtspiAccessibility::shared().switchOn();
    Guard guard(AtspiAccessibility::lock());
    GError* error = nullptr;
    bool ok = false;
    const QString* string = std::get_if<QString>(&value);
    switch (*source) {
    case Source::focused: {
        Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a_));
        if (component && value == AXValue(true))
            ok = atspi_component_grab_focus(component.p, &error);
        break;
    }
    case Source::value:
        if (string) {
            Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a_));
            if (editable)
                ok = atspi_editable_text_set_text_contents(editable.p, string->toUtf8().constData(), &error);
        } else if (const double* number = std::get_if<double>(&value)) {
            Ref<AtspiValue> v(atspi_accessible_get_value_iface(a_));
            if (v)
                ok = atspi_value_set_current_value(v.p, *number, &error);
        }
        break;
    case Source::selectedText: {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(a_));
        Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a_));
        if (!string || !text || !editable)
            break;
        gint at = atspi_text_get_caret_offset(text.p, &error);
        if (atspi_text_get_n_selections(text.p, &error) > 0) {
            if (AtspiRange* range = atspi_text_get_selection(text.p, 0, &error)) {
                at = range->start_offset;
                atspi_editable_text_delete_text(editable.p, range->start_offset, range->end_offset, &error);
                g_free(range);
            }
        }
        const QByteArray utf8 = string->toUtf8();
        ok = !error && (utf8.isEmpty() || atspi_editable_text_insert_text(editable.p, qMax(at, 0), utf8.constData(),
                                                                          int(utf8.size()), &error));
        break;
    }
    case Source::selectedRange: {
        const auto* range = std::get_if<AXTextRange>(&value);
        Ref<AtspiText> text(atspi_accessible_get_text_iface(a_));
        if (!range || !text)
            break;
        const gint start = gint(range->location), end = gint(range->location + range->length);
        if (range->length == 0)
            ok = atspi_text_set_caret_offset(text.p, start, &error);
        else if (atspi_text_get_n_selections(text.p, &error) > 0)
            ok = atspi_text_set_selection(text.p, 0, start, end, &error);
        else
            ok = atspi_text_add_selection(text.p, start, end, &error);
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

std::optional<QList<AXElement>> AtspiNode::search(const AXSearchPredicate& predicate) {
    if (predicate.searchKey != QLatin1String("AXButtonSearchKey"))
        return std::nullopt;
    Guard guard(AtspiAccessibility::lock());
    QList<AtspiRole> roles;
    for (int r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r) {
        const QString name = take(atspi_role_get_name(AtspiRole(r)));
        if (AccessibilityMap::buttonSearchRoles().contains(name))
            roles << AtspiRole(r);
    }
    return match(std::nullopt, roles, predicate.limit, !predicate.immediateDescendantsOnly);
}

QStringList AtspiNode::actionNames() {
    Guard guard(AtspiAccessibility::lock());
    QStringList names;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(a_));
    if (!action)
        return names;
    GError* error = nullptr;
    const int count = atspi_action_get_n_actions(action.p, &error);
    clear(error);
    bool press = false;
    for (int i = 0; i < count; ++i) {
        const QString name = take(atspi_action_get_action_name(action.p, i, &error));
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

bool AtspiNode::performAction(const QString& name) {
    Guard guard(AtspiAccessibility::lock());
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(a_));
    if (!action)
        return false;
    GError* error = nullptr;
    const int count = atspi_action_get_n_actions(action.p, &error);
    clear(error);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << take(atspi_action_get_action_name(action.p, i, &error)).toLower();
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
    const bool ok = atspi_action_do_action(action.p, index, &error);
    if (error) {
        clear(error);
        return false;
    }
    return ok;
}

std::optional<qint64> AtspiNode::pid() {
    Guard guard(AtspiAccessibility::lock());
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(a_, &error);
    if (error) {
        clear(error);
        return std::nullopt;
    }
    return qint64(pid);
}
} // namespace

std::recursive_mutex& AtspiAccessibility::lock() {
    static std::recursive_mutex mutex;
    return mutex;
}

AtspiAccessibility& AtspiAccessibility::shared() {
    static AtspiAccessibility backend;
    return backend;
}

bool AtspiAccessibility::init() {
    if (state_ == 0) {
        // libatspi finds the accessibility bus through the session bus (or AT_SPI_BUS_ADDRESS).
        const int result = atspi_init();
        state_ = (result == 0 || result == 1) ? 1 : 2;
        if (state_ == 1) {
            busContext = g_main_context_new();
            atspi_set_main_context(busContext);
        }
    }
    return state_ == 1;
}

bool AtspiAccessibility::isTrusted() {
    Guard guard(lock());
    if (!init())
        return false;
    drain();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return false;
    GError* error = nullptr;
    atspi_accessible_get_child_count(desktop, &error);
    g_object_unref(desktop);
    if (error) {
        clear(error);
        return false;
    }
    return true;
}

std::optional<AXElement> AtspiAccessibility::application(qint64 pid) {
    Guard guard(lock());
    if (!init())
        return std::nullopt;
    drain();
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(desktop.p, &error);
    clear(error);
    QHash<qint64, AtspiAccessible*> byPid;
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop.p, i, &error);
        clear(error);
        if (!app)
            continue;
        const guint appPid = atspi_accessible_get_process_id(app, &error);
        clear(error);
        if (appPid != 0 && !byPid.contains(appPid))
            byPid.insert(appPid, app);
        else
            g_object_unref(app);
    }
    std::optional<AXElement> found;
    // The process itself, else its nearest registered ancestor (a few steps up at most).
    qint64 at = pid;
    for (int step = 0; step < 6 && at > 1 && !found; ++step, at = parentPid(at)) {
        if (AtspiAccessible* app = byPid.take(at))
            found = AtspiNode::wrap(app);
    }
    for (AtspiAccessible* app : std::as_const(byPid))
        g_object_unref(app);
    return found;
}

bool AtspiAccessibility::switchOn() {
    Guard guard(lock());
    if (switchedOn_)
        return true;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        clear(error);
        return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                    g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (reply)
        g_variant_unref(reply);
    if (error) {
        clear(error);
        return false;
    }
    switchedOn_ = true;
    return true;
}
