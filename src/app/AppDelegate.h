#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AgentStore;
class Pasteboard;
class ReplierService;
class ChatMirror;
class ChatWatcher;
class CoworkWatcher;
class HookServer;
#include "app/FloatingPanel.h"
#include "claudeapp/DesktopSessions.h"
class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class SingleInstance;
class SoundPlayer;
class TranscriptWatcher;

// The composition root: creates every long-lived component, wires their callbacks, runs start-up and
// the quit step, and owns the panel window and the tray item. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `arguments` is the full command line, the program path included.
    explicit AppDelegate(QStringList arguments, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence. Returns false when this copy must end at once, without the quit step and
    // with exitCode(): another copy already runs, the data folder can't be written (status 1), or the part
    // pictures have been rendered.
    bool applicationDidFinishLaunching();
    int exitCode() const { return exitCode_; }
    // The quit step.
    void applicationWillTerminate();

    AgentStore& store() { return *store_; }
    bool isDemo() const { return demo_; }
    FloatingPanel* panel() const { return panel_; }
    HookServer* server() const { return server_.get(); }

    // ---- Panel and tray ----
    void buildPanel();
    void buildStatusItem();
    void buildMainMenu();
    // Where the panel's top-right corner belongs.
    QPointF savedTopRight() const;
    void savePosition();
    void resetPosition();
    void togglePanel();
    void installHooks();
    void uninstallHooks();
    void contentSizeChanged(QSizeF size);
    void snapshot(const QString& path);

    // Sounds go through this player (the system's unless a test put in its own; not owned).
    void setSoundPlayer(SoundPlayer* player) { sounds_ = player; }
    // Shows a failed hook action (title, message); a modal alert unless a test put in its own.
    std::function<void(const QString&, const QString&)> alert;
    QMenu* statusMenu() const { return statusMenu_; }

    // The 30-second decision, as a rule: whether to ask the Claude app for fresh plan usage.
    // `fiveHourAsOf` none means the distant past; `lastAttempt` is when the last such request was made (none:
    // never): a request that found no figures is not repeated sooner than a reading would be. `claudeAppInUse` is
    // true while the Claude app is frontmost and the user touched the keyboard or mouse in the last 60 s.
    static bool shouldRefreshUsage(bool busy, std::optional<double> fiveHourAsOf, std::optional<double> lastAttempt,
                                   double now, bool refreshing, bool claudeAppInUse);

private:
    void connectServer();
    void connectStore();
    void startWatchers();
    void startTimers();
    void autoRefreshUsage();
    void playSound(const QString& name);
    void showHookError(const QString& title, const QString& message);

    QStringList arguments_;
    // Before the store, which keeps a pointer to it.
    DesktopSessions::Links links_;
    std::unique_ptr<AgentStore> store_;
    std::unique_ptr<TranscriptWatcher> watcher_;
    std::unique_ptr<CoworkWatcher> cowork_;
    std::unique_ptr<ChatWatcher> chats_;
    std::unique_ptr<ChatMirror> mirror_;
    std::unique_ptr<HookServer> server_;
    QPointer<FloatingPanel> panel_;
    QSystemTrayIcon* statusItem_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    QTimer* exactSizeWork_ = nullptr;
    QTimer* pruneTimer_ = nullptr;
    QTimer* usageTimer_ = nullptr;
    // When the usage timer last asked the Claude app for usage.
    std::optional<double> usageAttempt_;
    bool demo_ = false;
    bool launched_ = false;
    int exitCode_ = 0;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<SoundPlayer> systemSounds_;
    SoundPlayer* sounds_ = nullptr;
    std::unique_ptr<ReplierService> replier_;
    std::unique_ptr<Pasteboard> pasteboard_;
    std::optional<QSizeF> pendingExactSize_;
    QList<QAction*> mainMenu_;
};
