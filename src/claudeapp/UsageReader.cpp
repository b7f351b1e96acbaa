#include "claudeapp/UsageReader.h"

#include "claudeapp/AXWindows.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/PageReader.h"
#include "platform/AccessibilityThread.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace {
const QString kTitle = QStringLiteral("AXTitle");
const QString kDescription = QStringLiteral("AXDescription");
const QString kValue = QStringLiteral("AXValue");
const QString kPress = QStringLiteral("AXPress");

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

// A level indicator's value as a usage figure: a percentage, finite, from 0 to 100; none otherwise. A value read can
// fail fast without an error and hand back whatever was on the stack: the backend's rule for a call that ran out its
// time does not see it (it took no time), and the figure is the only check left. Such garbage reads as anything,
// tiny subnormal numbers (6.9e-310) often among it; a percentage the app computed is 0 or a normal number, never a
// subnormal one, so those are refused too.
std::optional<double> percentage(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 100)
        return std::nullopt;
    if (*value != 0 && !std::isnormal(*value))
        return std::nullopt;
    return value;
}

// One compact usage text ("5h 45%", "7d 20%", "Usage: …"); true when it held a figure.
bool takeCompact(const QString& text, UsageReading& r) {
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
    const auto resets = resetMatch.hasMatch() ? UsageReader::parseWhen(resetMatch.captured(1)) : std::nullopt;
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

// A 5-hour figure makes the weekly one no stand-in for it.
UsageReading finished(UsageReading r) {
    if (r.five)
        r.fiveBelow.reset();
    return r;
}

// The compact figures of the app's windows; `where` (when given) learns the elements that held them. `skip` (a
// chat's list of messages, where they never are) is not walked into.
std::optional<UsageReading> compactFigures(const AXElement& app, QList<AXElement>* where,
                                           const std::optional<AXElement>& skip = std::nullopt) {
    static const QStringList readRoles = {QStringLiteral("AXImage"), QStringLiteral("AXPopUpButton")};
    static const QStringList passRoles = {
        QStringLiteral("AXButton"),     QStringLiteral("AXGroup"),      QStringLiteral("AXWebArea"),
        QStringLiteral("AXScrollArea"), QStringLiteral("AXList"),       QStringLiteral("AXToolbar"),
        QStringLiteral("AXWindow"),     QStringLiteral("AXSplitGroup"), QStringLiteral("AXUnknown")};
    UsageReading r;
    bool found = false;
    UsageReader::walkWindows(app, 6000, skip, 0, [&](const AXElement& node) {
        const QString nodeRole = AX::role(node).value_or(QString());
        if (passRoles.contains(nodeRole))
            return UsageReader::Visit::descend;
        if (!readRoles.contains(nodeRole))
            return UsageReader::Visit::skip;
        const auto text = compactText(node);
        if (text && takeCompact(*text, r)) {
            found = true;
            if (where)
                *where << node;
        }
        return UsageReader::Visit::descend;
    });
    return found ? std::optional<UsageReading>(finished(r)) : std::nullopt;
}
} // namespace

// ---- The compact figures, kept ----

std::optional<UsageReading> UsageReader::compactUsage(const AXElement& app, const std::optional<AXElement>& list,
                                                      bool reported) {
    // What this read decides, it decides from its own calls' faults; the caller learns of them all the same.
    const AX::FaultScope scope;
    if (!nodes_.isEmpty()) {
        // Where they were found last time, one or two reads each.
        UsageReading r;
        bool all = true;
        const bool went = PageNodes::wentAway([&] {
            for (const AXElement& node : std::as_const(nodes_)) {
                const auto text = compactText(node);
                if (!text || !takeCompact(*text, r)) {
                    all = false;
                    return;
                }
            }
        });
        // A read that ran out tells nothing, not even that the figures went: they are read again next time.
        if (AX::faulted())
            return std::nullopt;
        if (all && !went)
            return finished(r);
        // Gone with the page, or showing something else: the figures are looked for now.
        nodes_.clear();
        searched_ = -1e18;
    }
    // Not on screen: looked for again now and then, not on every read.
    const double now = Clock::now();
    if (now - searched_ < (reported ? searchEvery : searchQuiet))
        return std::nullopt;
    searched_ = now;
    auto found = compactFigures(app, &nodes_, list);
    if (AX::faulted()) {
        // A search that met a fault found nothing for sure: it is made again next time.
        nodes_.clear();
        searched_ = -1e18;
        return std::nullopt;
    }
    return found;
}

void UsageReader::searchNext() {
    searched_ = -1e18;
}

void UsageReader::forget() {
    nodes_.clear();
    searched_ = -1e18;
}

// ---- Readers ----

std::optional<UsageReading> UsageReader::readUsage(const AXElement& app, const std::optional<AXElement>& list) {
    return compactFigures(app, nullptr, list);
}

std::optional<UsageReading> UsageReader::readUsagePopover(const AXElement& app, const std::optional<AXElement>& list) {
    UsageReading r;
    bool found = false;
    std::optional<double> pending;
    walkWindows(app, 8000, list, 0, [&](const AXElement& node) {
        // The role first (one call): a label costs up to eight, and only these two roles' labels are read.
        const QString nodeRole = AX::role(node).value_or(QString());
        if (nodeRole != QLatin1String("AXGroup") && nodeRole != QLatin1String("AXLevelIndicator"))
            return Visit::descend;
        const auto l = PageNodes::label(node);
        if (!l)
            return Visit::descend;
        if (nodeRole == QLatin1String("AXGroup")) {
            const auto m = re("^Resets (?:at )?(.+)$").match(*l);
            if (m.hasMatch())
                pending = parseWhen(m.captured(1));
        } else if (nodeRole == QLatin1String("AXLevelIndicator")) {
            if (const auto percent = percentage(AX::number(node, kValue))) {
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

std::optional<UsageReading> UsageReader::readUsageDetail(const AXElement& app, const std::optional<AXElement>& list) {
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

std::optional<UsageReading> UsageReader::readUsageViaCode(const AXElement& app, const std::optional<AXElement>& list) {
    // The chat shown, by its address.
    const auto shownChat = [&] {
        const auto area = PageReader::chatAreaIn(AXWindows::all(app));
        return area ? PageNodes::chatUuid(*area) : std::nullopt;
    };
    const auto uuid = shownChat();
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
    const auto showing = [&] { return shownChat() == uuid; };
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

std::optional<UsageReading> UsageReader::readChatBanner(const AXElement& app, const std::optional<AXElement>& list) {
    UsageReading r;
    bool found = false;
    // The banner follows the messages: of the list, only its end is looked at.
    walkWindows(app, 8000, list, 4 * PageReader::endChildren, [&](const AXElement& node) {
        if (AX::role(node) != QLatin1String("AXGroup"))
            return Visit::descend;
        const auto l = PageNodes::label(node);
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

void UsageReader::walkWindows(const AXElement& app, int cap, const std::optional<AXElement>& list, int tail,
                              const std::function<Visit(const AXElement&)>& visit) {
    bool stopped = false;
    for (const AXElement& window : AXWindows::all(app)) {
        PageNodes::walk({window}, cap, [&](const AXElement& node) {
            if (!list || !(node == *list)) {
                const Visit v = visit(node);
                stopped = v == Visit::stop;
                return v;
            }
            // The list itself is never what is looked for; its end is walked as roots of their own.
            if (tail > 0) {
                const int count = AX::childCount(node).value_or(0);
                if (count > 0) {
                    PageNodes::walk(AX::childrenFrom(node, qMax(0, count - tail)), cap, [&](const AXElement& inner) {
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

std::optional<AXElement> UsageReader::firstInWindows(const AXElement& app, int cap,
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

std::optional<AXElement> UsageReader::usageButton(const AXElement& app, const std::optional<AXElement>& list) {
    return firstInWindows(
        app, 6000,
        [](const AXElement& node) {
            if (AX::role(node) != QLatin1String("AXPopUpButton"))
                return false;
            const auto l = PageNodes::label(node);
            return l && l->startsWith(QLatin1String("Usage:"));
        },
        list);
}

std::optional<AXElement> UsageReader::menuItem(const AXElement& app, const QString& menu, const QString& item) {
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

std::optional<double> UsageReader::parseWhen(const QString& text) {
    const QString trimmed = PageNodes::trimSpaces(text);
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

std::optional<double> UsageReader::parseTime(const QString& text) {
    const QString trimmed = PageNodes::trimSpaces(text);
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
