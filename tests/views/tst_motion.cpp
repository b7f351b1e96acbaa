/*
 * Checks spring and ease motions, and the clock that feeds them frames, in time moved by hand. A
 * test gives a motion a target, which sets the clock ticking, then steps through frames and reads
 * the value, the speed and the signals. Both motion and clock depend on a visible widget, so a
 * test that wants frames shows its owner first. Without that, a motion ends from the event loop
 * instead.
 */
#include "platform/Clock.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/Motion.h"
#include "views/kit/Spring.h"

#include <QWidget>
#include <QtTest>

#include <cmath>

// Steps a motion's clock by hand: advance the test clock, then tick.
struct Stepper {
    // Declared before the clock, so the test time is in place before the clock is built and
    // outlives it.
    ScopedTestClock time;
    AnimationClock clock;
    void step(double seconds, double dt = 1.0 / 60) {
        // The small margin absorbs rounding in the summed t: 0.1 s at 1/60 gives 6 ticks, not a
        // stray seventh.
        for (double t = 0; t < seconds - 1e-9; t += dt) {
            time.clock.advance(dt);
            clock.tick();
        }
    }
};

class TstMotion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void springStep_data() {
        QTest::addColumn<double>("damping");
        QTest::newRow("bouncy") << 0.5;
        QTest::newRow("critical") << 1.0;
        QTest::newRow("overdamped") << 1.6;
    }
    void springStep() {
        QFETCH(double, damping);
        const Spring spring{0.3, damping};
        QCOMPARE(spring.step(0), 0.0);
        QVERIFY(std::abs(spring.step(4) - 1.0) < 1e-4);
        // Velocity is the derivative of the offset.
        const auto a = spring.evaluate(1.0, 2.0, 0.1), b = spring.evaluate(1.0, 2.0, 0.1 + 1e-6);
        // A forward difference is only approximate, hence a tolerance far wider than rounding
        // needs.
        QVERIFY(std::abs((b.offset - a.offset) / 1e-6 - a.velocity) < 1e-3);
        if (damping < 1)
            QVERIFY(spring.step(0.2) > 1.0); // overshoots
        else
            for (double t = 0; t < 2; t += 0.01)
                QVERIFY(spring.step(t) <= 1.0 + 1e-9);
    }

    void reachesTargetAndSettles() {
        Stepper s;
        QWidget owner;
        owner.show();
        Motion m(&owner, Spring{0.3, 0.8}, 0.0, &s.clock);
        QSignalSpy settled(&m, &Motion::settled);
        m.setTarget(10.0);
        QVERIFY(m.isMoving());
        QVERIFY(s.clock.isTicking());
        s.step(0.1);
        QVERIFY(m.value() > 0.5 && m.value() < 10.0);
        s.step(3.0);
        QCOMPARE(m.value(), 10.0);
        QVERIFY(!m.isMoving());
        // Exactly one signal for the whole run, however many frames follow the arrival.
        QCOMPARE(settled.count(), 1);
        QVERIFY(!s.clock.isTicking());
    }

    void retargetKeepsVelocity() {
        Stepper s;
        QWidget owner;
        owner.show();
        Motion m(&owner, Spring{0.4, 1.0}, 0.0, &s.clock);
        m.setTarget(100.0);
        s.step(0.1);
        const double value = m.value(), velocity = m.velocity();
        // Makes sure the motion is well under way, or the checks after the retarget would prove
        // little.
        QVERIFY(velocity > 100);
        m.setTarget(0.0);
        // No jump in value or speed: it carries on upward before turning back.
        QCOMPARE(m.value(), value);
        QVERIFY(std::abs(m.velocity() - velocity) < 1e-6);
        // At 100 units a second one frame is worth about 1.7 units, so the rise shows although the
        // new target already pulls back.
        s.step(1.0 / 60);
        QVERIFY(m.value() > value);
        s.step(3.0);
        // QCOMPARE against 0.0 has no tolerance to speak of, so the motion must land on its
        // target, not merely near it.
        QCOMPARE(m.value(), 0.0);
    }

    void easeAndJump() {
        Stepper s;
        QWidget owner;
        owner.show();
        Motion m(&owner, Ease{0.3}, 0.0, &s.clock);
        m.setTarget(1.0);
        s.step(0.15);
        QVERIFY(std::abs(m.value() - 0.5) < 0.06);
        // 9 frames and then 12 make 0.35 s, past the 0.3 s of the ease.
        s.step(0.2);
        QCOMPARE(m.value(), 1.0);
        QVERIFY(!m.isMoving());
        m.setTarget(0.0);
        // Takes effect without a tick: it drops the motion just started and releases the clock.
        m.jumpTo(0.25);
        QCOMPARE(m.value(), 0.25);
        QVERIFY(!m.isMoving());
        QVERIFY(!s.clock.isTicking());
    }

    // No frame comes while the owner is hidden: a motion started then, or under way when it is hidden,
    // ends from the event loop (what waits for it, a widget removed after its exit, goes), unless the
    // owner is shown again first.
    void endsWhileItsOwnerIsHidden_data() {
        QTest::addColumn<bool>("startShown");
        QTest::addColumn<bool>("showAgain");
        QTest::newRow("started hidden") << false << false;
        QTest::newRow("hidden under way") << true << false;
        QTest::newRow("shown again before the loop turns") << true << true;
    }
    void endsWhileItsOwnerIsHidden() {
        QFETCH(bool, startShown);
        QFETCH(bool, showAgain);
        Stepper s;
        QWidget window;
        auto* owner = new QWidget(&window);
        if (startShown)
            window.show();
        // Declared after the window, so it is destroyed before its owner, which the window
        // deletes.
        Motion m(owner, Spring{0.3, 0.8}, 0.0, &s.clock);
        QSignalSpy settled(&m, &Motion::settled);
        QSignalSpy changed(&m, &Motion::changed);
        m.setTarget(10.0);
        if (startShown) {
            s.step(0.1);
            window.hide();
        }
        if (showAgain)
            window.show();
        QVERIFY(m.isMoving()); // never inside setTarget() or a hide
        // Test time stands still here, so an ending can come only from the event loop, not from
        // elapsed frames.
        QCoreApplication::processEvents();
        QCOMPARE(m.isMoving(), showAgain);
        QCOMPARE(settled.count(), showAgain ? 0 : 1);
        if (!showAgain) {
            QCOMPARE(m.value(), 10.0);
            QCOMPARE(changed.last().at(0).toDouble(), 10.0);
            QVERIFY(!s.clock.isTicking());
        }
        // Shown again, the motion now runs out and the count goes from 0 to 1; in the other rows
        // it stays at 1, so a second signal would fail.
        s.step(3.0);
        QCOMPARE(m.value(), 10.0);
        QCOMPARE(settled.count(), 1);
    }

    void clockStopsWhenHiddenOrIdle() {
        Stepper s;
        QWidget window;
        // Only the window is shown or hidden below, so the clock has to follow visibility
        // inherited from a parent.
        auto* child = new QWidget(&window);
        int frames = 0;
        QObject key;
        s.clock.run(&key, child, 1.0 / 24, [&] { ++frames; });
        QVERIFY(!s.clock.isTicking()); // not shown yet
        window.show();
        QVERIFY(s.clock.isTicking());
        s.step(0.5, 1.0 / 24);
        // 12 ticks were made; one may be lost to rounding.
        QVERIFY(frames >= 11);
        window.hide();
        QVERIFY(!s.clock.isTicking());
        const int before = frames;
        // These ticks are made by hand, so even a direct tick() must pass over a hidden client.
        s.step(0.5, 1.0 / 24);
        QCOMPARE(frames, before);
        window.show();
        QVERIFY(s.clock.isTicking());
        s.clock.stop(&key);
        QVERIFY(!s.clock.isTicking());
        // A client that goes away takes its request with it.
        {
            QObject other;
            s.clock.run(&other, child, 1.0 / 12, [] {});
            QVERIFY(s.clock.isTicking());
        }
        QVERIFY(!s.clock.isTicking());
    }

    void slowerClientsSkipFrames() {
        Stepper s;
        QWidget window;
        window.show();
        int fast = 0, slow = 0;
        QObject a, b;
        s.clock.run(&a, &window, 1.0 / 24, [&] { ++fast; });
        s.clock.run(&b, &window, 1.0 / 12, [&] { ++slow; });
        // 24 ticks: the fast client is due on each, the slow one on every second, 12 in all, give
        // or take one.
        s.step(1.0, 1.0 / 24);
        QVERIFY(std::abs(fast - 24) <= 1);
        QVERIFY(std::abs(slow - 12) <= 1);
    }
};

// Supplies main() with the application object that widgets need.
QTEST_MAIN(TstMotion)
#include "tst_motion.moc"
