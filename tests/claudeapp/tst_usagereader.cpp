/*
 * Checks how usage percentages and reset times are read out of an app's accessibility tree. A test
 * builds a small tree in memory under `app_`, from a fixture, inline JSON or single nodes, runs
 * one reader over `app()` and compares the optional result, where an empty one means that nothing
 * was recognised. The compact line, the popover, the chat banner and the code page each have their
 * own entry point, and `compactUsage` alone is called on an object, as it keeps nodes between
 * reads. Reset texts become dates relative to the test clock, so the expected dates lie on or just
 * after Wednesday 16 December 2026.
 */
#include "claudeapp/UsageReader.h"
#include "support/MemoryClaudeApp.h"

#include <QtTest>

#include <cmath>
#include <limits>

using Reading = std::optional<UsageReading>;
// Test tables store their cells as QVariant, so the optional has to be known to the meta-type
// system before `addColumn<Reading>` uses it.
Q_DECLARE_METATYPE(Reading)

class TestUsageReader : public QObject, MemoryClaudeApp {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { install(); }
    void cleanupTestCase() { uninstall(); }
    // Runs before each test function and each table row, so nodes, opened links and clock changes
    // from one row don't reach the next.
    void init() { reset(); }

    void compactReader() {
        app_->add(fixture(QStringLiteral("usage.json")));
        const auto r = UsageReader::readUsage(app());
        QVERIFY(r);
        QCOMPARE(r->five, std::optional<double>(45));
        // The usage button comes later and overwrites the indicator.
        QCOMPARE(r->seven, std::optional<double>(62));
        QCOMPARE(r->sevenResets, std::optional<double>(at(2026, 12, 21, 9, 0)));
        // Stays empty beside a known five-hour figure. Compare the weekly rows of `compactTexts`,
        // where the button's text alone also fills the last field.
        QCOMPARE(r->fiveBelow, std::nullopt);
    }

    // Each text becomes the label of a lone pop-up button. The initialisers run five-hour figure,
    // its reset, weekly figure, its reset, and a last field that repeats the weekly figure when
    // the button shows only that one.
    void compactTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Reading>("reading");
        using R = UsageReading;
        QTest::newRow("five") << "5h 45%" << Reading(R{45, {}, {}, {}, {}});
        // The short form has to match exactly: a space inside it, or a word after it as in the
        // next row, gives no reading rather than a guessed 45.
        QTest::newRow("space before percent") << "5h 45 %" << Reading();
        QTest::newRow("trailing word") << "5h 45% used" << Reading();
        QTest::newRow("usage button 5-hour")
            << "Usage: 30% of 5-hour limit · Resets 3:15 PM" << Reading(R{30, at(2026, 12, 16, 15, 15), {}, {}, {}});
        QTest::newRow("weekly, all models") << "Usage: 62% of weekly limit (all models) · Resets Mon 9:00 AM"
                                            << Reading(R{{}, {}, 62, at(2026, 12, 21, 9, 0), 62});
        // A percentage and the word "weekly" are not enough: without "(all models)" this long form
        // is left unread, while the short form in the next row counts.
        QTest::newRow("weekly with a dot only") << "Usage: 62% of weekly limit · Resets Mon 9:00 AM" << Reading();
        QTest::newRow("weekly short") << "Usage: 62% weekly" << Reading(R{{}, {}, 62, {}, 62});
        // The reset part is matched by case. With a small "r" the 62 still counts and only the
        // date is lost.
        QTest::newRow("lower-case resets") << "Usage: 62% weekly resets Mon 9:00 AM" << Reading(R{{}, {}, 62, {}, 62});
        QTest::newRow("no percentage") << "Usage: weekly" << Reading();
    }
    void compactTexts() {
        QFETCH(QString, text);
        QFETCH(Reading, reading);
        auto window = app_->add(QStringLiteral("AXWindow"));
        window->add(QStringLiteral("AXPopUpButton"), text);
        QCOMPARE(UsageReader::readUsage(app()), reading);
    }

    // The compact figures are read where they were found. A read of them that ran out tells nothing: their nodes
    // are kept, and the next read gives the figures, long before the next search of a quiet page would be due. Nodes
    // that went with the page are looked for again at once, the figures found in their new place; a search that ran
    // out is made again at the next read.
    void compactFiguresAfterAFault_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("foundAfresh");
        QTest::newRow("a read ran out, the app busy a moment") << "late" << false;
        QTest::newRow("a read ran out, the app silent") << "hung" << false;
        QTest::newRow("the node went with the page") << "gone" << true;
        QTest::newRow("the node shows something else, the figure elsewhere") << "moved" << true;
        QTest::newRow("the search ran out") << "search" << false;
    }
    // One reader goes through three steps: a good first read (left out in the "search" row), a
    // read with the fault in place, and a read after the fault is lifted.
    void compactFiguresAfterAFault() {
        QFETCH(QString, fault);
        QFETCH(bool, foundAfresh);
        auto window = app_->add(json("{'role':'AXWindow','children':[{'role':'AXToolbar','children':["
                                     "{'role':'AXImage','description':'5h 45%'},"
                                     "{'role':'AXImage','description':'7d 20%'}]}]}"));
        const auto toolbar = window->childNodes()[0];
        const auto five = toolbar->childNodes()[0];
        const Reading figures(UsageReading{45, {}, 20, {}, {}});
        // The same object has to serve every read below, since the nodes it found are kept in it.
        UsageReader usage;
        // One read of a page that reports no changes, and whether it met a fault.
        bool faulted = false;
        const auto read = [&] {
            // Cleared before the read so that an older fault isn't counted as this one's, and
            // again after it so that this one doesn't leak into the next.
            AX::clearFault();
            const auto r = usage.compactUsage(app(), std::nullopt, false);
            faulted = AX::faulted();
            AX::clearFault();
            return r;
        };
        if (fault == QLatin1String("search")) {
            // Set before anything has been read, so it is the search itself that runs out and
            // there are no kept nodes to fall back on.
            toolbar->late = true;
        } else {
            // Makes the reader find and keep its nodes. Without this read the faults below would
            // hit the first search instead of a later read of kept nodes.
            QCOMPARE(read(), figures);
            if (fault == QLatin1String("late")) {
                five->late = true;
            } else if (fault == QLatin1String("hung")) {
                five->hung = true;
            } else {
                // The figure shows in a new node: the old one went with the page, or shows something else.
                if (fault == QLatin1String("gone")) {
                    // The node leaves the tree and is also marked gone, because the reader may
                    // still hold it and has to notice that when it asks.
                    toolbar->removeChild(five);
                    five->gone = true;
                } else {
                    // This node still answers, but its text no longer holds a figure, so the
                    // reader can't rely on a failed call to tell that its place is out of date.
                    five->set(QStringLiteral("AXDescription"), QStringLiteral("Usage"));
                }
                toolbar->add(json("{'role':'AXImage','description':'5h 45%'}"));
            }
        }
        // With only the "5h" node late, "7d 20%" could still be read, yet the whole reading is
        // expected empty: a partial one would look as if the five-hour figure had vanished.
        QCOMPARE(read(), foundAfresh ? figures : Reading());
        // The fault flag tells "couldn't read" from "no figures on the page". A fresh search that
        // succeeds must leave it unset, even though a kept node had just failed.
        QCOMPARE(faulted, !foundAfresh);
        // Lifts whichever fault the row set; for the other rows this changes nothing.
        toolbar->late = five->late = five->hung = false;
        clock_.clock.advance(1);
        QCOMPARE(read(), figures);
        QVERIFY(!faulted);
    }

    void popoverReader() {
        app_->add(fixture(QStringLiteral("usage-popover.json")));
        const auto r = UsageReader::readUsagePopover(app());
        QVERIFY(r);
        QCOMPARE(r->five, std::optional<double>(70));
        QCOMPARE(r->fiveResets, std::optional<double>(at(2026, 12, 16, 16, 0)));
        QCOMPARE(r->seven, std::optional<double>(20));
        QCOMPARE(r->sevenResets, std::optional<double>(at(2026, 12, 17, 10, 0)));
        QCOMPARE(r->fiveBelow, std::nullopt);

        // An indicator before any reset group has no reset date; "Current session" is the 5-hour window.
        reset();
        // Reading this after `reset()` shows that the 12 comes from the title alone: seven and
        // both resets stay empty.
        app_->add(json("{'role':'AXWindow','children':[{'role':'AXLevelIndicator','title':'Current session',"
                       "'value':12}]}"));
        QCOMPARE(UsageReader::readUsagePopover(app()), Reading(UsageReading{12, {}, {}, {}, {}}));
    }

    // A level indicator's value is a figure only as a percentage: a value read that failed fast without an error
    // hands back whatever was on the stack, and that indicator gives no figure; the others still do.
    void popoverFiguresArePercentages_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("figure");
        QTest::newRow("zero") << 0.0 << true;
        QTest::newRow("a hundred") << 100.0 << true;
        QTest::newRow("a fraction") << 42.5 << true;
        // NaN compares false with both bounds, so a check that only rejects values below 0 or
        // above 100 would let it through.
        QTest::newRow("not a number") << std::nan("") << false;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false;
        QTest::newRow("below zero") << -3.0 << false;
        QTest::newRow("above a hundred") << 250.0 << false;
        QTest::newRow("huge") << 1e308 << false;
        // Lies between 0 and 100, so a range check alone would accept it; an exact 0 in the first
        // row is still a figure.
        QTest::newRow("subnormal, as stack garbage reads") << 6.9e-310 << false;
    }
    void popoverFiguresArePercentages() {
        QFETCH(double, value);
        QFETCH(bool, figure);
        auto window =
            app_->add(json("{'role':'AXWindow','children':[{'role':'AXLevelIndicator','title':'5-hour limit'},"
                           "{'role':'AXLevelIndicator','title':'Weekly · all models','value':20}]}"));
        // Set directly because JSON has no way to write NaN or infinity.
        window->childNodes()[0]->set(QStringLiteral("AXValue"), value);
        const auto r = UsageReader::readUsagePopover(app());
        QVERIFY(r);
        QCOMPARE(r->seven, std::optional<double>(20));
        QCOMPARE(r->five, figure ? std::optional<double>(value) : std::nullopt);
    }

    void detailReaderOpensAndClosesThePopover() {
        auto window = app_->add(fixture(QStringLiteral("code-page.json")));
        auto button = window->childNodes()[0]->childNodes()[0];
        auto field = window->add(QStringLiteral("AXTextArea"));
        field->set(QStringLiteral("AXFocused"), true);
        std::shared_ptr<MemoryAXNode> popover;
        // From here a press on the button opens the popover and the next one closes it, with
        // `popover` following along.
        togglesPopover(*button, popover);
        const auto r = UsageReader::readUsageDetail(app());
        QVERIFY(r && r->five == 70);
        // One press to open and one to close. The count runs on through the test, so the 2 checked
        // again at the end means that the second read pressed nothing.
        QCOMPARE(button->performed().size(), 2);
        QVERIFY(!popover);
        // Opening a popover can take the focus, so the reader has to hand it back to the field
        // that had it.
        QCOMPARE(AX::flag(field->element(), QStringLiteral("AXFocused")), std::optional<bool>(true));

        // Already open: read as it is, nothing pressed, even with only a weekly figure.
        popover = app_->add(json("{'role':'AXWindow','children':[{'role':'AXLevelIndicator','title':"
                                 "'Weekly · all models','value':5}]}"));
        QVERIFY(UsageReader::readUsageDetail(app())->seven == 5);
        QCOMPARE(button->performed().size(), 2);
    }

    // No popover is attached to the button here, so the presses change nothing. The reader still
    // makes the second, closing press before it gives up with an empty result.
    void detailReaderWithoutAFiveHourFigure() {
        auto window = app_->add(fixture(QStringLiteral("code-page.json")));
        auto button = window->childNodes()[0]->childNodes()[0];
        QVERIFY(!UsageReader::readUsageDetail(app()));
        QCOMPARE(button->performed(), (QStringList{"AXPress", "AXPress"}));
    }

    void readsThroughTheCodePage() {
        auto chat = app_->add(fixture(QStringLiteral("banner.json")));
        auto bar = app_->add(json("{'role':'AXMenuBar','children':[{'role':'AXMenuBarItem','title':'Go','children':"
                                  "[{'role':'AXMenu','children':[{'role':'AXMenuItem','title':'Code'}]}]}]}"));
        auto code = bar->childNodes()[0]->childNodes()[0]->childNodes()[0];
        std::shared_ptr<MemoryAXNode> codePage;
        // Pressing the menu item swaps the chat for the code page at once, so the reader finds the
        // new page only if it looks at the tree again after the press.
        code->onAction = [&](MemoryAXNode&, const QString&) {
            app_->removeChild(chat);
            codePage = app_->add(fixture(QStringLiteral("code-page.json")));
            return true;
        };
        const auto r = UsageReader::readUsageViaCode(app());
        // These are the code page's figures. The chat's banner, read on its own in
        // `bannerAcrossChildren`, would have given 90 for the week instead.
        QCOMPARE(r, Reading(UsageReading{30, at(2026, 12, 16, 15, 15), {}, {}, {}}));
        // The way back is the chat's link, opened quietly.
        QCOMPARE(apps_.opened, QList<QUrl>{QUrl("claude://claude.ai/chat/" + kChat)});
    }

    void bannerReader_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Reading>("reading");
        using R = UsageReading;
        // The typographic apostrophe here and the plain one in the next row both have to match.
        // Unlike the usage button, the banner leaves the last field empty.
        QTest::newRow("weekly") << "You’ve used 90% of your weekly limit" << Reading(R{{}, {}, 90, {}, {}});
        QTest::newRow("5-hour, plain apostrophe")
            << "You've used 75% of your 5-hour limit" << Reading(R{75, {}, {}, {}, {}});
        // A limit that is neither weekly nor 5-hour is ignored, so its 50% can't pass for one of
        // the two.
        QTest::newRow("another limit") << "You’ve used 50% of your Opus limit" << Reading();
    }
    void bannerReader() {
        QFETCH(QString, text);
        QFETCH(Reading, reading);
        auto window = app_->add(QStringLiteral("AXWindow"));
        // The sentence stands both on the group and in its child, so the reader meets it twice and
        // must still give a single plain reading.
        auto group = window->add(QStringLiteral("AXGroup"), text);
        group->add(QStringLiteral("AXStaticText"))->set(QStringLiteral("AXValue"), text);
        QCOMPARE(UsageReader::readChatBanner(app()), reading);
    }

    void bannerAcrossChildren() {
        app_->add(fixture(QStringLiteral("banner.json")));
        QCOMPARE(UsageReader::readChatBanner(app()), Reading(UsageReading{{}, {}, 90, {}, {}}));
    }

    void parseTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("when");
        QTest::newRow("12-hour") << "3:15 PM" << std::optional<double>(at(2026, 12, 16, 15, 15));
        QTest::newRow("24-hour") << "15:15" << std::optional<double>(at(2026, 12, 16, 15, 15));
        QTest::newRow("hour only") << " 3 PM\t" << std::optional<double>(at(2026, 12, 16, 15, 0));
        QTest::newRow("in ten minutes") << "12:10" << std::optional<double>(at(2026, 12, 16, 12, 10));
        // A bare time that has passed means tomorrow: 11:59 read at 12:00:30 on the 16th gives the
        // 17th.
        QTest::newRow("just passed") << "11:59" << std::optional<double>(at(2026, 12, 17, 11, 59));
        // A weekday picks its next occurrence: from Wednesday the 16th, Monday is five days on,
        // the 21st.
        QTest::newRow("weekday") << "Mon 9:00 AM" << std::optional<double>(at(2026, 12, 21, 9, 0));
        QTest::newRow("long weekday") << "Monday 9:00 AM" << std::optional<double>(at(2026, 12, 21, 9, 0));
        QTest::newRow("lower-case weekday") << "mon 21:00" << std::optional<double>(at(2026, 12, 21, 21, 0));
        // Today's own weekday stays today while the time is still ahead; 13:00 is not pushed on a
        // week to the 23rd.
        QTest::newRow("today's weekday, later") << "Wed 13:00" << std::optional<double>(at(2026, 12, 16, 13, 0));
        // An unknown first word voids the whole text, rather than being skipped to leave 9:00.
        QTest::newRow("first word no weekday") << "at 9:00" << std::optional<double>();
        QTest::newRow("nonsense") << "soon" << std::optional<double>();
    }
    void parseTimes() {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, when);
        // 30 s past noon, so "11:59" and "12:00" lie in the last minute.
        clock_.clock.set(at(2026, 12, 16, 12, 0) + 30);
        QCOMPARE(UsageReader::parseWhen(text), when);
    }
};

// The trees live in memory, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestUsageReader)
#include "tst_usagereader.moc"
