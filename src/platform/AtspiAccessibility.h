#pragma once

#include "platform/Accessibility.h"

#include <mutex>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEventListener AtspiEventListener;

// The accessibility backend over AT-SPI2, the Linux desktop's accessibility bus, through libatspi. Chromium and
// Electron programs, the Claude app among them, expose their interface there. libatspi is not thread-safe and
// dispatches on GLib's default main context: everything it does runs on the accessibility thread
// (AccessibilityThread), which owns that context and runs it from its event loop (AtspiMainContext). A call from
// another thread is carried there and waited for; the app's GUI thread never makes one.
//
// Bounds: the buses are checked with short timeouts before libatspi connects (it aborts the process without a
// bus and blocks for 25 s on one that does not answer), and the checks end as soon as quit begins; every call waits
// 250 ms at most; an application that did not answer is left alone for a few seconds, every call to it failing at
// once as a fault (AX::faulted). A check or a lookup that ran out is such a fault too, never a "no".
class AtspiAccessibility final : public Accessibility {
public:
    static AtspiAccessibility& shared();

    // The accessibility bus answers. False with a fault when it did not answer in time.
    bool isTrusted() override;
    void promptForTrust() override { switchOn(); }
    // The registered application of the process, or of the process's nearest ancestor that registered one (an
    // Electron app registers from its main process; its helpers are children of it). The one found last time
    // is checked with one call. None with a fault when a call of the lookup ran out.
    std::optional<AXElement> application(qint64 pid) override;
    // No remote element tokens on AT-SPI: every window of an application is in its tree already.
    std::optional<AXElement> remoteElement(qint64, quint64) override { return std::nullopt; }
    bool hasRemoteElements() override { return false; }
    QString unavailableReason() override;
    bool watch(const AXElement& app, std::function<void(const QString& kind)> changed) override;

    // Asks the desktop to switch assistive technology on (org.a11y.Status IsEnabled on the session bus), which a
    // toolkit reads when it starts. True when the bus took it; false with a fault when it did not answer in time.
    bool switchOn();
    // Checks the buses again at the next call instead of after the pause that follows a failed check.
    void retryNow();
    // The objects libatspi holds for the watched application; -1 when none is watched. For benchmarks.
    int heldObjects();
    // The operations that ran out a call's time, each leaving at least one call libatspi abandoned at its timeout
    // (and that call's pending call) behind. For tests.
    static int abandonedCalls();
    // The libatspi object behind an element of this backend; null for another backend's. For tests.
    static AtspiAccessible* accessibleOf(const AXElement& element);
    // The applications (by bus name) being left alone, or that were and have not been asked since. For tests.
    static QStringList leftAlone();

private:
    AtspiAccessibility() = default;
    bool init();
    void setReason(const QString& why);

    enum class State { untried, ready, unavailable, failed };
    State state_ = State::untried;
    qint64 retryAt_ = 0;
    // The last check of the buses failed only because something did not answer in time.
    bool unanswered_ = false;
    bool switchedOn_ = false;
    std::optional<AXElement> known_;
    qint64 knownPid_ = 0;
    AtspiEventListener* listener_ = nullptr;
    std::mutex reasonLock_;
    QString reason_;
};
