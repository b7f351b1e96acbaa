/*
 * Holds the backend-independent part of the accessibility layer: the choice of backend, typed
 * reads and the count of failed calls. The AX functions accept empty elements and pass other calls
 * on to the node, turning a missing value or one of another type into "no value". Because that
 * hides why a read failed, faults are counted separately per thread, and a reader checks those
 * counts after its calls.
 */
#include "platform/Accessibility.h"
#include "platform/MemoryAccessibility.h"

#include <atomic>

#ifdef WISPDECK_HAVE_ATSPI
#include "platform/AtspiAccessibility.h"
#endif

namespace {
// Only the pointer is atomic. A backend must outlive every use of the reference current() handed
// out, even after another one is installed.
std::atomic<Accessibility*> installed{nullptr};

// The stored type must match exactly, with no conversion: a flag read as a number gives none.
template <typename T> std::optional<T> as(const AXElement& element, const QString& attribute) {
    if (!element)
        return std::nullopt;
    const std::optional<AXValue> value = element.node()->attribute(attribute);
    if (!value)
        return std::nullopt;
    if (const T* typed = std::get_if<T>(&*value))
        return *typed;
    return std::nullopt;
}
} // namespace

// This default reads the whole list and then cuts it, so it saves nothing on long lists; a backend
// that can read part of a list should override it. A negative `first` counts as 0.
QList<AXElement> AXNode::childrenFrom(int first) {
    const std::optional<AXValue> value = attribute(QStringLiteral("AXChildren"));
    const auto* list = value ? std::get_if<QList<AXElement>>(&*value) : nullptr;
    return list ? list->mid(qMax(0, first)) : QList<AXElement>();
}

bool AXElement::operator==(const AXElement& other) const {
    if (node_ == other.node_)
        return true;
    if (!node_ || !other.node_)
        return false;
    // Two handles may hold different node objects for the same node, so the backend decides.
    return node_->sameNode(*other.node_);
}

Accessibility& Accessibility::current() {
    if (Accessibility* backend = installed.load())
        return *backend;
#ifdef WISPDECK_HAVE_ATSPI
    return AtspiAccessibility::shared();
#else
    // Without the accessibility library there is nothing to read.
    static MemoryAccessibility none;
    return none;
#endif
}

void Accessibility::install(Accessibility* backend) {
    installed.store(backend);
}

namespace AX {
namespace {
// `faults` counts every kind, with `changes` and `lates` as parts of it. Bus faults are the
// remainder, so changes + lates must never exceed faults.
thread_local int faults = 0;
thread_local int changes = 0;
thread_local int lates = 0;
} // namespace

void noteFault(Fault kind) {
    ++faults;
    if (kind == Fault::changed)
        ++changes;
    else if (kind == Fault::late)
        ++lates;
}

void markLate(int count) {
    // Reclassifies faults already counted, so the total stays the same. The cap keeps the parts
    // within it: with 5 faults, 2 changes and 1 late, markLate(4) gives 3 late ones, not 5.
    lates = qMin(faults - changes, lates + qMax(0, count));
}

bool faulted() {
    return faults > 0;
}

bool onlyChanged() {
    return faults > 0 && changes == faults;
}

bool appAnswered() {
    // True only when no plain bus fault remains; with no faults at all it is false, so it does not
    // mean success.
    return faults > 0 && changes + lates == faults;
}

int faultCount() {
    return faults;
}

int changeCount() {
    return changes;
}

int lateCount() {
    return lates;
}

void clearFault() {
    faults = 0;
    changes = 0;
    lates = 0;
}

// The initialisers save the outer counts before the body clears them.
FaultScope::FaultScope() : faults_(faults), changes_(changes), lates_(lates) {
    clearFault();
}

FaultScope::~FaultScope() {
    // Adds rather than restores: 2 faults before the scope and 3 within it leave 5. The counters
    // belong to the thread, so a scope must end on the thread where it began.
    faults += faults_;
    changes += changes_;
    lates += lates_;
}

std::optional<QString> string(const AXElement& element, const QString& attribute) {
    return as<QString>(element, attribute);
}

QList<AXElement> elements(const AXElement& element, const QString& attribute) {
    // A failed read and a truly empty list look the same here.
    return as<QList<AXElement>>(element, attribute).value_or(QList<AXElement>());
}

std::optional<AXElement> element(const AXElement& element, const QString& attribute) {
    auto found = as<AXElement>(element, attribute);
    // A present but empty handle also becomes none, so callers can use the node of a returned
    // element without another check.
    if (found && found->isNull())
        return std::nullopt;
    return found;
}

std::optional<double> number(const AXElement& element, const QString& attribute) {
    return as<double>(element, attribute);
}

std::optional<bool> flag(const AXElement& element, const QString& attribute) {
    return as<bool>(element, attribute);
}

bool set(const AXElement& element, const QString& attribute, const AXValue& value) {
    return element && element.node()->setAttribute(attribute, value);
}

bool perform(const AXElement& element, const QString& action) {
    return element && element.node()->performAction(action);
}

QStringList actionNames(const AXElement& element) {
    return element ? element.node()->actionNames() : QStringList();
}

std::optional<qint64> pid(const AXElement& element) {
    return element ? element.node()->pid() : std::nullopt;
}

std::optional<quint32> windowNumber(const AXElement& element) {
    return element ? element.node()->windowNumber() : std::nullopt;
}

QList<AXElement> childrenFrom(const AXElement& element, int first) {
    return element ? element.node()->childrenFrom(first) : QList<AXElement>();
}

std::optional<int> childCount(const AXElement& element) {
    // Backends must supply this as a double, since a value of another type reads as none.
    if (const auto n = number(element, QStringLiteral("AXChildCount")))
        return int(*n);
    return std::nullopt;
}

std::optional<int> indexInParent(const AXElement& element) {
    if (const auto n = number(element, QStringLiteral("AXIndexInParent")))
        return int(*n);
    return std::nullopt;
}
} // namespace AX
