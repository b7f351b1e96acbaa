/*
 * Draws agent icons off screen and checks the pixels, the animation numbers behind them and the
 * area each frame claims to cover. Most tests pass an explicit time to functions of SparkView,
 * IconGlyph and PixelSprite, so a picture follows from its arguments alone. The widget tests
 * instead put a ScopedTestClock at `now`, hand a real SparkView to an AnimationClock, move the
 * time and then call tick() themselves. Pixel loops count or compare in device pixels, while
 * geometry is given in logical points, so the ratio has to be applied whenever the two meet.
 */
#include "icons/IconGlyph.h"
#include "icons/IconSettings.h"
#include "icons/SparkView.h"
#include "icons/Sprites.h"
#include "icons/Tint.h"
#include "platform/Clock.h"
#include "support/TempHome.h"
#include "views/kit/AnimationClock.h"

#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {
// Paints one 40-point icon with a 4-point margin into a 48-point image. At a ratio of 2 the image
// has 96 by 96 pixels, but the painter still works in points, so the same rectangle fits every
// ratio.
QImage glyph(const QString& key, const QColor& color, AgentStatus status, double t, double dpr = 1.0) {
    QImage image(QSize(48, 48) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    IconGlyph{key, color, 40, t, status}.paint(p, QRectF(4, 4, 40, 40));
    return image;
}

// Sum of the channel differences, from 0 to 765, with alpha left out. (40, 200, 90) against (50,
// 190, 95) gives 10 + 10 + 5 = 25.
int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// `region` of `widget` and its children, drawn where it lies in the widget, at `dpr`.
QImage render(QWidget& widget, const QRegion& region, double dpr = 1.0) {
    // The widget's size is in points, so a row of 160 by 120 at ratio 2 needs 320 by 240 pixels.
    // The ratio is set before the painter opens, which keeps the drawing coordinates in points.
    QImage image(widget.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised memory. Clearing it makes an undrawn pixel exactly 0, the
    // value paintInPartsMatchesWhole expects outside the damage.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The region's corner lands at the offset given: put it where it lies in the widget.
    widget.render(&p, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
    return image;
}

// The fixed time, in seconds, from which pulses and celebrations are counted back. A double of
// this size still resolves well under a microsecond, so offsets such as 0.173 survive the
// addition.
const double now = 1'800'000'000.0;
} // namespace

// QtTest runs each private slot as a test, once for each row added by the slot of the same name
// ending in _data. The one TempHome member lasts for the whole run, not for a single test.
class TstSparkView : public QObject {
    Q_OBJECT
    TempHome home_;

private Q_SLOTS:
    void everyKeyAndStatusDraws_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        // Indexed by the same number that is later cast to AgentStatus. The names only label the
        // rows, so a changed enum order would mislabel failures without changing what is drawn.
        const char* names[] = {"working", "waiting", "idle", "ended"};
        for (const QString& key : IconSettings::iconOrder())
            for (int s = 0; s < 4; ++s)
                QTest::newRow(qPrintable(key + " " + names[s])) << key << s;
        // Keys without a picture of their own must still give a visible icon, so they go through
        // the same pixel counts as the real ones.
        QTest::newRow("mix draws the spark") << QStringLiteral("mix") << 0;
        QTest::newRow("unknown draws the spark") << QStringLiteral("nope") << 2;
    }
    void everyKeyAndStatusDraws() {
        QFETCH(QString, key);
        QFETCH(int, status);
        const QColor color(40, 200, 90);
        // Ratio 2 gives 96 by 96, or 9216 pixels, so the first check below needs more than 921 of
        // them touched.
        const QImage image = glyph(key, color, AgentStatus(status), 812345.6, 2.0);
        int drawn = 0, close = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // fromRgba keeps the alpha; building a QColor straight from the QRgb would make
                // every pixel opaque and both counts meaningless.
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                if (c.alpha() > 0)
                    ++drawn;
                // Half-covered edge pixels are left out: only full opacity shows the icon's own
                // colour. This catches an icon that draws something but ignores the colour it was
                // given.
                if (c.alpha() == 255 && distance(c, color) < 30)
                    ++close;
            }
        QVERIFY2(drawn > image.width() * image.height() / 10, qPrintable(QString::number(drawn)));
        QVERIFY2(close > 20, qPrintable(QString::number(close)));
    }

    void unknownKeyIsTheSpark() {
        QCOMPARE(glyph("mix", Qt::red, AgentStatus::idle, 5), glyph("spark", Qt::red, AgentStatus::idle, 5));
        // Separate from the fallback above: with 0 as its second argument the shape is empty even
        // though the rectangle has an area.
        QVERIFY(SparkShape::path(QRectF(0, 0, 10, 10), 0).isEmpty());
    }

    void spriteFrames_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("blink");
        QTest::newRow("ended: first, shut") << int(AgentStatus::ended) << 100.25 << 0 << true;
        QTest::newRow("waiting 9/s, even") << int(AgentStatus::waiting) << 100.0 << 0 << false;
        // Frame changes fall on multiples of 1/9 s: 100.0 is step 900, even, so frame 0, and one
        // step on is 901, odd, so frame 1. The extra 1e-6 keeps rounding from leaving the time
        // just short of the change.
        QTest::newRow("waiting 9/s, odd") << int(AgentStatus::waiting) << 100.0 + 1.0 / 9 + 1e-6 << 1 << false;
        // Working steps at 6 a second: 1 + 1/6 s is step 7, odd, so the second frame.
        QTest::newRow("working 6/s") << int(AgentStatus::working) << 1.0 + 1.0 / 6 + 1e-6 << 1 << false;
        // 39.05 s is 0.05 s into cycle 10. That is not a third cycle, so the shut eyes here come
        // from the blink that opens each cycle.
        QTest::newRow("start of a cycle") << int(AgentStatus::idle) << 3.9 * 10 + 0.05 << 0 << true;
        // t mod 3.9 = 0.35: the second blink only in every third cycle.
        QTest::newRow("third cycle blinks") << int(AgentStatus::idle) << 3.9 * 3 + 0.35 << 0 << true;
        // Same place in the cycle as the row above, but cycle 4 is not divisible by 3, so the eyes
        // stay open.
        QTest::newRow("other cycle does not") << int(AgentStatus::idle) << 3.9 * 4 + 0.35 << 0 << false;
    }
    void spriteFrames() {
        QFETCH(int, status);
        QFETCH(double, t);
        QFETCH(int, frame);
        QFETCH(bool, blink);
        // Idle rows test blinking alone; their frame column is not read.
        if (status != int(AgentStatus::idle))
            QCOMPARE(PixelSprite::frameIndex(2, t, AgentStatus(status)), frame);
        QCOMPARE(PixelSprite::blinks(t, AgentStatus(status)), blink);
    }

    void cellsAndTints() {
        // The arguments are width, height, rows and columns. The tighter direction decides: 26 /
        // 13 = 2 across beats 26 / 10 = 2.6 down.
        QCOMPARE(PixelSprite::cellSize(26, 26, 10, 13), 2.0);
        // 15 / 13 is about 1.15, yet the cell comes out as 1: the size is brought down to a step
        // instead of filling the box exactly.
        QCOMPARE(PixelSprite::cellSize(15, 15, 10, 13), 1.0);
        // White cannot get lighter and -1 goes all the way to black, so both ends stay in range.
        // Comparing rgb() leaves out how each QColor stores its components.
        QCOMPARE(tinted(Qt::white, 0.38).rgb(), QColor(Qt::white).rgb());
        QCOMPARE(tinted(QColor(100, 100, 100), -1).rgb(), QColor(Qt::black).rgb());
        // An invalid colour still yields something visible: a fixed grey, not the black that
        // QColor() would report.
        QCOMPARE(tinted(QColor(), 0).rgb(), QColor(142, 142, 147).rgb());
    }

    void poses_data() {
        QTest::addColumn<double>("since");
        QTest::addColumn<double>("scaleX");
        QTest::addColumn<double>("scaleY");
        QTest::addColumn<double>("opacity");
        // An idle orb: 0.97 + 0.03 sin(1.3 t) at t = 0 gives 0.97.
        QTest::newRow("no celebration") << 99.0 << 0.97 << 0.97 << 0.85;
        // The squash multiplies the idle pose instead of replacing it: 0.97 * 1.12 = 1.0864 wide
        // and 0.97 * 0.84 = 0.8148 high. Opacity rises from the idle 0.85 to 1 while celebrating.
        QTest::newRow("landing squash") << 0.8 << 0.97 * 1.12 << 0.97 * 0.84 << 1.0;
        QTest::newRow("mid hop") << 0.45 << 0.97 << 0.97 << 1.0;
    }
    void poses() {
        QFETCH(double, since);
        QFETCH(double, scaleX);
        QFETCH(double, scaleY);
        QFETCH(double, opacity);
        // The two steps are chained: motion() gives the pose for the status and time, and
        // withCelebration() alters it by the seconds since the celebration began. At 99 s it must
        // come back unchanged.
        const auto pose = SparkView::withCelebration(SparkView::motion(0, "orb", false, AgentStatus::idle), since);
        QVERIFY(std::abs(pose.scaleX - scaleX) < 1e-9);
        QVERIFY(std::abs(pose.scaleY - scaleY) < 1e-9);
        QCOMPARE(pose.opacity, opacity);
        // A working creature is on the ground and squashed most at each whole hop.
        const auto hop = SparkView::motion(10.0 / 2.2, "crab", true, AgentStatus::working);
        // 10 / 2.2 is about 4.545 s, the tenth landing at 2.2 hops a second. The division is not
        // exact, so lift and squash are compared with a tolerance.
        QVERIFY(std::abs(hop.lift) < 1e-6);
        QVERIFY(std::abs(hop.scaleX - 1.1) < 1e-3);
    }

    void frameRates_data() {
        QTest::addColumn<int>("status");
        // In both "ago" columns a negative number means that the event never happened; the test
        // then leaves the optional time unset.
        QTest::addColumn<double>("pulseAgo");
        QTest::addColumn<double>("celebrationAgo");
        QTest::addColumn<double>("interval");
        QTest::newRow("working") << int(AgentStatus::working) << -1.0 << -1.0 << 1.0 / 24;
        QTest::newRow("waiting") << int(AgentStatus::waiting) << -1.0 << -1.0 << 1.0 / 24;
        QTest::newRow("idle") << int(AgentStatus::idle) << -1.0 << -1.0 << 1.0 / 12;
        // A celebration lifts an idle avatar from 12 to 24 frames a second.
        QTest::newRow("idle celebrating") << int(AgentStatus::idle) << -1.0 << 1.0 << 1.0 / 24;
        QTest::newRow("ended, pulse 1 s ago") << int(AgentStatus::ended) << 1.0 << -1.0 << 1.0 / 24;
        // An interval of 0 means no frames are needed. An ended avatar moves only while a pulse is
        // fresh: 1 s still counts, 2.5 s does not.
        QTest::newRow("ended, pulse old") << int(AgentStatus::ended) << 2.5 << -1.0 << 0.0;
        QTest::newRow("ended") << int(AgentStatus::ended) << -1.0 << -1.0 << 0.0;
    }
    void frameRates() {
        QFETCH(int, status);
        QFETCH(double, pulseAgo);
        QFETCH(double, celebrationAgo);
        QFETCH(double, interval);
        SparkView::Look look;
        look.status = AgentStatus(status);
        if (pulseAgo >= 0)
            look.pulseAt = now - pulseAgo;
        if (celebrationAgo >= 0)
            look.celebrateAt = now - celebrationAgo;
        // QCOMPARE's tolerance for doubles is relative, so a row that expects 0.0 passes for exact
        // zero only.
        QCOMPARE(SparkView::frameInterval(look, now), interval);
    }

    void resting() {
        // The first argument wins over the status: even a working agent rests when it is set.
        QVERIFY(SparkView::isResting(true, AgentStatus::working, std::nullopt, now));
        QVERIFY(SparkView::isResting(false, AgentStatus::idle, std::nullopt, now));
        // Rest after turning idle is delayed: 7 s is long enough, 2 s is not, and an unknown time
        // counts as long enough.
        QVERIFY(SparkView::isResting(false, AgentStatus::idle, now - 7, now));
        QVERIFY(!SparkView::isResting(false, AgentStatus::idle, now - 2, now));
        QVERIFY(!SparkView::isResting(false, AgentStatus::waiting, std::nullopt, now));
        QCOMPARE(SparkView::seedFor("agent-1"), SparkView::seedFor("agent-1"));
        // The upper bound is about 26.95. The seed must also repeat for one id, or an avatar's
        // motion would jump when it is computed again.
        QVERIFY(SparkView::seedFor("agent-1") >= 0 && SparkView::seedFor("agent-1") < 997.0 / 37);
    }

    void deterministicForATime() {
        IconSettings icons;
        // The values follow the field order in Look, so a field added in the middle shifts them.
        // The pulse is 0.4 s old and the celebration 0.6 s old, so the comparison covers more than
        // the plain working motion.
        SparkView::Look look{QColor(255, 120, 80),
                             AgentStatus::working,
                             30,
                             3.5,
                             now - 0.4,
                             QStringLiteral("a"),
                             3,
                             QStringLiteral("crab"),
                             now - 0.6,
                             false};
        auto draw = [&](double at, double restingAmount) {
            QImage image(QSize(120, 120), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            SparkView::paint(p, QPointF(60, 60), look, at, icons, restingAmount);
            return image;
        };
        QCOMPARE(draw(now, 0), draw(now, 0));
        // Guards the equality above: a painter that ignored the time would pass that check too.
        QVERIFY(draw(now, 0) != draw(now + 0.1, 0));
        // Resting is grey, whatever the status.
        const QImage grey = draw(now, 1);
        QCOMPARE(grey, draw(now, 1));
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x) {
                // A difference of 1 is allowed because reading a premultiplied pixel divides by
                // its alpha and rounds. Undrawn pixels read as black and pass.
                const QColor c = QColor::fromRgba(grey.pixel(x, y));
                QVERIFY(std::abs(c.red() - c.green()) <= 1 && std::abs(c.green() - c.blue()) <= 1);
            }
    }

    // Neighbouring cells overlap by a little: the overlaps are filled like the rest, never left as
    // seams, at any size, ratio or sub-pixel place.
    void creatureCellsHaveNoSeams_data() {
        QTest::addColumn<double>("side");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<double>("at");
        QTest::newRow("26 at 1x") << 26.0 << 1.0 << 3.0;
        QTest::newRow("26 at 2x") << 26.0 << 2.0 << 3.0;
        // A place of 3.3 at ratio 2 is 6.6 device pixels, so the cell edges fall between pixels,
        // where neighbouring cells could blend into a visible line.
        QTest::newRow("30 at 2x, off the grid") << 30.0 << 2.0 << 3.3;
        QTest::newRow("15 at 1.25x") << 15.0 << 1.25 << 2.7;
    }
    void creatureCellsHaveNoSeams() {
        QFETCH(double, side);
        QFETCH(double, dpr);
        QFETCH(double, at);
        // Eight identical rows of ten filled cells, so no gap in the result can come from the
        // drawing itself.
        const QStringList frame(8, QStringLiteral("XXXXXXXXXX"));
        const QColor fill(200, 90, 60);
        QImage image(QSizeF(QSizeF(side + 2 * at, side + 2 * at) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // The inner scope closes the painter, so drawing is finished before the pixels are
            // read.
            QPainter p(&image);
            PixelSprite::paint(p, QRectF(at, at, side, side), frame, fill, 10.0, AgentStatus::idle);
        }
        const double cell = PixelSprite::cellSize(side, side, 8, 10);
        // The grid is centred in its box. With a cell of 2, a side of 26 and a place of 3 it would
        // be 20 by 16 points with its corner at (6, 8).
        const QRectF grid(at + (side - 10 * cell) / 2, at + (side - 8 * cell) / 2, 10 * cell, 8 * cell);
        // Every pixel wholly inside the grid is the fill.
        for (int y = int(std::ceil(grid.top() * dpr)) + 1; y < int(grid.bottom() * dpr) - 1; ++y)
            for (int x = int(std::ceil(grid.left() * dpr)) + 1; x < int(grid.right() * dpr) - 1; ++x) {
                const QColor c = image.pixelColor(x, y);
                // A seam would show as lower alpha, so opacity must be exact, while the colour may
                // be off by 3 in total. The loops start and stop a pixel inside the grid, where
                // antialiased edges do not reach.
                if (c.alpha() != 255 || distance(c, fill) > 3)
                    QFAIL(qPrintable(QStringLiteral("pixel %1, %2 is %3").arg(x).arg(y).arg(c.name(QColor::HexArgb))));
            }
    }

    // A new avatar shows its agent as it is now: an idle one is grey from its first frame; a
    // change of the same agent fades.
    void newAvatarStartsAtItsLook() {
        // The declaration order matters for teardown: the row goes first and takes the avatar with
        // it, then the animation clock that the avatar points to, then the test time.
        ScopedTestClock time(now);
        AnimationClock clock;
        QWidget row;
        row.resize(120, 120);
        auto* avatar = new SparkView(&row, &clock);
        avatar->setGeometry(45, 45, 30, 30);
        SparkView::Look look{QColor(255, 60, 40),   AgentStatus::idle, 30,  0, std::nullopt, QStringLiteral("a"), 0,
                             QStringLiteral("orb"), std::nullopt,      true};
        avatar->set(look);
        row.show();
        // Counts pixels whose red and blue differ by more than 30. The avatar's own colour differs
        // by 255 - 40 = 215, while grey gives about 0. Faint pixels are skipped, as their colour
        // is imprecise after rounding.
        auto colourful = [&] {
            const QImage image = render(row, QRegion(row.rect()));
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += c.alpha() > 100 && std::abs(c.red() - c.blue()) > 30;
                }
            return n;
        };
        QCOMPARE(colourful(), 0);
        look.resting = false;
        avatar->set(look);
        QCOMPARE(colourful(), 0); // fading from grey
        // Moving the time does not draw anything; the tick that follows lets the avatar take its
        // next step. One second is enough for the colour to return.
        time.clock.advance(1.0);
        clock.tick();
        QVERIFY(colourful() > 50);
    }

    // Damage in several rectangles (the avatar's and a neighbour's, banded together) draws the avatar
    // once and copies it by rectangle: what lands there is what a whole repaint puts there, at ratios 1
    // and 2, and nothing lands outside the damage.
    void paintInPartsMatchesWhole_data() {
        QTest::addColumn<double>("dpr");
        QTest::newRow("@1x") << 1.0;
        QTest::newRow("@2x") << 2.0;
    }
    void paintInPartsMatchesWhole() {
        QFETCH(double, dpr);
        ScopedTestClock time(now);
        AnimationClock clock;
        QWidget row;
        row.resize(160, 120);
        auto* avatar = new SparkView(&row, &clock);
        avatar->setGeometry(60, 45, 30, 30);
        avatar->set(SparkView::Look{QColor(90, 140, 255), AgentStatus::waiting, 30, 0, std::nullopt,
                                    QStringLiteral("a"), 0, QStringLiteral("spark"), std::nullopt, false});
        row.show();
        // Two rectangles through the avatar, one beside it as a status dot would lie.
        QRegion parts(QRect(55, 40, 25, 40));
        // This meets the first rectangle at x = 80, and both cross the avatar, which spans x 60 to
        // 89. The last one starts at 120, clear of it. Their different heights make the region
        // split into horizontal bands.
        parts += QRect(80, 50, 30, 12);
        parts += QRect(120, 50, 10, 12);
        // With a single rectangle the copying by parts would not be exercised and the test would
        // prove nothing.
        QVERIFY(parts.rectCount() > 1);
        const QImage inParts = render(row, parts, dpr);
        // The time does not move between the two renders, so any difference comes from the way the
        // damage was painted.
        const QImage whole = render(row, QRegion(row.rect()), dpr);
        int drawn = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                // Damage is in points, so device pixels are divided back: at ratio 2, pixels 110
                // and 111 both belong to x = 55.
                const bool inside = parts.contains(QPoint(int(x / dpr), int(y / dpr)));
                const QRgb expected = inside ? whole.pixel(x, y) : 0;
                drawn += inside && qAlpha(expected) > 0;
                if (inParts.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3, whole %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(inParts.pixel(x, y), 8, 16)
                                         .arg(expected, 8, 16)));
            }
        // Keeps the match from passing on two empty pictures.
        QVERIFY(drawn > 100);
    }

    // A frame repaints only what extent() says it covers: every pixel the avatar draws lies inside,
    // for every kind and status, mid-pulse, at ratios 1 and 2; and it stays near the avatar.
    void extentHoldsTheWholePicture_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("dpr");
        for (const char* key : {"spark", "star", "orb", "planet", "atom", "crab", "robot", "ghost"})
            for (double dpr : {1.0, 2.0})
                QTest::newRow(qPrintable(QStringLiteral("%1 @%2x").arg(key).arg(dpr)))
                    << QString::fromLatin1(key) << dpr;
    }
    void extentHoldsTheWholePicture() {
        QFETCH(QString, key);
        QFETCH(double, dpr);
        IconSettings icons;
        // Off the pixel grid on purpose, so that rounding an extent too tightly would leave an
        // edge pixel outside.
        const QPointF centre(60.3, 60.7);
        for (double size : {15.0, 30.0})
            for (AgentStatus status :
                 {AgentStatus::working, AgentStatus::waiting, AgentStatus::idle, AgentStatus::ended})
                for (double pulse : {-1.0, 0.3})
                    for (int step = 0; step < 24; ++step) {
                        // The 24 steps reach 23 * 0.173, about 3.98 s, a little more than one 3.9
                        // s blink cycle.
                        const double at = now + step * 0.173;
                        SparkView::Look look{QColor(255, 200, 80), status, size, 1.7,          std::nullopt,
                                             std::nullopt,         0,      key,  std::nullopt, false};
                        // Counted back from the sampled time, so the pulse is 0.3 s old at every
                        // step instead of ageing through the loop.
                        if (pulse > 0)
                            look.pulseAt = at - pulse;
                        QImage image(QSize(120, 120) * dpr, QImage::Format_ARGB32_Premultiplied);
                        image.setDevicePixelRatio(dpr);
                        image.fill(Qt::transparent);
                        {
                            QPainter p(&image);
                            SparkView::paint(p, centre, look, at, icons, 0);
                        }
                        // extent() is relative to the avatar's centre and has to be moved there
                        // before it is compared with the image.
                        const QRectF extent = SparkView::extent(look, at, icons).translated(centre);
                        QVERIFY(!extent.isNull());
                        // The damage stays near the avatar: the glow's disc and the badge, no more.
                        QVERIFY(pulse > 0 || (extent.width() <= 1.4 * size + 4 && extent.height() <= 1.4 * size + 4));
                        // Rounds outwards to whole device pixels. QRect takes its second corner as
                        // inclusive, hence the - 1: a right edge at 75.3 points and ratio 2 is
                        // 150.6, rounded to 151, so the last allowed column is 150.
                        const QRect allowed(
                            QPoint(int(std::floor(extent.left() * dpr)), int(std::floor(extent.top() * dpr))),
                            QPoint(int(std::ceil(extent.right() * dpr)) - 1,
                                   int(std::ceil(extent.bottom() * dpr)) - 1));
                        for (int y = 0; y < image.height(); ++y)
                            for (int x = 0; x < image.width(); ++x)
                                if (qAlpha(image.pixel(x, y)) > 0 && !allowed.contains(x, y))
                                    QFAIL(qPrintable(
                                        QStringLiteral("size %1, status %2, t %3: pixel %4,%5 outside %6,%7 %8x%9")
                                            .arg(size)
                                            .arg(int(status))
                                            .arg(step)
                                            .arg(x)
                                            .arg(y)
                                            .arg(allowed.x())
                                            .arg(allowed.y())
                                            .arg(allowed.width())
                                            .arg(allowed.height())));
                    }
        // A celebration throws confetti over the whole room.
        SparkView::Look look{
            QColor(255, 200, 80), AgentStatus::idle, 30, 0, std::nullopt, std::nullopt, 0, key, now - 0.5, false};
        // A null extent therefore means that no smaller area will do, which is why the loop above
        // insists on a real one.
        QVERIFY(SparkView::extent(look, now, icons).isNull());
    }

    void widgetTicksOnlyWhileMoving() {
        ScopedTestClock time(now);
        AnimationClock clock;
        QWidget row;
        auto* avatar = new SparkView(&row, &clock);
        avatar->set({QColor(80, 160, 255), AgentStatus::ended, 30, 0, std::nullopt, std::nullopt, 0,
                     QStringLiteral("orb"), std::nullopt, false});
        QCOMPARE(avatar->sizeHint(), QSize(30, 30));
        row.show();
        // Visible, but ended and without a pulse: its frame interval is 0, so it must not keep the
        // clock running.
        QVERIFY(!clock.isTicking());
        SparkView::Look look = avatar->look();
        look.pulseAt = now;
        avatar->set(look);
        QVERIFY(clock.isTicking());
        // Past the pulse's life. The avatar finds out only when a tick reaches it, so the time
        // moves first and the tick follows.
        time.clock.advance(2.3);
        clock.tick();
        QVERIFY(!clock.isTicking()); // the pulse has aged out: still again
        // The old pulse time is still in the look, so the working status alone has to start the
        // clock again.
        look.status = AgentStatus::working;
        avatar->set(look);
        QVERIFY(clock.isTicking());
        // Hiding stops the frames even for a working agent, so an unseen avatar costs no ticks.
        row.hide();
        QVERIFY(!clock.isTicking());
    }
};

// Creates the application object with GUI support that the QWidget tests need.
QTEST_MAIN(TstSparkView)
#include "tst_sparkview.moc"
