/*
 * Shows one question of a card at a time, with its options as chips, and sends the chosen answer
 * to the store. A click on a chip sends at once for a single choice; for a multiple choice it
 * toggles the pick, and the confirm button sends the picks. PagerState holds picks, busy flag and
 * note, and its changed signal leads to refresh(), which sets the existing widgets from that
 * state. The pager does not advance by itself: when the store's step moves, onStepChanged() drops
 * the picks and builds new chips. Chips must be rebuilt before refresh(), which styles them.
 */
#include "views/QuestionPager.h"

#include "model/AgentStore.h"
#include "model/Palette.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/CardParts.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/PillButton.h"
#include "views/kit/TextView.h"
#include "views/kit/WrapLayout.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- PagerState ----

void PagerState::setPicked(const QStringList& picked) {
    // An unchanged value sends no signal, here and in the other setters, which spares a refresh.
    if (picked == picked_)
        return;
    picked_ = picked;
    Q_EMIT changed();
}

void PagerState::toggle(const QString& option) {
    // Works on a copy and hands it to setPicked(), since changing picked_ directly would make the
    // comparison there find no difference and the signal would be lost.
    QStringList next = picked_;
    if (!next.removeOne(option))
        next.append(option);
    setPicked(next);
}

void PagerState::setBusy(bool on) {
    if (on == busy_)
        return;
    busy_ = on;
    Q_EMIT changed();
}

void PagerState::setNote(const std::optional<QString>& note) {
    if (note == note_)
        return;
    note_ = note;
    Q_EMIT changed();
}

// ---- Small drawn parts ----

// One capsule per question: earlier ones in the agent colour, the current one in attention and twice
// as wide, later ones faint.
class PagerDots : public QWidget {
public:
    using QWidget::QWidget;

    void set(int count, int current, const QColor& color) {
        if (count == count_ && current == current_ && color == color_)
            return;
        count_ = count;
        current_ = current;
        color_ = color;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        // The current capsule is 12 wide, the others 6, with gaps of 3: three questions need 12 +
        // 12 + 6 = 30.
        const double width = count_ > 0 ? 12 + 6.0 * (count_ - 1) + 3.0 * (count_ - 1) : 0;
        return QSize(int(std::ceil(width)), 4);
    }
    QColor colorOf(int i) const {
        if (i < current_)
            return color_;
        if (i == current_)
            return Palette::attention();
        return DarkScheme::white(0.15);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double y = (height() - 4) / 2.0;
        double x = 0;
        for (int i = 0; i < count_; ++i) {
            const double w = i == current_ ? 12 : 6;
            p.setBrush(colorOf(i));
            p.drawRoundedRect(QRectF(x, y, w, 4), 2, 2);
            x += w + 3;
        }
    }

private:
    int count_ = 0;
    int current_ = 0;
    QColor color_;
};

// A small turning arc: an answer is on its way. Drawn at 70 % of its 16-point size.
class PagerSpinner : public QWidget {
public:
    explicit PagerSpinner(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    // The clock is tied to visibility, so a hidden spinner causes no repaints.
    void showEvent(QShowEvent*) override {
        AnimationClock::shared().run(this, this, 1.0 / 24, [this] { update(); });
    }
    void hideEvent(QHideEvent*) override { AnimationClock::shared().stop(this); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double side = 16 * 0.7;
        const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
        const double turn = std::fmod(AnimationClock::shared().now(), 1.0) * 360.0;
        p.setPen(QPen(DarkScheme::white(0.2), 1.6));
        // The inset of 0.8 is half the pen's width, which keeps the whole stroke inside the box.
        p.drawEllipse(box.adjusted(0.8, 0.8, -0.8, -0.8));
        p.setPen(QPen(DarkScheme::white(0.75), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise. The negative start makes
        // the 100-degree arc turn clockwise, once a second.
        p.drawArc(box.adjusted(0.8, 0.8, -0.8, -0.8), int(-turn * 16), 100 * 16);
    }
};

// ---- QuestionPager ----

QuestionPager::QuestionPager(const PermissionItem& item, const QColor& color, AgentStore* store, QWidget* parent)
    : QWidget(parent), store_(store), item_(item), color_(color), state_(new PagerState(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    progress_ = CardParts::label(header_, Fonts::system(9.5, QFont::Bold), Palette::attention());
    QFont tracked = progress_->font();
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    progress_->setFont(tracked);
    dots_ = new PagerDots(header_);
    dots_->setObjectName(QStringLiteral("steps"));
    headerRow->addWidget(progress_);
    headerRow->addWidget(dots_, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    column->addWidget(header_);

    text_ = CardParts::label(this, Fonts::system(12, QFont::Medium), DarkScheme::white(0.92));
    text_->setWordWrap(true);
    column->addWidget(text_);

    hint_ = CardParts::label(this, Fonts::system(9.5), TextStyle::tertiary());
    column->addWidget(hint_);

    chipBox_ = new QWidget(this);
    // The layout installs itself on chipBox_; rebuildChips() reaches it again through layout().
    new WrapLayout(6, chipBox_);
    column->addWidget(chipBox_);

    auto* actionRow = new QHBoxLayout;
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    busyIndicator_ = new PagerSpinner(this);
    busyIndicator_->setObjectName(QStringLiteral("busy"));
    note_ = CardParts::label(this, Fonts::system(10), Palette::attention());
    note_->setWordWrap(true);
    confirm_ = new PillButton(PillButton::Kind::primary(Palette::attention()), false, QString(), this);
    actionRow->addWidget(busyIndicator_);
    actionRow->addWidget(note_, 1);
    actionRow->addStretch(0);
    actionRow->addWidget(confirm_);
    column->addLayout(actionRow);

    connect(confirm_, &QAbstractButton::clicked, this, [this] { send(state_->picked()); });
    connect(state_, &PagerState::changed, this, &QuestionPager::refresh);
    if (store_)
        connect(store_, &AgentStore::questionStepChanged, this, &QuestionPager::onStepChanged);
    // Recorded before the first build, so that a later step signal counts as a move only if the
    // index really differs.
    shownIndex_ = currentIndex();
    rebuildChips();
    refresh();
}

int QuestionPager::index(const PermissionItem& item, int step) {
    // Counting at least one keeps the clamp's upper bound from falling below its lower one. No
    // questions give index 0; step 5 of three questions gives 2.
    const int count = std::max(1, int(item.questions.size()));
    return std::clamp(step, 0, count - 1);
}

QStringList QuestionPager::ordered(const QuestionSpec& question, const QStringList& choices) {
    QStringList out;
    // Walking the options, not the choices, sets the order: options A, B, C with picks C, A give
    // A, C. An option listed twice is taken once.
    for (const QString& option : question.options)
        if (choices.contains(option) && !out.contains(option))
            out.append(option);
    return out;
}

int QuestionPager::currentIndex() const {
    // An item with no recorded step starts at its first question, and so does a pager whose store
    // is gone.
    return index(item_, store_ ? store_->questionStep().value(item_.id, 0) : 0);
}

void QuestionPager::setItem(const PermissionItem& item, const QColor& color) {
    // Compared before item_ is overwritten. With the same questions the chips stay in place and
    // refresh() recolours them, so an update of the card does not replace a button under the
    // pointer.
    const bool questionsChanged = item.questions != item_.questions;
    item_ = item;
    color_ = color;
    if (questionsChanged)
        rebuildChips();
    refresh();
}

void QuestionPager::onStepChanged() {
    const int now = currentIndex();
    // Steps are kept by item id, so the signal may concern another card; returning here keeps the
    // picks made on this one.
    if (now == shownIndex_)
        return;
    shownIndex_ = now;
    // Picks belong to the question just left and must not carry over to the next.
    state_->setPicked({});
    rebuildChips();
    // Needed even after setPicked(), which stays silent when nothing was picked and otherwise
    // refreshed before the new chips existed.
    refresh();
}

void QuestionPager::send(const QStringList& choices) {
    // The busy check lets one answer out at a time: a second click before the reply does nothing.
    if (choices.isEmpty() || !store_ || state_->busy() || item_.questions.isEmpty())
        return;
    // Set before the store is called, so a reply that arrives during the call still clears the
    // flag last. The old note goes at the same time.
    state_->setBusy(true);
    state_->setNote(std::nullopt);
    const QuestionSpec& question = item_.questions.at(currentIndex());
    // The state dies with the pager, which may be closed before the reply comes. The guarded
    // pointer then reads null and the reply is dropped.
    QPointer<PagerState> state(state_);
    store_->answerQuestion(item_, ordered(question, choices), [state](std::optional<QString> note) {
        if (!state)
            return;
        state->setBusy(false);
        // A reply without a note leaves the note line hidden; one with a text shows it, and the
        // picks stay for another try.
        state->setNote(note);
    });
}

void QuestionPager::rebuildChips() {
    qDeleteAll(chips_);
    chips_.clear();
    if (item_.questions.isEmpty())
        return;
    // The index is in range here, because an empty list has returned above and currentIndex()
    // clamps to the rest.
    const QuestionSpec& question = item_.questions.at(currentIndex());
    for (const QString& option : question.options) {
        auto* chip = new PillButton(PillButton::Kind::tinted(color_), false, option, chipBox_);
        chipBox_->layout()->addWidget(chip);
        // Shown now, not on the next turn of the event loop, so no frame lacks the new chips.
        chip->show();
        connect(chip, &QAbstractButton::clicked, this, [this, option] {
            if (item_.questions.isEmpty())
                return;
            if (item_.questions.at(currentIndex()).multi)
                state_->toggle(option);
            else
                send({option});
        });
        chips_.append(chip);
    }
}

void QuestionPager::refresh() {
    const int count = std::max(1, int(item_.questions.size()));
    const int i = currentIndex();
    // With three questions, index 2 is the last and the button reads "Submit"; before that it
    // reads "Next". A lone question is last at once, and its progress header is hidden.
    const bool last = i + 1 >= count;
    // value() gives a default question when there is none, where at() would fail on the empty
    // list.
    const QuestionSpec question = item_.questions.value(i);

    header_->setVisible(count >= 2);
    progress_->setText(QStringLiteral("Question ") + QString::number(i + 1) + QStringLiteral(" of ") +
                       QString::number(count));
    dots_->set(count, i, color_);

    text_->setText(question.text);
    const QString confirmText = last ? QStringLiteral("Submit") : QStringLiteral("Next");
    hint_->setVisible(question.multi);
    hint_->setText(QStringLiteral("Pick any, then ") + confirmText + QLatin1Char('.'));

    const QStringList& picked = state_->picked();
    for (PillButton* chip : std::as_const(chips_)) {
        // Chips are matched to picks by their text, so the label has to remain the exact option
        // string.
        const bool on = picked.contains(chip->text());
        chip->setKind(on ? PillButton::Kind::primary(color_) : PillButton::Kind::tinted(color_));
        chip->setSymbol(question.multi ? (on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"))
                                       : QString(),
                        true);
        chip->setEnabled(!state_->busy());
    }

    busyIndicator_->setVisible(state_->busy());
    note_->setVisible(state_->note().has_value());
    note_->setText(state_->note().value_or(QString()));
    confirm_->setVisible(question.multi);
    confirm_->setText(confirmText);
    // Disabled without picks or while busy, but dimmed only without picks, so the button does not
    // fade while an answer is on its way.
    confirm_->setEnabled(!picked.isEmpty() && !state_->busy());
    confirm_->setOpacity(picked.isEmpty() ? 0.5 : 1.0);
}
