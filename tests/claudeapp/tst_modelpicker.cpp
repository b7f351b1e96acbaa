/*
 * Drives ModelPicker against a make-believe Claude window held in memory: a tree of accessibility
 * nodes whose handlers open menus and change the button when pressed. NewTaskApp builds that tree
 * and installs it with a scheduler, keyboard, clipboard and application list, so the picker's
 * waits pass on a test clock. Tests then read the result from the nodes, the clipboard and the log
 * and notice of an AgentStore. The last test replaces the preparation with a list and checks only
 * what DesktopSessions::startNew() hands over.
 */
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ModelPicker.h"
#include "model/AgentStore.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/MemoryAccessibility.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"
#include "support/TempHome.h"

#include <QSettings>
#include <QtTest>

namespace {
// Hands the picker's log lines and notices to a store, as start-up does, for as long as it lives.
struct Reporting {
    // The callbacks hold the store by reference, so it has to outlive this object. The tests
    // declare the store first, which makes it the last to be destroyed.
    explicit Reporting(AgentStore& store) {
        ModelPicker::setReporter({[&store](const QString& line) { store.log(line); },
                                  [&store](const QString& text, double seconds) { store.showNotice(text, seconds); }});
    }
    ~Reporting() { ModelPicker::setReporter({}); }
};

// The application list and the accessibility tree must agree on this id; it is also the one
// expected among the activated apps.
constexpr qint64 claudePid = 500;
const QString kValue = QStringLiteral("AXValue");

// QSettings cannot be copied, so returning it by value relies on C++17 building it in place. Each
// call gives a fresh object, and its destruction writes out pending changes.
QSettings userDefaults() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// The Claude app showing a new-task page: its message box, and a model button whose menu lists models and an
// "Effort" item that opens the levels. Choosing an item closes the menu and shows the choice on the button.
struct NewTaskApp {
    ScopedTestClock time;
    // Built from time.clock, so it must be declared after time: members are initialised in the
    // order of declaration.
    ManualScheduler scheduler{time.clock};
    MemoryAccessibility ax;
    MemoryApplications apps;
    MemoryKeyboard keys;
    MemoryPasteboard board;
    // menu is null while no menu is open. The button's handler chooses between opening and closing
    // by it, and the tests read it to see that nothing was left open.
    std::shared_ptr<MemoryAXNode> app, window, area, box, button, menu;
    QStringList models = {QStringLiteral("Opus 5.5"), QStringLiteral("Sonnet 5.5"), QStringLiteral("Haiku 5.5 (new)")};
    QStringList levels = {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High (default)")};
    QString model = QStringLiteral("Sonnet 5.5");
    QString effort = QStringLiteral("Medium");
    // Lets a test tell that a choice already shown was skipped without opening the menu.
    int menuOpenings = 0;

    // The page is built before the tree is installed, so the picker does not meet a half-made
    // window.
    NewTaskApp() {
        apps.runningApps = {{claudePid, ClaudeApp::bundleId, QStringLiteral("/usr/lib/claude-desktop/claude")}};
        app = ax.addApplication(claudePid);
        window = app->add(QStringLiteral("AXWindow"), QStringLiteral("Claude"));
        showPage(QStringLiteral("https://claude.ai/epitaxy"));
        Scheduler::install(&scheduler);
        Accessibility::install(&ax);
        Applications::install(&apps);
        Keyboard::install(&keys);
        Pasteboard::install(&board);
    }
    // The globals are cleared in the destructor's body, while the members they point to still
    // exist.
    ~NewTaskApp() {
        Scheduler::install(nullptr);
        Accessibility::install(nullptr);
        Applications::install(nullptr);
        Keyboard::install(nullptr);
        Pasteboard::install(nullptr);
    }

    // Replaces the page with new box and button nodes. Whatever a test changed on the old ones is
    // lost, so a test that needs another page calls this before it adjusts them.
    void showPage(const QString& url) {
        if (area)
            window->removeChild(area);
        area = window->add(QStringLiteral("AXWebArea"));
        area->set(QStringLiteral("AXURL"), QUrl(url));
        box = area->add(QStringLiteral("AXTextArea"), QStringLiteral("Write your prompt to Claude"));
        button = area->add(QStringLiteral("AXPopUpButton"));
        showChoice();
        // The handlers capture this, so a NewTaskApp must stay where it was made and not be copied
        // or moved.
        button->onAction = [this](MemoryAXNode&, const QString&) {
            menu ? closeMenu() : openMenu();
            return true;
        };
    }
    // Gives for example "Sonnet 5.5 Medium", the text that shows both current choices.
    void showChoice() { button->set(QStringLiteral("AXTitle"), model + QLatin1Char(' ') + effort); }
    void openMenu() {
        ++menuOpenings;
        // The menu hangs on the window, beside the page area and not below the button, so a search
        // for it has to start higher than the page.
        menu = window->add(QStringLiteral("AXMenu"));
        for (const QString& name : models) {
            auto item = menu->add(QStringLiteral("AXMenuItem"), name);
            item->onAction = [this, name](MemoryAXNode&, const QString&) {
                // The name is stored before the menu closes, because closeMenu() writes the
                // button's title from model and effort.
                model = name;
                closeMenu();
                return true;
            };
        }
        auto effortItem = menu->add(QStringLiteral("AXMenuItem"), QStringLiteral("Effort"));
        // Opens the levels inside the menu and leaves it open; closing the menu removes both
        // together.
        effortItem->onAction = [this](MemoryAXNode&, const QString&) {
            auto sub = menu->add(QStringLiteral("AXMenu"));
            for (const QString& level : levels) {
                auto item = sub->add(QStringLiteral("AXMenuItem"), level);
                item->onAction = [this, level](MemoryAXNode&, const QString&) {
                    // Drops a note after the level: "High (default)" is kept as "High".
                    effort = level.split(QLatin1Char(' ')).constFirst();
                    closeMenu();
                    return true;
                };
            }
            return true;
        };
    }
    // Needs an open menu; afterwards menu is null and the button shows the current choices.
    void closeMenu() {
        window->removeChild(menu);
        menu.reset();
        showChoice();
    }
    // An empty string stands both for an empty box and for one whose value was not set.
    QString boxText() const { return AX::string(AXElement(box), kValue).value_or(QString()); }
    AXElement appElement() { return AXElement(app); }
};
} // namespace

class TstModelPicker : public QObject {
    Q_OBJECT
    TempHome home_;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. chooseModel() makes the
    // picker store names under this key, which would otherwise change what offeredModels() sees.
    void init() { userDefaults().remove(QStringLiteral("claudeModels")); }

    void offeredModels_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("nothing stored: built in")
            << QVariant() << QStringList{"Opus 5.5", "Fable 5.2", "Sonnet 5.5", "Haiku 5.5"};
        // "Opus 5.5 (new)" is cut to "Opus 5.5" and so equals the second entry; the first one
        // stays and the order is kept.
        QTest::newRow("cut to two words, repeats dropped")
            << QVariant(QStringList{"Opus 5.5 (new)", "Opus 5.5", "Sonnet 5.5"})
            << QStringList{"Opus 5.5", "Sonnet 5.5"};
        QTest::newRow("one name") << QVariant(QStringList{"Haiku 5.5"}) << QStringList{"Haiku 5.5"};
    }
    void offeredModels() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, offered);
        // An invalid QVariant stands for a missing key, which init() has already seen to.
        if (stored.isValid())
            userDefaults().setValue(QStringLiteral("claudeModels"), stored);
        QCOMPARE(ModelPicker::models(), offered);
    }

    // The whole path has to match: one slash at the end is allowed, but "/new/x" is a different
    // page although it begins the same way.
    void newTaskPage_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("shows");
        QTest::newRow("exact") << "https://claude.ai/new"
                               << "new" << true;
        QTest::newRow("trailing slash") << "https://claude.ai/new/"
                                        << "new" << true;
        QTest::newRow("deeper") << "https://claude.ai/new/x"
                                << "new" << false;
        QTest::newRow("other page") << "https://claude.ai/epitaxy"
                                    << "new" << false;
        QTest::newRow("code page") << "https://claude.ai/epitaxy"
                                   << "epitaxy" << true;
    }
    void newTaskPage() {
        QFETCH(QString, url);
        QFETCH(QString, page);
        QFETCH(bool, shows);
        NewTaskApp s;
        s.showPage(url);
        QCOMPARE(ModelPicker::onNewTaskPage(page, s.appElement()), shows);
    }

    void modelButtonLabels_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("found");
        QTest::newRow("family name") << "Opus 5.5 High" << true;
        QTest::newRow("model prefix") << "Model: whatever the app calls it today" << true;
        // leftJustified() pads to the total length, so these two rows sit on either side of the
        // limit: 39 characters are accepted, 40 are not. No space is needed after the family name.
        QTest::newRow("39 characters") << QString("Sonnet").leftJustified(39, 'x') << true;
        QTest::newRow("40 characters") << QString("Sonnet").leftJustified(40, 'x') << false;
        // The family name has to come first in the label.
        QTest::newRow("another word first") << "Claude Opus 5.5" << false;
    }
    void modelButtonLabels() {
        QFETCH(QString, label);
        QFETCH(bool, found);
        NewTaskApp s;
        // Overwrites the title directly; it holds until showChoice() runs again.
        s.button->set(QStringLiteral("AXTitle"), label);
        const auto button = ModelPicker::modelButton(s.appElement());
        QCOMPARE(bool(button), found);
        // The element found must be this very node, not just some button.
        if (found)
            QVERIFY(*button == AXElement(s.button));
    }

    // The exact name wins over a longer one that begins with it; a name found only as a beginning is taken;
    // the names shown are remembered.
    void chooseModel_data() {
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QString>("shown");
        // The longer name stands first in the menu, so taking the first match by beginning would
        // choose the wrong one.
        QTest::newRow("exact") << QStringList{"Opus 5.5 Extended", "Opus 5.5"} << "Opus 5.5" << true << "Opus 5.5";
        QTest::newRow("prefix") << QStringList{"Opus 5.5 Extended", "Sonnet 5.5"} << "Opus 5.5" << true
                                << "Opus 5.5 Extended";
        // With pressed false the last column is not used; the model must stay at its starting
        // value, "Sonnet 5.5".
        QTest::newRow("missing") << QStringList{"Sonnet 5.5"} << "Opus 5.5" << false << "Sonnet 5.5";
    }
    void chooseModel() {
        QFETCH(QStringList, menu);
        QFETCH(QString, wanted);
        QFETCH(bool, pressed);
        QFETCH(QString, shown);
        NewTaskApp s;
        // openMenu() reads the list when it builds the menu, so it can be replaced until then.
        s.models = menu;
        QCOMPARE(ModelPicker::choose(wanted, AXElement(s.button), s.appElement()), pressed);
        QCOMPARE(s.model, pressed ? shown : QStringLiteral("Sonnet 5.5"));
        // When no item matches, nothing in the menu closes it, so the picker has to do that
        // itself.
        QVERIFY2(!s.menu, "the menu is closed either way");
        QStringList cut;
        // Two words of each name are remembered, also when nothing was chosen. Repeats stay in the
        // stored list: "Opus 5.5 Extended" and "Opus 5.5" give "Opus 5.5" twice, and models()
        // drops the second when it reads them. The "Effort" item is not among them.
        for (const QString& name : menu)
            cut << name.split(' ').mid(0, 2).join(' ');
        QCOMPARE(userDefaults().value(QStringLiteral("claudeModels")).toStringList(), cut);
    }

    void chooseEffort_data() {
        QTest::addColumn<QStringList>("levels");
        QTest::addColumn<bool>("pressed");
        QTest::newRow("with a note") << QStringList{"Low", "High (default)"} << true;
        // A level may be followed by a space and a note, but "High" must not match "Higher". This
        // is stricter than for models, where a beginning is enough.
        QTest::newRow("a longer word is no match") << QStringList{"Low", "Higher"} << false;
    }
    void chooseEffort() {
        QFETCH(QStringList, levels);
        QFETCH(bool, pressed);
        NewTaskApp s;
        s.levels = levels;
        QCOMPARE(ModelPicker::chooseEffort(QStringLiteral("High"), AXElement(s.button), s.appElement()), pressed);
        // Without a match the level stays at the starting "Medium", and both menus must be gone.
        QCOMPARE(s.effort, pressed ? QStringLiteral("High") : QStringLiteral("Medium"));
        QVERIFY(!s.menu);
    }

    // The whole preparation: text, then model, then effort; a choice the button already shows opens no menu.
    void preparation_data() {
        QTest::addColumn<QVariant>("model");
        QTest::addColumn<QVariant>("effort");
        QTest::addColumn<int>("openings");
        QTest::addColumn<QStringList>("log");
        // Two openings, because choosing the model closes the menu and the effort needs it again.
        QTest::newRow("model and effort")
            << QVariant("Opus 5.5") << QVariant("High") << 2
            << QStringList{"new task: text filled in", "model set to Opus 5.5", "effort set to High"};
        QTest::newRow("neither") << QVariant() << QVariant() << 0 << QStringList{"new task: text filled in"};
        QTest::newRow("already chosen") << QVariant("Sonnet 5.5") << QVariant("Medium") << 0
                                        << QStringList{"new task: text filled in"};
        // The menu has to be opened once to learn that the name is missing. The failure is logged
        // and the text stays filled in.
        QTest::newRow("unknown model") << QVariant("Mythic 1") << QVariant() << 1
                                       << QStringList{"new task: text filled in", "couldn't pick Mythic 1"};
    }
    void preparation() {
        QFETCH(QVariant, model);
        QFETCH(QVariant, effort);
        QFETCH(int, openings);
        QFETCH(QStringList, log);
        AgentStore store;
        // Declared between the store and the app, so the app goes first, then the reporter is
        // cleared, then the store is destroyed.
        const Reporting reporting(store);
        NewTaskApp s;
        // Turns an empty table cell into "leave this choice alone".
        const auto optional = [](const QVariant& v) {
            return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        // The prompt has a line break, which must arrive in the box unchanged.
        ModelPicker::run({QStringLiteral("Fix the flaky test\nin checkout"), optional(model), optional(effort),
                          QStringLiteral("epitaxy")});
        // Plays out the waiting steps on the test clock, without real time passing.
        s.scheduler.runAll();
        QCOMPARE(s.boxText(), QStringLiteral("Fix the flaky test\nin checkout"));
        QCOMPARE(s.menuOpenings, openings);
        // Skips the unknown model, whose last log line begins with "couldn't", and the rows in
        // which no menu was opened.
        if (model.isValid() && openings > 0 && !log.last().startsWith("couldn't"))
            QCOMPARE(s.model, model.toString());
        if (effort.isValid())
            QCOMPARE(s.effort, effort.toString());
        // QTRY_COMPARE keeps the event loop running until the lines have arrived. Only their ends
        // are compared below, so whatever the store puts in front does not matter.
        QTRY_COMPARE(store.eventLog().size(), log.size());
        for (int i = 0; i < log.size(); ++i)
            QVERIFY2(store.eventLog()[i].endsWith(log[i]), qPrintable(store.eventLog()[i]));
        // A model that could not be picked is no reason for a notice; only the log tells of it.
        QVERIFY(!store.notice());
    }

    // No new-task page within 20 s: the prompt goes to the clipboard and the notice says so.
    void noPage_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("path");
        QTest::newRow("another page") << true << "/chat/x";
        QTest::newRow("app not running") << false << "-";
    }
    void noPage() {
        QFETCH(bool, running);
        QFETCH(QString, path);
        AgentStore store;
        const Reporting reporting(store);
        NewTaskApp s;
        // This page has a message box as well, so it is the address that must keep the picker from
        // filling it in.
        s.showPage(QStringLiteral("https://claude.ai/chat/x"));
        if (!running)
            s.apps.runningApps.clear();
        const double start = Clock::now();
        ModelPicker::run({QStringLiteral("hello"), std::nullopt, std::nullopt, QStringLiteral("new")});
        s.scheduler.runAll();
        // Measured on the test clock. The lower bound shows that the picker does not give up
        // before its 20 s are over, the upper one that it stops soon after.
        QVERIFY(Clock::now() - start >= 20.6);
        QVERIFY(Clock::now() - start < 21.5);
        QTRY_COMPARE(s.board.string(), std::optional<QString>(QStringLiteral("hello")));
        QCOMPARE(store.notice(),
                 std::optional<QString>(QStringLiteral("Couldn't fill in the new task · text copied, press Ctrl+V")));
        // The log names the path that was showing, "/chat/x", or "-" when the app is not running.
        QVERIFY(store.eventLog().last().endsWith(QStringLiteral("new task: no message box on new (window shows ") +
                                                 path + ")"));
    }

    // A consent dialog holds the page: each pass while it shows moves the deadline to 180 s on, capped at 300 s.
    void consentDialog() {
        AgentStore store;
        const Reporting reporting(store);
        NewTaskApp s;
        // The heading is not removed, so the dialog shows to the end, although the right page and
        // its box are there from the start.
        auto heading = s.window->add(QStringLiteral("AXHeading"), QStringLiteral("Trust this workspace?"));
        const double start = Clock::now();
        ModelPicker::run({QStringLiteral("hello"), std::nullopt, std::nullopt, QStringLiteral("epitaxy")});
        s.scheduler.runAll();
        // A pass at 150 s would move the deadline to 330 s, and the cap brings it back to 300.
        // Without a cap the deadline would keep moving and runAll() would not come to an end.
        QVERIFY(Clock::now() - start >= 300);
        QVERIFY(Clock::now() - start < 301);
        // Nothing may be written behind the dialog, even when time runs out.
        QCOMPARE(s.boxText(), QString());
        QTRY_VERIFY(store.notice().has_value());
    }

    // The value set through the accessibility layer does not show: the app is brought forward and the text
    // pasted; without the keyboard focus in the box nothing is pasted and the text goes to the clipboard.
    void pasteWhenValueIgnored_data() {
        QTest::addColumn<bool>("focusReaches");
        QTest::newRow("focus in the box") << true;
        QTest::newRow("no focus") << false;
    }
    void pasteWhenValueIgnored() {
        QFETCH(bool, focusReaches);
        AgentStore store;
        const Reporting reporting(store);
        NewTaskApp s;
        // Makes the box ignore a value written through the accessibility layer. The node's own
        // set() still works, which the pretend paste below depends on.
        s.box->readOnly << kValue;
        s.app->set(QStringLiteral("AXFocusedUIElement"), focusReaches ? AXElement(s.box) : AXElement(s.button));
        // Plays the app's side of a paste: the clipboard is read at the moment of the key press,
        // so the prompt has to be there before it.
        s.keys.onPost = [&s](const MemoryKeyboard::Press& press) {
            if (press.code == Keys::v && press.flags == KeyFlags::command)
                s.box->set(kValue, s.board.string().value_or(QString()));
        };
        // The paste borrows the clipboard, and this text must be back on it afterwards. In the row
        // without focus the prompt replaces it for good.
        s.board.setString(QStringLiteral("what the user had"));
        ModelPicker::run({QStringLiteral("hello there"), std::nullopt, std::nullopt, QStringLiteral("epitaxy")});
        s.scheduler.runAll();
        // The app is brought forward exactly once, whether or not the focus then turns out to be
        // in the box.
        QCOMPARE(s.apps.activated, QList<qint64>{claudePid});
        if (focusReaches) {
            QCOMPARE(s.boxText(), QStringLiteral("hello there"));
            QCOMPARE(s.board.string(), std::optional<QString>(QStringLiteral("what the user had")));
            QTRY_COMPARE(store.eventLog().size(), 1);
            QVERIFY(store.eventLog()[0].endsWith("new task: text filled in"));
        } else {
            // With the focus on the button a key press would go to the wrong element, so none may
            // be sent.
            QVERIFY(s.keys.posted.isEmpty());
            QTRY_COMPARE(s.board.string(), std::optional<QString>(QStringLiteral("hello there")));
            QTRY_VERIFY(store.eventLog().size() >= 2);
            QVERIFY(store.eventLog()[0].endsWith("new task: couldn't fill in the text"));
            // The closing message is the same as for a missing page, though the path shows that
            // the right page was open.
            QVERIFY(store.eventLog()[1].contains("new task: no message box on epitaxy (window shows /epitaxy)"));
        }
    }

    // startNew opens the mode's link and hands the rest to the preparer; a link that does not open starts nothing.
    void startNew_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page");
        QTest::newRow("code, no folder") << int(DesktopSessions::NewMode::code) << "" << true
                                         << "claude://code/new?source=wispdeck"
                                         << "epitaxy";
        // A bare plus in a query can be read as a space, so it has to arrive as %2B.
        QTest::newRow("code, folder with plus") << int(DesktopSessions::NewMode::code) << "/tmp/a+b" << true
                                                << "claude://code/new?folder=/tmp/a%2Bb&source=wispdeck"
                                                << "epitaxy";
        QTest::newRow("chat ignores the folder") << int(DesktopSessions::NewMode::chat) << "/tmp/a" << true
                                                 << "claude://claude.ai/new?surface=chat&source=wispdeck"
                                                 << "new";
        QTest::newRow("cowork") << int(DesktopSessions::NewMode::cowork) << "/w" << true
                                << "claude://cowork/new?folder=/w&source=wispdeck"
                                << "new";
        // The link and page are empty because startNew() returns before comparing them.
        QTest::newRow("link does not open") << int(DesktopSessions::NewMode::code) << "" << false << ""
                                            << "";
    }
    void startNew() {
        QFETCH(int, mode);
        QFETCH(QString, folder);
        QFETCH(bool, opens);
        QFETCH(QString, link);
        QFETCH(QString, page);
        MemoryApplications apps;
        apps.openSucceeds = opens;
        Applications::install(&apps);
        QList<ModelPicker::Preparation> prepared;
        // Collects the preparations instead of running them, so this test needs no scheduler and
        // no window.
        ModelPicker::setPreparer([&prepared](const ModelPicker::Preparation& p) { prepared << p; });
        const bool started = DesktopSessions::startNew(DesktopSessions::NewMode(mode), QStringLiteral("do it"),
                                                       folder.isEmpty() ? std::nullopt : std::optional(folder),
                                                       QStringLiteral("Opus 5.5"), std::nullopt);
        // Both hooks refer to locals of this function. They are cleared before the checks, since a
        // failing check returns at once.
        ModelPicker::setPreparer({});
        Applications::install(nullptr);
        QCOMPARE(started, opens);
        // A task whose link did not open must not be prepared, or the picker would wait for a page
        // that is not coming.
        if (!opens) {
            QVERIFY(prepared.isEmpty());
            return;
        }
        QCOMPARE(apps.opened.size(), 1);
        QCOMPARE(apps.opened.first().toString(QUrl::FullyEncoded), link);
        // The model and the unset effort pass through unchanged; the page comes from the mode.
        QCOMPARE(prepared, (QList<ModelPicker::Preparation>{
                               {QStringLiteral("do it"), QStringLiteral("Opus 5.5"), std::nullopt, page}}));
    }
};

QTEST_MAIN(TstModelPicker)
#include "tst_modelpicker.moc"
