#include "platform/AtspiMainContext.h"
#include "platform/AccessibilityThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <vector>

#include <dlfcn.h>
#include <glib.h>

namespace AtspiMainContext {

namespace {
std::atomic<int> strays{0};

// Every iteration of the default context polls through this, on whichever thread iterates it.
GPollFunc systemPoll = nullptr;
gint checkedPoll(GPollFD* fds, guint count, gint timeout) {
    check("the default main context");
    return systemPoll(fds, count, timeout);
}

// Runs the default context from this thread's Qt event loop: each round prepares, polls without waiting, checks
// and dispatches what is ready. Before the thread next waits, the context is asked afresh what to wait for, and its
// descriptors (socket notifiers) and its next timeout (a timer) are watched, whichever comes first: asked after
// every round, since a dispatch may close a connection, and whenever the thread is about to wait, since a call made
// on the thread in the meantime (a blocking bus call) may have attached a source or queued messages that are ready
// now and that no descriptor will announce.
class Pump final : public QObject {
public:
    Pump(GMainContext* context, QObject* parent) : QObject(parent), context_(context) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { round(); });
        QObject::connect(
            QAbstractEventDispatcher::instance(parent->thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { rearm(); }, Qt::DirectConnection);
        timer_.start(0);
    }

private:
    void round() {
        gint priority = 0;
        g_main_context_prepare(context_, &priority);
        const int count = query(priority, nullptr);
        checkedPoll(fds_.data(), guint(count), 0);
        if (g_main_context_check(context_, priority, fds_.data(), count))
            g_main_context_dispatch(context_);
        rearm();
    }

    // Asks the context what it waits for now, and watches that.
    void rearm() {
        gint priority = 0;
        const bool due = g_main_context_prepare(context_, &priority);
        gint timeout = -1;
        const int count = query(priority, &timeout);
        arm(count, due ? 0 : timeout);
    }

    int query(gint priority, gint* timeout) {
        gint ignored = -1;
        int count = 0;
        while ((count = g_main_context_query(context_, priority, timeout ? timeout : &ignored, fds_.data(),
                                             gint(fds_.size()))) > int(fds_.size()))
            fds_.resize(size_t(count));
        return count;
    }

    // Watches the descriptors of the last query (one notifier per descriptor and direction) and its timeout.
    void arm(int count, int timeout) {
        QHash<int, gushort> wanted;
        for (int i = 0; i < count; ++i)
            wanted[fds_[size_t(i)].fd] |= fds_[size_t(i)].events;
        for (auto it = notifiers_.begin(); it != notifiers_.end();) {
            if (!wanted.contains(it.key())) {
                delete it->read;
                delete it->write;
                it = notifiers_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            Watch& w = notifiers_[it.key()];
            ensure(w.read, it.key(), QSocketNotifier::Read, (*it & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR)) != 0);
            ensure(w.write, it.key(), QSocketNotifier::Write, (*it & G_IO_OUT) != 0);
        }
        if (timeout < 0)
            timer_.stop();
        else
            timer_.start(timeout);
    }

    void ensure(QSocketNotifier*& notifier, int fd, QSocketNotifier::Type type, bool on) {
        if (!on) {
            delete notifier;
            notifier = nullptr;
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(fd, type, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this] {
                // Level-triggered: quiet until the round has read what woke it.
                for (Watch& w : notifiers_) {
                    if (w.read)
                        w.read->setEnabled(false);
                    if (w.write)
                        w.write->setEnabled(false);
                }
                round();
            });
        }
        notifier->setEnabled(true);
    }

    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    GMainContext* context_;
    std::vector<GPollFD> fds_ = std::vector<GPollFD>(16);
    QHash<int, Watch> notifiers_;
    QTimer timer_;
};

bool owned = false;
} // namespace

bool own(QString* why) {
    if (owned)
        return true;
    // A GLib event dispatcher on the GUI thread iterates the default context, and would wait there for good once
    // this thread owns it.
    const QAbstractEventDispatcher* gui =
        QCoreApplication::instance() ? QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())
                                     : nullptr;
    if (gui && gui->inherits("QEventDispatcherGlib")) {
        *why = QStringLiteral("the GUI thread runs the GLib main context (QT_NO_GLIB was not set before the "
                              "application started)");
        return false;
    }
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        *why = QStringLiteral("another thread owns the GLib main context");
        return false;
    }
    systemPoll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, checkedPoll);
    // Lives as long as the thread's event loop; the context is never handed back.
    new Pump(context, AccessibilityThread::context());
    owned = true;
    return true;
}

void check(const char* what) {
    if (AccessibilityThread::isCurrent())
        return;
    if (strays.fetch_add(1) == 0)
        qWarning("libatspi: %s was dispatched on a thread other than the accessibility thread", what);
    if (!qEnvironmentVariableIsEmpty("WISPDECK_THREAD_CHECKS"))
        qFatal("libatspi: %s dispatched on thread %p, not on the accessibility thread", what,
               static_cast<void*>(QThread::currentThread()));
}

int strayDispatches() {
    return strays.load();
}

QString gtkInProcess() {
    for (const char* library : {"libgtk-3.so.0", "libgtk-4.so.1", "libgtk-x11-2.0.so.0"}) {
        // Found only when already loaded; the reference it takes is given back at once.
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(handle);
            return QString::fromLatin1(library);
        }
    }
    return {};
}

} // namespace AtspiMainContext
