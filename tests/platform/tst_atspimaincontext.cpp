// The accessibility thread runs GLib's default main context from its Qt event loop. What is made ready on that
// context by a call on the thread itself (a blocking bus call queues messages or attaches a source, with no descriptor
// or timer to announce it) is dispatched once the call is over, not at the next read; and a descriptor that a
// dispatch closed is not watched again (Qt would warn of an invalid socket each time, as whenever an accessible
// application quits).
#include "platform/AccessibilityThread.h"
#include "platform/AtspiMainContext.h"
#include "platform/SerialQueue.h"

#include <QAbstractEventDispatcher>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

namespace {
// Qt's warnings, from any thread, while a test watches for them.
QMutex warningsLock;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;
void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg) {
        const QMutexLocker locker(&warningsLock);
        warnings.append(message);
    }
    previousHandler(type, context, message);
}

gboolean setFlag(gpointer flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
    return G_SOURCE_REMOVE;
}
} // namespace

class TestAtspiMainContext : public QObject {
    Q_OBJECT

    // Lets the thread's loop go round (and poll) a few times.
    static void letTheThreadRun() {
        for (int i = 0; i < 3; ++i)
            AccessibilityThread::run([] {});
    }

private Q_SLOTS:
    void initTestCase() {
        // The process set up as the app's: the accessibility thread runs Qt's own dispatcher, not one over GLib.
        const QAbstractEventDispatcher* dispatcher =
            QAbstractEventDispatcher::instance(AccessibilityThread::queue().thread());
        QVERIFY(dispatcher && !dispatcher->inherits("QEventDispatcherGlib"));
        bool owned = false;
        QString why;
        AccessibilityThread::run([&] { owned = AtspiMainContext::own(&why); });
        QVERIFY2(owned, qPrintable(why));
    }

    void readyDuringABlockingCallIsDispatchedAfterIt() {
        static std::atomic<bool> dispatched{false};
        AccessibilityThread::post([] {
            g_idle_add(setFlag, &dispatched);
            // The rest of the call, after which the thread waits again.
            QThread::msleep(20);
        });
        QTRY_VERIFY(dispatched.load());
    }

    void descriptorClosedByADispatchIsNotWatchedAgain() {
        int ends[2];
        QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
        static std::atomic<bool> closed{false};
        // Attached from here: GLib wakes the owning thread, which then watches the descriptor.
        g_unix_fd_add(
            ends[0], G_IO_IN,
            [](gint fd, GIOCondition, gpointer flag) -> gboolean {
                ::close(fd);
                static_cast<std::atomic<bool>*>(flag)->store(true);
                return G_SOURCE_REMOVE;
            },
            &closed);
        letTheThreadRun();

        warnings.clear();
        previousHandler = qInstallMessageHandler(keepWarnings);
        QVERIFY(::write(ends[1], "x", 1) == 1);
        QTRY_VERIFY(closed.load());
        letTheThreadRun();
        qInstallMessageHandler(previousHandler);
        ::close(ends[1]);
        const QMutexLocker locker(&warningsLock);
        QVERIFY2(warnings.filter(QStringLiteral("Invalid socket")).isEmpty(), qPrintable(warnings.join('\n')));
    }
};

int main(int argc, char** argv) {
    // As the app starts: no thread but the accessibility thread runs GLib's default context.
    AccessibilityThread::prepareProcess();
    QCoreApplication app(argc, argv);
    AccessibilityThread::restoreEnvironment();
    TestAtspiMainContext test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspimaincontext.moc"
