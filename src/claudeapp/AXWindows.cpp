/*
 * Collects an application's accessibility windows, including ones its own window list leaves out.
 * all() compares that list with the window server's numbers and hands the missing ones to
 * offDesktop(), which tries element ids one after another. Because that search can be long, the
 * ids that worked and the numbers that stayed unfound are remembered in one shared state. Its
 * mutex guards both and is not held while elements are looked up. debug() reports each stage and
 * repeats the search without that memory.
 */
#include "claudeapp/AXWindows.h"

#include "platform/Clock.h"
#include "platform/WindowServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <mutex>

namespace {
// The element ids that matched in the last remembered search for a process, and when it finished.
// The list may be empty, which still marks the search as done.
struct CacheEntry {
    QList<quint64> ids;
    double at = 0;
};

struct State {
    std::mutex lock;
    QHash<qint64, CacheEntry> cache;
    // Window numbers that a remembered search did not turn up, for all processes together; all()
    // leaves them out of its searches.
    QSet<quint32> unfindable;
    // Start of the current skipping period, not the time a number was added, so a number added
    // late is skipped for less than the full period.
    std::optional<double> unfindableSince;
    // Written and read by the diagnostic path only.
    QStringList lastProbe;
};

State& state() {
    static State s;
    return s;
}

std::optional<quint32> number(const AXElement& window) {
    // Zero counts as no number, so unnumbered windows are not matched with each other.
    const auto n = AX::windowNumber(window);
    if (!n || *n == 0)
        return std::nullopt;
    return n;
}

template <typename T> QString bracketed(const QList<T>& items) {
    QStringList parts;
    for (const T& item : items)
        parts << QString::number(item);
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}
} // namespace

namespace AXWindows {

QSet<quint32> windowIDs(qint64 pid) {
    QSet<quint32> ids;
    for (const ServerWindow& w : WindowServer::current().windows()) {
        // Both sides must exceed 200, so a 200 by 600 window is left out. onScreen is deliberately
        // not tested here, since windows on other desktops are wanted too.
        if (w.pid == pid && w.layer == 0 && w.number != 0 && w.width > 200 && w.height > 200)
            ids.insert(w.number);
    }
    return ids;
}

// Lays out 20 bytes, little-endian: the pid cut to 32 bits at 0, four zero bytes at 4, a fixed
// constant at 8 and the element id at 12.
QByteArray remoteToken(qint64 pid, quint64 elementId) {
    QByteArray token(20, '\0');
    qToLittleEndian<qint32>(qint32(pid), token.data());
    qToLittleEndian<quint32>(0x636f636f, token.data() + 8);
    qToLittleEndian<quint64>(elementId, token.data() + 12);
    return token;
}

std::optional<AXElement> element(qint64 pid, quint64 elementId) {
    return Accessibility::current().remoteElement(pid, elementId);
}

// With `remember`, the cached ids are tried first and a full walk over the ids follows only if
// they fall short. Without it the cache is neither read nor written, untitled windows count as
// well, and each hit is noted in lastProbe.
QList<AXElement> offDesktop(qint64 pid, const QSet<quint32>& wanted, bool remember, quint64 limit) {
    State& s = state();
    if (remember) {
        std::optional<CacheEntry> entry;
        {
            // The entry is copied out so that the lookups below run without the lock.
            std::lock_guard guard(s.lock);
            if (s.cache.contains(pid))
                entry = s.cache.value(pid);
        }
        if (entry) {
            QList<AXElement> hits;
            QSet<quint32> hitNumbers;
            for (quint64 id : entry->ids) {
                const auto e = element(pid, id);
                if (!e)
                    continue;
                const auto n = number(*e);
                if (n && wanted.contains(*n)) {
                    hits << *e;
                    hitNumbers.insert(*n);
                }
            }
            // A partial result is good enough for 10 seconds, otherwise one missing window would
            // cause a full walk on every call. With 7 and 9 wanted and only 7 cached, an entry 4
            // seconds old returns 7 alone; at 12 seconds the ids are walked again.
            if (hitNumbers == wanted || Clock::now() - entry->at < 10)
                return hits;
        }
    }
    QList<AXElement> found;
    QList<quint64> ids;
    QSet<quint32> foundNumbers;
    // Ends as soon as as many windows are found as were wanted; otherwise it tries all ids below
    // `limit`.
    for (quint64 id = 0; id < limit && found.size() < wanted.size(); ++id) {
        const auto e = element(pid, id);
        if (!e || AX::role(*e) != QLatin1String("AXWindow"))
            continue;
        const auto n = number(*e);
        if (!n || !wanted.contains(*n))
            continue;
        const auto title = AX::string(*e, QStringLiteral("AXTitle"));
        // An untitled window is passed over, and its number then lands in `unfindable` below
        // unless another element supplied it.
        if (remember && (!title || title->isEmpty()))
            continue;
        found << *e;
        ids << id;
        foundNumbers.insert(*n);
        if (!remember)
            s.lastProbe << QStringLiteral("%1@%2").arg(*n).arg(id);
    }
    if (remember) {
        std::lock_guard guard(s.lock);
        // Stored even when nothing was found, so that the 10 second pause applies to a fruitless
        // search too.
        s.cache.insert(pid, {ids, Clock::now()});
        for (quint32 n : wanted) {
            if (!foundNumbers.contains(n))
                s.unfindable.insert(n);
        }
    }
    return found;
}

QList<AXElement> all(const AXElement& app) {
    QList<AXElement> list = AX::elements(app, QStringLiteral("AXWindows"));
    // Where no element can be reached by id (AT-SPI), the tree holds every window: no window list, no probe.
    if (!Accessibility::current().hasRemoteElements())
        return list;
    const auto pid = AX::pid(app);
    if (!pid)
        return list;
    const QSet<quint32> server = windowIDs(*pid);
    QSet<quint32> known;
    for (const AXElement& w : list) {
        if (const auto n = number(w))
            known.insert(*n);
    }
    QSet<quint32> skip;
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        const double now = Clock::now();
        if (!s.unfindableSince)
            s.unfindableSince = now;
        // Clearing the set gives skipped windows another chance, for instance one that has gained
        // a title since.
        if (now - *s.unfindableSince > 300) {
            s.unfindable.clear();
            s.unfindableSince = now;
        }
        // Copied because offDesktop() locks the same mutex, which is not recursive: calling it
        // with the lock held would deadlock.
        skip = s.unfindable;
    }
    // With 4, 5 and 6 on the server, 4 in the standard list and 6 skipped, only 5 is searched for.
    const QSet<quint32> wanted = server - known - skip;
    if (!wanted.isEmpty())
        list << offDesktop(*pid, wanted, true, 30000);
    return list;
}

QString describe(const AXElement& window) {
    const quint32 n = number(window).value_or(0);
    const QString subrole = AX::string(window, QStringLiteral("AXSubrole")).value_or(QStringLiteral("-"));
    const auto title = AX::string(window, QStringLiteral("AXTitle"));
    const auto children = window.node() ? window.node()->attribute(QStringLiteral("AXChildren")) : std::nullopt;
    // A missing attribute or one of another type prints as -1, which keeps it apart from an empty
    // list, printed as 0.
    const auto* list = children ? std::get_if<QList<AXElement>>(&*children) : nullptr;
    return QStringLiteral("%1 subrole=%2 title=%3 children=%4")
        .arg(n)
        .arg(subrole, title ? title->left(12) : QStringLiteral("-"))
        .arg(list ? qsizetype(list->size()) : qsizetype(-1));
}

QString debug(const AXElement& app) {
    QString out;
    const QList<AXElement> standard = AX::elements(app, QStringLiteral("AXWindows"));
    QList<quint32> standardNumbers;
    for (const AXElement& w : standard) {
        if (const auto n = number(w))
            standardNumbers << *n;
    }
    out += QStringLiteral("standard AX windows: %1 %2\n").arg(standard.size()).arg(bracketed(standardNumbers));
    const qint64 pid = AX::pid(app).value_or(0);
    const QSet<quint32> server = windowIDs(pid);
    QList<quint32> sorted(server.begin(), server.end());
    std::sort(sorted.begin(), sorted.end());
    out += QStringLiteral("window server, any desktop: %1 %2\n").arg(sorted.size()).arg(bracketed(sorted));
    int here = 0;
    for (const ServerWindow& w : WindowServer::current().windows())
        here += (w.onScreen && w.pid == pid && w.layer == 0) ? 1 : 0;
    out += QStringLiteral("on this desktop now: %1\n").arg(here);
    // This is the ordinary path, so it may use and update the cache and the skipped numbers.
    const QList<AXElement> seen = all(app);
    out += QStringLiteral("Wispdeck sees: %1\n").arg(seen.size());
    for (const AXElement& w : seen)
        out += QStringLiteral("  ") + describe(w) + QLatin1Char('\n');

    state().lastProbe.clear();
    QElapsedTimer timer;
    timer.start();
    // Every server number is wanted here, including those already in the standard list, so the
    // timing covers a search from scratch.
    const QList<AXElement> probed = offDesktop(pid, server, false, 30000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QList<quint32> probedNumbers;
    for (const AXElement& w : probed) {
        if (const auto n = number(w))
            probedNumbers << *n;
    }
    std::sort(probedNumbers.begin(), probedNumbers.end());
    QStringList quoted;
    for (const QString& entry : std::as_const(state().lastProbe))
        quoted << QLatin1Char('"') + entry + QLatin1Char('"');
    out += QStringLiteral("search by id finds: %1 in %2s at [%3]\n")
               .arg(bracketed(probedNumbers), QString::number(seconds, 'f', 2), quoted.join(QLatin1String(", ")));
    return out;
}

// Also forgets when the skipping period began, so the next all() that searches by id starts a new
// one.
void reset() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.cache.clear();
    s.unfindable.clear();
    s.unfindableSince.reset();
    s.lastProbe.clear();
}

} // namespace AXWindows
