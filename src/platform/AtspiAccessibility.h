#pragma once

#include "platform/Accessibility.h"

#include <mutex>

// The accessibility backend over AT-SPI2, the Linux desktop's accessibility bus, through libatspi. Chromium and
// Electron programs, the Claude app among them, expose their interface there. libatspi is not thread-safe: every
// call goes through one lock, and its bus connection runs on a private main context that is drained under the
// lock, so no other thread ever touches its state.
class AtspiAccessibility final : public Accessibility {
public:
    static AtspiAccessibility& shared();

    // The accessibility bus answers.
    bool isTrusted() override;
    void promptForTrust() override { switchOn(); }
    // The registered application of the process, or of the process's nearest ancestor that registered one (an
    // Electron app registers from its main process; its helpers are children of it).
    std::optional<AXElement> application(qint64 pid) override;
    // No remote element tokens on AT-SPI: every window of an application is in its tree already.
    std::optional<AXElement> remoteElement(qint64, quint64) override { return std::nullopt; }

    // Asks the desktop to switch assistive technology on (org.a11y.Status IsEnabled on the session bus), which a
    // toolkit reads when it starts. True when the bus took it.
    bool switchOn();

    // The one lock around libatspi.
    static std::recursive_mutex& lock();

private:
    AtspiAccessibility() = default;
    bool init();

    int state_ = 0; // 0 not tried, 1 ready, 2 no bus
    bool switchedOn_ = false;
};
