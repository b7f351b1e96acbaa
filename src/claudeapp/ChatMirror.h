#pragma once

#include "model/BridgeTypes.h"
#include "model/ChatButtonPresser.h"
#include "platform/Accessibility.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class SerialQueue;
class QTimer;

// Keeps the store informed of what the Claude desktop app shows: once a second, on its own queue, it reads the
// open chat page (its approval prompt, model, last message and latest action) and, every second poll, the
// plan-usage figures; on request it reads the usage in detail and presses approval buttons. Its static helpers
// read the app's accessibility tree for the whole bridge.
class ChatMirror : public QObject, public ChatButtonPresser {
    Q_OBJECT
public:
    using UsageReading = ::UsageReading;

    // A labelled button.
    struct Button {
        AXElement element;
        QString label;
    };

    ChatMirror();
    ~ChatMirror() override;

    // Starts the poll timer: first poll 1 s from now, then every second. Once.
    void start();
    // Asks for a detailed usage read at the next poll; `done` (may be empty) learns, on the main thread, whether
    // a 5-hour figure was read. `flip` allows switching the app to its Code page for it.
    void refreshUsageNow(bool flip, std::function<void(bool)> done);
    // Presses that approval button of the chat shown, when it is `chat`; `done` on the main thread.
    void press(ChatApprovalButton button, const QString& chat, std::function<void(bool)> done) override;

    // Set before start; called on the main thread.
    std::function<void(const std::optional<ChatScreen>&)> onUpdate;
    std::function<void(const UsageReading&)> onUsage;

    // One timer tick. Runs on the mirror's queue; tests call it directly.
    void poll();

    // ---- Shared helpers: stateless, any thread, every failure "no value" ----
    // The running Claude app's element, switched on for reading; none when the app does not run.
    static std::optional<AXElement> claudeElement();
    static QList<AXElement> elements(const AXElement& element, const QString& attribute);
    static std::optional<QString> string(const AXElement& element, const QString& attribute);
    static std::optional<QUrl> url(const AXElement& element);
    static std::optional<QString> label(const AXElement& element);
    static QList<Button> buttons(const AXElement& element);
    static std::optional<AXElement> chatWebArea(const AXElement& app);
    static std::optional<QString> chatUuid(const AXElement& webArea);

    // What a visit tells the breadth-first walk.
    enum class Visit { descend, skip, stop };
    // Walks breadth-first from `roots`, visiting at most `cap` nodes.
    static void walk(const QList<AXElement>& roots, int cap, const std::function<Visit(const AXElement&)>& visit);

    // ---- The chat page ----
    static std::optional<ChatScreen> read(const AXElement& app);
    static std::optional<QString> promptText(const AXElement& webArea);

    // ---- Plan-usage readers ----
    static std::optional<UsageReading> readUsage(const AXElement& app);
    static std::optional<UsageReading> readUsagePopover(const AXElement& app);
    static std::optional<UsageReading> readUsageDetail(const AXElement& app);
    static std::optional<UsageReading> readUsageViaCode(const AXElement& app);
    static std::optional<UsageReading> readChatBanner(const AXElement& app);
    static std::optional<AXElement> usageButton(const AXElement& app);
    static std::optional<AXElement> menuItem(const AXElement& app, const QString& menu, const QString& item);
    // A reset text ("Mon 9:00 AM", "3:15 PM") as the next such moment; none when it does not read.
    static std::optional<double> parseWhen(const QString& text);
    static std::optional<double> parseTime(const QString& text);

    // ---- Diagnostic dumps ----
    static QString debugDump();
    static QString debugQuestion();

private:
    void finishDetail(bool ok);
    void deliverScreen(const std::optional<ChatScreen>& screen);
    void deliverUsage(const std::optional<UsageReading>& reading);
    void doPress(ChatApprovalButton button, const QString& chat, std::function<void(bool)> done);

    std::unique_ptr<SerialQueue> queue_;
    QTimer* timer_ = nullptr;
    // Queue state.
    std::optional<ChatScreen> last_;
    bool lastNone_ = false;
    qint64 tick_ = 0;
    double lastDetail_;
    bool wantDetail_ = false;
    QList<std::function<void(bool)>> detailWaiters_;
    bool flipWanted_ = false;
};
