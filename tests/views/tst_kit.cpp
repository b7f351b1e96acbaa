/*
 * Checks the shared building blocks of the views: layouts, buttons, chips, glass plates, animated
 * borders, the drag handle, the keyed column and the picture caches. Tests of motion replace real
 * time with a ScopedTestClock and usually hand the widget their own AnimationClock: advancing the
 * first moves time, and ticking the second delivers a frame, so a running column needs both, in
 * that order. Drawing is judged from pictures rendered onto a transparent image, where alpha tells
 * what a widget painted. Several tests count constructions, live members or bytes, because reusing
 * widgets and freeing them is part of what these classes promise.
 */
#include "platform/Clock.h"
#include "platform/Compositor.h"
#include "views/kit/AnimatedBorder.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/CardParts.h"
#include "views/kit/FlowChips.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/KeyedColumn.h"
#include "views/kit/PaintCache.h"
#include "views/kit/PillButton.h"
#include "views/kit/SharedImages.h"
#include "views/kit/WindowDragHandle.h"
#include "views/kit/WrapLayout.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QtTest>

namespace {
// A fixed-size child for layouts.
class Box : public QWidget {
public:
    // The size given here is reported as the size hint, so the expected positions below can be
    // worked out by hand.
    Box(QSize size, QWidget* parent = nullptr) : QWidget(parent), size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

// Takes a position in points and reads the matching device pixel: (140, 90) at ratio 2 is pixel
// (280, 180).
QColor pixel(const QImage& image, QPointF at) {
    return image.pixelColor((at * image.devicePixelRatio()).toPoint());
}

// Draws the widget and its children but not the window background, so a pixel with alpha 0 means
// that none of them painted there.
QImage render(QWidget* w, double dpr = 1.0) {
    QImage image((QSizeF(w->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
} // namespace

// Lets the type serve as a test data column. It has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<QSizeF>)

class TstKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Heights and wraps are worked out for a spacing of 5, the value wrapRows() passes.
    void wrapRows_data() {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<QList<int>>>("rows");
        QTest::addColumn<double>("height");
        QTest::newRow("none") << QList<QSizeF>{} << 300.0 << QList<QList<int>>{} << 0.0;
        // Two items take 100 + 5 + 100 = 205; a third would reach 310, past 300. Two rows of 20
        // with one gap make 45.
        QTest::newRow("third wraps") << QList<QSizeF>{{100, 20}, {100, 20}, {100, 20}} << 300.0
                                     << QList<QList<int>>{{0, 1}, {2}} << 45.0;
        // 100 + 5 + 195 is exactly 300, so the limit itself still fits.
        QTest::newRow("exactly fits") << QList<QSizeF>{{100, 20}, {195, 20}} << 300.0 << QList<QList<int>>{{0, 1}}
                                      << 20.0;
        // An item wider than the row gets a row to itself, with no empty row before it.
        QTest::newRow("too wide alone") << QList<QSizeF>{{400, 10}} << 300.0 << QList<QList<int>>{{0}} << 10.0;
        // The wide item stands alone and the next one starts afresh: 10 + 5 + 12 + 5 + 30 = 62.
        QTest::newRow("too wide after one")
            << QList<QSizeF>{{50, 10}, {400, 12}, {20, 30}} << 300.0 << QList<QList<int>>{{0}, {1}, {2}} << 62.0;
        QTest::newRow("tallest sets row")
            << QList<QSizeF>{{50, 10}, {50, 30}, {50, 20}} << 300.0 << QList<QList<int>>{{0, 1, 2}} << 30.0;
    }
    void wrapRows() {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(double, width);
        QFETCH(QList<QList<int>>, rows);
        QFETCH(double, height);
        const auto got = WrapLayout::rows(sizes, width, 5);
        QList<QList<int>> indices;
        for (const auto& row : got)
            indices.append(row.items);
        QCOMPARE(indices, rows);
        QCOMPARE(WrapLayout::height(got, 5), height);
    }

    void wrapPlacesAtIdealSizes() {
        QWidget host;
        auto* wrap = new WrapLayout(5, &host);
        auto* a = new Box({100, 20}, &host);
        auto* b = new Box({100, 40}, &host);
        auto* c = new Box({100, 20}, &host);
        auto* wide = new Box({400, 10}, &host);
        for (QWidget* w : std::initializer_list<QWidget*>{a, b, c, wide})
            wrap->addWidget(w);
        QCOMPARE(wrap->sizeHint().width(), 300);
        // The first two boxes take 205 across and the third would reach 310, so it wraps; the wide
        // one then needs its own row.
        QCOMPARE(wrap->heightForWidth(300), 40 + 5 + 20 + 5 + 10);
        // All four fit in one row, 100 + 5 + 100 + 5 + 100 + 5 + 400 = 715, and the tallest box
        // sets its height.
        QCOMPARE(wrap->heightForWidth(1000), 40); // one row
        // The rectangle starts at (10, 10) to prove that the origin is added: the second row lies
        // at 10 + 40 + 5 = 55 and the third at 55 + 20 + 5 = 80.
        wrap->setGeometry(QRect(10, 10, 300, 200));
        QCOMPARE(a->geometry(), QRect(10, 10, 100, 20)); // top-aligned, not stretched
        QCOMPARE(b->geometry(), QRect(115, 10, 100, 40));
        QCOMPARE(c->geometry(), QRect(10, 55, 100, 20));
        QCOMPARE(wide->geometry(), QRect(10, 80, 400, 10)); // overflows on the right
        // A hidden child takes no place.
        b->hide();
        // The rectangle is the same as before, so the layout has to notice the hidden child and
        // not skip the work because its geometry did not change.
        wrap->setGeometry(QRect(10, 10, 300, 200));
        QCOMPARE(c->geometry(), QRect(115, 10, 100, 20));
        // Spacing changes take effect at once.
        wrap->setItemSpacing(0);
        // With no spacing, the two visible boxes of 100 fill 200 exactly, giving rows of 20 and
        // 10; the box of height 40 is still hidden.
        QCOMPARE(wrap->heightForWidth(200), 20 + 10);
    }

    // The same orange is passed for the three kinds, but the secondary row expects white for both
    // colours: that kind ignores the tint it is given.
    void pillLooks_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("fill");
        const QColor attention(255, 159, 10);
        QTest::newRow("primary") << int(PillButton::Kind::Primary) << QColor(0, 0, 0, 224) << attention;
        QTest::newRow("tinted") << int(PillButton::Kind::Tinted) << attention << QColor(255, 159, 10, 41);
        QTest::newRow("secondary") << int(PillButton::Kind::Secondary) << QColor(255, 255, 255, 217)
                                   << QColor(255, 255, 255, 20);
    }
    void pillLooks() {
        QFETCH(int, type);
        QFETCH(QColor, text);
        QFETCH(QColor, fill);
        const PillButton::Kind kind{PillButton::Kind::Type(type), QColor(255, 159, 10)};
        QCOMPARE(kind.textColor().rgba(), text.rgba());
        QCOMPARE(kind.fillColor().rgba(), fill.rgba());

        PillButton pill(kind, false, QStringLiteral("Allow"));
        // The pill is rendered without being shown, so nothing else would give it its natural
        // size.
        pill.resize(pill.sizeHint());
        const QImage image = render(&pill, 2.0);
        // The middle of the capsule's left cap shows the fill (over nothing), the corner nothing.
        const QColor middle = pixel(image, QPointF(6, pill.height() / 2.0));
        // Compares alpha alone, with a little room for rounding when the fill is blended onto the
        // transparent image.
        QVERIFY2(std::abs(middle.alpha() - fill.alpha()) <= 8, qPrintable(QString::number(middle.alpha())));
        QCOMPARE(pixel(image, QPointF(0.5, 0.5)).alpha(), 0);
    }

    void pillSizesAndPress() {
        // The press animation now moves only when the test advances the clock, so the scales below
        // do not depend on the machine's speed.
        ScopedTestClock time;
        PillButton big(PillButton::Kind::secondary(), false, QStringLiteral("Deny"));
        PillButton small(PillButton::Kind::secondary(), true, QStringLiteral("Deny"));
        // The second argument asks for the small variant, which has to be smaller both ways for
        // the same text.
        QVERIFY(small.sizeHint().width() < big.sizeHint().width());
        QVERIFY(small.sizeHint().height() < big.sizeHint().height());
        // A real, readable button.
        QCOMPARE(QAccessible::queryAccessibleInterface(&big)->text(QAccessible::Name), QStringLiteral("Deny"));
        QCOMPARE(QAccessible::queryAccessibleInterface(&big)->role(), QAccessible::Button);

        big.resize(big.sizeHint());
        big.show();
        QSignalSpy clicked(&big, &QAbstractButton::clicked);
        // The transparent corner outside the capsule misses.
        QTest::mouseClick(&big, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(clicked.count(), 0);
        QTest::mousePress(&big, Qt::LeftButton, {}, big.rect().center());
        // A full second is enough for the shrink to settle at 0.93 while the button is held down.
        time.clock.advance(1.0);
        QVERIFY(std::abs(big.pressScale() - 0.93) < 1e-3);
        QTest::mouseRelease(&big, Qt::LeftButton, {}, big.rect().center());
        QCOMPARE(clicked.count(), 1);
        time.clock.advance(0.05);
        QVERIFY(big.pressScale() < 1.0); // springs back rather than jumping
        time.clock.advance(2.0);
        // Two more seconds let the spring come to rest at full size, so an idle button is not left
        // slightly scaled.
        QCOMPARE(big.pressScale(), 1.0);
    }

    void chipsKeepTheirWidgets() {
        FlowChips chips({QStringLiteral("Bash"), QStringLiteral("Edit")}, QColor(80, 160, 255));
        FlowChips::Chip* bash = chips.chip(QStringLiteral("Bash"));
        QVERIFY(bash);
        chips.setLabels({QStringLiteral("Read"), QStringLiteral("Bash")});
        // Chips are matched by their label, not by position: "Bash" moves from first to second and
        // stays the same widget, while "Edit" is dropped and looking it up gives null.
        QCOMPARE(chips.chip(QStringLiteral("Bash")), bash);
        QVERIFY(!chips.chip(QStringLiteral("Edit")));
        QCOMPARE(chips.chip(QStringLiteral("Read"))->text(), QStringLiteral("Read"));
        QCOMPARE(QAccessible::queryAccessibleInterface(bash)->text(QAccessible::Name), QStringLiteral("Bash"));
        chips.resize(300, chips.heightForWidth(300));
        // At 40 the chips have to wrap onto more rows than at 300, so the height depends on the
        // width.
        QVERIFY(chips.heightForWidth(40) > chips.heightForWidth(300));
    }

    void glassPlate_data() {
        QTest::addColumn<bool>("compositor");
        QTest::newRow("translucent") << true;
        QTest::newRow("no compositor") << false;
    }
    void glassPlate() {
        QFETCH(bool, compositor);
        // Forced before the plate is created, so that the outcome does not depend on the desktop
        // the test runs on.
        Compositor::setOverride(compositor);
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground);
        window.resize(300, 200);
        auto* card = new QWidget(&window);
        card->setGeometry(40, 40, 200, 100);
        auto* plate = new GlassBackground(card, 18);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(plate->isOpaque(), !compositor);
        const QImage image = render(&window, 2.0);
        const QColor middle = pixel(image, QPointF(140, 90));
        if (compositor) {
            // Partly see-through: neither bare nor solid. The range leaves room for changes to the
            // exact glass tint.
            QVERIFY(middle.alpha() > 120 && middle.alpha() < 200);
            // The card ends at y = 140, so this point lies 10 points below it, where nothing but
            // the shadow can have painted.
            QVERIFY(pixel(image, QPointF(140, 150)).alpha() > 0); // the shadow below the card
            QVERIFY(GlassBackground::windowMask(&window).isEmpty());
        } else {
            QCOMPARE(middle.rgb(), GlassBackground::opaqueGrey().rgb());
            // The window's mask is set some time after it is shown, so the check keeps trying
            // instead of reading it once.
            QTRY_VERIFY(!GlassBackground::windowMask(&window).isEmpty());
            QVERIFY(GlassBackground::windowMask(&window).contains(QPoint(140, 90)));
            // One point in from the card's corner, which a radius of 18 cuts away; (10, 10)
            // further down is outside the card altogether.
            QVERIFY(!GlassBackground::windowMask(&window).contains(QPoint(41, 41))); // the rounded corner is cut away
            QVERIFY(!GlassBackground::windowMask(&window).contains(QPoint(10, 10)));
        }
        // The card stays clickable: the plate lies under it and takes no mouse.
        QCOMPARE(window.childAt(140, 90), card);
        // The override applies to the whole process, so it is lifted before other tests create
        // plates.
        Compositor::clearOverride();
    }

    void borderTakesNoRoomNorClicks() {
        ScopedTestClock time;
        AnimationClock clock;
        QWidget window;
        window.resize(300, 200);
        auto* card = new QWidget(&window);
        card->setGeometry(50, 50, 200, 100);
        auto* border = new AnimatedBorder(card, QColor(255, 159, 10), 18, &clock);
        window.show();
        // The border asks for frames while it can be seen, and must let go of the clock once the
        // window is hidden, or an invisible panel would keep animating.
        QVERIFY(clock.isTicking());
        // The border reaches 16 points past the card on each side to make room for the glow: (50,
        // 50, 200, 100) becomes (34, 34, 232, 132).
        QCOMPARE(border->geometry(), card->geometry().adjusted(-16, -16, 16, 16));
        // The border covers this point as well, yet the card is found, so the border must let the
        // mouse through.
        QCOMPARE(window.childAt(60, 100), card);
        const QImage image = render(&window);
        // The stroke on the left edge and a glow beyond it.
        QVERIFY(pixel(image, QPointF(51, 100)).alpha() > 0);
        // Four points to the left of the card's edge at x = 50, where only the glow can reach.
        QVERIFY(pixel(image, QPointF(46, 100)).alpha() > 0);
        // The angle grows by 140 degrees a second, so after 360 / 140 seconds it is back at 0
        // instead of reading 360.
        QCOMPARE(AnimatedBorder::angle(360.0 / 140.0), 0.0);
        window.hide();
        QVERIFY(!clock.isTicking());
        delete card;
        // The border is a child of the window, not of the card, so it has to remove itself once
        // the card is gone. That may take a pass of the event loop, hence the retry.
        QTRY_VERIFY(window.findChildren<AnimatedBorder*>().isEmpty());
    }

    // A frame repaints only where the ring's pixels lie: all of them (the inner side of the rounded
    // corners too), and not the card's inside.
    void borderRepaintsOnlyItsRing_data() {
        QTest::addColumn<QSize>("card");
        QTest::addColumn<double>("dpr");
        QTest::newRow("card @1x") << QSize(340, 220) << 1.0;
        QTest::newRow("card @2x") << QSize(340, 220) << 2.0;
        QTest::newRow("small @2x") << QSize(120, 70) << 2.0;
        QTest::newRow("card @1.25x") << QSize(340, 220) << 1.25;
    }
    void borderRepaintsOnlyItsRing() {
        QFETCH(QSize, card);
        QFETCH(double, dpr);
        ScopedTestClock time;
        AnimationClock clock;
        QWidget window;
        window.resize(card + QSize(100, 100));
        auto* target = new QWidget(&window);
        target->setGeometry(QRect(QPoint(50, 50), card));
        auto* border = new AnimatedBorder(target, QColor(255, 159, 10), 18, &clock);
        window.show();
        // The steps add up: the ring is examined at 0.0, 0.7 and 2.6 seconds, so it is caught at
        // different angles.
        for (double t : {0.0, 0.7, 1.9}) {
            time.clock.advance(t);
            QImage image(border->size() * dpr, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            {
                QPainter p(&image);
                border->render(&p);
            }
            const QRegion region = border->ringRegion();
            // A region covering the whole widget would pass the pixel check below without proving
            // anything.
            QVERIFY(region != QRegion(border->rect()));
            // Looks at each device pixel and maps it back to the point that contains it: at ratio
            // 1.25, pixel 7 is 5.6 and belongs to point 5. A painted pixel outside the region
            // would leave a stale trail on screen.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 0 && !region.contains(QPoint(int(x / dpr), int(y / dpr))))
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 drawn outside the repainted part").arg(x).arg(y)));
            // The card's content, 14 inside its edge, is left alone but for the glow's last
            // pixels at the very corners: a frame does not repaint what the card holds.
            const QRect content = QRect(QPoint(16, 16), card).adjusted(14, 14, -14, -14);
            // The card begins 16 points inside the border. For a card of 340 by 220 the content is
            // 312 by 192 at (30, 30). The two checks below cover it except for a 3 by 3 square at
            // each corner, where the glow may reach in.
            const QRect inner = content.adjusted(3, 3, -3, -3);
            QVERIFY(
                !(region & content).intersects(QRect(content.left(), inner.top(), content.width(), inner.height())));
            QVERIFY(
                !(region & content).intersects(QRect(inner.left(), content.top(), inner.width(), content.height())));
        }
    }

    // A press has one of two outcomes: a small movement still counts as a click, and a larger one
    // as a drag with no click on release.
    void dragHandle_data() {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("drags");
        QTest::newRow("still") << QPoint(0, 0) << 1 << 0;
        QTest::newRow("three px is a click") << QPoint(3, 0) << 1 << 0;
        QTest::newRow("ten px drags") << QPoint(10, 0) << 0 << 1;
    }
    void dragHandle() {
        QFETCH(QPoint, move);
        QFETCH(int, clicks);
        QFETCH(int, drags);
        QWidget window;
        window.setGeometry(100, 100, 200, 60);
        int clicked = 0, dragged = 0;
        auto* handle = new WindowDragHandle([&] { ++clicked; }, [&] { ++dragged; }, &window);
        handle->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint origin = window.pos();
        const QPoint at(20, 20);
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        // Moves are relative to where the press was, in global terms.
        QMouseEvent moveEvent(QEvent::MouseMove, QPointF(at + move), handle->mapToGlobal(QPointF(at + move)),
                              Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // Delivered directly, with the left button marked as held, so the handler has run by the
        // time the release is sent.
        QApplication::sendEvent(handle, &moveEvent);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at + move);
        QCOMPARE(clicked, clicks);
        QCOMPARE(dragged, drags);
        // A movement that stays a click must leave the window where it was; a drag moves it by
        // exactly the pointer's distance.
        QCOMPARE(window.pos(), drags ? origin + move : origin);
    }

    void keyedColumnKeepsWidgets() {
        ScopedTestClock time;
        AnimationClock clock;
        QWidget window;
        auto* column = new KeyedColumn(&window, &clock);
        column->setSpacing(10);
        column->setTransition(KeyedColumn::Fade | KeyedColumn::MoveFromTop);
        window.resize(200, 400);
        column->setGeometry(0, 0, 200, 400);
        window.show();
        // Counts the factory calls, which shows whether setKeys() reused a widget or built a new
        // one.
        int made = 0;
        auto make = [&](const QString& key) {
            ++made;
            auto* label = new QLabel(key);
            label->setFixedHeight(30);
            return label;
        };
        // Plays frames at 60 a second until the column rests. The limit of 200 frames, over three
        // seconds, makes an animation that does not end fail a check instead of hanging the test.
        auto settle = [&] {
            for (int i = 0; i < 200 && column->isAnimating(); ++i) {
                time.clock.advance(1.0 / 60);
                clock.tick();
            }
        };
        column->setKeys({"a", "b", "c"}, make);
        QCOMPARE(made, 3);
        settle();
        // Three labels of 30 and two gaps of 10 make 110, which puts the second one at y = 40.
        QCOMPARE(column->currentHeight(), 110.0);
        QWidget* b = column->widget("b");
        QCOMPARE(b->y(), 40);

        // Created once the column is at rest, so the signals of the first arrival are not counted.
        QSignalSpy heights(column, &KeyedColumn::heightChanged);
        column->setKeys({"a", "b", "c"}, make); // nothing changed: nothing happens
        QCOMPARE(heights.count(), 0);

        // One key leaves and the other two swap places at once; the count stays at 3 because both
        // remaining widgets are reused.
        column->setKeys({"c", "b"}, make);
        QCOMPARE(made, 3);
        QCOMPARE(column->widget("b"), b);
        QCOMPARE(column->keys(), QStringList({"c", "b"}));
        // A leaving member can no longer be looked up from the moment its key is gone, even though
        // its widget is still fading out.
        QVERIFY(!column->widget("a")); // leaving
        time.clock.advance(0.05);
        clock.tick();
        // Shortly after the change the height lies strictly between the old 110 and the new 70, so
        // it glides and does not jump.
        QVERIFY(column->currentHeight() > 70.0 && column->currentHeight() < 110.0);
        QVERIFY(heights.count() > 0);
        settle();
        QCOMPARE(column->currentHeight(), 70.0);
        QCOMPARE(column->widget("c")->y(), 0);
        QCOMPARE(b->y(), 40);
        // The label of the removed key has really been deleted, not just hidden.
        QCOMPARE(column->findChildren<QLabel*>().size(), 2);
        QVERIFY(!b->graphicsEffect()); // resting members are painted directly
        // A column at rest gives up the clock; otherwise it would keep waking the application for
        // frames that change nothing.
        QVERIFY(!clock.isTicking());
    }

    // Members out of the visible range are not built: they take the height they are measured at, are
    // built once the range reaches them (scrolled to) and never just to leave. Taking the height it
    // reported does not lay the column out again.
    void keyedColumnBuildsWhatComesIntoRange() {
        ScopedTestClock time;
        AnimationClock clock;
        QWidget window;
        auto* column = new KeyedColumn(&window, &clock);
        column->setSpacing(10);
        column->setTransition(KeyedColumn::Fade);
        window.resize(200, 400);
        column->setGeometry(0, 0, 200, 100);
        window.show();
        QStringList made;
        const auto make = [&](const QString& key) {
            made << key;
            auto* label = new QLabel(key);
            label->setFixedHeight(30);
            return label;
        };
        // The first function gives a height without building the widget. For "head" it answers
        // with nothing, so that member's height can come only from its widget.
        column->setLazy(
            [](const QString& key, int) { return key.startsWith('r') ? std::optional<double>(30) : std::nullopt; },
            make);
        // Set before the first keys, so that members outside the range are not built on arrival.
        column->setVisibleRange(std::pair<double, double>(0, 100));
        QStringList keys{"head"};
        for (int i = 0; i < 10; ++i)
            keys << QStringLiteral("r%1").arg(i);
        column->setKeys(keys, make);
        for (int i = 0; i < 200 && column->isAnimating(); ++i) {
            time.clock.advance(1.0 / 60);
            clock.tick();
        }
        // 40 points each: the head and the rows starting above 100 are built.
        QCOMPARE(made, QStringList({"head", "r0", "r1"}));
        QCOMPARE(column->builtCount(), 3);
        // The unbuilt rows count as well: eleven members of 30 and ten gaps of 10 give 430, so the
        // scroll length is right from the start.
        QCOMPARE(column->currentHeight(), 11 * 30.0 + 10 * 10.0);
        QVERIFY(!column->widget("r5"));
        QCOMPARE(column->keys(), keys);

        // Member n covers 40n to 40n + 30 and "head" is member 0. So r4 begins at 200, r5 at 240
        // and r6 at 280, while r3 ends at 190 and r7 begins at 320, both outside.
        column->setVisibleRange(std::pair<double, double>(200, 300));
        QCOMPARE(made.mid(3), QStringList({"r4", "r5", "r6"}));
        QCOMPARE(column->widget("r5")->y(), 6 * 40);
        // Building the rows that came into view leaves the height as it was, because they turned
        // out as tall as they were measured.
        QCOMPARE(column->currentHeight(), 11 * 30.0 + 10 * 10.0);

        // The last rows leave without ever being built.
        keys.removeLast();
        keys.removeLast();
        column->setKeys(keys, make);
        for (int i = 0; i < 200 && column->isAnimating(); ++i) {
            time.clock.advance(1.0 / 60);
            clock.tick();
        }
        // Still three from the first range and three from the second: r8 and r9 were not built for
        // the sake of a leaving animation.
        QCOMPARE(made.size(), 6);
        QCOMPARE(column->currentHeight(), 9 * 30.0 + 8 * 10.0);

        // The column's own height, as its parent sets it, moves nothing.
        QWidget* r5 = column->widget("r5");
        QSignalSpy heights(column, &KeyedColumn::heightChanged);
        // A parent may set the column's height in response to heightChanged. If that caused
        // another signal, the two could keep answering each other.
        column->resize(200, 1000);
        QCOMPARE(heights.count(), 0);
        QCOMPARE(r5->geometry(), QRect(0, 240, 200, 30));
    }

    // Members that leave are freed (their widgets, motions and records), whether they leave with a
    // transition, at once while the column is hidden, or with the column itself; rows that come and go
    // all day must not pile up.
    void keyedColumnFreesWhatLeaves_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("hiddenMidway");
        QTest::addColumn<bool>("destroyColumn");
        QTest::newRow("leaving with a transition") << true << false << false;
        QTest::newRow("removed while hidden") << false << false << false;
        QTest::newRow("hidden while leaving") << true << true << false;
        QTest::newRow("column destroyed") << true << false << true;
    }
    void keyedColumnFreesWhatLeaves() {
        QFETCH(bool, shown);
        QFETCH(bool, hiddenMidway);
        QFETCH(bool, destroyColumn);
        ScopedTestClock time;
        AnimationClock clock;
        QWidget window;
        window.resize(200, 400);
        // The counter covers the columns of the whole process, so the checks compare with this
        // starting value and not with zero.
        const qsizetype before = KeyedColumn::liveMembers();
        // Becomes null when the column is deleted, which settle() checks before touching it.
        QPointer<KeyedColumn> column = new KeyedColumn(&window, &clock);
        column->setTransition(KeyedColumn::Fade | KeyedColumn::Scale);
        column->setGeometry(0, 0, 200, 400);
        if (shown)
            window.show();
        const auto label = [](const QString& key) -> QWidget* { return new QLabel(key); };
        const auto settle = [&] {
            for (int i = 0; i < 300 && column && column->isAnimating(); ++i) {
                time.clock.advance(1.0 / 60);
                clock.tick();
            }
            // Widgets released with deleteLater() stay alive until this event is delivered, and no
            // event loop is running here to do it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // Counts the children with a single settled member, so that whatever objects the column
        // keeps for itself are part of the baseline.
        const int childrenAtRest = [&] {
            column->setKeys({"keep"}, label);
            settle();
            return int(column->children().size());
        }();
        // Each round uses new key names, so no member can be reused and anything left behind adds
        // up over twenty rounds.
        for (int round = 0; round < 20; ++round) {
            QStringList keys{"keep"};
            for (int i = 0; i < 5; ++i)
                keys << QStringLiteral("r%1-%2").arg(round).arg(i);
            column->setKeys(keys, label);
            settle();
            column->setKeys({"keep"}, label);
            if (hiddenMidway) {
                // The panel hidden while they leave: no frame comes, yet they go before it is shown again.
                time.clock.advance(0.05);
                // Brings the leaving members to the middle of their transition; hiding the window
                // then takes away the frames that would have finished it.
                clock.tick();
                QVERIFY(column->isAnimating());
                window.hide();
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                // Just "keep" remains on top of the starting count, before the window is shown
                // again.
                QCOMPARE(KeyedColumn::liveMembers(), before + 1);
                QVERIFY(!column->isAnimating());
                window.show();
            }
            settle();
        }
        QCOMPARE(column->keys(), QStringList{"keep"});
        QCOMPARE(KeyedColumn::liveMembers(), before + 1);
        QCOMPARE(int(column->children().size()), childrenAtRest);
        if (destroyColumn) {
            // The column is deleted while two members are still arriving, so unfinished
            // transitions have to be cleaned up along with the settled member.
            column->setKeys({"keep", "a", "b"}, label);
            delete column.data();
            QCOMPARE(KeyedColumn::liveMembers(), before);
        }
    }

    // Pictures widgets share are kept only while one holds them, within the bound.
    void sharedImagesGoWithTheirHolders() {
        // The bound is in bytes and holds five pictures of 400.
        SharedImages images(2000);
        int made = 0;
        const auto make = [&] {
            ++made;
            return QImage(10, 10, QImage::Format_ARGB32_Premultiplied); // 400 bytes
        };
        QList<QImage> held{images.get("a", 400, make)};
        const QImage again = images.get("a", 400, make);
        QCOMPARE(made, 1);
        // Equal cache keys mean that both images share the same pixels, not merely that they look
        // alike.
        QCOMPARE(again.cacheKey(), held.first().cacheKey());
        for (const char* key : {"b", "c", "d", "e", "f"})
            held << images.get(key, 400, make);
        // Up to the bound they are kept; past it they are made for the caller only.
        QCOMPARE(images.prune(), 2000);
        QCOMPARE(made, 6);
        held.removeAt(1); // "b" goes, "f" takes its room and goes too: nobody keeps it
        // Made again because it was not stored the first time. The result is thrown away at once,
        // so pruning leaves a, c, d and e: 4 * 400 = 1600.
        images.get("f", 400, make);
        QCOMPARE(made, 7);
        QCOMPARE(images.prune(), 1600);
        held.clear();
        QCOMPARE(images.prune(), 400); // `again` still holds "a"
        // Too large a share of the bound: never kept.
        const QImage big = images.get("big", 600, make);
        QCOMPARE(images.prune(), 400);
    }

    // Plates that are gone leave no pictures behind.
    void glassPicturesGoWithThePlates() {
        // The total is shared by the plates of the whole process, so it is compared with its value
        // before the test.
        const qint64 before = GlassBackground::sharedBytes();
        {
            QWidget root;
            root.resize(400, 600);
            for (int i = 0; i < 3; ++i) {
                auto* card = new QWidget(&root);
                // Each card is one point taller than the last, so the plates come in three
                // different sizes.
                card->setGeometry(20, 20 + i * 150, 340, 120 + i);
                new GlassBackground(card, 18);
            }
            // Paints the whole tree without showing a window, which is what makes the plates
            // create their pictures.
            root.grab();
            QVERIFY(GlassBackground::sharedBytes() > before);
        }
        QCOMPARE(GlassBackground::sharedBytes(), before);
    }

    // Text is drawn once per change, however often strips of it are repainted (an animated border
    // over it), and the picture is what QLabel itself draws.
    void cachedTextIsDrawnOncePerChange_data() {
        QTest::addColumn<double>("ratio");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }
    void cachedTextIsDrawnOncePerChange() {
        QFETCH(double, ratio);
        PaintCache cache;
        QWidget widget;
        widget.resize(120, 20);
        int drawn = 0;
        QImage target(QSize(120, 20) * ratio, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(ratio);
        // The key stands for what the text looks like: the same key replays the stored picture,
        // and a new one calls the drawing function again.
        const auto paint = [&](size_t key, QPoint offset) {
            QPainter p(&target);
            p.translate(offset);
            cache.draw(p, &widget, key, [&](QPainter& q) {
                ++drawn;
                q.drawText(QRectF(0, 0, 120, 20), QStringLiteral("hello"));
            });
        };
        paint(1, {});
        paint(1, {});
        QCOMPARE(drawn, 1);
        paint(2, {});
        QCOMPARE(drawn, 2);
        // Just one picture is kept, as key 2 replaced key 1: 120 * 20 * 4 = 9600 bytes at ratio 1
        // and 38400 at ratio 2.
        QCOMPARE(cache.bytes(), qsizetype(120 * 20 * ratio * ratio * 4));
        // Off the pixel grid (a member moving in) it is drawn directly, not resampled.
        paint(2, {0, 0});
        QCOMPARE(drawn, 2);
        {
            QPainter p(&target);
            // 0.3 points is 0.3 or 0.6 of a device pixel, between pixels at both ratios. So the
            // text is drawn again although a picture for key 2 is stored.
            p.translate(0.3, 0);
            cache.draw(p, &widget, 2, [&](QPainter&) { ++drawn; });
        }
        QCOMPARE(drawn, 3);

        QWidget parent;
        parent.resize(200, 40);
        auto* cached = CardParts::label(&parent, QFont(), Qt::white, QStringLiteral("Deploy the preview build"));
        cached->setGeometry(4, 4, 190, 30);
        // A plain QLabel given the same text, format, font, palette and size, so that the way of
        // drawing is the one thing that can differ.
        QLabel plain(QStringLiteral("Deploy the preview build"));
        plain.setTextFormat(Qt::PlainText);
        plain.setFont(cached->font());
        plain.setPalette(cached->palette());
        plain.resize(cached->size());
        const auto picture = [ratio](QWidget* w) {
            QImage image(w->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        const QImage mine = picture(cached), theirs = picture(&plain);
        int off = 0;
        // Counts the pixels whose alpha differs by more than 8, which forgives rounding but not
        // text that is shifted or blurred.
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x)
                off += std::abs(qAlpha(mine.pixel(x, y)) - qAlpha(theirs.pixel(x, y))) > 8;
        QVERIFY2(off == 0, qPrintable(QString::number(off)));
        // Two empty pictures would match as well, so this makes sure that a fair amount of text
        // was really drawn.
        int inked = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x)
                inked += qAlpha(mine.pixel(x, y)) > 128;
        QVERIFY(inked > 50);
    }
};

QTEST_MAIN(TstKit)
#include "tst_kit.moc"
