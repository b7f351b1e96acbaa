// Renders every kit piece, glass plate, icon key and avatar state into PNGs under
// <build>/gallery, at device-pixel ratios 1 and 2, for a person to look at.
#include "icons/IconGlyph.h"
#include "icons/IconSettings.h"
#include "icons/SparkView.h"
#include "model/Palette.h"
#include "platform/Clock.h"
#include "platform/Compositor.h"
#include "support/TempHome.h"
#include "views/kit/AnimatedBorder.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/FlowChips.h"
#include "views/kit/Fonts.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/PillButton.h"
#include "views/kit/Symbols.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// One fixed moment for the whole gallery, so that pulses and celebrations are drawn at the same
// stage in each run.
const double now = 1'800'000'000.0;
const QColor backdrop(30, 27, 25);

// Creates the folder before returning the path, because QImage::save() does not create missing
// folders.
QString galleryPath(const QString& name) {
    const QString dir = QStringLiteral(WISPDECK_BINARY_DIR "/gallery");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Takes the size in points and allocates device pixels: 262 points wide becomes 524 pixels at
// ratio 2. With the ratio set, callers keep painting in points and the result merely gets sharper.
QImage canvas(QSize size, double dpr) {
    QImage image(QSizeF(QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(backdrop);
    return image;
}

// Guards against a blank picture and nothing more; judging the looks is left to a person. It
// compares each third pixel both ways with the top-left one, so a mark thinner than three device
// pixels can slip through.
bool drewSomething(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// A colourful stand-in for the desktop behind the panel, so the glass shows as glass.
class Desktop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(40, 90, 160));
        g.setColorAt(0.5, QColor(200, 120, 60));
        g.setColorAt(1, QColor(60, 150, 90));
        p.fillRect(rect(), g);
        p.setPen(QPen(QColor(255, 255, 255, 90), 6));
        // Starts a whole height to the left of the widget, because the stripes slope at 45
        // degrees; starting at 0 would leave the lower left corner without any.
        for (int x = -height(); x < width(); x += 40)
            p.drawLine(x, 0, x + height(), height());
    }
};
} // namespace

class TstGallery : public QObject {
    Q_OBJECT
    TempHome home_;

private Q_SLOTS:
    void initTestCase() { Fonts::install(); }

    void icons_data() {
        QTest::addColumn<double>("dpr");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }
    void icons() {
        QFETCH(double, dpr);
        const QStringList keys = IconSettings::iconOrder();
        const int cell = 48;
        // A 70-point strip for the key names plus four cells of 48 makes 262 points across, with
        // one row for each key.
        QImage image = canvas(QSize(cell * 4 + 70, cell * keys.size()), dpr);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(Fonts::system(10));
        for (int r = 0; r < keys.size(); ++r) {
            p.setPen(DarkScheme::white(0.6));
            p.drawText(QRectF(4, r * cell, 66, cell), Qt::AlignVCenter, keys[r]);
            // One column for each status value from 0 to 3. The cast relies on the enum's
            // numbering, so a new status needs another column here and a wider canvas.
            for (int s = 0; s < 4; ++s) {
                // Shifting the colour by row and column shows one key in four palette colours and
                // puts neighbouring rows out of step.
                const QColor color = Palette::color(r + s);
                IconGlyph{keys[r], color, 32, 812345.6 + r, AgentStatus(s)}.paint(
                    p, QRectF(70 + s * cell + 8, r * cell + 8, 32, 32));
            }
        }
        // Ends the painter before the image is read and saved, so that the drawing is complete.
        p.end();
        QVERIFY(drewSomething(image));
        QVERIFY(image.save(galleryPath(QStringLiteral("icons@%1x.png").arg(dpr))));
    }

    // Same two ratios as the icons, so the rows are defined once.
    void avatars_data() { icons_data(); }
    void avatars() {
        QFETCH(double, dpr);
        IconSettings icons;
        // One look to draw for each key. The two times say how many seconds before now something
        // began, and a negative value means that it did not happen.
        struct Column {
            const char* title;
            AgentStatus status;
            double pulseAgo, celebrationAgo;
            bool resting;
        };
        // The pulse titles are fractions of 1.4 seconds: 0.3 * 1.4 = 0.42 and 0.7 * 1.4 = 0.98.
        // The party titles are plain seconds.
        const Column columns[] = {
            {"working", AgentStatus::working, -1, -1, false},    {"waiting", AgentStatus::waiting, -1, -1, false},
            {"idle", AgentStatus::idle, -1, -1, false},          {"ended", AgentStatus::ended, -1, -1, false},
            {"resting", AgentStatus::idle, -1, -1, true},        {"pulse .3", AgentStatus::working, 0.42, -1, false},
            {"pulse .7", AgentStatus::working, 0.98, -1, false}, {"party .2", AgentStatus::idle, -1, 0.2, false},
            {"party .5", AgentStatus::idle, -1, 0.5, false},     {"party .8", AgentStatus::idle, -1, 0.8, false},
            {"party 1.2", AgentStatus::idle, -1, 1.2, false},
        };
        const QStringList keys = {"crab", "robot", "ghost", "spark", "star", "orb", "planet", "atom"};
        const int cell = 84;
        const int n = int(std::size(columns));
        // Eleven columns and eight keys at 84 points give 924 by 692, counting the 20-point title
        // strip at the top.
        QImage image = canvas(QSize(cell * n, 20 + cell * keys.size()), dpr);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(Fonts::system(10));
        for (int c = 0; c < n; ++c) {
            p.setPen(DarkScheme::white(0.6));
            p.drawText(QRectF(c * cell, 0, cell, 20), Qt::AlignCenter, QString::fromLatin1(columns[c].title));
        }
        for (int r = 0; r < keys.size(); ++r) {
            for (int c = 0; c < n; ++c) {
                const Column& col = columns[c];
                SparkView::Look look;
                look.color = Palette::color(r);
                look.status = col.status;
                look.size = 30;
                look.seed = SparkView::seedFor(keys[r]);
                look.iconKey = keys[r];
                // Set only when the column asks for it, so the other looks keep the default of a
                // spark that has no pulse or celebration.
                if (col.pulseAgo >= 0)
                    look.pulseAt = now - col.pulseAgo;
                if (col.celebrationAgo >= 0)
                    look.celebrateAt = now - col.celebrationAgo;
                look.resting = col.resting;
                // The point is the centre of the cell below the title strip, so the first avatar
                // lies at (42, 62). The last argument agrees with the resting flag, which draws
                // the avatar fully at rest or fully awake and not in between.
                SparkView::paint(p, QPointF(c * cell + cell / 2.0, 20 + r * cell + cell / 2.0), look, now, icons,
                                 col.resting ? 1.0 : 0.0);
            }
        }
        p.end();
        QVERIFY(drewSomething(image));
        QVERIFY(image.save(galleryPath(QStringLiteral("avatars@%1x.png").arg(dpr))));
    }

    // The compositor column chooses between translucent plates and the opaque ones used without a
    // compositor.
    void kit_data() {
        QTest::addColumn<double>("dpr");
        QTest::addColumn<bool>("compositor");
        QTest::newRow("1x glass") << 1.0 << true;
        QTest::newRow("2x glass") << 2.0 << true;
        QTest::newRow("2x opaque") << 2.0 << false;
    }
    void kit() {
        QFETCH(double, dpr);
        QFETCH(bool, compositor);
        // Stops time at the gallery's moment, so the animated border is drawn at the same angle in
        // each run.
        ScopedTestClock time(now);
        // Set before any plate exists, since the plates choose between glass and opaque grey by
        // it.
        Compositor::setOverride(compositor);
        Desktop desktop;
        desktop.setAttribute(Qt::WA_TranslucentBackground);
        desktop.resize(420, 330);
        DarkScheme::apply(&desktop);

        // Placed by hand inside the desktop, leaving some of the backdrop around the card for its
        // shadow and the border's glow to fall on.
        auto* card = new QWidget(&desktop);
        card->setGeometry(30, 24, 360, 150);
        new GlassBackground(card, 18);
        new AnimatedBorder(card, Palette::attention(), 18);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(14, 14, 14, 14);
        auto* title = new QLabel(QStringLiteral("Allow Bash?"), card);
        title->setFont(Fonts::system(13, QFont::DemiBold));
        column->addWidget(title);
        column->addWidget(new FlowChips({"Bash", "Edit", "Read", "git status", "npm test"}, Palette::color(2), card));
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new PillButton(PillButton::Kind::primary(Palette::attention()), false, "Allow", card));
        buttons->addWidget(new PillButton(PillButton::Kind::tinted(Palette::attention()), false, "Always", card));
        buttons->addWidget(new PillButton(PillButton::Kind::secondary(), false, "Deny", card));
        auto* more = new PillButton(PillButton::Kind::secondary(), true, "More", card);
        // Adds a symbol to the small pill, so the row shows text alone and text with a picture
        // side by side.
        more->setSymbol("chevron.down");
        buttons->addWidget(more);
        buttons->addStretch();
        column->addLayout(buttons);

        auto* symbols = new QWidget(&desktop);
        symbols->setGeometry(30, 200, 360, 110);
        new GlassBackground(symbols, 20);
        desktop.show();
        // Waits until the window is really on screen, then lets pending layout and paint events
        // run, so that the widgets have their final places when the picture is taken.
        QVERIFY(QTest::qWaitForWindowExposed(&desktop));
        QApplication::processEvents();

        QImage image = canvas(desktop.size(), dpr);
        // Replaces the canvas backdrop with nothing, so that the parts outside an opaque window's
        // clip come out transparent in the PNG.
        image.fill(Qt::transparent);
        if (!compositor)
            QTRY_VERIFY(!GlassBackground::windowMask(&desktop).isEmpty());
        // render() would shift a clipped window's picture: draw it whole, then clip it here.
        const QRegion mask = GlassBackground::windowMask(&desktop);
        // The mask was copied just above because it is cleared here and needed again for the
        // clipping below.
        desktop.clearMask();
        desktop.render(&image);
        if (!compositor) {
            // What the window system shows: nothing outside the window's clip.
            QPainter clip(&image);
            // Clear mode erases what it covers. In the normal mode, filling with a transparent
            // colour would change nothing.
            clip.setCompositionMode(QPainter::CompositionMode_Clear);
            clip.setClipRegion(QRegion(desktop.rect()).subtracted(mask));
            clip.fillRect(desktop.rect(), Qt::transparent);
        }
        {
            // The symbols, drawn over their plate.
            QPainter p(&image);
            const QStringList names = Symbols::names();
            for (int i = 0; i < names.size(); ++i) {
                // Fourteen symbols to a row, 24 points apart, with rows 28 apart: index 15 lands
                // at (44 + 24, 214 + 28) = (68, 242). The first one sits 14 points inside the
                // plate.
                const QRectF box(44 + (i % 14) * 24, 214 + (i / 14) * 28, 16, 16);
                // Indices divisible by three use the attention colour and the rest white, so both
                // tints can be compared.
                Symbols::draw(p, names[i], box, i % 3 ? DarkScheme::white(0.85) : Palette::attention());
            }
        }
        QVERIFY(drewSomething(image));
        QVERIFY(
            image.save(galleryPath(QStringLiteral("kit-%1@%2x.png").arg(compositor ? "glass" : "opaque").arg(dpr))));
        // The override is global, so it is lifted before the next row or test makes its own
        // choice.
        Compositor::clearOverride();
    }
};

QTEST_MAIN(TstGallery)
#include "tst_gallery.moc"
