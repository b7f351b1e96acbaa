/*
 * Drives a real UsageStrip against the fixture's store and checks what ends up on screen. A test
 * feeds a reading or a last-hour count into the store, builds the strip, then looks at visible
 * label texts, the arrow's spinning state or rendered pixels. The store's refreshUsage hook is
 * replaced by one that only queues the done callback, so a test decides when a refresh ends and
 * how. Tests move the fixture's clock by hand.
 */
#include "views/CardFixture.h"

#include "model/Palette.h"
#include "views/kit/AnimationClock.h"
#include "views/UsageStrip.h"

#include <QLabel>
#include <QTest>

#include <memory>

namespace {
// The whole text must match, not a part of it. isVisibleTo(root) ignores whether root itself is on
// screen, but a label inside a hidden child does not count.
bool shows(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}
} // namespace

class TestUsageStrip : public QObject {
    Q_OBJECT

    std::unique_ptr<CardFixture> f;
    std::unique_ptr<UsageStrip> strip;
    QList<std::function<void(bool)>> refreshes;

    double now() const { return Clock::now(); }
    // Usage as the Claude app reports it now.
    void read(std::optional<double> five, std::optional<double> fiveResets, std::optional<double> seven) {
        UsageReading reading;
        reading.five = five;
        reading.fiveResets = fiveResets;
        reading.seven = seven;
        f->store.applyAppUsage(reading);
    }
    void build() {
        strip = std::make_unique<UsageStrip>(&f->store);
        strip->setFixedWidth(340);
        strip->show();
        strip->adjustSize();
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<CardFixture>();
        refreshes.clear();
        f->store.refreshUsage = [this](std::function<void(bool)> done) { refreshes.append(done); };
    }
    // The strip goes first because it was given a pointer to the store that lives in the fixture.
    void cleanup() {
        strip.reset();
        f.reset();
    }

    // The strip follows the store: figures, last hour, footer.
    void showsTheStoresFigures() {
        read(37, now() + 2 * 3600 + 5 * 60, 84);
        Access::update(f->store, "a", [](Agent& a) { a.lastHour = 1200; });
        build();
        QVERIFY(shows(strip.get(), "5-hour"));
        QVERIFY(shows(strip.get(), "63% left"));
        QVERIFY(shows(strip.get(), "· resets in 2h 5m"));
        QVERIFY(shows(strip.get(), "84% used"));
        QVERIFY(shows(strip.get(), "1.2K tokens"));
        QVERIFY(shows(strip.get(), "Updated just now"));

        // The strip is already built and no tick is sent, so the new figure has to arrive through
        // the store: 100 - 81 = 19.
        read(81, std::nullopt, std::nullopt);
        QVERIFY(shows(strip.get(), "19% left"));
    }

    void lastHourAloneHasNoFooter() {
        Access::update(f->store, "a", [](Agent& a) { a.lastHour = 1200; });
        build();
        QVERIFY(shows(strip.get(), "Last hour"));
        QVERIFY(shows(strip.get(), "1.2K tokens"));
        QVERIFY(!strip->content().five && !strip->content().footer);
    }

    // Both the strip and its arrow ask the live store for exact figures; the arrow turns meanwhile and
    // a miss shows in the footer.
    void clicksRefresh_data() {
        QTest::addColumn<bool>("onArrow");
        QTest::newRow("strip") << false;
        QTest::newRow("arrow") << true;
    }
    void clicksRefresh() {
        read(20, now() + 3600, std::nullopt);
        build();
        auto* arrow = strip->findChild<RefreshButton*>();
        QVERIFY(arrow);
        QFETCH(bool, onArrow);
        // The cast gives both branches of the conditional a common type; the two pointer classes
        // do not convert to each other.
        QWidget* target = onArrow ? static_cast<QWidget*>(arrow) : strip.get();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(target->width() / 2, 8));
        // Exactly one request: a click on the arrow must not also count as a click on the strip
        // around it.
        QCOMPARE(refreshes.size(), 1);
        QVERIFY(arrow->spinning());
        QVERIFY(shows(strip.get(), "Reading your usage from the Claude app…"));

        f->env.clock.clock.advance(1);
        refreshes.takeFirst()(false);
        f->store.runDueWork();
        QVERIFY(!arrow->spinning());
        QVERIFY(shows(strip.get(), "Couldn't read your usage from the Claude app just now"));
    }

    // Relative times move on with the strip's own 30-second redraw.
    void redrawsWithTheClock() {
        read(20, now() + 3 * 3600, std::nullopt);
        build();
        QVERIFY(shows(strip.get(), "· resets in 3h 0m"));
        // 95 s is one whole minute of age, and 10800 - 95 = 10705 s leaves 2 h 58 m, seconds
        // dropped.
        f->env.clock.clock.advance(95);
        AnimationClock::shared().tick();
        QVERIFY(shows(strip.get(), "Updated 1m ago"));
        QVERIFY(shows(strip.get(), "· resets in 2h 58m"));
    }

    // The bar is filled from the left in the row colour up to the figure.
    void barShowsTheFigure() {
        read(80, now() + 3600, std::nullopt);
        build();
        auto* row = strip->findChild<UsageRow*>();
        QVERIFY(row);
        QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const int y = image.height() - 2;
        // At 80% used, three quarters of the width lies inside the fill and three pixels from the
        // right edge lies beyond it. On a row 300 pixels wide that is x = 225 and x = 297, with
        // the fill ending near 240.
        const QColor filled = image.pixelColor(image.width() * 3 / 4, y);
        const QColor track = image.pixelColor(image.width() - 3, y);
        QVERIFY2(filled.alpha() > 200 && filled.red() > 200 && filled.green() > 120 && filled.blue() < 120,
                 qPrintable(filled.name(QColor::HexArgb)));
        QVERIFY2(track.alpha() < 40, qPrintable(track.name(QColor::HexArgb)));
    }
};

QTEST_MAIN(TestUsageStrip)
#include "tst_usagestrip.moc"
