/*
 * Drives a ReplyBox with key presses and clicks, and plays the part of the sender behind it. The
 * box hands its text and a completion callback to the fixture, which records the text and holds
 * the callback until the test calls it: with a string for a failed send, with nullopt for one that
 * worked. Time runs on a test clock and a manual scheduler, so the delayed close happens only when
 * a test moves time on. A last test renders the box in a frame and checks the pixels.
 */
#include "app/shell/ShotMode.h"
#include "model/Palette.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "views/kit/PillButton.h"
#include "views/ReplyBox.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

namespace {
// Any other kind, such as "terminal", leaves the agent with neither a chat nor a desktop id, and
// that is the case in which the box offers no field.
Agent agentOf(const QString& kind) {
    Agent a;
    a.id = QStringLiteral("s1");
    a.title = QStringLiteral("Fix the parser");
    if (kind == QLatin1String("chat")) {
        a.isChat = true;
        a.chatUuid = QStringLiteral("0f3c2a9e-5b7d-4c1e-9a8b-112233445566");
    } else if (kind == QLatin1String("cowork")) {
        a.isCowork = true;
        a.desktopId = QStringLiteral("local_1");
    } else if (kind == QLatin1String("session")) {
        a.desktopId = QStringLiteral("local_2");
    }
    return a;
}

// A box whose sends wait until the test answers them.
struct Fixture {
    // Comes before scheduler because members are initialised in the order they are declared, and
    // scheduler is built from time.clock.
    ScopedTestClock time;
    ManualScheduler scheduler{time.clock};
    QStringList sent;
    // Holds the callback of the latest send only; a second send overwrites it, so a test that
    // needs the earlier one has to run or copy it first.
    std::function<void(std::optional<QString>)> pending;
    int opened = 0;
    int closed = 0;
    std::unique_ptr<ReplyBox> box;

    explicit Fixture(const QString& kind = QStringLiteral("session")) {
        // Installed before the box exists, so the work the box delays lands in the scheduler that
        // the test controls.
        Scheduler::install(&scheduler);
        box = std::make_unique<ReplyBox>(
            agentOf(kind), Palette::color(2), [this] { ++opened; },
            [this](const QString& text, std::function<void(std::optional<QString>)> done) {
                sent << text;
                pending = std::move(done);
            },
            [this] { ++closed; });
        box->resize(300, box->sizeHint().height());
        box->show();
        QApplication::setActiveWindow(box.get());
    }
    // The installed scheduler is a member of this fixture, so the global pointer to it must be
    // cleared before the member is destroyed.
    ~Fixture() { Scheduler::install(nullptr); }

    void type(const QString& text) { QTest::keyClicks(box->field(), text); }
    void press(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(box->field(), Qt::Key_Return, modifiers);
    }
};
} // namespace

class TestReplyBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsWhatTheAgentAllows_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("field");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("hint");
        const QString typing = QStringLiteral("Return sends · Shift-Return adds a line");
        QTest::newRow("chat") << "chat" << true << "Message this chat…" << typing;
        QTest::newRow("cowork") << "cowork" << true << "Message Fix the parser…" << typing;
        QTest::newRow("code session") << "session" << true << "Message Fix the parser…" << typing;
        // The placeholder here is just filler: without a field it is never compared.
        QTest::newRow("terminal session") << "terminal" << false << ""
                                          << "Replies from the pin work for Claude app sessions.";
    }
    void showsWhatTheAgentAllows() {
        QFETCH(QString, kind);
        QFETCH(bool, field);
        QFETCH(QString, placeholder);
        QFETCH(QString, hint);
        Fixture f(kind);
        QCOMPARE(f.box->field() != nullptr, field);
        QCOMPARE(f.box->sendButton() != nullptr, field);
        if (field)
            QCOMPARE(f.box->field()->placeholderText(), placeholder);
        QCOMPARE(f.box->noteLine()->text(), hint);
        QCOMPARE(f.box->openButton()->text(), QStringLiteral("Open"));
        QTest::mouseClick(f.box->openButton(), Qt::LeftButton);
        QCOMPARE(f.opened, 1);
    }

    void returnSendsTrimmedTextOnce() {
        Fixture f;
        f.type(QStringLiteral("  ship it  "));
        f.press();
        // The first send has not been answered yet, so this second Return must add nothing to
        // sent.
        f.press();
        QCOMPARE(f.sent, QStringList{QStringLiteral("ship it")});
        QVERIFY(f.box->state()->sending());
        QVERIFY(!f.box->sendButton()->isEnabled());
        // The text stays in the field while the send runs.
        QCOMPARE(f.box->field()->toPlainText(), QStringLiteral("  ship it  "));
    }

    void modifiedReturnAddsALine_data() {
        QTest::addColumn<int>("modifier");
        QTest::newRow("shift") << int(Qt::ShiftModifier);
        QTest::newRow("alt") << int(Qt::AltModifier);
    }
    void modifiedReturnAddsALine() {
        QFETCH(int, modifier);
        Fixture f;
        // Measured while the field is empty, as the height of a single line to compare with later.
        const int oneLine = f.box->field()->height();
        f.type(QStringLiteral("a"));
        // One "a" and six rounds of newline plus "b" make seven lines with six newlines, two more
        // than the five lines the field may show.
        for (int i = 0; i < 6; ++i) {
            f.press(Qt::KeyboardModifiers(modifier));
            f.type(QStringLiteral("b"));
        }
        QVERIFY(f.sent.isEmpty());
        QCOMPARE(f.box->field()->toPlainText().count(QLatin1Char('\n')), 6);
        // Grows with its lines, up to five.
        QCOMPARE(f.box->field()->visibleLines(), 5);
        // The height is an exact multiple of the empty field's height, so any fixed padding added
        // to it would break this.
        QCOMPARE(f.box->field()->height(), oneLine * 5);
    }

    void blankTextIsNeverSent() {
        Fixture f;
        f.type(QStringLiteral("   "));
        f.press(Qt::ControlModifier);
        QVERIFY(f.sent.isEmpty());
        QVERIFY(!f.box->sendButton()->isEnabled());
        // Calls send() past the disabled button, so the check for blank text has to be in send()
        // as well.
        f.box->send();
        QVERIFY(f.sent.isEmpty());
    }

    void aFailedSendKeepsTheTextAndShowsTheNote() {
        Fixture f;
        f.type(QStringLiteral("hello"));
        QTest::mouseClick(f.box->sendButton(), Qt::LeftButton);
        QCOMPARE(f.sent.size(), 1);
        // A string means failure and becomes the note; the text must survive so that the user can
        // try again.
        f.pending(QStringLiteral("Your text is copied."));
        QCOMPARE(f.box->noteLine()->text(), QStringLiteral("Your text is copied."));
        QCOMPARE(f.box->noteLine()->palette().color(QPalette::WindowText), Palette::attention());
        QCOMPARE(f.box->field()->toPlainText(), QStringLiteral("hello"));
        QVERIFY(f.box->sendButton()->isEnabled());
        // The next send takes the note away.
        f.press();
        QCOMPARE(f.sent.size(), 2);
        QVERIFY(!f.box->state()->note());
        QCOMPARE(f.box->noteLine()->text(), QStringLiteral("Return sends · Shift-Return adds a line"));
        QCOMPARE(f.closed, 0);
    }

    void aSentReplyEmptiesTheFieldAndClosesLater() {
        Fixture f;
        f.type(QStringLiteral("done"));
        f.press();
        f.pending(std::nullopt);
        QVERIFY(f.box->field()->toPlainText().isEmpty());
        QVERIFY(f.box->state()->sent());
        QCOMPARE(f.closed, 0);
        // Brackets the delay before closing: nothing at 0.59 s, closed once 0.61 s have passed.
        // The sent state lasts until then and is gone after the close.
        f.scheduler.runFor(0.59);
        QCOMPARE(f.closed, 0);
        f.scheduler.runFor(0.02);
        QCOMPARE(f.closed, 1);
        QVERIFY(!f.box->state()->sent());
    }

    void aBoxGoneBeforeTheAnswerStillCloses() {
        Fixture f;
        f.type(QStringLiteral("bye"));
        f.press();
        // The callback is copied and run after the box is destroyed. It must therefore not touch
        // the box, yet still arrange the close, or the owner would keep waiting for a box that is
        // gone.
        auto done = f.pending;
        f.box.reset();
        done(std::nullopt);
        f.scheduler.runAll();
        QCOMPARE(f.closed, 1);
    }

    void picture_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("shot");
        QTest::newRow("field") << "session" << false;
        QTest::newRow("shot mode") << "chat" << true;
        QTest::newRow("hint only") << "terminal" << false;
    }
    void picture() {
        QFETCH(QString, kind);
        QFETCH(bool, shot);
        // Shot mode is on only while the box is built. Turning it off straight away, before any
        // check can end the test early, keeps it from leaking into later rows.
        ShotMode::setOn(shot);
        Fixture f(kind);
        ShotMode::setOn(false);
        if (f.box->field()) {
            f.type(QStringLiteral("Please also run the linter"));
            f.press();
            f.pending(QStringLiteral("Couldn't put the cursor in the chat's message box. Your text is copied: press "
                                     "Ctrl+V there."));
        }
        QWidget frame;
        frame.setStyleSheet(QStringLiteral("background: #1c1c1e"));
        f.box->setParent(&frame);
        f.box->move(12, 12);
        // 300 for the box plus a margin of 12 on both sides gives 324; the 24 added to the height
        // is the same margin above and below.
        frame.resize(324, f.box->sizeHint().height() + 24);
        f.box->resize(300, f.box->sizeHint().height());
        frame.show();
        const QImage image = frame.grab().toImage();
        // Pictures are written only when this variable names a folder. Spaces in the row name
        // become dashes, so "shot mode" ends up as replybox-shot-mode.png.
        const QString out = qEnvironmentVariable("WISPDECK_SHOTS");
        if (!out.isEmpty())
            image.save(out + QStringLiteral("/replybox-") +
                       QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')) +
                       QStringLiteral(".png"));
        // The button's geometry is relative to the box, so the box's position is added to get
        // coordinates in the frame, which are those of the picture.
        const QRect pill = f.box->openButton()->geometry().translated(f.box->pos());
        // While the box is a child of frame, both frame and the fixture's unique_ptr would delete
        // it, and frame is destroyed first. The box has to be released before the checks below,
        // since a failing check returns at once.
        f.box->setParent(nullptr);
        // Nothing clipped: the pill lies inside, and its tint differs from the backdrop.
        QVERIFY(frame.rect().contains(pill));
        // The point (2, 2) lies inside the 12 pixel margin, so it always shows the backdrop.
        QVERIFY(image.pixelColor(pill.center()) != image.pixelColor(2, 2));
    }
};

QTEST_MAIN(TestReplyBox)
#include "tst_replybox.moc"
