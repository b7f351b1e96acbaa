/*
 * Starts the application's long-lived objects, joins them by callbacks and shuts them down again.
 * The constructor only creates them; applicationDidFinishLaunching then decides whether this copy
 * may run, connects the server and the store, starts the watchers and timers, and builds the panel
 * and tray item last. Hook calls, watcher updates and window readings flow into the store, which
 * reaches back out through the function members set here. Most callbacks hold a QPointer and do
 * nothing once this object is gone. A callback is set before the part that calls it is started,
 * and that order must be kept.
 */
#include "app/AppDelegate.h"

#include "app/CanberraSounds.h"
#include "app/DebugRoutes.h"
#include "app/FloatingPanel.h"
#include "app/PanelGeometry.h"
#include "app/QtPasteboard.h"
#include "app/RobotImage.h"
#include "app/ShotRenderer.h"
#include "app/SingleInstance.h"
#include "app/Snapshot.h"
#include "app/shell/Overview.h"
#include "app/shell/PinFocus.h"
#include "claudeapp/ChatMirror.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ModelPicker.h"
#include "claudeapp/ReplySender.h"
#include "hooks/HookInstaller.h"
#include "hooks/HookServer.h"
#include "hooks/Support.h"
#include "icons/IconSettings.h"
#include "model/AgentStore.h"
#include "platform/AccessibilityThread.h"
#include "platform/ActiveWindow.h"
#include "platform/Applications.h"
#include "platform/ApplicationsLinux.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/UserIdle.h"
#include "views/RootView.h"
#include "watchers/ChatWatcher.h"
#include "watchers/CoworkWatcher.h"
#include "watchers/TranscriptWatcher.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {
// Returned as a temporary built directly in the caller's variable, which is what lets a QSettings,
// a type that can't be copied, be returned by value. Each caller gets its own object, and pending
// writes are flushed when that object is destroyed.
QSettings defaults() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// Writes the UTF-8 bytes by length instead of through a format string, so a percent sign in a path
// or system message comes out unchanged.
void printError(const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

// Members are initialised in the header's order, not in the order of this list. sounds_ takes its
// pointer from systemSounds_, so systemSounds_ must stay declared before it.
AppDelegate::AppDelegate(QStringList arguments, QObject* parent)
    : QObject(parent), arguments_(std::move(arguments)), store_(std::make_unique<AgentStore>()),
      watcher_(std::make_unique<TranscriptWatcher>()), cowork_(std::make_unique<CoworkWatcher>()),
      chats_(std::make_unique<ChatWatcher>()), mirror_(std::make_unique<ChatMirror>()),
      systemSounds_(std::make_unique<CanberraSounds>()), sounds_(systemSounds_.get()),
      replier_(std::make_unique<ClaudeAppReplier>()), pasteboard_(std::make_unique<QtPasteboard>()) {
    // Nothing polls until start-up has finished.
    // Every argument counts, even one that is the value of another flag.
    demo_ = arguments_.contains(QStringLiteral("--demo"));
    // The store gets the addresses of objects it does not own, so what is passed here has to stay
    // alive for as long as the store may use it.
    store_->setDesktopLinks(&links_);
    store_->setIconChoice(&IconSettings::shared());
    // The demo's sessions are made up: nothing to look up in the Claude app's records, nothing to type into.
    if (!demo_) {
        store_->setDesktopSessions(&DesktopSessions::index());
        store_->setReplier(replier_.get());
    }
}

AppDelegate::~AppDelegate() {
    // Quit began in the quit step; the accessibility thread's current work has run out by now, or soon.
    AccessibilityThread::stop(AccessibilityThread::quitWaitMs);
    // The installed pasteboard is a process-wide pointer to an object that dies with this one, so
    // it is withdrawn here. If something else has been installed since, that one is left in place.
    if (&Pasteboard::current() == pasteboard_.get())
        Pasteboard::install(nullptr);
    // The panel goes before the members are destroyed, because its RootView was given a plain
    // pointer to the store. panel_ is a QPointer, so it is null, and the delete harmless, if the
    // window has already been deleted. The menu has no parent and a tray icon does not own its
    // context menu, so it is deleted here too.
    delete panel_;
    delete statusMenu_;
}

// The steps depend on each other: instance check, server, store callbacks, data and watchers, then
// the windows. A false return leaves before the panel is built, and exitCode_ tells the caller
// whether that was a failure.
bool AppDelegate::applicationDidFinishLaunching() {
    // No taskbar entry comes from the panel being a tool window; there is no policy to set.
    buildMainMenu();

    // A demo skips the instance check, so it can run beside a normal copy.
    if (!demo_) {
        instance_ = std::make_unique<SingleInstance>();
        switch (instance_->acquire()) {
        case SingleInstance::Outcome::acquired:
            break;
        case SingleInstance::Outcome::anotherCopy:
            // exitCode_ is still 0 here: finding another copy already running counts as a normal
            // end, unlike the failed case below.
            return false;
        case SingleInstance::Outcome::failed:
            // Without its data folder nothing could be kept and the hooks could not find the app.
            printError(QStringLiteral("Wispdeck: can't start: ") + instance_->problem());
            exitCode_ = 1;
            return false;
        }
    }
    // Set only after the instance check has passed. applicationWillTerminate tests it, so a copy
    // that was turned away can't clear the pauses or overwrite the pins of the copy that is
    // running.
    launched_ = true;
    // Only the window system knows which application is in front, and brings one forward.
    LinuxApplications::shared().activePid = &ActiveWindow::pid;
    LinuxApplications::shared().activateWindow = &ActiveWindow::activate;
    Pasteboard::install(pasteboard_.get());

    // Creates server_, so it has to come before listen. It also sets the callbacks first, so that
    // onReady and early hook calls find their handlers.
    connectServer();
    if (!demo_) {
        server_->listen(HookServer::defaultPort, 10);
        AgentStore::clearPauses();
        HookInstaller::refreshIfNeeded();
    }
    // Has to come before startWatchers and the load calls, so that a store that wants a transcript
    // followed or a sound played already has the functions for it.
    connectStore();

    if (demo_) {
        store_->loadDemo(arguments_);
        // Rendering pictures ends the run even when it succeeds: false is returned in both cases,
        // with status 0 or 1. No panel or tray item is made.
        if (const auto directory = ShotRenderer::directoryArgument(arguments_)) {
            QTextStream out(stdout);
            QTextStream err(stderr);
            exitCode_ = ShotRenderer::run(*store_, *directory, out, err) ? 0 : 1;
            return false;
        }
    } else {
        startWatchers();
        store_->loadPins();
        store_->loadChats();
        // Started only after startWatchers has set the mirror's callbacks.
        mirror_->start();
        store_->loadSavedUsage();
        store_->loadUsageHistory();
        startTimers();
    }

    buildPanel();
    buildStatusItem();

    if (const auto path = Snapshot::pathArgument(arguments_)) {
        // Runs once from the event loop, 2.5 seconds after start-up, when the panel has been shown
        // and has had time to lay itself out. The path is copied into the lambda because the
        // optional it comes from is gone by then.
        QPointer<AppDelegate> self(this);
        QTimer::singleShot(2500, this, [self, path = *path] {
            if (self)
                self->snapshot(path);
        });
    }
    return true;
}

void AppDelegate::applicationWillTerminate() {
    // First, so that whatever the accessibility thread is in the middle of (a long read, a paste waiting for the
    // clipboard) runs out while the rest of the quit step runs: the main thread takes no more of its steps now.
    AccessibilityThread::stop(0);
    // A demo stops here because it shares the saved files with normal runs and must not write
    // made-up sessions into them.
    if (!launched_ || demo_)
        return;
    // Cleared so that a second call does not repeat the saving.
    launched_ = false;
    AgentStore::clearPauses();
    const auto& agents = store_->agents();
    // With no pinned agent nothing is written here.
    if (std::any_of(agents.begin(), agents.end(), [](const Agent& a) { return a.pinned(); }))
        store_->savePins();
}

void AppDelegate::connectServer() {
    // The demo server never listens, so a token kept in memory serves and nothing is written.
    QString tokenProblem;
    // Only one side of the choice is evaluated, so in a demo tokenProblem stays empty and nothing
    // is reported.
    server_ = std::make_unique<HookServer>(demo_ ? Support::freshToken() : Support::token(&tokenProblem));
    if (!tokenProblem.isEmpty())
        store_->reportTrouble(tokenProblem);
    QPointer<AppDelegate> self(this);
    server_->onEvent = [self](const HookPayload& payload) {
        if (self)
            self->store_->handleHook(payload);
    };
    // The reply is moved on to the store, which becomes responsible for answering; this callback
    // sends nothing itself.
    server_->onPermission = [self](const HookPayload& payload, PendingReplyPtr reply) {
        if (self)
            self->store_->handlePermission(payload, std::move(reply));
    };
    // The store takes the port the server reports and does not assume the default one.
    server_->onReady = [self](std::uint16_t port) {
        if (self)
            self->store_->setPort(port);
    };
    server_->onStatusLine = [self](const QJsonObject& payload) {
        return self ? self->store_->applyStatusLine(payload) : QString();
    };
    server_->debugState = [self] { return self ? self->store_->debugState() : QString(); };
    server_->onTrouble = [self](const QString& problem) {
        if (self)
            self->store_->reportTrouble(problem);
    };
    DebugRoutes::install(*server_);
    // Hides the panel as the tray's toggle does: the idle benchmark measures the app that way.
    server_->addDebugRoute(
        {QStringLiteral("/debug/hide-panel"), true, [self](const HTTPRequest&, PendingReplyPtr reply) {
             // Widgets may be touched only on the main thread, so the hiding is posted there. The
             // lambda keeps its own copy of the reply and sends it after hide(), so a client that
             // reads the answer knows the step has run. The answer is the same when there is no
             // panel.
             postToMain([self, reply] {
                 if (self && self->panel_)
                     self->panel_->hide();
                 reply->send(QByteArrayLiteral("hidden\n"));
             });
         }});
}

void AppDelegate::connectStore() {
    QPointer<AppDelegate> self(this);
    store_->trackTranscript = [self](const QString& path) {
        if (self)
            self->watcher_->track(path);
    };
    // A hidden panel is brought up for a new request, while a visible one is left where it is. The
    // sound plays in both cases. panel_ is tested because the store is connected before the panel
    // is built.
    store_->onNewRequest = [self] {
        if (!self)
            return;
        if (self->panel_ && !self->panel_->isVisible())
            self->panel_->orderFrontRegardless();
        self->playSound(QStringLiteral("Glass"));
    };
    store_->onFinished = [self] {
        if (self)
            self->playSound(QStringLiteral("Hero"));
    };
    // The new-task preparer's log lines and notices reach the store from here.
    ModelPicker::setReporter({[self](const QString& line) {
                                  if (self)
                                      self->store_->log(line);
                              },
                              [self](const QString& text, double seconds) {
                                  if (self)
                                      self->store_->showNotice(text, seconds);
                              }});
}

void AppDelegate::startWatchers() {
    QPointer<AppDelegate> self(this);
    // Called on the watcher's own thread: the update is copied and applied on the main thread.
    watcher_->onUpdate = [self](const TranscriptUpdate& update) {
        // self is tested inside the posted step and not on the watcher's thread: a QPointer check
        // is only reliable on the thread that could delete the object.
        postToMain([self, update] {
            if (self)
                self->store_->applyTranscript(update);
        });
    };
    watcher_->start();
    // These two deliver on the main thread themselves.
    cowork_->onUpdate = [self](const CoworkUpdate& update) {
        if (self)
            self->store_->applyCowork(update);
    };
    cowork_->start();
    chats_->onUpdate = [self](const QList<ChatInfo>& chats) {
        if (self)
            self->store_->applyChats(chats);
    };
    chats_->start();
    // The Claude app's window mirror reports to the store, and the store asks it for usage and presses.
    mirror_->onUpdate = [self](const std::optional<ChatScreen>& screen) {
        if (self)
            self->store_->applyChatScreen(screen);
    };
    mirror_->onUsage = [self](const UsageReading& reading) {
        if (self)
            self->store_->applyAppUsage(reading);
    };
    // Requests from the store pass true and a completion callback, whereas the timer's own request
    // in autoRefreshUsage passes false and none.
    store_->refreshUsage = [self](std::function<void(bool)> done) {
        if (self)
            self->mirror_->refreshUsageNow(true, std::move(done));
    };
    store_->pressChatButton = [self](ChatApprovalButton button, const QString& chat, std::function<void(bool)> done) {
        if (self)
            self->mirror_->press(button, chat, std::move(done));
    };
}

// Called for normal runs only, so a demo's sessions are not pruned and no usage is asked for. Both
// timers have this object as parent, and Qt deletes them with it.
void AppDelegate::startTimers() {
    QPointer<AppDelegate> self(this);
    usageTimer_ = new QTimer(this);
    usageTimer_->setInterval(30000);
    // Each tick reloads the history, but the request to the Claude app goes out only when
    // shouldRefreshUsage agrees, so the 30 seconds set how often the question is asked.
    connect(usageTimer_, &QTimer::timeout, this, [self] {
        if (!self)
            return;
        self->store_->loadUsageHistory();
        self->autoRefreshUsage();
    });
    usageTimer_->start();
    pruneTimer_ = new QTimer(this);
    pruneTimer_->setInterval(5000);
    connect(pruneTimer_, &QTimer::timeout, this, [self] {
        if (self)
            self->store_->prune();
    });
    pruneTimer_->start();
}

// Depends on its arguments alone, with times in seconds. The later of reading and attempt counts:
// with now 1000, a reading at 700 and an attempt at 900, the age is 100, so even a busy app waits.
// The limits are strict, so an age of exactly 150 while busy, or 900 otherwise, is not yet due.
// With neither time known, the age is counted from the distant past.
bool AppDelegate::shouldRefreshUsage(bool busy, std::optional<double> fiveHourAsOf, std::optional<double> lastAttempt,
                                     double now, bool refreshing, bool claudeAppInUse) {
    // On a page without figures the reading never gets younger: the last request counts as one.
    const double age =
        now - std::max(fiveHourAsOf.value_or(AgentStore::distantPast), lastAttempt.value_or(AgentStore::distantPast));
    if (!(busy ? age > 150 : age > 900))
        return false;
    if (refreshing)
        return false;
    return !claudeAppInUse;
}

void AppDelegate::autoRefreshUsage() {
    const auto& agents = store_->agents();
    // One working agent is enough to choose the shorter limit.
    const bool busy =
        std::any_of(agents.begin(), agents.end(), [](const Agent& a) { return a.status == AgentStatus::working; });
    const auto& usage = store_->usage();
    // The idle time is looked up only when the Claude app is in front, since && stops at the first
    // false part.
    const auto front = Applications::current().frontmost();
    const bool claudeAppInUse =
        front && front->id == Host::claudeAppBundleId && UserIdle::secondsSinceLastInput() <= 60;
    const double now = Clock::now();
    if (!shouldRefreshUsage(busy, usage ? usage->fiveHourAsOf : std::nullopt, usageAttempt_, now,
                            store_->usageRefreshing(), claudeAppInUse))
        return;
    // Noted before the request and whatever comes of it, so a failed attempt also delays the next.
    // When the rule says no, the time stays as it was, and a refresh held back by someone using
    // the Claude app is considered again at the next tick.
    usageAttempt_ = now;
    mirror_->refreshUsageNow(false, {});
}

// A null player, which setSoundPlayer accepts, means silence.
void AppDelegate::playSound(const QString& name) {
    if (sounds_)
        sounds_->play(name);
}

// ---- Panel and tray ----

void AppDelegate::buildMainMenu() {
    // No menu bar on this desktop: the main menu's keys are actions on the panel.
    auto* quit = new QAction(QStringLiteral("Quit Wispdeck"), this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Queued, so the handler that triggered the action returns before the application begins to
    // quit.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    mainMenu_ << quit;

    // A null slot marks the entry that pastes plain text; the others name a slot without arguments
    // to call on the focused widget.
    struct EditItem {
        const char* title;
        QKeySequence keys;
        const char* slot;
    };
    const EditItem edits[] = {
        {"Undo", QKeySequence::Undo, "undo"},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
        {"Cut", QKeySequence::Cut, "cut"},
        {"Copy", QKeySequence::Copy, "copy"},
        {"Paste", QKeySequence::Paste, "paste"},
        {"Paste and Match Style", QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_V), nullptr},
        {"Select All", QKeySequence::SelectAll, "selectAll"},
    };
    for (const EditItem& item : edits) {
        auto* action = new QAction(QString::fromLatin1(item.title), this);
        action->setShortcut(item.keys);
        const QByteArray slot = item.slot ? QByteArray(item.slot) : QByteArray();
        // The focused widget is looked up when the key is pressed, so one action serves whichever
        // field has the keyboard at that moment.
        connect(action, &QAction::triggered, this, [slot] {
            QWidget* focus = QApplication::focusWidget();
            if (!focus)
                return;
            if (!slot.isEmpty()) {
                // The lookup needs the full signature, such as "undo()", while invokeMethod takes
                // the bare name. A widget without that slot is passed over silently, where calling
                // it blindly would log a Qt warning.
                if (focus->metaObject()->indexOfMethod(slot + "()") >= 0)
                    QMetaObject::invokeMethod(focus, slot.constData());
                return;
            }
            // Pastes the clipboard's text without its formatting.
            const QString text = QGuiApplication::clipboard()->text();
            // Text widgets such as QPlainTextEdit offer insertPlainText as a slot, so that is
            // tried first and the plain insert only when it is missing.
            if (focus->metaObject()->indexOfMethod("insertPlainText(QString)") >= 0)
                QMetaObject::invokeMethod(focus, "insertPlainText", Q_ARG(QString, text));
            else if (focus->metaObject()->indexOfMethod("insert(QString)") >= 0)
                QMetaObject::invokeMethod(focus, "insert", Q_ARG(QString, text));
        });
        // The action can't fire until it is added to a widget, which buildPanel does with this
        // list. buildMainMenu therefore has to run first.
        mainMenu_ << action;
    }
}

void AppDelegate::buildPanel() {
    auto* panel = new FloatingPanel;
    // Set before the content is made, because the callbacks below, the size report among them,
    // reach the window through panel_.
    panel_ = panel;
    QPointer<AppDelegate> self(this);
    PanelActions actions;
    actions.toggle = [self] {
        if (self)
            self->store_->setCollapsed(!self->store_->collapsed());
    };
    actions.dragEnded = [self] {
        if (self)
            self->savePosition();
    };
    actions.installHooks = [self] {
        if (self)
            self->installHooks();
    };
    actions.uninstallHooks = [self] {
        if (self)
            self->uninstallHooks();
    };
    actions.hide = [self] {
        if (self && self->panel_)
            self->panel_->hide();
    };
    // Queued for the same reason as the menu's quit: the click is handled inside the panel, and
    // that handler should return first.
    actions.quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    // The panel's text fields ask for the keyboard through this.
    PinFocus::setHandler([self] {
        if (self && self->panel_)
            self->panel_->takeKeyboard();
    });
    // RootView gets a plain pointer to the store, so the store has to outlive the panel; the
    // destructor sees to that.
    panel->setContent(new RootView(store_.get(), std::move(actions), [self](QSizeF size) {
        if (self)
            self->contentSizeChanged(size);
    }));
    for (QAction* action : std::as_const(mainMenu_)) {
        // Limits the keys to when the panel's own window is active.
        action->setShortcutContext(Qt::WindowShortcut);
        panel->addAction(action);
    }
    Overview::shared().start(panel);
    // Placed before it is first shown, so it does not appear somewhere else and then jump.
    panel->setGeometry(
        PanelGeometry::frameAt(savedTopRight(), QSize(PanelGeometry::defaultWidth, PanelGeometry::defaultHeight)));
    panel->orderFrontRegardless();
}

// The saved corner is judged against the full area of each screen, but the main screen's area is
// passed without the space taken by taskbars. If Qt names no primary screen, the first one stands
// in; with no screen at all, an empty list and an empty rectangle are passed on.
QPointF AppDelegate::savedTopRight() const {
    QScreen* main = QGuiApplication::primaryScreen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!main && !screens.isEmpty())
        main = screens.first();
    QList<QRectF> frames;
    for (QScreen* screen : screens)
        frames << QRectF(screen->geometry());
    const QRectF available = main ? QRectF(main->availableGeometry()) : QRectF();
    return PanelGeometry::topRight(PanelGeometry::readSaved(defaults()), frames, available);
}

// The top-right corner is saved, not the top-left, because contentSizeChanged keeps that corner
// fixed while the width and height change.
void AppDelegate::savePosition() {
    if (!panel_)
        return;
    QSettings settings = defaults();
    PanelGeometry::writeSaved(settings, PanelGeometry::topRightOf(panel_->geometry()));
}

void AppDelegate::resetPosition() {
    {
        // The inner block ends this settings object, and so writes the removal out, before
        // savedTopRight opens its own below.
        QSettings settings = defaults();
        PanelGeometry::removeSaved(settings);
    }
    if (!panel_)
        return;
    // Only the place is reset; the panel keeps its current size.
    panel_->setGeometry(PanelGeometry::frameAt(savedTopRight(), panel_->size()));
    panel_->orderFrontRegardless();
}

void AppDelegate::togglePanel() {
    if (!panel_)
        return;
    if (panel_->isVisible())
        panel_->hide();
    else
        panel_->orderFrontRegardless();
}

// The store's flag changes only after the installer has returned without throwing, so on an error
// it keeps its earlier value. uninstallHooks works the same way.
void AppDelegate::installHooks() {
    try {
        HookInstaller::install();
        store_->setHooksInstalled(true);
    } catch (const HookInstaller::Error& error) {
        showHookError(QStringLiteral("Couldn't install hooks"), error.description());
    }
}

void AppDelegate::uninstallHooks() {
    try {
        HookInstaller::uninstall();
        store_->setHooksInstalled(false);
    } catch (const HookInstaller::Error& error) {
        showHookError(QStringLiteral("Couldn't remove hooks"), error.description());
    }
}

void AppDelegate::showHookError(const QString& title, const QString& message) {
    if (alert) {
        alert(title, message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, title);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(message);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Shown before exec so that raise and activateWindow act on a visible window. exec then blocks
    // in its own event loop until the box is closed.
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

// Resizes in two steps: the result of grownSize is applied at once, and the exact size follows 450
// ms after the last report. Reports at 0, 200 and 400 ms therefore lead to one exact resize at
// about 850 ms, using the third size. Sizes that PanelGeometry does not accept change nothing and
// leave a waiting resize alone.
void AppDelegate::contentSizeChanged(QSizeF size) {
    if (!panel_ || !PanelGeometry::accepts(size))
        return;
    const QSize target = PanelGeometry::grownSize(panel_->size(), size);
    if (target != panel_->size())
        panel_->setGeometry(PanelGeometry::resizedKeepingTopRight(panel_->geometry(), target));
    pendingExactSize_ = size;
    // Made on the first report and then reused, so the timeout is connected once and not again for
    // each report.
    if (!exactSizeWork_) {
        exactSizeWork_ = new QTimer(this);
        exactSizeWork_->setSingleShot(true);
        exactSizeWork_->setInterval(450);
        connect(exactSizeWork_, &QTimer::timeout, this, [this] {
            // Tested again because the panel may have been deleted during the wait.
            if (!panel_ || !pendingExactSize_)
                return;
            const QSize exact = PanelGeometry::exactSize(*pendingExactSize_);
            // Cleared before the resize: setGeometry can cause a new size report, and clearing
            // afterwards would throw that newer size away.
            pendingExactSize_.reset();
            if (exact != panel_->size())
                panel_->setGeometry(PanelGeometry::resizedKeepingTopRight(panel_->geometry(), exact));
        });
    }
    // Restarting drops the pending resize: only the last report of a burst is applied.
    exactSizeWork_->start();
}

void AppDelegate::buildStatusItem() {
    statusMenu_ = new QMenu;
    statusMenu_->setObjectName(QStringLiteral("statusMenu"));
    QPointer<AppDelegate> self(this);
    // Takes the slot as auto so that member functions can be passed directly. Having this object
    // as the receiver lets Qt drop the connection when it is destroyed.
    auto add = [this](const QString& title, auto slot) {
        QAction* action = statusMenu_->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("Show / Hide Panel"), &AppDelegate::togglePanel);
    add(QStringLiteral("Reset Panel Position"), &AppDelegate::resetPosition);
    statusMenu_->addSeparator();
    add(QStringLiteral("Install Claude Code Hooks"), &AppDelegate::installHooks);
    add(QStringLiteral("Remove Claude Code Hooks"), &AppDelegate::uninstallHooks);
    statusMenu_->addSeparator();
    QAction* quit = statusMenu_->addAction(QStringLiteral("Quit Wispdeck"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    statusItem_ = new QSystemTrayIcon(RobotImage::icon(), this);
    statusItem_->setToolTip(QStringLiteral("Wispdeck"));
    statusItem_->setContextMenu(statusMenu_);
    // A plain click opens the menu too.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [self](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click. Double and middle clicks are ignored, and Qt opens the
        // context menu itself on a right click.
        if (self && reason == QSystemTrayIcon::Trigger)
            self->statusMenu_->popup(QCursor::pos());
    });
    // On X11 it is shown even while no tray is there: Qt places it when one appears later (a tray that
    // starts after us at login). Until then the panel, shown at start, is the way in.
    if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == QLatin1String("xcb"))
        statusItem_->show();
}

// Without a panel or content nothing is written. Snapshot::write returns a value only when it
// fails; the message then goes to stderr and the exit code stays as it was.
void AppDelegate::snapshot(const QString& path) {
    if (!panel_ || !panel_->content())
        return;
    // Both values go into one arg call, which fills the places in a single pass, so a path that
    // itself contains "%2" is printed as it is.
    if (const auto error = Snapshot::write(panel_->content(), path, Snapshot::scaleArgument(arguments_)))
        printError(QStringLiteral("Wispdeck: couldn't write the snapshot %1: %2").arg(path, *error));
}
