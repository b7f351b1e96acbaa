/*
 * Checks how pictures of the panel are made: cropping to what is visible, building a panel from a
 * store, rendering it, and finding the output directory among the arguments. Cropping is tested
 * pixel by pixel on synthetic images. The panel test plays events into a store, builds the widgets
 * from it with a test clock, checks their state, and then looks at the rendered pixels.
 */
#include "app/ShotRenderer.h"

#include "icons/SparkView.h"
#include "model/AgentStore.h"
#include "platform/Clock.h"
#include "support/TempHome.h"
#include "views/HeaderView.h"
#include "views/RootView.h"
#include "views/ViewFixture.h"

#include <QImage>
#include <QTest>

class TestShotRenderer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A 100 x 120 transparent picture holding `content` (opaque) and one stray pixel of `alpha` at (90, 5).
    void cropsToTheVisiblePixels_data() {
        QTest::addColumn<QRect>("content");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("pad");
        QTest::addColumn<QRect>("visible"); // the cut, in the source picture's pixels

        // 10 rows of margin above, 50 below.
        QTest::newRow("uneven margins") << QRect(3, 10, 77, 60) << 0 << 15 << QRect(3, 10, 77, 60);
        QTest::newRow("alpha 6 is not visible") << QRect(3, 10, 77, 60) << 6 << 30 << QRect(3, 10, 77, 60);
        // The stray pixel stretches the cut to x 90 and y 5: from left 3 the width is 91 - 3 = 88,
        // and from top 5 down to 70 the height is 65.
        QTest::newRow("alpha 7 is visible") << QRect(3, 10, 77, 60) << 7 << 15 << QRect(3, 5, 88, 65);
        // With no margin and no padding, the result must equal the source.
        QTest::newRow("content to the edges") << QRect(0, 0, 100, 120) << 0 << 0 << QRect(0, 0, 100, 120);
    }
    void cropsToTheVisiblePixels() {
        QFETCH(QRect, content);
        QFETCH(int, alpha);
        QFETCH(int, pad);
        QFETCH(QRect, visible);
        QImage source(100, 120, QImage::Format_ARGB32_Premultiplied);
        source.fill(Qt::transparent);
        // QRect's bottom() and right() are the last row and column inside it, hence the inclusive
        // loops. Each pixel's colour holds its own x and y, so a cut shifted by one pixel shows
        // up.
        for (int y = content.top(); y <= content.bottom(); ++y)
            for (int x = content.left(); x <= content.right(); ++x)
                source.setPixel(x, y, qRgba(x, y, 200, 255));
        // The image format is premultiplied and setPixel stores the value as given, so a
        // translucent colour has to be premultiplied first.
        if (alpha > 0)
            source.setPixel(90, 5, qPremultiply(qRgba(255, 255, 255, alpha)));

        const auto result = ShotRenderer::crop(source, pad);
        QVERIFY(result);
        // Padding is added on both sides: a 77 x 60 cut with a pad of 15 gives 107 x 90.
        QCOMPARE(result->size(), visible.size() + QSize(2 * pad, 2 * pad));
        for (int y = 0; y < result->height(); ++y) {
            for (int x = 0; x < result->width(); ++x) {
                // Maps a result pixel back to the source: with pad 15 and a cut at (3, 10), result
                // (15, 15) is source (3, 10). In the padding this point may lie outside the
                // source, so it is read only when inside is true; padding must be fully
                // transparent.
                const QPoint from = QPoint(x - pad, y - pad) + visible.topLeft();
                const bool inside = x >= pad && y >= pad && x < result->width() - pad && y < result->height() - pad;
                const QRgb expected = inside ? source.pixel(from) : qRgba(0, 0, 0, 0);
                if (result->pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    // A picture shows the panel at rest: the idle agent's avatar already grey, the new card's badge
    // whole, not the first instant of their animations.
    void picturesShowThePanelAtRest() {
        TempHome home;
        ScopedTestClock time;
        AgentStore store;
        ViewFixture::play(store, QStringLiteral("s-idle"), QStringLiteral("/home/me/a"),
                          {QStringLiteral("SessionStart.json")});
        // The pending permission makes a second agent wait, which gives the header a badge to
        // show.
        store.handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"), QStringLiteral("s-wait"),
                                                    QStringLiteral("/home/me/b")),
                               std::make_shared<PendingReply>());
        QCOMPARE(store.agent(QStringLiteral("s-idle"))->status, AgentStatus::idle);
        const auto root = ShotRenderer::build(store, ShotRenderer::parts().first(), time.clock);
        HeaderView* header = root->header();
        QVERIFY(header);
        // Anything below 1.0 would be a badge still on its way in.
        QCOMPARE(header->waitingBadge()->presence(), 1.0);
        SparkView* idle = nullptr;
        for (SparkView* avatar : header->sparkStack()->avatars())
            if (avatar->look().agentId == QStringLiteral("s-idle"))
                idle = avatar;
        // The pointer stays null if no avatar belongs to the idle agent, so it is tested before
        // its look is read.
        QVERIFY(idle && idle->look().resting);
        const auto image = ShotRenderer::render(root.get(), 2.0);
        QVERIFY(image);
        // The picture is rendered at scale 2, so widget coordinates are doubled to reach its
        // pixels.
        const QPoint centre = idle->mapTo(root.get(), idle->rect().center()) * 2;
        // Its right half: the waiting agent's avatar lies over its left.
        for (int y = centre.y() - 16; y <= centre.y() + 16; ++y)
            for (int x = centre.x() + 4; x <= centre.x() + 20; ++x) {
                const QColor c = image->pixelColor(x, y);
                // Grey has nearly equal channels, so a spread above 40 counts as colour: (200,
                // 150, 140) spreads 60 and fails. Pixels with alpha 100 or less are passed over.
                if (c.alpha() > 100 &&
                    std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 40)
                    QFAIL(qPrintable(QStringLiteral("a coloured pixel at %1, %2").arg(x).arg(y)));
            }
    }

    void nothingVisibleGivesNothing() {
        QImage faint(40, 30, QImage::Format_ARGB32_Premultiplied);
        // Alpha 6 is the highest value that still counts as invisible, so even a picture filled
        // with it has nothing to crop to.
        faint.fill(qPremultiply(qRgba(255, 255, 255, 6)));
        QVERIFY(!ShotRenderer::crop(faint, 15));
        QVERIFY(!ShotRenderer::crop(QImage(), 15));
    }

    void directoryFollowsTheFlag_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("directory");
        QTest::newRow("value") << QStringList{"wispdeck", "--demo", "--render-shots", "out"} << "out";
        // The flag has no argument after it to serve as its value.
        QTest::newRow("last argument") << QStringList{"wispdeck", "--demo", "--render-shots"} << QString();
        QTest::newRow("absent") << QStringList{"wispdeck", "--demo"} << QString();
    }
    void directoryFollowsTheFlag() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, directory);
        // A missing result becomes an empty string here, so the last two rows accept either no
        // value or an empty one.
        QCOMPARE(ShotRenderer::directoryArgument(arguments).value_or(QString()), directory);
    }
};

// Widgets need an application object before they are created, which this main provides.
QTEST_MAIN(TestShotRenderer)
#include "tst_shotrenderer.moc"
