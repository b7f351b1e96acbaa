// Key posting through XTest, against a private Xvfb display: the focused window receives exactly the presses asked
// for, with Ctrl held for the shortcut modifier.
#include "platform/Keyboard.h"
#include "support/Xvfb.h"

#include <QtTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

// Each test works through the DISPLAY variable, which initTestCase points at the private server
// before any key is posted. The posting test opens its own connection, focuses a window there and
// compares the events that window receives with the row's list, order included. The refusal test
// changes DISPLAY again, so it stands last, and cleanupTestCase puts the saved value back.
class TestKeyboard : public QObject {
    Q_OBJECT

    Xvfb xvfb_;
    QByteArray savedDisplay_;

    // Every key event the window got, as "+name" for a press and "-name" for a release.
    static QStringList events(Display* display) {
        QStringList out;
        // Waits until the server has handled all earlier requests; False keeps the events already
        // queued, which the loop then reads.
        XSync(display, False);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            // Index 0 is the key's unshifted symbol, so V pressed under Ctrl still reads as "v".
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            out << QLatin1Char(event.type == KeyPress ? '+' : '-') + QString::fromLatin1(XKeysymToString(sym));
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        // Saved ahead of the skip, because cleanupTestCase runs even then.
        savedDisplay_ = qgetenv("DISPLAY");
        if (Xvfb::program().isEmpty())
            QSKIP("Xvfb is needed (scripts/setup installs it)");
        const QString display = xvfb_.start();
        QVERIFY2(!display.isEmpty(), "Xvfb did not start");
        qputenv("DISPLAY", display.toLatin1());
    }
    void cleanupTestCase() { qputenv("DISPLAY", savedDisplay_); }

    void postsPressesToTheFocusedWindow_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("return") << int(Keys::returnKey) << quint64(0) << QStringList{"+Return", "-Return"};
        QTest::newRow("paste") << int(Keys::v) << KeyFlags::command
                               << QStringList{"+Control_L", "+v", "-v", "-Control_L"};
        QTest::newRow("select all") << int(Keys::a) << KeyFlags::command
                                    << QStringList{"+Control_L", "+a", "-a", "-Control_L"};
    }
    void postsPressesToTheFocusedWindow() {
        QFETCH(int, code);
        QFETCH(quint64, flags);
        QFETCH(QStringList, expected);
        Display* display = XOpenDisplay(nullptr);
        QVERIFY(display);
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XMapWindow(display, window);
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // The focus must be in force at the server before the post, or the keys would miss this
        // window.
        XSync(display, False);

        QVERIFY(XTestKeyboard::shared().post(quint16(code), flags));
        QStringList got;
        // The macro evaluates this repeatedly and events() empties the queue, so the parts are
        // added up: "+Control_L", "+v" in one pass and "-v", "-Control_L" in the next still match.
        QTRY_COMPARE((got += events(display), got), expected);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    void refusesWhatItCannotPost() {
        // DISPLAY is still good here, so the refusal comes from the key code alone.
        QVERIFY(!XTestKeyboard::shared().post(0x7f, 0));
        qputenv("DISPLAY", ":9999");
        QVERIFY(!XTestKeyboard::shared().post(Keys::returnKey, 0));
        qunsetenv("DISPLAY");
        QVERIFY(!XTestKeyboard::shared().post(Keys::returnKey, 0));
    }
};

QTEST_GUILESS_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
