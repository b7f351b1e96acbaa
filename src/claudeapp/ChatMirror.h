#pragma once

#include "claudeapp/PageReader.h"
#include "model/BridgeTypes.h"
#include "model/ChatButtonPresser.h"
#include "platform/Accessibility.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ChatMirrorCore;

// Keeps the store informed of what the Claude desktop app shows. On the accessibility thread it reads the open chat
// page (its approval prompt, model, last message and latest action) and, every second read, the plan-usage
// figures (through a UsageReader); on request it reads the usage in detail and presses approval buttons. Where the
// backend reports the app's changes it reads when something changed (at most once a second) and checks every few
// seconds besides; otherwise once a second. Usage figures that are not on screen are looked for again after a reported
// change, and while the page reports none only every few minutes. A read that the app did not answer keeps the last
// screen and leaves the app alone for a few seconds; one that met a node going away, or the app busy for a moment, is
// made again at the next tick, unless the app was busy that way at the last three reads. Its static helpers read the
// app's accessibility tree for the whole bridge.
class ChatMirror : public QObject, public ChatButtonPresser {
    Q_OBJECT
public:
    using UsageReading = ::UsageReading;

    ChatMirror();
    ~ChatMirror() override;

    // Starts reading: first read 1 s from now. Once.
    void start();
    // Asks for a detailed usage read at the next poll; `done` (may be empty) learns, on the main thread, whether
    // a 5-hour figure was read. `flip` allows switching the app to its Code page for it.
    void refreshUsageNow(bool flip, std::function<void(bool)> done);
    // Presses that approval button of the chat shown, when it is `chat`; `done` on the main thread.
    void press(ChatApprovalButton button, const QString& chat, std::function<void(bool)> done) override;

    // Set before start; called on the main thread.
    std::function<void(const std::optional<ChatScreen>&)> onUpdate;
    std::function<void(const UsageReading&)> onUsage;

    // One read. Runs on the accessibility thread; tests call it directly.
    void poll();
    // The timer's step: a read when one is due (a reported change, the periodic check), otherwise the one-call
    // check of the list of messages. Runs on the accessibility thread; tests call it directly.
    void tick();
    // The seconds between reads of a quiet page when changes are reported, and the longest pause after a fault.
    static constexpr double checkEvery = 5.0;
    static constexpr double restAfterFault = 1.5;
    // After this many reads in a row whose calls ran out while the app answered right after, the app is left alone
    // after each such read as after one it did not answer.
    static constexpr int lateReadsBeforeRest = 3;
    // How often a Claude app that does not run is looked for.
    static constexpr int absentEveryMs = 5000;

    // ---- Shared helpers: stateless, any thread, every failure "no value" ----
    // The running Claude app's element, switched on for reading; none when the app does not run.
    static std::optional<AXElement> claudeElement();
    // The labelled buttons at the end of a page (its last messages and after): what a long chat's approval,
    // Stop, model and Send buttons are found in.
    static QList<PageNodes::Button> lastButtons(const AXElement& webArea);
    static std::optional<AXElement> chatWebArea(const AXElement& app);

    // ---- The chat page ----
    static std::optional<ChatScreen> read(const AXElement& app);

    // ---- Diagnostic dumps ----
    static QString debugDump();
    static QString debugQuestion();

private:
    friend class ChatMirrorCore;
    // Lives on the accessibility thread; ends there after the mirror.
    ChatMirrorCore* core_;
};
