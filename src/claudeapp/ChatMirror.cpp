#include "claudeapp/ChatMirror.h"

#include "claudeapp/AXWindows.h"
#include "claudeapp/UsageReader.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>

namespace {
const QString kTitle = QStringLiteral("AXTitle");
const QString kDescription = QStringLiteral("AXDescription");
const QString kValue = QStringLiteral("AXValue");
const QString kPress = QStringLiteral("AXPress");

QString shortest(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString dateText(std::optional<double> at) {
    if (!at)
        return QStringLiteral("-");
    return QDateTime::fromMSecsSinceEpoch(qint64(*at * 1000), QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}
} // namespace

// The mirror's state and work, on the accessibility thread.
class ChatMirrorCore : public QObject {
public:
    explicit ChatMirrorCore(ChatMirror* owner) : owner_(owner) {}
    ~ChatMirrorCore() override {
        if (watching_)
            Accessibility::current().watch(AXElement(), {});
    }

    void start() {
        timer_ = new QTimer(this);
        timer_->setInterval(1000);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_->start();
    }

    // The timer: a read every second, or, while the app reports its changes, only after one (and every few
    // seconds as a check).
    void tick() {
        const double now = Clock::now();
        if (watching_ && !dirty_ && !wantDetail_ && now - lastRead_ < ChatMirror::checkEvery) {
            // Not every change is reported: a browser leaves plain containers out of its tree and tells nothing
            // of what is added under them, a message among them. The list of messages is checked with one call.
            if (now < restUntil_)
                return;
            AX::clearFault();
            const bool moved = reader_.listChanged();
            if (AX::faulted())
                afterFault(now);
            if (!moved || AX::faulted())
                return;
        }
        poll();
    }

    // A read that met a fault tells nothing: it is made again. An app that did not answer is left alone for a
    // while first; one that answered (a node went away as the page changed under the read, or the app was busy for a
    // moment and answered right after) is read again at the next tick. An app that keeps answering but lets calls run
    // out is not read at every tick for ever, each read a call that runs out its time with every other request on the
    // thread queued behind it: from the third such read in a row it is left alone too, until a read goes clean. A
    // read that met only nodes going away tells nothing of that, and leaves the count as it was.
    void afterFault(double now) {
        if (!AX::appAnswered())
            lateReads_ = 0;
        else if (AX::lateCount() > 0)
            ++lateReads_;
        const bool rest = !AX::appAnswered() || lateReads_ >= ChatMirror::lateReadsBeforeRest;
        restUntil_ = rest ? now + ChatMirror::restAfterFault : now;
        dirty_ = true;
    }

    // A change reported by the app: read it soon, but not more than once a second.
    void changed(const QString& kind) {
        dirty_ = true;
        if (kind.startsWith(QLatin1String("window:")))
            popupMaybe_ = true;
        if (soon_ || !timer_)
            return;
        const double wait = qMax(0.1, 1.0 - (Clock::now() - lastRead_));
        soon_ = true;
        QTimer::singleShot(int(wait * 1000), this, [this] {
            soon_ = false;
            if (dirty_)
                poll();
        });
    }

    void poll();
    void finishDetail(bool ok);
    void deliverScreen(const std::optional<ChatScreen>& screen);
    void deliverUsage(const std::optional<ChatMirror::UsageReading>& reading);
    void press(ChatApprovalButton button, const QString& chat, const std::function<void(bool)>& done);

    QPointer<ChatMirror> owner_;
    QTimer* timer_ = nullptr;
    std::optional<ChatScreen> last_;
    bool lastNone_ = false;
    qint64 tick_ = 0;
    double lastDetail_ = -1e18;
    bool wantDetail_ = false;
    QList<std::function<void(bool)>> detailWaiters_;
    bool flipWanted_ = false;

    PageReader reader_;
    std::optional<AXElement> app_;
    bool watching_ = false;
    bool dirty_ = true;
    bool soon_ = false;
    bool popupMaybe_ = true;
    double lastRead_ = -1e18;
    double restUntil_ = -1e18;
    // Reads in a row whose calls ran out while the app answered right after (late faults, and no others of the bus).
    int lateReads_ = 0;
    // The compact usage figures: where they were found, and when they were last looked for.
    UsageReader usage_;
};

ChatMirror::ChatMirror() : core_(new ChatMirrorCore(this)) {
    core_->moveToThread(AccessibilityThread::queue().thread());
}

ChatMirror::~ChatMirror() {
    // The core may be in the middle of a read: it ends on its own thread once that returns.
    core_->deleteLater();
}

void ChatMirror::start() {
    ChatMirrorCore* core = core_;
    AccessibilityThread::post([core] { core->start(); });
}

void ChatMirror::refreshUsageNow(bool flip, std::function<void(bool)> done) {
    ChatMirrorCore* core = core_;
    QMetaObject::invokeMethod(
        core,
        [core, flip, done = std::move(done)] {
            if (done)
                core->detailWaiters_ << done;
            if (flip)
                core->flipWanted_ = true;
            core->wantDetail_ = true;
            // Served by the next read, which need not wait for a change.
            core->changed(QString());
        },
        Qt::QueuedConnection);
}

void ChatMirror::press(ChatApprovalButton button, const QString& chat, std::function<void(bool)> done) {
    ChatMirrorCore* core = core_;
    QMetaObject::invokeMethod(
        core, [core, button, chat, done = std::move(done)] { core->press(button, chat, done); }, Qt::QueuedConnection);
}

void ChatMirror::poll() {
    core_->poll();
}

void ChatMirror::tick() {
    core_->tick();
}

void ChatMirrorCore::press(ChatApprovalButton button, const QString& chat, const std::function<void(bool)>& done) {
    AX::clearFault();
    bool pressed = false;
    const auto app = ChatMirror::claudeElement();
    const auto area = app ? reader_.area(*app) : std::nullopt;
    const auto uuid = area ? reader_.uuid(*area) : std::nullopt;
    if (uuid && *uuid == chat) {
        const auto target = PageReader::approvalButton(button, reader_.lastButtons(*area));
        pressed = target && AX::perform(*target, kPress);
    }
    // A press changes the page: read it soon.
    changed(QString());
    postToMain([done, pressed] {
        if (done)
            done(pressed);
    });
}

void ChatMirrorCore::finishDetail(bool ok) {
    QList<std::function<void(bool)>> waiters;
    waiters.swap(detailWaiters_);
    wantDetail_ = false;
    flipWanted_ = false;
    if (waiters.isEmpty())
        return;
    postToMain([waiters, ok] {
        for (const auto& done : waiters)
            done(ok);
    });
}

void ChatMirrorCore::deliverScreen(const std::optional<ChatScreen>& screen) {
    QPointer<ChatMirror> owner = owner_;
    postToMain([owner, screen] {
        if (owner && owner->onUpdate)
            owner->onUpdate(screen);
    });
}

void ChatMirrorCore::deliverUsage(const std::optional<ChatMirror::UsageReading>& reading) {
    if (!reading)
        return;
    QPointer<ChatMirror> owner = owner_;
    postToMain([owner, reading = *reading] {
        if (owner && owner->onUsage)
            owner->onUsage(reading);
    });
}

void ChatMirrorCore::poll() {
    AX::clearFault();
    const double now = Clock::now();
    // An app that did not answer is left alone for a while; what it showed stays as it was.
    if (now < restUntil_)
        return;
    const auto rest = [&] { afterFault(now); };
    // Nothing is asked of the accessibility bus while the Claude app does not run.
    const auto app = ChatMirror::claudeElement();
    if (AX::faulted())
        return rest();
    // Until the app runs there is nothing to read: the timer wakes only as often as the app is looked for.
    if (const int every = app ? 1000 : ChatMirror::absentEveryMs; timer_ && timer_->interval() != every)
        timer_->setInterval(every);
    if (!app || !Accessibility::current().isTrusted()) {
        if (AX::faulted())
            return rest();
        finishDetail(false);
        if (app_) {
            app_.reset();
            reader_.forget();
            usage_.forget();
        }
        return;
    }
    if (!app_ || !(*app_ == *app)) {
        // A new app (or the app again after a restart): find everything afresh and follow its changes.
        app_ = app;
        reader_.forget();
        usage_.forget();
        lateReads_ = 0;
        QPointer<ChatMirrorCore> self(this);
        watching_ = Accessibility::current().watch(*app, [self](const QString& kind) {
            if (self)
                self->changed(kind);
        });
    }
    // A check of a watched page that reported nothing reads only what can change unreported.
    const bool reported = dirty_ || !watching_;
    lastRead_ = now;
    dirty_ = false;
    // The page first: what the user may have to answer is never held up by the usage reads, and they find the
    // list of messages it found to pass over.
    const std::optional<ChatScreen> screen = reader_.read(*app);
    // A read the app did not answer tells nothing: the last screen (and its approval card) stays.
    if (AX::faulted())
        return rest();
    if (screen != last_ || (!screen && !lastNone_)) {
        last_ = screen;
        lastNone_ = !screen;
        deliverScreen(screen);
    }
    ++tick_;
    if (tick_ % 2 == 1) {
        deliverUsage(usage_.compactUsage(*app, reader_.list(), reported));
        // The pop-up is only looked for when a window came or went; the detailed read opens it itself.
        if (popupMaybe_ || !watching_) {
            popupMaybe_ = false;
            deliverUsage(UsageReader::readUsagePopover(*app, reader_.list()));
        }
    }
    if (wantDetail_) {
        bool served = false;
        if (now - lastDetail_ > 2.0) {
            lastDetail_ = now;
            const auto detail = UsageReader::readUsageDetail(*app, reader_.list());
            deliverUsage(detail);
            if (detail && detail->five) {
                finishDetail(true);
                served = true;
            }
        }
        if (!served && flipWanted_) {
            if (const auto viaCode = UsageReader::readUsageViaCode(*app, reader_.list())) {
                deliverUsage(viaCode);
                finishDetail(viaCode->five.has_value());
                served = true;
            }
        }
        if (!served) {
            usage_.searchNext();
            if (const auto compact = usage_.compactUsage(*app, reader_.list(), true)) {
                deliverUsage(compact);
                finishDetail(compact->five.has_value());
            } else {
                deliverUsage(UsageReader::readChatBanner(*app, reader_.list()));
                finishDetail(false);
            }
        }
    }
    if (AX::faulted())
        return rest();
    lateReads_ = 0;
}

// ---- Shared helpers ----

std::optional<AXElement> ChatMirror::claudeElement() {
    const std::optional<RunningApp> running = Applications::current().runningApp(ClaudeApp::bundleId);
    if (!running)
        return std::nullopt;
    auto app = Accessibility::current().application(running->pid);
    if (app)
        AX::set(*app, QStringLiteral("AXManualAccessibility"), true);
    return app;
}

std::optional<AXElement> ChatMirror::chatWebArea(const AXElement& app) {
    return PageReader::chatAreaIn(AXWindows::all(app));
}

// ---- The chat page ----

std::optional<ChatScreen> ChatMirror::read(const AXElement& app) {
    return PageReader().read(app);
}

QList<PageNodes::Button> ChatMirror::lastButtons(const AXElement& webArea) {
    return PageReader().lastButtons(webArea);
}

// ---- Diagnostic dumps ----

namespace {
// What a dump finds before it reads anything: the app, or why there is none. A check that ran out its time (of access,
// or the lookup of the app) is no answer, neither no access nor no app.
enum class Reach { app, noAccess, accessUnanswered, notRunning, appUnanswered };

Reach reachApp(std::optional<AXElement>& app) {
    {
        const AX::FaultScope scope;
        if (!Accessibility::current().isTrusted())
            return AX::faulted() ? Reach::accessUnanswered : Reach::noAccess;
    }
    const AX::FaultScope scope;
    app = ChatMirror::claudeElement();
    if (!app)
        return AX::faulted() ? Reach::appUnanswered : Reach::notRunning;
    return Reach::app;
}
} // namespace

QString ChatMirror::debugDump() {
    std::optional<AXElement> app;
    const Reach reach = reachApp(app);
    switch (reach) {
    case Reach::noAccess:
    case Reach::accessUnanswered: {
        // Why the bridge reads nothing: no session bus, no accessibility bus, a bus that does not answer.
        const QString why = Accessibility::current().unavailableReason();
        return (reach == Reach::noAccess ? QStringLiteral("Wispdeck does not have Accessibility access.\n")
                                         : QStringLiteral("The accessibility bus didn't answer in time.\n")) +
               (why.isEmpty() ? QString() : QStringLiteral("Why: ") + why + QLatin1Char('\n'));
    }
    case Reach::notRunning:
        return QStringLiteral("Claude app is not running.\n");
    case Reach::appUnanswered:
        return QStringLiteral("The Claude app didn't answer in time.\n");
    case Reach::app:
        break;
    }
    QStringList lines;
    const std::function<void(const AXElement&, int)> tree = [&](const AXElement& e, int depth) {
        if (lines.size() >= 2500 || depth >= 40)
            return;
        const QString r = AX::role(e).value_or(QStringLiteral("?"));
        QStringList parts{r};
        if (r != QLatin1String("AXStaticText")) {
            if (const auto l = PageNodes::label(e))
                parts << QLatin1Char('"') + l->left(60) + QLatin1Char('"');
        } else if (const auto value = AX::string(e, kValue)) {
            parts << QStringLiteral("text:\"") + value->left(40) + QLatin1Char('"');
        }
        const auto u = PageNodes::url(e);
        if (r == QLatin1String("AXWebArea")) {
            parts << QStringLiteral("url:") + (u ? u->toString() : QStringLiteral("-")) + QStringLiteral(" title:\"") +
                         AX::string(e, kTitle).value_or(QString()) + QLatin1Char('"');
        } else if (u) {
            parts << QStringLiteral("url:") + u->path();
        }
        lines << QString(depth * 2, QLatin1Char(' ')) + parts.join(QLatin1Char(' '));
        for (const AXElement& child : AX::children(e))
            tree(child, depth + 1);
    };
    for (const AXElement& window : AXWindows::all(*app)) {
        lines << QStringLiteral("WINDOW ") + AX::string(window, kTitle).value_or(QString());
        tree(window, 1);
    }
    if (const auto area = chatWebArea(*app)) {
        QStringList labels;
        for (const PageNodes::Button& b : PageNodes::buttons(*area))
            labels << b.label;
        lines << QStringLiteral("BUTTONS IN CHAT PAGE: ") + labels.join(QStringLiteral(" | "));
    } else {
        lines << QStringLiteral("NO CHAT PAGE FOUND");
    }
    if (const auto usage = UsageReader::readUsage(*app)) {
        const auto number = [](std::optional<double> v) { return v ? shortest(*v) : QStringLiteral("-"); };
        lines << QStringLiteral("USAGE: 5h=%1 resets=%2 7d=%3 resets=%4")
                     .arg(number(usage->five), dateText(usage->fiveResets), number(usage->seven),
                          dateText(usage->sevenResets));
    } else {
        lines << QStringLiteral("USAGE: not on screen");
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ChatMirror::debugQuestion() {
    std::optional<AXElement> app;
    switch (reachApp(app)) {
    case Reach::noAccess:
    case Reach::notRunning:
        return QStringLiteral("no access\n");
    case Reach::accessUnanswered:
    case Reach::appUnanswered:
        return QStringLiteral("no answer\n");
    case Reach::app:
        break;
    }
    const std::optional<AXElement> next = UsageReader::firstInWindows(*app, 20000, [](const AXElement& node) {
        return AX::role(node) == QLatin1String("AXButton") &&
               PageNodes::label(node) == QLatin1String("Show next question");
    });
    if (!next)
        return QStringLiteral("no question on screen\n");
    AXElement root = *next;
    for (int i = 0; i < 2; ++i) {
        if (const auto parent = AX::element(root, QStringLiteral("AXParent")))
            root = *parent;
    }
    QStringList lines;
    const std::function<void(const AXElement&, int)> tree = [&](const AXElement& e, int depth) {
        if (lines.size() >= 800 || depth >= 30)
            return;
        QStringList parts{AX::role(e).value_or(QStringLiteral("?"))};
        if (const auto subrole = AX::string(e, QStringLiteral("AXSubrole")))
            parts << QLatin1Char('(') + *subrole + QLatin1Char(')');
        auto name = AX::string(e, kTitle);
        if (!name)
            name = AX::string(e, kDescription);
        if (name && !name->isEmpty())
            parts << QLatin1Char('"') + name->left(70) + QLatin1Char('"');
        if (const auto value = AX::string(e, kValue); value && !value->isEmpty())
            parts << QStringLiteral("value:\"") + value->left(50) + QLatin1Char('"');
        const QStringList actions = AX::actionNames(e);
        if (!actions.isEmpty()) {
            QStringList shown;
            for (const QString& a : actions) {
                if (a != QLatin1String("AXShowMenu") && a != QLatin1String("AXScrollToVisible"))
                    shown << a;
            }
            parts << QStringLiteral("actions:") + shown.join(QLatin1Char(','));
        }
        lines << QString(depth * 2, QLatin1Char(' ')) + parts.join(QLatin1Char(' '));
        for (const AXElement& child : AX::children(e))
            tree(child, depth + 1);
    };
    tree(root, 0);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
