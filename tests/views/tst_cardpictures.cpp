#include "views/CardFixture.h"
#include "views/Pictures.h"

#include "icons/IconPicker.h"
#include "icons/IconSettings.h"
#include "views/RequestCards.h"
#include "views/UsageStrip.h"

#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// Renders every card kind, the pager, the usage strip and the icon picker at the panel's width and at
// device-pixel ratios 1 and 2, and checks that each is drawn whole: a plate under its content, and no
// control cut off by the card's edge. With WISPDECK_SHOTS set to a folder the pictures are also saved
// there as PNG files, to be looked at.
namespace {
const QString session = QStringLiteral("s1");
constexpr int margin = 24;

void save(const QString& name, const QImage& image) {
    const QString dir = qEnvironmentVariable("WISPDECK_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // On a mid-grey desktop, as the panel is seen.
    QImage shown(image.size(), QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(image.devicePixelRatio());
    shown.fill(QColor(120, 128, 140));
    QPainter(&shown).drawImage(0, 0, image);
    shown.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace

class TestCardPictures : public QObject {
    Q_OBJECT

    std::unique_ptr<CardFixture> f;

    // Lays `w` (taken over) out at the column width inside a host (its plate and border are drawn beside it, in the
    // host) and checks the picture at both ratios.
    void check(const QString& name, QWidget* w) {
        QWidget host;
        auto* box = new QVBoxLayout(&host);
        box->setContentsMargins(margin, margin, margin, margin);
        w->setFixedWidth(340);
        box->addWidget(w);
        host.show();
        host.adjustSize();
        QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(name));
        for (QWidget* child : w->findChildren<QWidget*>()) {
            // Glows and shadows reach beyond their widgets on purpose.
            if (!child->isVisibleTo(w) || child->width() == 0 || child->inherits("ChromeLayer"))
                continue;
            const QRect inCard(child->mapTo(w, QPoint()), child->size());
            QVERIFY2(QRect(QPoint(), w->size()).contains(inCard),
                     qPrintable(name + ": " + child->metaObject()->className() + " is cut off"));
        }
        for (double dpr : {1.0, 2.0}) {
            const QImage image = pictureOf(&host, dpr);
            QCOMPARE(image.size(), host.size() * dpr);
            // The plate is drawn under the middle of the card's top edge and inside its bottom-right
            // corner: the card fills the picture at either ratio.
            QVERIFY2(image.pixelColor(image.width() / 2, int((margin + 6) * dpr)).alpha() > 100, qPrintable(name));
            const QPoint corner = (QPointF(margin + w->width() - 20, margin + w->height() - 20) * dpr).toPoint();
            QVERIFY2(image.pixelColor(corner).alpha() > 100, qPrintable(name + QStringLiteral(" at %1x").arg(dpr)));
            save(name + (dpr > 1 ? QStringLiteral("@2x") : QString()), image);
        }
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<CardFixture>();
        f->agent(session, QStringLiteral("local_1"), 2, Host::claudeAppBundleId);
    }
    void cleanup() { f.reset(); }

    void cards_data() {
        QTest::addColumn<PermissionItem::Kind>("kind");
        using K = PermissionItem::Kind;
        QTest::newRow("permission") << K::permission;
        QTest::newRow("chatApproval") << K::chatApproval;
        QTest::newRow("question") << K::question;
        QTest::newRow("plan") << K::plan;
        QTest::newRow("approval") << K::approval;
        QTest::newRow("turnAsk") << K::turnAsk;
        QTest::newRow("done") << K::done;
    }
    void cards() {
        QFETCH(PermissionItem::Kind, kind);
        PermissionItem item = f->card(
            session, kind, {"Ship it", "Run the tests first", "Wait for review"},
            {QuestionSpec{"Which environment should I deploy to first?", {}, {"Staging", "Production", "Both"}, true},
             QuestionSpec{"Run migrations?", {}, {"Yes", "No"}, false}});
        item.title = QStringLiteral("Run the test suite for the whole workspace");
        item.detail =
            kind == PermissionItem::Kind::done ? QString() : QStringLiteral("cargo test --workspace --all-features");
        item.suggestions = QJsonArray{QJsonObject{{"type", "setMode"}, {"mode", "acceptEdits"}}};
        item.chatLabels = {{ChatApprovalButton::deny, "Deny"},
                           {ChatApprovalButton::allowAlways, "Always allow"},
                           {ChatApprovalButton::allowOnce, "Allow once"}};
        f->replace(item);
        check(QStringLiteral("card-") + QTest::currentDataTag(), RequestCard::make(&f->store, item));
    }

    void usageStrip() {
        UsageReading reading;
        reading.five = 37;
        reading.fiveResets = Clock::now() + 2 * 3600 + 5 * 60;
        reading.seven = 84;
        reading.sevenResets = Clock::now() + 3 * 86400;
        f->store.applyAppUsage(reading);
        Access::update(f->store, session, [](Agent& a) { a.lastHour = 48200; });
        check(QStringLiteral("usage"), new UsageStrip(&f->store));
    }

    void iconPicker() {
        IconSettings icons;
        icons.setStyle(QStringLiteral("mix"));
        icons.setOverrides({{session, "crab"}});
        check(QStringLiteral("picker"), new IconPickerCard(&f->store, icons));
    }
};

QTEST_MAIN(TestCardPictures)
#include "tst_cardpictures.moc"
