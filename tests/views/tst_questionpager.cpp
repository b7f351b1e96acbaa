/*
 * Runs a QuestionPager against the store and the recording replier of a CardFixture. A test opens
 * a question card, presses buttons by their text, and reads the outcome back from the visible
 * widgets, the pager's state, the stored step and the recorded answers. Replies follow one of two
 * paths: a result set beforehand with answerWith() comes back during the click, while with no
 * result set the callback waits in pendingAnswers until the test runs it. The second path is what
 * makes the busy state observable.
 */
#include "views/CardFixture.h"

#include "model/Palette.h"
#include "views/kit/PillButton.h"
#include "views/QuestionPager.h"

#include <QLabel>
#include <QTest>

#include <memory>

namespace {
const QString session = QStringLiteral("s1");

QuestionSpec question(const QString& text, const QStringList& options, bool multi) {
    return QuestionSpec{text, std::nullopt, options, multi};
}

// Q1 is answered by the pick itself, while Q2 and Q3 take several picks and so need a confirm
// button. That button reads "Next" on Q2 and "Submit" on Q3, the last one.
const QList<QuestionSpec> three{question("Q1", {"A", "B"}, false), question("Q2", {"A", "B", "C"}, true),
                                question("Q3", {"X", "Y"}, true)};

// Matches the whole text of a label, and skips labels hidden inside root, so text left behind in a
// hidden label does not count as shown.
bool shows(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}

// Gives null when the button with that text is some other button class, so callers that expect a
// pill fail on the cast.
PillButton* pill(QWidget* root, const QString& text) {
    return qobject_cast<PillButton*>(buttonNamed(root, text));
}
} // namespace

class TestQuestionPager : public QObject {
    Q_OBJECT

    std::unique_ptr<CardFixture> f;
    // A copy of the card's item, kept so that a test can still ask isOpen() about it after the
    // store has dropped the card.
    PermissionItem item;
    std::unique_ptr<QuestionPager> pager;

    // Step is zero-based and goes into the store before the pager is built, so that the pager
    // starts on it. Step 0 writes no entry, which leaves the store as it is for a card nobody has
    // answered yet.
    void open(const QList<QuestionSpec>& questions, int step = 0) {
        f->agent(session, QStringLiteral("local_1"));
        item = f->card(session, PermissionItem::Kind::question, {}, questions);
        if (step)
            f->store.setQuestionStep({{item.id, step}});
        pager = std::make_unique<QuestionPager>(item, Palette::color(1), &f->store);
        pager->setFixedWidth(312);
        pager->show();
    }
    // value() gives an empty record for an index that was never filled, so a missing answer shows
    // up as a failed comparison instead of an out-of-range access.
    QStringList sent(int i) const { return f->replier.answers.value(i).choices; }
    // Has to be called before the click it is meant for, because the replier uses the result at
    // the moment the answer is sent.
    void answerWith(bool ok, std::optional<QString> note = std::nullopt) {
        f->replier.answerResult = std::make_pair(ok, note);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<CardFixture>(); }
    // The pager holds a pointer to the store inside the fixture, so it has to go first.
    void cleanup() {
        pager.reset();
        f.reset();
    }

    void singleQuestionSendsAtOnce() {
        open({question("Ship it?", {"Yes", "No"}, false)});
        QVERIFY(!shows(pager.get(), "Question 1 of 1"));
        QVERIFY(shows(pager.get(), "Ship it?"));
        QCOMPARE(buttonTexts(pager.get()), (QStringList{"Yes", "No"}));
        answerWith(true);
        QVERIFY(click(pager.get(), "No"));
        QCOMPARE(sent(0), QStringList{"No"});
        QCOMPARE(f->replier.answers[0].step, 0);
        QVERIFY(!f->isOpen(item));
        QCOMPARE(f->store.agent(session)->activity, QStringLiteral("Thinking…"));
    }

    // Picking toggles; the confirm button is usable only with something picked, and the choices go out
    // in the question's own order.
    void multipleChoiceConfirms() {
        open({question("Which?", {"A", "B", "C"}, true)});
        QVERIFY(shows(pager.get(), "Pick any, then Submit."));
        PillButton* submit = pill(pager.get(), "Submit");
        QVERIFY(submit && !submit->isEnabled());
        QCOMPARE(submit->opacity(), 0.5);
        QCOMPARE(pill(pager.get(), "A")->symbol(), QStringLiteral("square"));

        QVERIFY(click(pager.get(), "C"));
        QVERIFY(submit->isEnabled());
        QCOMPARE(submit->opacity(), 1.0);
        QCOMPARE(pill(pager.get(), "C")->symbol(), QStringLiteral("checkmark.square.fill"));
        QCOMPARE(pill(pager.get(), "C")->kind().type, PillButton::Kind::Primary);
        QVERIFY(click(pager.get(), "C"));
        QVERIFY(!submit->isEnabled());
        QVERIFY(f->replier.answers.isEmpty());

        // Picked as C then A but expected as A, C: the order of the clicks must not reach the
        // answer.
        QVERIFY(click(pager.get(), "C"));
        QVERIFY(click(pager.get(), "A"));
        answerWith(true);
        QVERIFY(click(pager.get(), "Submit"));
        QCOMPARE(sent(0), (QStringList{"A", "C"}));
    }

    void progressOnTheSecondOfThree() {
        open(three, 1);
        QVERIFY(shows(pager.get(), "Question 2 of 3"));
        QVERIFY(shows(pager.get(), "Q2"));
        QVERIFY(shows(pager.get(), "Pick any, then Next."));
        QVERIFY(buttonNamed(pager.get(), "Next"));
        // Answered in the agent colour, the current one wide in attention, the rest faint.
        auto* dots = pager->findChild<QWidget*>("steps");
        QVERIFY(dots);
        // The image starts transparent and the steps widget is drawn without its window
        // background, so the alpha read below belongs to the dots alone.
        QImage image(dots->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        dots->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const int y = image.height() / 2;
        // One sample for each of the three steps, at x = 3, 15 and 27. The faint one is checked by
        // alpha: 255 * 0.15 = 38.25, rounded to 38.
        QCOMPARE(image.pixelColor(3, y).rgb(), Palette::color(1).rgb());
        QCOMPARE(image.pixelColor(15, y).rgb(), Palette::attention().rgb());
        QCOMPARE(image.pixelColor(27, y).alpha(), qRound(255 * 0.15));
    }

    void stepBeyondTheLastShowsTheLast() {
        // Step 7 lies past the last index, 2, so the pager has to settle on Q3 and treat it as the
        // last question, including closing the card after Submit.
        open(three, 7);
        QVERIFY(shows(pager.get(), "Question 3 of 3"));
        QVERIFY(shows(pager.get(), "Q3"));
        QVERIFY(buttonNamed(pager.get(), "Submit"));
        answerWith(true);
        QVERIFY(click(pager.get(), "Y"));
        QVERIFY(click(pager.get(), "Submit"));
        QVERIFY(!f->isOpen(item));
    }

    // While an answer is on its way nothing can be sent again; success moves to the next question with
    // nothing picked.
    void busyUntilAnswered() {
        open(three);
        QVERIFY(click(pager.get(), "A"));
        QCOMPARE(f->replier.answers.size(), 1);
        QVERIFY(pager->state()->busy());
        QVERIFY(pager->findChild<QWidget*>("busy")->isVisibleTo(pager.get()));
        for (QAbstractButton* chip : pager->findChildren<QAbstractButton*>())
            QVERIFY(!chip->isVisibleTo(pager.get()) || !chip->isEnabled());
        // The click finds B, but B is disabled or hidden by now, so the count of answers has to
        // stay at 1.
        QVERIFY(click(pager.get(), "B"));
        QCOMPARE(f->replier.answers.size(), 1);

        // Takes the callback out of the queue as it runs it, so the later takeFirst() gets the
        // answer to Q2.
        f->replier.pendingAnswers.takeFirst()(true, std::nullopt);
        QVERIFY(!pager->state()->busy());
        QCOMPARE(f->store.questionStep().value(item.id), 1);
        QVERIFY(shows(pager.get(), "Question 2 of 3"));
        QVERIFY(click(pager.get(), "B"));
        QCOMPARE(pager->state()->picked(), QStringList{"B"});
        QVERIFY(click(pager.get(), "Next"));
        QVERIFY(!pill(pager.get(), "Next")->isEnabled());
        f->replier.pendingAnswers.takeFirst()(true, std::nullopt);
        QVERIFY(shows(pager.get(), "Q3"));
        QVERIFY(pager->state()->picked().isEmpty());
        QVERIFY(!pill(pager.get(), "Submit")->isEnabled());
    }

    // A failed answer stays on the question with the note and the picks; the next send clears the note.
    void failureKeepsTheQuestion() {
        open(three, 1);
        QVERIFY(click(pager.get(), "B"));
        answerWith(false, QStringLiteral("Couldn't find the question in the Claude app."));
        QVERIFY(click(pager.get(), "Next"));
        QVERIFY(shows(pager.get(), "Couldn't find the question in the Claude app."));
        QVERIFY(!pager->state()->busy());
        QCOMPARE(pager->state()->picked(), QStringList{"B"});
        QCOMPARE(f->store.questionStep().value(item.id), 1);
        QVERIFY(f->isOpen(item));

        // With no result set the second send stays unanswered, so the note can only have been
        // cleared by the sending itself.
        f->replier.answerResult.reset();
        QVERIFY(click(pager.get(), "Next"));
        QVERIFY(!pager->state()->note());
        QVERIFY(!shows(pager.get(), "Couldn't find the question in the Claude app."));
    }
};

QTEST_MAIN(TestQuestionPager)
#include "tst_questionpager.moc"
