#include "model/AgentStore.h"
#include "model/Fmt.h"
#include "platform/Clock.h"
#include "support/TempHome.h"
#include "views/AgentListParts.h"
#include "views/AgentListView.h"
#include "views/AgentRow.h"
#include "views/AgentRowPieces.h"
#include "views/AnimationClock.h"
#include "views/HeaderView.h"
#include "views/RootView.h"
#include "views/ViewFixture.h"
#include "views/WindowDragHandle.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <memory>

// The panel's views against a real store fed with recorded hook events, driven offscreen.
namespace {
// Lets every motion finish: the clock jumps ahead and the frame clock draws the end.
void settle(TestClock& clock) {
    for (int i = 0; i < 4; ++i) {
        clock.advance(2.0);
        AnimationClock::shared().tick();
        QCoreApplication::processEvents();
    }
}

void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), widget->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(widget, &enter);
}

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The list's members as text: section titles and agent ids, in order.
QStringList names(const AgentListView* list) {
    QStringList out;
    for (QWidget* w : list->members()) {
        if (auto* header = qobject_cast<SectionHeader*>(w))
            out << header->title() + QLatin1Char(' ') + QString::number(header->count());
        else if (auto* row = qobject_cast<AgentRow*>(w))
            out << row->agent().id;
        else if (qobject_cast<FooterView*>(w))
            out << QStringLiteral("footer");
        else if (qobject_cast<EmptyStateView*>(w))
            out << QStringLiteral("empty");
    }
    return out;
}

QStringList expected(const AgentStore& store) {
    QStringList out;
    if (store.agents().isEmpty())
        out << QStringLiteral("empty");
    for (const auto& [section, agents] : store.sections()) {
        out << AgentStore::rawValue(section).toUpper() + QLatin1Char(' ') + QString::number(agents.size());
        for (const Agent& a : agents)
            out << a.id;
    }
    return out << QStringLiteral("footer");
}
} // namespace

class TestPanelViews : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedTestClock> clock_;
    std::unique_ptr<AgentStore> store_;
    std::unique_ptr<RootView> root_;
    QList<QSizeF> reports_;
    QStringList calls_;

    RootView* build() {
        PanelActions actions;
        for (auto [slot, name] : {std::pair{&actions.toggle, "toggle"},
                                  {&actions.dragEnded, "dragEnded"},
                                  {&actions.installHooks, "installHooks"},
                                  {&actions.uninstallHooks, "uninstallHooks"},
                                  {&actions.hide, "hide"},
                                  {&actions.quit, "quit"}})
            *slot = [this, name] { calls_ << QString::fromLatin1(name); };
        root_ = std::make_unique<RootView>(store_.get(), actions, [this](QSizeF s) { reports_ << s; });
        root_->resize(420, 900);
        root_->show();
        settle(clock_->clock);
        return root_.get();
    }

private Q_SLOTS:
    void init() {
        home_ = std::make_unique<TempHome>();
        clock_ = std::make_unique<ScopedTestClock>();
        store_ = std::make_unique<AgentStore>();
        reports_.clear();
        calls_.clear();
    }
    void cleanup() {
        root_.reset();
        store_.reset();
        clock_.reset();
        home_.reset();
    }

    void sectionsAndOrderFollowTheStore() {
        ViewFixture::fewAgents(*store_);
        AgentListView* list = build()->agentList();
        QVERIFY(list);
        QCOMPARE(names(list), expected(*store_));
        QVERIFY(store_->sections().size() >= 2);

        // Pinning moves the same row to the top under its own heading.
        AgentRow* row = list->row(QStringLiteral("s-cli"));
        store_->setPinned(QStringLiteral("s-cli"), true);
        settle(clock_->clock);
        QCOMPARE(names(list), expected(*store_));
        QCOMPARE(names(list).mid(0, 2), (QStringList{"PINNED 1", "s-cli"}));
        QCOMPARE(list->row(QStringLiteral("s-cli")), row);

        // The last agent leaving gives the empty state.
        for (const QString& id : {QStringLiteral("s-api"), QStringLiteral("s-docs"), QStringLiteral("s-cli")})
            store_->dismiss(id);
        settle(clock_->clock);
        QCOMPARE(names(list), (QStringList{"empty", "footer"}));
    }

    void aChangeToOneAgentUpdatesItsRowInPlace() {
        ViewFixture::fewAgents(*store_);
        AgentListView* list = build()->agentList();
        AgentRow* api = list->row(QStringLiteral("s-api"));
        AgentRow* docs = list->row(QStringLiteral("s-docs"));
        const Agent before = docs->agent();

        ViewFixture::play(*store_, QStringLiteral("s-api"), QStringLiteral("/home/me/checkout-api"),
                          {QStringLiteral("PostToolUse.json")});
        ViewFixture::tokens(*store_, QStringLiteral("s-api"), {90000, 9800, 152000, 12400}, 38000,
                            store_->agent(QStringLiteral("s-api"))->plan);
        settle(clock_->clock);
        QCOMPARE(list->row(QStringLiteral("s-api")), api);
        QCOMPARE(list->row(QStringLiteral("s-docs")), docs);
        QCOMPARE(api->agent(), *store_->agent(QStringLiteral("s-api")));
        QCOMPARE(api->headerLine()->tokenColumn()->countText(), QStringLiteral("264.2K"));
        QCOMPARE(docs->agent(), before);
    }

    void hoverShowsTheRowControls() {
        ViewFixture::fewAgents(*store_);
        AgentRow* row = build()->agentList()->row(QStringLiteral("s-api"));
        QVERIFY(!row->pinButton()->isVisible());
        QVERIFY(!row->pauseButton()->isVisible());
        hover(row);
        settle(clock_->clock);
        QVERIFY(row->pinButton()->isVisible());
        QVERIFY(row->dismissButton()->isVisible());
        QVERIFY(row->pauseButton()->isVisible());
        QVERIFY(row->breakdown() && row->breakdown()->isVisible());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(row, &leave);
        settle(clock_->clock);
        QVERIFY(!row->pinButton()->isVisible());
        QVERIFY(!row->breakdown());
    }

    void clicksReachTheStore_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("agent");
        QTest::newRow("pin") << "pin"
                             << "s-cli";
        QTest::newRow("pause") << "pause"
                               << "s-api";
        QTest::newRow("dismiss") << "dismiss"
                                 << "s-cli";
        QTest::newRow("open and close the row") << "line"
                                                << "s-docs";
    }
    void clicksReachTheStore() {
        QFETCH(QString, control);
        QFETCH(QString, agent);
        ViewFixture::fewAgents(*store_);
        AgentRow* row = build()->agentList()->row(agent);
        hover(row);
        settle(clock_->clock);
        if (control == QLatin1String("pin")) {
            click(row->pinButton());
            QVERIFY(store_->agent(agent)->pinned());
            settle(clock_->clock);
            click(row->pinButton());
            QVERIFY(!store_->agent(agent)->pinned());
        } else if (control == QLatin1String("pause")) {
            click(row->pauseButton());
            QVERIFY(store_->agent(agent)->paused);
            QVERIFY(QFile::exists(AgentStore::pausedDir() + QLatin1Char('/') + agent));
        } else if (control == QLatin1String("dismiss")) {
            click(row->dismissButton());
            QVERIFY(!store_->agent(agent));
        } else {
            click(row->headerLine());
            QCOMPARE(store_->replyingTo(), std::optional<QString>(agent));
            settle(clock_->clock);
            QVERIFY(row->isExpanded());
            click(row->headerLine());
            QCOMPARE(store_->replyingTo(), std::nullopt);
        }
    }

    void headerAndFooterControls() {
        ViewFixture::fewAgents(*store_);
        RootView* root = build();
        HeaderView* header = root->header();
        QCOMPARE(header->title(), QStringLiteral("3 agents"));
        QCOMPARE(header->subtitle(), QStringLiteral("%1 tokens").arg(Fmt::tokens(store_->totalTokens())));

        click(header->newTaskButton());
        QVERIFY(store_->composing());
        click(header->dragHandle());
        QCOMPARE(calls_, QStringList{"toggle"});

        FooterView* footer = root->agentList()->footer();
        QVERIFY(footer->enableButton()->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(footer->enableButton())->text(QAccessible::Name),
                 QStringLiteral("Enable permissions"));
        click(footer->enableButton());
        QCOMPARE(calls_.last(), QStringLiteral("installHooks"));
        store_->setHooksInstalled(true);
        QVERIFY(!footer->enableButton()->isVisible());
        QCOMPARE(footer->portText(), QStringLiteral("starting…"));
        store_->setPort(47321);
        QCOMPARE(footer->portText(), QStringLiteral("localhost:47321"));

        // A request waiting for the user shows the badge.
        QCOMPARE(header->waitingBadge()->isVisible(), store_->waitingCount() > 0);
        store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"), QStringLiteral("s-api"),
                                                      QStringLiteral("/home/me/checkout-api")),
                                 std::make_shared<PendingReply>());
        settle(clock_->clock);
        QVERIFY(header->waitingBadge()->isVisible());
        QCOMPARE(header->waitingBadge()->count(), store_->waitingCount());
    }

    void sizeIsReportedOncePerNewSize() {
        ViewFixture::fewAgents(*store_);
        RootView* root = build();
        QVERIFY(!reports_.isEmpty());
        for (qsizetype i = 1; i < reports_.size(); ++i)
            QVERIFY2(reports_.at(i) != reports_.at(i - 1), "the same size reported twice in a row");
        QCOMPARE(reports_.last().width(), 376.0);
        QCOMPARE(reports_.last(), QSizeF(root->sizeHint()));

        const qsizetype before = reports_.size();
        root->update();
        store_->setReplyingTo(std::nullopt);
        settle(clock_->clock);
        QCOMPARE(reports_.size(), before);

        store_->setCollapsed(true);
        settle(clock_->clock);
        const QSize header = root->header()->sizeHint();
        QCOMPARE(reports_.last(), QSizeF(header.width() + 36, header.height() + 36));
        QVERIFY(header.width() < 340);
        for (qsizetype i = 1; i < reports_.size(); ++i)
            QVERIFY(reports_.at(i) != reports_.at(i - 1));
    }

    void membersFollowTheFlagsAndParts_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<bool>("lastHour");
        QTest::addColumn<QString>("wanted");
        QTest::newRow("nothing set: cards in order, then the list")
            << QStringList{"-"} << false << "card:question card:permission list";
        QTest::newRow("last-hour tokens give the usage strip")
            << QStringList{"-"} << true << "usage card:question card:permission list";
        QTest::newRow("question cards only") << QStringList{"card:question"} << true << "card:question";
        QTest::newRow("an empty set allows nothing") << QStringList{} << true << "";
    }
    void membersFollowTheFlagsAndParts() {
        QFETCH(QStringList, parts);
        QFETCH(bool, lastHour);
        QFETCH(QString, wanted);
        if (parts != QStringList{"-"})
            store_->shotParts = QSet<QString>(parts.begin(), parts.end());
        ViewFixture::play(*store_, QStringLiteral("s1"), QStringLiteral("/home/me/a"),
                          {QStringLiteral("SessionStart.json")});
        if (lastHour)
            ViewFixture::tokens(*store_, QStringLiteral("s1"), {10, 0, 0, 0}, 10);
        // One question card and one permission card.
        store_->showQuestion(
            QStringLiteral("s1"), QStringLiteral("AskUserQuestion"),
            QJsonDocument::fromJson(R"({"questions":[{"question":"Which?","options":[{"label":"A"}]}]})").object());
        store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"), QStringLiteral("s1"),
                                                      QStringLiteral("/home/me/a")),
                                 std::make_shared<PendingReply>());
        QStringList got;
        for (const QString& key : RootView::wantedMembers(*store_)) {
            if (!key.startsWith(QLatin1String("card:"))) {
                got << key;
                continue;
            }
            for (const PermissionItem& item : store_->requests())
                if (key.endsWith(item.id.toString(QUuid::WithoutBraces)))
                    got << RootView::cardPart(item.kind);
        }
        QCOMPARE(got.join(QLatin1Char(' ')), wanted);
    }

    void panelPicture_data() {
        QTest::addColumn<double>("dpr");
        QTest::addColumn<QString>("state");
        QTest::newRow("1x") << 1.0 << "plain";
        QTest::newRow("2x") << 2.0 << "plain";
        QTest::newRow("open row, notice and a request, 2x") << 2.0 << "busy";
    }
    void panelPicture() {
        QFETCH(double, dpr);
        QFETCH(QString, state);
        ViewFixture::fewAgents(*store_);
        store_->setPinned(QStringLiteral("s-cli"), true);
        if (state == QLatin1String("busy")) {
            store_->setReplyingTo(QStringLiteral("s-api"));
            store_->showNotice(QStringLiteral("Turn Wispdeck on in the Login Items list that just opened."), 6);
            store_->handlePermission(ViewFixture::payload(QStringLiteral("PermissionRequest.json"),
                                                          QStringLiteral("s-api"),
                                                          QStringLiteral("/home/me/checkout-api")),
                                     std::make_shared<PendingReply>());
        }
        RootView* root = build();
        // The size the window takes from the last report.
        QCOMPARE(reports_.last(), QSizeF(root->sizeHint()));
        root->resize(reports_.last().toSize());
        settle(clock_->clock);
        QImage image(root->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            root->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        if (const QString dir = qEnvironmentVariable("WISPDECK_VIEW_SHOTS"); !dir.isEmpty())
            image.save(QDir(dir).filePath(QStringLiteral("panel-%1@%2x.png").arg(state).arg(dpr)));
        // The padding stays clear; the header and the list are drawn.
        QCOMPARE(qAlpha(image.pixel(int(4 * dpr), int(4 * dpr))), 0);
        const QRect header = root->header()->geometry();
        QVERIFY(qAlpha(image.pixel(int(header.center().x() * dpr), int(header.center().y() * dpr))) > 0);
        const QRect list =
            root->agentList()->geometry().translated(root->agentList()->parentWidget()->mapTo(root, QPoint()));
        QVERIFY(list.bottom() < root->height());
        QVERIFY(qAlpha(image.pixel(int(list.center().x() * dpr), int((list.bottom() - 20) * dpr))) > 0);
    }
};

QTEST_MAIN(TestPanelViews)
#include "tst_panelviews.moc"
