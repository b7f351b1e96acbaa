/*
 * Exercises the new-session card the way a user does, with clicks and key presses, and checks the
 * start request it sends, the settings it leaves behind and the labels and chips it shows. init()
 * empties the settings and the recent folders before each test row, so a test first seeds what it
 * needs and then builds a Fixture, whose card picks those values up as it is constructed. A start
 * travels from the prompt field or the Start button to the card's callback, which records it and
 * answers whether it opened. Later tests take the chips, the style lookups and the folder menu on
 * their own, and the last one renders the card to PNG files.
 */
#include "app/shell/ShotMode.h"
#include "claudeapp/ModelPicker.h"
#include "model/AgentStore.h"
#include "support/TempHome.h"
#include "views/ComposerCard.h"
#include "views/kit/DarkScheme.h"
#include "views/FolderMenu.h"
#include "views/kit/Fonts.h"
#include "views/ModelChips.h"
#include "views/ModelStyle.h"
#include "views/kit/PillButton.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QtTest>

using DesktopSessions::NewMode;

namespace {
// Returns a fresh object rather than a shared one. QSettings cannot be copied or moved, so this
// has to stay a single return of a temporary. Objects opened on the same names within a process
// see each other's changes at once, which lets a test write through one and the card read through
// another.
QSettings userDefaults() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// The arguments of one start request, copied so that they can be checked after the key press
// returns. An empty optional means that nothing was chosen, which is different from an empty
// string.
struct Start {
    NewMode mode;
    QString prompt;
    std::optional<QString> folder, model, effort;
};

// A card on a real store whose starts are recorded and answered with `opens`.
struct Fixture {
    // Declared before the card on purpose: members are destroyed in reverse order, so the card
    // goes first, while the store it points to and the list its callback appends to still exist.
    AgentStore store;
    QList<Start> starts;
    // Read when the callback runs, not when the card is built, so a test may change it after
    // construction.
    bool opens = true;
    std::unique_ptr<ComposerCard> card;

    // Composing is switched on first so that a successful start has something to switch off;
    // start() checks that change. The callback captures this, so the fixture has to stay at its
    // address while the card lives.
    Fixture() {
        store.setComposing(true);
        // The null parent leaves the unique_ptr as the card's sole owner.
        card = std::make_unique<ComposerCard>(
            &store, nullptr,
            [this](NewMode mode, const QString& prompt, const std::optional<QString>& folder,
                   const std::optional<QString>& model, const std::optional<QString>& effort) {
                starts.append({mode, prompt, folder, model, effort});
                return opens;
            });
        // No layout sizes a card without a parent, so it gets the height it asks for at a width of
        // 340.
        card->resize(340, card->heightForWidth(340));
    }
    // Sends real key events, one per character, so the text passes through the field's own key
    // handling instead of being set behind its back.
    void type(const QString& text) { QTest::keyClicks(card->field(), text); }
};

// Turns the tables' convention into an optional: a null QString() means no value, while an empty
// but non-null string would still count as one.
std::optional<QString> opt(const QString& s) {
    return s.isNull() ? std::nullopt : std::optional<QString>(s);
}
} // namespace

class TstComposer : public QObject {
    Q_OBJECT
    TempHome home_;
    // What the replaced recent-folders hook returns. Set it before building a card or a menu that
    // should see it.
    QStringList recent_;

private Q_SLOTS:
    // Runs once, before the first test. The hook reads recent_ at the time of the call, so tests
    // can change the list without installing the hook again.
    void initTestCase() {
        Fonts::install();
        FolderMenu::recentFolders = [this] { return recent_; };
    }
    // Runs before each data row as well as each plain test, so the choices one row saves cannot
    // leak into the next.
    void init() {
        QSettings settings = userDefaults();
        settings.clear();
        recent_.clear();
    }

    // A null saved mode or model leaves that key unwritten. The last two rows pin down the
    // fallback: saved modes are matched with their exact case, so "Cowork" ends up as code just as
    // the unknown word "terminal" does.
    void initialState_data() {
        QTest::addColumn<QString>("savedMode");
        QTest::addColumn<QString>("savedModel");
        QTest::addColumn<QStringList>("recent");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("folder");
        QTest::newRow("first use") << QString() << QString() << QStringList() << int(NewMode::code) << QString();
        // With recent folders present, the first one becomes the folder at once, so "/w/a" is
        // expected and "/w/b" is not.
        QTest::newRow("saved cowork") << "cowork"
                                      << "Opus 5.5" << QStringList{"/w/a", "/w/b"} << int(NewMode::cowork) << "/w/a";
        QTest::newRow("other case") << "Cowork" << QString() << QStringList() << int(NewMode::code) << QString();
        QTest::newRow("any word") << "terminal" << QString() << QStringList() << int(NewMode::code) << QString();
    }
    void initialState() {
        QFETCH(QString, savedMode);
        QFETCH(QString, savedModel);
        QFETCH(QStringList, recent);
        QFETCH(int, mode);
        QFETCH(QString, folder);
        // Writing a null string would create the key; skipping it tests a key that is really
        // absent.
        if (!savedMode.isNull())
            userDefaults().setValue(ComposerState::modeKey, savedMode);
        if (!savedModel.isNull())
            userDefaults().setValue(ComposerState::modelKey, savedModel);
        recent_ = recent;
        Fixture f;
        ComposerState* s = f.card->state();
        QCOMPARE(int(s->mode), mode);
        QCOMPARE(s->model, opt(savedModel));
        QCOMPARE(s->effort, std::nullopt);
        QCOMPARE(s->folder, opt(folder));
        QCOMPARE(f.card->modeSwitch()->mode(), NewMode(mode));
        // The note shows exactly while its row has no choice. isHidden() is used because the card
        // is not shown here, which would make isVisible() false for both notes.
        QCOMPARE(f.card->chips()->choiceNote("Model")->isHidden(), !savedModel.isNull());
        QVERIFY(!f.card->chips()->choiceNote("Effort")->isHidden());
        // Without a folder the label depends on whether the mode needs one; with a folder it is
        // the last part of the path, so "/w/a" reads "a".
        QCOMPARE(f.card->folderMenu()->labelText(), folder.isNull()
                                                        ? (mode == int(NewMode::cowork) ? "No folder" : "Choose folder")
                                                        : folder.section('/', -1));
        // A new card has a blank prompt, so it cannot be started yet whatever was restored.
        QCOMPARE(f.card->startButton()->isEnabled(), false);
    }

    // The mode decides the placeholder and the folder menu; the choices stay.
    void modes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("folderShown");
        QTest::addColumn<QString>("emptyLabel");
        QTest::newRow("code") << int(NewMode::code) << "What should Claude work on?" << true << "Choose folder";
        QTest::newRow("cowork") << int(NewMode::cowork) << "What should Claude do for you?" << true << "No folder";
        // Chat hides the folder menu, yet its label still reads "Choose folder": the "No folder"
        // wording belongs to cowork alone.
        QTest::newRow("chat") << int(NewMode::chat) << "Ask Claude anything" << false << "Choose folder";
    }
    void modes() {
        QFETCH(int, mode);
        QFETCH(QString, placeholder);
        QFETCH(bool, folderShown);
        QFETCH(QString, emptyLabel);
        Fixture f;
        // isVisible() below is true only when the parents are shown too, so the card has to be on
        // screen here.
        f.card->show();
        // Chosen before the mode switch, so that the final check proves the switch leaves the
        // model alone.
        f.card->chips()->setModel(QStringLiteral("Haiku 5.5"));
        QTest::mouseClick(f.card->modeSwitch()->segment(NewMode(mode)), Qt::LeftButton);
        QCOMPARE(int(f.card->state()->mode), mode);
        QCOMPARE(f.card->field()->placeholderText(), placeholder);
        QCOMPARE(f.card->folderMenu()->isVisible(), folderShown);
        QCOMPARE(f.card->folderMenu()->labelText(), emptyLabel);
        QCOMPARE(f.card->state()->model, std::optional<QString>(QStringLiteral("Haiku 5.5")));
    }

    void start_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("opens");
        QTest::newRow("code with model") << int(NewMode::code) << "Opus 5.5" << true;
        QTest::newRow("chat without choices") << int(NewMode::chat) << QString() << true;
        // The callback answers false in this row, which covers what the card keeps after a failed
        // start.
        QTest::newRow("link fails") << int(NewMode::cowork) << "Sonnet 5.5" << false;
    }
    void start() {
        QFETCH(int, mode);
        QFETCH(QString, model);
        QFETCH(bool, opens);
        // Saved beforehand so that the closing check has a key to miss: starting with no effort
        // chosen has to remove the old "Max", not leave it behind.
        userDefaults().setValue(ComposerState::effortKey, QStringLiteral("Max"));
        recent_ = {QStringLiteral("/w/api")};
        Fixture f;
        f.opens = opens;
        f.card->show();
        f.card->modeSwitch()->setMode(NewMode(mode));
        f.card->chips()->setModel(opt(model));
        f.card->chips()->setEffort(std::nullopt);
        // The spaces, and whatever the Shift and Alt presses add, sit at the ends of the text, so
        // trimming has to give exactly "Ship the fix".
        f.type(QStringLiteral("  "));
        QTest::keyClick(f.card->field(), Qt::Key_Return, Qt::ShiftModifier);
        f.type(QStringLiteral("Ship the fix "));
        QTest::keyClick(f.card->field(), Qt::Key_Return, Qt::AltModifier);
        // Return with Shift or Alt must not start; the enabled button shows that the text itself
        // was already good enough, and the plain Return that follows does start.
        QVERIFY(f.starts.isEmpty());
        QVERIFY(f.card->startButton()->isEnabled());
        QTest::keyClick(f.card->field(), Qt::Key_Return);

        QCOMPARE(f.starts.size(), 1);
        const Start& s = f.starts.first();
        QCOMPARE(int(s.mode), mode);
        QCOMPARE(s.prompt, QStringLiteral("Ship the fix"));
        // Chat sends no folder even though a recent one was available; the other modes send the
        // first recent one.
        QCOMPARE(s.folder, mode == int(NewMode::chat) ? std::nullopt : std::optional<QString>("/w/api"));
        QCOMPARE(s.model, opt(model));
        QCOMPARE(s.effort, std::nullopt);
        // Remembered whether or not the start worked.
        QSettings settings = userDefaults();
        QCOMPARE(settings.value(ComposerState::modeKey).toString(), DesktopSessions::rawValue(NewMode(mode)));
        // Presence is checked apart from the value, because a missing key also reads back as an
        // empty string.
        QCOMPARE(settings.contains(ComposerState::modelKey), !model.isNull());
        QCOMPARE(settings.value(ComposerState::modelKey).toString(), model.isNull() ? QString() : model);
        QVERIFY(!settings.contains(ComposerState::effortKey));
        // Success leaves composing and clears the prompt. After a failure both stay, so the user
        // can try again without retyping.
        QCOMPARE(f.store.composing(), !opens);
        QCOMPARE(f.card->field()->toPlainText().isEmpty(), opens);
    }

    // Tries both ways in, Return and the button. click() does nothing on a disabled button, so the
    // callback must stay unused and the store must still be composing.
    void blankNeverStarts() {
        Fixture f;
        f.card->show();
        f.type(QStringLiteral("   "));
        QTest::keyClick(f.card->field(), Qt::Key_Return);
        f.card->startButton()->click();
        QVERIFY(f.starts.isEmpty());
        QVERIFY(f.store.composing());
        QCOMPARE(f.card->startButton()->opacity(), 0.45);
        QCOMPARE(f.card->startButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    }

    // A chip toggles its row's value; the row's note shows while the row has none.
    void chips() {
        ModelChips chips;
        chips.show();
        TagChip* opus = chips.modelChip(QStringLiteral("Opus 5.5"));
        QVERIFY(opus);
        QTest::mouseClick(opus, Qt::LeftButton);
        QCOMPARE(chips.model(), std::optional<QString>(QStringLiteral("Opus 5.5")));
        QVERIFY(opus->isOn());
        QVERIFY(chips.choiceNote("Model")->isHidden());
        // Choosing a second chip turns the first one off, so a row has at most one value; clicking
        // the chosen chip again clears the row.
        QTest::mouseClick(chips.modelChip(QStringLiteral("Haiku 5.5")), Qt::LeftButton);
        QVERIFY(!opus->isOn());
        QTest::mouseClick(chips.modelChip(QStringLiteral("Haiku 5.5")), Qt::LeftButton);
        QCOMPARE(chips.model(), std::nullopt);
        QVERIFY(!chips.choiceNote("Model")->isHidden());
        QCOMPARE(chips.effortChip(QStringLiteral("Extra"))->bars(), std::optional<int>(4));

        // A list the preparer saved shows when the chips are drawn again; kept chips stay the same widgets.
        userDefaults().setValue(QStringLiteral("claudeModels"), QStringList{"Sonnet 5.5", "Opus 5.5"});
        chips.refresh();
        // Comparing pointers shows that the chip was kept although the list's order changed. Haiku
        // is not in the saved list, so looking it up now gives null.
        QCOMPARE(chips.modelChip(QStringLiteral("Opus 5.5")), opus);
        QVERIFY(!chips.modelChip(QStringLiteral("Haiku 5.5")));
    }

    // The bars column counts only for effort rows; model rows fill in 0. A model's colour goes by
    // the first word, ignoring case, so "fable 5.2" gets its colour while "Claude Sonnet" falls
    // back to grey.
    void styles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("effort");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("bars");
        QTest::newRow("opus") << "Opus 5.5" << false << QColor(167, 139, 250) << 0;
        QTest::newRow("lower case fable") << "fable 5.2" << false << QColor(106, 169, 255) << 0;
        QTest::newRow("another word first") << "Claude Sonnet" << false << QColor(154, 164, 178) << 0;
        QTest::newRow("extra") << "Extra" << true << QColor(251, 146, 60) << 4;
        QTest::newRow("max") << "Max" << true << QColor(240, 80, 110) << 5;
        QTest::newRow("other level") << "high" << true << QColor(154, 164, 178) << 1;
    }
    void styles() {
        QFETCH(QString, name);
        QFETCH(bool, effort);
        QFETCH(QColor, color);
        QFETCH(int, bars);
        QCOMPARE(effort ? ModelStyle::effortColor(name) : ModelStyle::color(name), color);
        if (effort)
            QCOMPARE(ModelStyle::bars(name), bars);
    }

    void shownPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("home") << "/home/me"
                              << "~";
        QTest::newRow("inside") << "/home/me/code/api"
                                << "~/code/api";
        // "/home/meg" begins with the same characters as "/home/me". A bare prefix test would show
        // "~g/code", so the home folder has to match as a whole path part.
        QTest::newRow("sibling with a longer name") << "/home/meg/code"
                                                    << "/home/meg/code";
        QTest::newRow("elsewhere") << "/srv/x"
                                   << "/srv/x";
    }
    void shownPaths() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(FolderMenu::shownPath(path, QStringLiteral("/home/me")), shown);
    }

    void folderMenu_data() {
        QTest::addColumn<bool>("optional");
        QTest::newRow("code") << false;
        QTest::newRow("cowork") << true;
    }
    void folderMenu() {
        QFETCH(bool, optional);
        // Twelve folders exceed the eight that the menu lists, so the cut-off is tested as well.
        for (int i = 0; i < 12; ++i)
            recent_ << QStringLiteral("/w/p%1").arg(i);
        FolderMenu menu;
        menu.setOptional(optional);
        QStringList titles;
        QMenu* built = menu.buildMenu();
        for (QAction* action : built->actions())
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QStringList expected = recent_.mid(0, 8);
        expected << "-"
                 << "Choose another folder…";
        if (optional)
            expected << "No folder";
        QCOMPARE(titles, expected);

        // The actions run in a fixed order that the indices below rely on: 0 to 7 are folders, 8
        // is the separator, 9 is the chooser and 10, when the folder is optional, is "No folder".
        built->actions()[3]->trigger();
        QCOMPARE(menu.folder(), std::optional<QString>("/w/p3"));
        QCOMPARE(menu.labelText(), QStringLiteral("p3"));

        // The chooser: a cancel changes nothing, a choice sets the folder.
        std::optional<QString> answer;
        FolderMenu::chooseFolder = [&answer] { return answer; };
        built = menu.buildMenu();
        built->actions()[9]->trigger();
        // Lets queued events run, so that a chooser opened from the event loop has had its turn
        // before the unchanged folder is checked.
        QTest::qWait(0);
        QCOMPARE(menu.folder(), std::optional<QString>("/w/p3"));
        answer = QStringLiteral("/srv/gone/");
        built->actions()[9]->trigger();
        // The folder keeps the trailing slash exactly as chosen, while the label skips it and
        // reads "gone". The choice may arrive a little later, hence the retry.
        QTRY_COMPARE(menu.folder(), std::optional<QString>("/srv/gone/"));
        QCOMPARE(menu.labelText(), QStringLiteral("gone"));
        if (optional) {
            built->actions()[10]->trigger();
            QCOMPARE(menu.folder(), std::nullopt);
        }
    }

    // Look at it: the card live and in screenshot mode, at ratios 1 and 2.
    void picture_data() {
        QTest::addColumn<bool>("shot");
        QTest::addColumn<double>("dpr");
        QTest::newRow("live 1x") << false << 1.0;
        QTest::newRow("live 2x") << false << 2.0;
        QTest::newRow("shot 2x") << true << 2.0;
    }
    void picture() {
        QFETCH(bool, shot);
        QFETCH(double, dpr);
        userDefaults().setValue(ComposerState::modelKey, QStringLiteral("Sonnet 5.5"));
        userDefaults().setValue(ComposerState::effortKey, QStringLiteral("Extra"));
        recent_ = {QDir::homePath() + QStringLiteral("/code/checkout-api")};
        // Set before the card is built, so that it is constructed in the mode being pictured.
        ShotMode::setOn(shot);
        QWidget host;
        host.setAttribute(Qt::WA_TranslucentBackground);
        DarkScheme::apply(&host);
        AgentStore store;
        auto* card = new ComposerCard(&store, &host, [](auto&&...) { return true; });
        card->move(18, 18);
        card->setFixedWidth(340);
        // Leaves a margin of 18 on each side of the card: 340 + 2 * 18 = 376 wide, and 36 more
        // than the card's own height.
        host.resize(376, card->heightForWidth(340) + 36);
        card->resize(340, card->heightForWidth(340));
        host.show();
        if (!shot)
            QTest::keyClicks(card->field(), QStringLiteral("Tidy the checkout tests"));
        QApplication::processEvents();
        // The image is sized in device pixels, so 376 points become 752 at ratio 2; with the ratio
        // set on it, the painter still works in points.
        QImage image(QSizeF(QSizeF(host.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(QColor(40, 60, 90));
        QPainter painter(&image);
        host.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        // Screenshot mode is global, so it is reset before the first check that could return early
        // and leave it on for later tests.
        ShotMode::setOn(false);
        const QString dir = QStringLiteral(WISPDECK_BINARY_DIR "/gallery");
        QDir().mkpath(dir);
        QVERIFY(image.save(dir + QStringLiteral("/composer-%1-%2x.png").arg(shot ? "shot" : "live").arg(dpr)));
        // The Start pill is drawn in the brand green at the right of the action row (dimmed while blank).
        if (shot)
            return;
        // The sample is taken 4 points in from the pill's left edge at mid-height, clear of the
        // centred text, and then multiplied by the ratio because pixelColor() counts device
        // pixels.
        const QPoint start = card->startButton()->mapTo(&host, card->startButton()->rect().center());
        const QColor c = image.pixelColor(
            QPointF(QPointF(start.x() - card->startButton()->width() / 2 + 4, start.y()) * dpr).toPoint());
        QVERIFY2(c.green() > 150 && c.red() < 140, qPrintable(c.name()));
    }
};

QTEST_MAIN(TstComposer)
#include "tst_composer.moc"
