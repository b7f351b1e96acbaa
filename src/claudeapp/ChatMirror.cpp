#include "claudeapp/ChatMirror.h"

#include "claudeapp/AXWindows.h"
#include "claudeapp/DesktopSessions.h"
#include "platform/AccessibilityThread.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>

namespace {
const QString kRole = QStringLiteral("AXRole");
const QString kTitle = QStringLiteral("AXTitle");
const QString kDescription = QStringLiteral("AXDescription");
const QString kValue = QStringLiteral("AXValue");
const QString kChildren = QStringLiteral("AXChildren");
const QString kPress = QStringLiteral("AXPress");

std::optional<QString> role(const AXElement& e) {
    return AX::role(e);
}

const QRegularExpression& re(const char* pattern) {
    // Patterns are few and fixed; each compiled once per call site through a static.
    thread_local QHash<const char*, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end())
        it = cache.insert(pattern, QRegularExpression(QString::fromUtf8(pattern)));
    return *it;
}

std::optional<double> wholeMatch(const char* pattern, const QString& text) {
    const QRegularExpressionMatch m =
        re(pattern).match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!m.hasMatch() || m.capturedEnd() != text.size())
        return std::nullopt;
    return m.captured(1).toDouble();
}

bool contains5Hour(const QString& lower) {
    return lower.contains(QLatin1String("5-hour")) || lower.contains(QLatin1String("five-hour")) ||
           lower.contains(QLatin1String("session"));
}

bool weeklyCounts(const QString& lower) {
    return lower.contains(QLatin1String("all models")) || !lower.contains(QChar(0x00B7));
}

// Ends early when quit begins.
void sleepSeconds(double seconds) {
    AccessibilityThread::sleep(seconds);
}

// The next moment after now − 60 s at hour:minute, on `weekday` (1 Sunday … 7 Saturday) when given.
std::optional<double> nextMatching(int hour, int minute, std::optional<int> weekday) {
    const QDateTime after = QDateTime::fromMSecsSinceEpoch(qint64((Clock::now() - 60) * 1000));
    QDate day = after.date();
    for (int i = 0; i < 9; ++i, day = day.addDays(1)) {
        // Qt's days run Monday 1 … Sunday 7.
        if (weekday && (day.dayOfWeek() % 7) + 1 != *weekday)
            continue;
        // A time that does not exist that day (a clock change) moves forward to the next that does.
        const QDateTime candidate(day, QTime(hour, minute));
        if (candidate.isValid() && candidate > after)
            return candidate.toMSecsSinceEpoch() / 1000.0;
    }
    return std::nullopt;
}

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

namespace {
// The compact usage figures are looked for again this often when none were found where they were last: after a
// change the app reported, or, on a page that reports none, after the longer pause (the search walks the windows).
constexpr double usageSearchEvery = 30.0;
constexpr double usageSearchQuiet = 300.0;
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
    // moment and answered right after) is read again at the next tick.
    void afterFault(double now) {
        restUntil_ = AX::appAnswered() ? now : now + ChatMirror::restAfterFault;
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
    std::optional<ChatMirror::UsageReading> compactUsage(const AXElement& app, bool reported);

    QPointer<ChatMirror> owner_;
    QTimer* timer_ = nullptr;
    std::optional<ChatScreen> last_;
    bool lastNone_ = false;
    qint64 tick_ = 0;
    double lastDetail_ = -1e18;
    bool wantDetail_ = false;
    QList<std::function<void(bool)>> detailWaiters_;
    bool flipWanted_ = false;

    ChatMirror::PageReader reader_;
    std::optional<AXElement> app_;
    bool watching_ = false;
    bool dirty_ = true;
    bool soon_ = false;
    bool popupMaybe_ = true;
    double lastRead_ = -1e18;
    double restUntil_ = -1e18;
    // Where the compact usage figures were found, and when they were last looked for.
    QList<AXElement> usageNodes_;
    double usageSearched_ = -1e18;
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
            usageNodes_.clear();
        }
        return;
    }
    if (!app_ || !(*app_ == *app)) {
        // A new app (or the app again after a restart): find everything afresh and follow its changes.
        app_ = app;
        reader_.forget();
        usageNodes_.clear();
        usageSearched_ = -1e18;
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
        deliverUsage(compactUsage(*app, reported));
        // The pop-up is only looked for when a window came or went; the detailed read opens it itself.
        if (popupMaybe_ || !watching_) {
            popupMaybe_ = false;
            deliverUsage(ChatMirror::readUsagePopover(*app, reader_.list()));
        }
    }
    if (wantDetail_) {
        bool served = false;
        if (now - lastDetail_ > 2.0) {
            lastDetail_ = now;
            const auto detail = ChatMirror::readUsageDetail(*app, reader_.list());
            deliverUsage(detail);
            if (detail && detail->five) {
                finishDetail(true);
                served = true;
            }
        }
        if (!served && flipWanted_) {
            if (const auto viaCode = ChatMirror::readUsageViaCode(*app, reader_.list())) {
                deliverUsage(viaCode);
                finishDetail(viaCode->five.has_value());
                served = true;
            }
        }
        if (!served) {
            usageSearched_ = -1e18;
            if (const auto compact = compactUsage(*app, true)) {
                deliverUsage(compact);
                finishDetail(compact->five.has_value());
            } else {
                deliverUsage(ChatMirror::readChatBanner(*app, reader_.list()));
                finishDetail(false);
            }
        }
    }
    if (AX::faulted())
        return rest();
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

QList<ChatMirror::Button> ChatMirror::lastButtons(const AXElement& webArea) {
    return PageReader().lastButtons(webArea);
}

// ---- Plan-usage readers ----

namespace {
// One compact usage text ("5h 45%", "7d 20%", "Usage: …"); true when it held a figure.
bool takeCompact(const QString& text, ChatMirror::UsageReading& r) {
    if (const auto five = wholeMatch("5h (\\d+(?:\\.\\d+)?)%", text)) {
        r.five = five;
        return true;
    }
    if (const auto seven = wholeMatch("7d (\\d+(?:\\.\\d+)?)%", text)) {
        r.seven = seven;
        return true;
    }
    if (!text.startsWith(QLatin1String("Usage:")))
        return false;
    const auto pct = re("(\\d+(?:\\.\\d+)?)%").match(text);
    if (!pct.hasMatch())
        return false;
    const double percent = pct.captured(1).toDouble();
    const auto resetMatch = re("Resets (?:at )?(.+)$").match(text);
    const auto resets = resetMatch.hasMatch() ? ChatMirror::parseWhen(resetMatch.captured(1)) : std::nullopt;
    const QString lower = text.toLower();
    if (contains5Hour(lower)) {
        r.five = percent;
        if (resets)
            r.fiveResets = resets;
        return true;
    }
    if (lower.contains(QLatin1String("weekly")) && weeklyCounts(lower)) {
        r.seven = percent;
        if (resets)
            r.sevenResets = resets;
        r.fiveBelow = percent;
        return true;
    }
    return false;
}

std::optional<QString> compactText(const AXElement& node) {
    auto text = AX::string(node, kDescription);
    if (!text)
        text = AX::string(node, kTitle);
    return text;
}

// The compact figures of the app's windows; `where` (when given) learns the elements that held them. `skip` (a
// chat's list of messages, where they never are) is not walked into.
std::optional<ChatMirror::UsageReading> compactFigures(const AXElement& app, QList<AXElement>* where,
                                                       const std::optional<AXElement>& skip = std::nullopt) {
    static const QStringList readRoles = {QStringLiteral("AXImage"), QStringLiteral("AXPopUpButton")};
    static const QStringList passRoles = {
        QStringLiteral("AXButton"),     QStringLiteral("AXGroup"),      QStringLiteral("AXWebArea"),
        QStringLiteral("AXScrollArea"), QStringLiteral("AXList"),       QStringLiteral("AXToolbar"),
        QStringLiteral("AXWindow"),     QStringLiteral("AXSplitGroup"), QStringLiteral("AXUnknown")};
    ChatMirror::UsageReading r;
    bool found = false;
    ChatMirror::walkWindows(app, 6000, skip, 0, [&](const AXElement& node) {
        const QString nodeRole = role(node).value_or(QString());
        if (passRoles.contains(nodeRole))
            return ChatMirror::Visit::descend;
        if (!readRoles.contains(nodeRole))
            return ChatMirror::Visit::skip;
        const auto text = compactText(node);
        if (text && takeCompact(*text, r)) {
            found = true;
            if (where)
                *where << node;
        }
        return ChatMirror::Visit::descend;
    });
    if (r.five)
        r.fiveBelow.reset();
    return found ? std::optional<ChatMirror::UsageReading>(r) : std::nullopt;
}
} // namespace

std::optional<ChatMirror::UsageReading> ChatMirror::readUsage(const AXElement& app,
                                                              const std::optional<AXElement>& list) {
    return compactFigures(app, nullptr, list);
}

std::optional<ChatMirror::UsageReading> ChatMirrorCore::compactUsage(const AXElement& app, bool reported) {
    const double now = Clock::now();
    if (!usageNodes_.isEmpty()) {
        // Where they were found last time, one or two reads each.
        ChatMirror::UsageReading r;
        bool all = true;
        for (const AXElement& node : std::as_const(usageNodes_)) {
            const auto text = compactText(node);
            if (!text || !takeCompact(*text, r)) {
                all = false;
                break;
            }
        }
        if (all) {
            if (r.five)
                r.fiveBelow.reset();
            return r;
        }
        usageNodes_.clear();
        if (AX::faulted())
            return std::nullopt;
        usageSearched_ = -1e18;
    }
    // Not on screen: looked for again now and then, not on every read.
    if (now - usageSearched_ < (reported ? usageSearchEvery : usageSearchQuiet))
        return std::nullopt;
    usageSearched_ = now;
    return compactFigures(app, &usageNodes_, reader_.list());
}

std::optional<ChatMirror::UsageReading> ChatMirror::readUsagePopover(const AXElement& app,
                                                                     const std::optional<AXElement>& list) {
    UsageReading r;
    bool found = false;
    std::optional<double> pending;
    walkWindows(app, 8000, list, 0, [&](const AXElement& node) {
        // The role first (one call): a label costs up to eight, and only these two roles' labels are read.
        const QString nodeRole = role(node).value_or(QString());
        if (nodeRole != QLatin1String("AXGroup") && nodeRole != QLatin1String("AXLevelIndicator"))
            return Visit::descend;
        const auto l = label(node);
        if (!l)
            return Visit::descend;
        if (nodeRole == QLatin1String("AXGroup")) {
            const auto m = re("^Resets (?:at )?(.+)$").match(*l);
            if (m.hasMatch())
                pending = parseWhen(m.captured(1));
        } else if (nodeRole == QLatin1String("AXLevelIndicator")) {
            if (const auto percent = AX::number(node, kValue)) {
                const QString lower = l->toLower();
                if (lower.startsWith(QLatin1String("5-hour")) || lower.contains(QLatin1String("session"))) {
                    r.five = percent;
                    r.fiveResets = pending;
                    found = true;
                } else if (lower.startsWith(QLatin1String("weekly")) && weeklyCounts(lower)) {
                    r.seven = percent;
                    r.sevenResets = pending;
                    found = true;
                }
            }
        }
        return Visit::descend;
    });
    return found ? std::optional<UsageReading>(r) : std::nullopt;
}

std::optional<ChatMirror::UsageReading> ChatMirror::readUsageDetail(const AXElement& app,
                                                                    const std::optional<AXElement>& list) {
    if (auto open = readUsagePopover(app, list))
        return open;
    const auto button = usageButton(app, list);
    if (!button)
        return std::nullopt;
    const auto focused = AX::element(app, QStringLiteral("AXFocusedUIElement"));
    AX::perform(*button, kPress);
    std::optional<UsageReading> result;
    for (int i = 0; i < 12 && !result; ++i) {
        sleepSeconds(0.12);
        if (auto reading = readUsagePopover(app, list); reading && reading->five)
            result = reading;
    }
    AX::perform(*button, kPress);
    if (focused) {
        sleepSeconds(0.15);
        AX::set(*focused, QStringLiteral("AXFocused"), true);
    }
    return result;
}

std::optional<ChatMirror::UsageReading> ChatMirror::readUsageViaCode(const AXElement& app,
                                                                     const std::optional<AXElement>& list) {
    const auto area = chatWebArea(app);
    const auto uuid = area ? chatUuid(*area) : std::nullopt;
    const auto link = uuid ? DesktopSessions::chatLink(*uuid) : std::nullopt;
    if (!link)
        return std::nullopt;
    const auto code = menuItem(app, QStringLiteral("Go"), QStringLiteral("Code"));
    if (!code)
        return std::nullopt;
    AX::perform(*code, kPress);
    for (int i = 0; i < 25; ++i) {
        sleepSeconds(0.12);
        if (usageButton(app, list))
            break;
    }
    auto result = readUsageDetail(app, list);
    if (!result)
        result = readUsage(app, list);
    const auto showing = [&] {
        const auto shown = chatWebArea(app);
        return shown && chatUuid(*shown) == uuid;
    };
    if (!showing()) {
        DesktopSessions::openQuietly(*link);
        for (int i = 0; i < 30; ++i) {
            sleepSeconds(0.1);
            if (showing())
                break;
        }
    }
    return result;
}

std::optional<ChatMirror::UsageReading> ChatMirror::readChatBanner(const AXElement& app,
                                                                   const std::optional<AXElement>& list) {
    UsageReading r;
    bool found = false;
    // The banner follows the messages: of the list, only its end is looked at.
    walkWindows(app, 8000, list, 4 * PageReader::endChildren, [&](const AXElement& node) {
        if (role(node) != QLatin1String("AXGroup"))
            return Visit::descend;
        const auto l = label(node);
        if (!l || !(l->startsWith(QStringLiteral("You’ve used")) || l->startsWith(QLatin1String("You've used"))))
            return Visit::descend;
        QString joined;
        for (const AXElement& child : AX::children(node)) {
            auto text = AX::string(child, kValue);
            if (!text)
                text = AX::string(child, kTitle);
            if (text)
                joined += *text;
        }
        const auto m = re("(\\d+(?:\\.\\d+)?)% of your (.+?) limit").match(joined);
        if (!m.hasMatch())
            return Visit::skip;
        const QString name = m.captured(2).toLower();
        if (name.contains(QLatin1String("week")))
            r.seven = m.captured(1).toDouble();
        else if (contains5Hour(name))
            r.five = m.captured(1).toDouble();
        else
            return Visit::skip;
        found = true;
        return Visit::stop;
    });
    return found ? std::optional<UsageReading>(r) : std::nullopt;
}

void ChatMirror::walkWindows(const AXElement& app, int cap, const std::optional<AXElement>& list, int tail,
                             const std::function<Visit(const AXElement&)>& visit) {
    bool stopped = false;
    for (const AXElement& window : AXWindows::all(app)) {
        walk({window}, cap, [&](const AXElement& node) {
            if (!list || !(node == *list)) {
                const Visit v = visit(node);
                stopped = v == Visit::stop;
                return v;
            }
            // The list itself is never what is looked for; its end is walked as roots of their own.
            if (tail > 0) {
                const int count = AX::childCount(node).value_or(0);
                if (count > 0) {
                    walk(AX::childrenFrom(node, qMax(0, count - tail)), cap, [&](const AXElement& inner) {
                        const Visit v = visit(inner);
                        stopped = v == Visit::stop;
                        return v;
                    });
                }
            }
            return stopped ? Visit::stop : Visit::skip;
        });
        if (stopped)
            break;
    }
}

std::optional<AXElement> ChatMirror::firstInWindows(const AXElement& app, int cap,
                                                    const std::function<bool(const AXElement&)>& matches,
                                                    const std::optional<AXElement>& list) {
    std::optional<AXElement> found;
    walkWindows(app, cap, list, 0, [&](const AXElement& node) {
        if (!matches(node))
            return Visit::descend;
        found = node;
        return Visit::stop;
    });
    return found;
}

std::optional<AXElement> ChatMirror::usageButton(const AXElement& app, const std::optional<AXElement>& list) {
    return firstInWindows(
        app, 6000,
        [](const AXElement& node) {
            if (role(node) != QLatin1String("AXPopUpButton"))
                return false;
            const auto l = label(node);
            return l && l->startsWith(QLatin1String("Usage:"));
        },
        list);
}

std::optional<AXElement> ChatMirror::menuItem(const AXElement& app, const QString& menu, const QString& item) {
    const auto bar = AX::element(app, QStringLiteral("AXMenuBar"));
    if (!bar)
        return std::nullopt;
    for (const AXElement& title : AX::children(*bar)) {
        if (AX::string(title, kTitle) != menu)
            continue;
        for (const AXElement& list : AX::children(title)) {
            for (const AXElement& entry : AX::children(list)) {
                if (AX::string(entry, kTitle) == item)
                    return entry;
            }
        }
    }
    return std::nullopt;
}

std::optional<double> ChatMirror::parseWhen(const QString& text) {
    const QString trimmed = trimSpaces(text);
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    if (space >= 0) {
        static const QStringList keys = {QStringLiteral("sun"), QStringLiteral("mon"), QStringLiteral("tue"),
                                         QStringLiteral("wed"), QStringLiteral("thu"), QStringLiteral("fri"),
                                         QStringLiteral("sat")};
        const int weekday = int(keys.indexOf(trimmed.left(space).left(3).toLower()));
        if (weekday >= 0) {
            const auto time = parseTime(trimmed.mid(space + 1));
            if (!time)
                return std::nullopt;
            const QTime at = QDateTime::fromMSecsSinceEpoch(qint64(*time * 1000)).time();
            return nextMatching(at.hour(), at.minute(), weekday + 1);
        }
    }
    return parseTime(trimmed);
}

std::optional<double> ChatMirror::parseTime(const QString& text) {
    const QString trimmed = trimSpaces(text);
    // "h:mm a", "H:mm", "h a" in the fixed English locale.
    static const QStringList formats = {QStringLiteral("h:mm AP"), QStringLiteral("H:mm"), QStringLiteral("h AP")};
    const QLocale c = QLocale::c();
    for (const QString& format : formats) {
        const QTime time = c.toTime(trimmed, format);
        if (!time.isValid())
            continue;
        const auto next = nextMatching(time.hour(), time.minute(), std::nullopt);
        if (!next)
            continue;
        return *next < Clock::now() ? *next + 86400 : *next;
    }
    return std::nullopt;
}

// ---- Diagnostic dumps ----

QString ChatMirror::debugDump() {
    if (!Accessibility::current().isTrusted()) {
        // Why the bridge reads nothing: no session bus, no accessibility bus, a bus that does not answer.
        const QString why = Accessibility::current().unavailableReason();
        return QStringLiteral("Wispdeck does not have Accessibility access.\n") +
               (why.isEmpty() ? QString() : QStringLiteral("Why: ") + why + QLatin1Char('\n'));
    }
    const auto app = claudeElement();
    if (!app)
        return QStringLiteral("Claude app is not running.\n");
    QStringList lines;
    const std::function<void(const AXElement&, int)> tree = [&](const AXElement& e, int depth) {
        if (lines.size() >= 2500 || depth >= 40)
            return;
        const QString r = role(e).value_or(QStringLiteral("?"));
        QStringList parts{r};
        if (r != QLatin1String("AXStaticText")) {
            if (const auto l = label(e))
                parts << QLatin1Char('"') + l->left(60) + QLatin1Char('"');
        } else if (const auto value = AX::string(e, kValue)) {
            parts << QStringLiteral("text:\"") + value->left(40) + QLatin1Char('"');
        }
        const auto u = url(e);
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
        for (const Button& b : buttons(*area))
            labels << b.label;
        lines << QStringLiteral("BUTTONS IN CHAT PAGE: ") + labels.join(QStringLiteral(" | "));
    } else {
        lines << QStringLiteral("NO CHAT PAGE FOUND");
    }
    if (const auto usage = readUsage(*app)) {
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
    const auto app = Accessibility::current().isTrusted() ? claudeElement() : std::nullopt;
    if (!app)
        return QStringLiteral("no access\n");
    const std::optional<AXElement> next = firstInWindows(*app, 20000, [](const AXElement& node) {
        return role(node) == QLatin1String("AXButton") && label(node) == QLatin1String("Show next question");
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
        QStringList parts{role(e).value_or(QStringLiteral("?"))};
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
