/*
 * Lets the user write a reply to an agent and send it, with feedback on how the send went.
 * Keystrokes flow from the field into a shared state object, whose change signal makes the box
 * restyle its button and its note or hint line. Return and the button both end in the same send
 * method, which hands the text to a callback and waits for its answer. That answer may come after
 * the box is gone, so the continuation holds guarded pointers. The input row exists only for
 * agents that can take a reply and is built anew when that changes; the typed text outlives it in
 * the state.
 */
#include "views/ReplyBox.h"

#include "app/shell/PinFocus.h"
#include "app/shell/ShotMode.h"
#include "model/Palette.h"
#include "platform/Scheduler.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/Fonts.h"
#include "views/kit/PillButton.h"
#include "views/kit/Symbols.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int maxLines = 5;
// How long the check mark stays after a successful send before onSent runs.
constexpr double sentPause = 0.6;

QColor tertiary() {
    return DarkScheme::white(0.3);
}

QString trimmed(const QString& text) {
    // QString::trimmed takes white space and line breaks from both ends.
    return text.trimmed();
}

// The rounded plate the field sits on: black at 32 % with a thin border in the agent colour.
class Plate final : public QWidget {
public:
    explicit Plate(QWidget* parent) : QWidget(parent) {}
    // Read at paint time, so whoever changes it later must also call update().
    QColor border;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double inset = 0.35; // half the border: it lies inside the shape
        // The pen is 0.7 wide and centred on the path. On a plate 100 wide the path runs from 0.35
        // to 99.65 and the stroke covers 0 to 100, so nothing is clipped at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        QPainterPath shape;
        shape.addRoundedRect(r, 9 - inset, 9 - inset);
        p.fillPath(shape, DarkScheme::black(0.32));
        p.setPen(QPen(DarkScheme::withOpacity(border, 0.35), 0.7));
        p.drawPath(shape);
    }
};
} // namespace

// ---- ReplyState ----

void ReplyState::setText(const QString& text) {
    // Like the other setters, this one signals only on a real change, so listeners don't restyle
    // for a value they already show.
    if (text_ == text)
        return;
    text_ = text;
    Q_EMIT changed();
}

void ReplyState::setSending(bool sending) {
    if (sending_ == sending)
        return;
    sending_ = sending;
    Q_EMIT changed();
}

void ReplyState::setNote(std::optional<QString> note) {
    if (note_ == note)
        return;
    note_ = std::move(note);
    Q_EMIT changed();
}

void ReplyState::setSent(bool sent) {
    if (sent_ == sent)
        return;
    sent_ = sent;
    Q_EMIT changed();
}

// A finished send doesn't count here: after a success the button is off because the text was
// emptied, not because of the sent flag.
bool ReplyState::canSend() const {
    return !sending_ && !trimmed(text_).isEmpty();
}

// ---- ReplyField ----

ReplyField::ReplyField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setFont(Fonts::system(12));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    // The height is computed as lines times line spacing, with no allowance for a margin; a
    // document margin would cut into the last line.
    document()->setDocumentMargin(0);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, DarkScheme::white(0.92));
    pal.setColor(QPalette::PlaceholderText, tertiary());
    setPalette(pal);
    // Together with the transparent base colour this lets the plate behind the field show through.
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &ReplyField::fitHeight);
    fitHeight();
}

int ReplyField::visibleLines() const {
    // The layout of a plain text edit reports its document height in lines, not pixels, and counts
    // wrapped lines. Seven wrapped lines give 7, clamped to 5; an empty document still counts as
    // one line.
    const int lines = int(std::lround(document()->documentLayout()->documentSize().height()));
    return std::clamp(lines, 1, maxLines);
}

QSize ReplyField::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), visibleLines() * fontMetrics().lineSpacing()};
}

// Setting the height triggers resizeEvent, which calls this again. The comparison ends that loop:
// on the second pass the height already matches. With a line spacing of 15, three lines give 45.
void ReplyField::fitHeight() {
    const int h = visibleLines() * fontMetrics().lineSpacing();
    if (height() != h)
        setFixedHeight(h);
    updateGeometry();
    // Past five lines the field stops growing and scrolls instead, so the caret has to be brought
    // back into view.
    ensureCursorVisible();
}

void ReplyField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the text anew.
    fitHeight();
}

void ReplyField::keyPressEvent(QKeyEvent* event) {
    // Key_Return is the main key and Key_Enter the one on the keypad; both act alike. Only Shift
    // and Alt are tested, so Return with Ctrl sends too.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
            insertPlainText(QStringLiteral("\n"));
            event->accept();
            return;
        }
        event->accept();
        Q_EMIT submit();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ReplyField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    PinFocus::takeKeyboard();
}

// ---- SendButton ----

SendButton::SendButton(QWidget* parent) : QAbstractButton(parent) {
    setToolTip(QStringLiteral("Send (Return)"));
    setAccessibleName(QStringLiteral("Send"));
    setCursor(Qt::PointingHandCursor);
    // A click on the button leaves the keyboard focus in the field.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(28, 28);
}

void SendButton::setLook(const QColor& color, bool full, bool sending, bool sent) {
    // State changes arrive with every edit, so an unchanged look returns here without touching the
    // animation or repainting.
    if (color_ == color && full_ == full && sending_ == sending && sent_ == sent)
        return;
    color_ = color;
    full_ = full;
    sending_ = sending;
    sent_ = sent;
    if (sending_)
        AnimationClock::shared().run(this, this, 1.0 / 24, [this] { update(); });
    else
        AnimationClock::shared().stop(this);
    update();
}

void SendButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, 28, 28);
    p.setPen(Qt::NoPen);
    // While a send runs the caller passes full as false, so the arc turns on the pale disc.
    p.setBrush(full_ ? color_ : DarkScheme::withOpacity(color_, 0.35));
    p.drawEllipse(r);
    const QColor ink = DarkScheme::black(0.85);
    if (sending_) {
        // A turning arc, at 70 % of the indicator's size.
        const double turn = std::fmod(AnimationClock::shared().now(), 1.0) * 360.0;
        const double d = 16 * 0.7;
        p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counterclockwise, so the negated start makes
        // the arc turn clockwise. At a clock value of 12.25 the turn is 90 degrees and the start
        // is -1440; the span is three quarters of a circle.
        p.drawArc(QRectF(14 - d / 2, 14 - d / 2, d, d), int(-turn * 16), 270 * 16);
        return;
    }
    Symbols::draw(p, sent_ ? QStringLiteral("checkmark") : QStringLiteral("arrow.up"), QRectF(8.5, 8.5, 11, 11), ink);
}

// ---- ReplyBox ----

ReplyBox::ReplyBox(const Agent& agent, const QColor& color, std::function<void()> onOpen, SendFn onSend,
                   std::function<void()> onSent, QWidget* parent)
    : QWidget(parent), agent_(agent), color_(color), onOpen_(std::move(onOpen)), onSend_(std::move(onSend)),
      onSent_(std::move(onSent)), state_(new ReplyState(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);

    auto* lineRow = new QHBoxLayout;
    lineRow->setSpacing(6);
    line_ = new QLabel(this);
    line_->setTextFormat(Qt::PlainText);
    line_->setWordWrap(true);
    line_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    open_ = new PillButton(PillButton::Kind::tinted(color_), true, QStringLiteral("Open"), this);
    open_->setSymbol(QStringLiteral("arrow.up.right"));
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (onOpen_)
            onOpen_();
    });
    lineRow->addWidget(line_, 1, Qt::AlignVCenter);
    lineRow->addSpacing(4);
    lineRow->addWidget(open_, 0, Qt::AlignVCenter);
    column->addLayout(lineRow);

    connect(state_, &ReplyState::changed, this, &ReplyBox::refresh);
    // Has to come last: it inserts into the column layout and ends in refresh, which writes to the
    // note line.
    rebuild();
}

bool ReplyBox::repliable(const Agent& agent) {
    return agent.isChat || agent.isCowork || agent.desktopId.has_value();
}

QString ReplyBox::placeholder(const Agent& agent) {
    return QStringLiteral("Message ") + (agent.isChat ? QStringLiteral("this chat") : agent.name()) + QChar(0x2026);
}

// The input row is rebuilt only when the agent starts or stops being repliable, since a rebuild
// destroys the field with its caret and focus. A mere change of name, say from A to B, just swaps
// the placeholder.
void ReplyBox::setAgent(const Agent& agent) {
    const bool was = repliable(agent_);
    const QString before = placeholder(agent_);
    agent_ = agent;
    if (was != repliable(agent_))
        rebuild();
    else if (before != placeholder(agent_)) {
        if (field_)
            field_->setPlaceholderText(placeholder(agent_));
        if (shotText_)
            shotText_->setText(placeholder(agent_));
    }
    refresh();
}

void ReplyBox::setColor(const QColor& color) {
    if (color_ == color)
        return;
    color_ = color;
    open_->setKind(PillButton::Kind::tinted(color_));
    // The cast holds because rebuild stores nothing but a Plate in this pointer. It is null while
    // the agent can't take a reply.
    if (auto* plate = static_cast<Plate*>(plate_)) {
        plate->border = color_;
        plate->update();
    }
    refresh();
}

void ReplyBox::rebuild() {
    // Deletes the plate, field and button along with the row, so the pointers to them are cleared
    // right after. Deleting null on the first call does nothing.
    delete inputRow_;
    inputRow_ = nullptr;
    plate_ = nullptr;
    field_ = nullptr;
    shotText_ = nullptr;
    sendButton_ = nullptr;
    if (repliable(agent_)) {
        inputRow_ = new QWidget(this);
        auto* row = new QHBoxLayout(inputRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(7);
        auto* plate = new Plate(inputRow_);
        plate->border = color_;
        plate_ = plate;
        auto* inner = new QHBoxLayout(plate_);
        inner->setContentsMargins(9, 7, 9, 7);
        if (ShotMode::on()) {
            // Pictures show the placeholder without a caret or a field's own drawing.
            shotText_ = new QLabel(placeholder(agent_), plate_);
            shotText_->setTextFormat(Qt::PlainText);
            shotText_->setFont(Fonts::system(12));
            // With the Ignored policy a long agent name can't force the row wider.
            shotText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            QPalette pal = shotText_->palette();
            pal.setColor(QPalette::WindowText, tertiary());
            shotText_->setPalette(pal);
            inner->addWidget(shotText_);
        } else {
            field_ = new ReplyField(plate_);
            field_->setPlaceholderText(placeholder(agent_));
            // Brings back a draft that was typed before the row was rebuilt. It is set before the
            // signal is connected, so it isn't written back to the state.
            field_->setPlainText(state_->text());
            inner->addWidget(field_);
            connect(field_, &QPlainTextEdit::textChanged, this, [this] { state_->setText(field_->toPlainText()); });
            connect(field_, &ReplyField::submit, this, &ReplyBox::send);
        }
        sendButton_ = new SendButton(inputRow_);
        connect(sendButton_, &QAbstractButton::clicked, this, &ReplyBox::send);
        // Bottom alignment keeps the button level with the last line as the field grows.
        row->addWidget(plate_, 1, Qt::AlignBottom);
        row->addWidget(sendButton_, 0, Qt::AlignBottom);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, inputRow_);
    }
    refresh();
}

// Derives the whole look from the state. Text typed: enabled and full. Sending: disabled, pale,
// with the arc. Sent: disabled but full, with the check mark. After the pause: pale with the
// arrow, as the text is empty.
void ReplyBox::refresh() {
    if (sendButton_) {
        const bool canSend = state_->canSend();
        sendButton_->setEnabled(canSend);
        sendButton_->setLook(color_, canSend || state_->sent(), state_->sending(), state_->sent());
    }
    // A note replaces the hint and stays while the user types; the next send clears it.
    if (const auto note = state_->note()) {
        line_->setFont(Fonts::system(10));
        QPalette pal = line_->palette();
        pal.setColor(QPalette::WindowText, Palette::attention());
        line_->setPalette(pal);
        line_->setText(*note);
    } else {
        line_->setFont(Fonts::system(9.5));
        QPalette pal = line_->palette();
        pal.setColor(QPalette::WindowText, tertiary());
        line_->setPalette(pal);
        line_->setText(repliable(agent_) ? QStringLiteral("Return sends · Shift-Return adds a line")
                                         : QStringLiteral("Replies from the pin work for Claude app sessions."));
    }
}

void ReplyBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (field_)
        field_->setFocus(Qt::OtherFocusReason);
}

void ReplyBox::send() {
    const QString text = trimmed(state_->text());
    if (text.isEmpty() || state_->sending())
        return;
    // Set before the callback is called, because that may answer at once and the answer sets it
    // back to false. It also blocks a second Return meanwhile.
    state_->setSending(true);
    state_->setNote(std::nullopt);
    if (!onSend_)
        return;
    // The state is a child of the box and dies with it, so both are guarded. The onSent callback
    // is captured by copy and needs neither.
    QPointer<ReplyBox> self(this);
    QPointer<ReplyState> state(state_);
    onSend_(text, [self, state, onSent = onSent_](std::optional<QString> note) {
        if (state)
            state->setSending(false);
        // A note means the send failed: the text stays in the field for another try, and neither
        // the check mark nor onSent follows.
        if (note) {
            if (state)
                state->setNote(note);
            return;
        }
        if (self && self->field_)
            self->field_->clear();
        if (state) {
            // Clearing the field already empties the state through textChanged; this covers a box
            // that has no field.
            state->setText(QString());
            state->setSent(true);
        }
        // Runs even when the box has gone meanwhile: the row closes it.
        Scheduler::current().after(sentPause, [state, onSent] {
            // The button goes back to its arrow before onSent runs, as that may close the box.
            if (state)
                state->setSent(false);
            if (onSent)
                onSent();
        });
    });
}
