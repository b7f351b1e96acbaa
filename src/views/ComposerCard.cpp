/*
 * Builds the card for writing a new task and hands the result to a starter function. ComposerState
 * holds the choices: the mode switch, prompt field, model chips and folder menu write into it
 * through their signals, while syncMode() and syncStart() bring the dependent widgets back in line
 * with it. start() reads only that state, remembers the choices, calls the starter, and clears the
 * prompt and ends composing only if it succeeds.
 */
#include "views/ComposerCard.h"

#include "app/shell/PinFocus.h"
#include "app/shell/ShotMode.h"
#include "claudeapp/DesktopSessions.h"
#include "icons/SparkView.h"
#include "model/AgentStore.h"
#include "model/Palette.h"
#include "views/kit/DarkScheme.h"
#include "views/FolderMenu.h"
#include "views/kit/Fonts.h"
#include "views/kit/GlassBackground.h"
#include "views/ModelChips.h"
#include "views/kit/Motion.h"
#include "views/kit/PillButton.h"
#include "views/kit/TextView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

using DesktopSessions::NewMode;

namespace {
constexpr double cardRadius = 18;
const Spring modeSpring{0.3, 0.8};

QSettings userDefaults() {
    return QSettings(QStringLiteral("Wispdeck"), QStringLiteral("Wispdeck"));
}

// Tells a key that was never stored (nullopt) from one stored as an empty string, which
// value().toString() alone would merge.
std::optional<QString> stored(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

TextView* text(const QString& content, const QFont& font, const QColor& color, int maxLines, QWidget* parent) {
    auto* view = new TextView(parent);
    view->setText(content);
    view->setFont(font);
    view->setColor(color);
    view->setMaxLines(maxLines);
    // Any limit but one line may wrap, so the height has to follow the width.
    if (maxLines != 1) {
        // A fixed height would hold a wrapped text to the one line of its ideal width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        view->setSizePolicy(policy);
    }
    return view;
}
} // namespace

// Starts from the last remembered choices and the first of the recent folders. In ShotMode the
// values are fixed and the settings are not read, so the card does not depend on what was used
// before.
ComposerState::ComposerState(QObject* parent) : QObject(parent) {
    if (ShotMode::on()) {
        mode = NewMode::code;
        model = QStringLiteral("Opus 5.5");
        effort = QStringLiteral("High");
        folder = QStringLiteral("/Users/me/code/checkout-api");
        return;
    }
    const QSettings settings = userDefaults();
    // Both a missing value and one that newModeFromRaw() does not recognise fall back to code.
    mode = DesktopSessions::newModeFromRaw(stored(settings, modeKey).value_or(QString())).value_or(NewMode::code);
    model = stored(settings, modelKey);
    effort = stored(settings, effortKey);
    // recentFolders is a hook that may be unset, so it is tested before the call; with no recent
    // folder, `folder` stays as it was.
    const QStringList recent = FolderMenu::recentFolders ? FolderMenu::recentFolders() : QStringList();
    if (!recent.isEmpty())
        folder = recent.constFirst();
}

// Stores the mode, model and effort. The prompt and the folder are not written here; the folder
// comes from the recent list next time.
void ComposerState::remember() const {
    QSettings settings = userDefaults();
    settings.setValue(modeKey, DesktopSessions::rawValue(mode));
    // An unset choice removes its key instead of storing an empty string, so stored() gives
    // nullopt for it on the next read.
    for (const auto& [key, value] : {std::pair{modelKey, model}, std::pair{effortKey, effort}}) {
        if (value)
            settings.setValue(key, *value);
        else
            settings.remove(key);
    }
    // Writes the settings out now instead of leaving it to a later turn of the event loop.
    settings.sync();
}

// The rounded dark plate the prompt field sits on, padded 10 on every side.
class FieldPlate : public QWidget {
public:
    explicit FieldPlate(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        QPainterPath shape;
        shape.addRoundedRect(r, 10, 10);
        p.fillPath(shape, DarkScheme::black(0.32));
        p.setPen(QPen(DarkScheme::white(0.10), 0.7));
        // The 0.7 line is inset by half its width, and the radius reduced to match (10 - 0.35 =
        // 9.65), so that it lies wholly inside the plate and follows its corners.
        p.drawRoundedRect(r.adjusted(0.35, 0.35, -0.35, -0.35), 9.65, 9.65);
    }
};

// One segment of the kind selector: a real button, named by its title.
class ModeSwitch::Segment : public QAbstractButton {
public:
    Segment(const QString& title, NewMode mode, QWidget* parent) : QAbstractButton(parent), mode(mode) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Runs from 0 (plain) to 1 (selected); each change repaints the segment, and paintEvent
        // uses the value as the capsule's opacity.
        selected = new Motion(this, modeSpring, 0.0);
        connect(selected, &Motion::changed, this, qOverload<>(&QWidget::update));
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // Leaves 9 on each side of the title and 3.5 above and below it.
        return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 18)), int(std::ceil(metrics.height() + 7)));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        // Clamped because the value becomes an opacity, and a spring can run past its target.
        const double on = std::clamp(selected->value(), 0.0, 1.0);
        if (on > 0) {
            QPainterPath capsule;
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(capsule, DarkScheme::withOpacity(Palette::brand(), on));
        }
        // The text colour does not blend: it flips to dark once the brand capsule is more than
        // half there, when light text would be hard to read on it.
        p.setPen(on > 0.5 ? DarkScheme::black(0.85) : TextStyle::secondary());
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
    }

    NewMode mode;
    Motion* selected;
};

ModeSwitch::ModeSwitch(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    const std::pair<const char*, NewMode> titles[] = {
        {"Code", NewMode::code}, {"Cowork", NewMode::cowork}, {"Chat", NewMode::chat}};
    for (const auto& [title, mode] : titles) {
        auto* segment = new Segment(QString::fromLatin1(title), mode, this);
        segment->setFont(Fonts::system(10.5, QFont::DemiBold));
        // The mode is copied into the lambda, which is called long after this loop's variable is
        // gone.
        connect(segment, &QAbstractButton::clicked, this, [this, m = mode] { setMode(m); });
        row->addWidget(segment);
        segments_.append(segment);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Puts the segments at their resting state without an animation. Later changes go through
    // setMode().
    for (Segment* s : segments_)
        s->selected->jumpTo(s->mode == mode_ ? 1.0 : 0.0);
}

// Selects a mode and announces it. Setting the current mode again does nothing, so modeChanged is
// sent only for a real change, whether it comes from a click or from code.
void ModeSwitch::setMode(NewMode mode) {
    if (mode_ == mode)
        return;
    mode_ = mode;
    for (Segment* s : segments_) {
        // Out of sight the highlight jumps; otherwise it would still be sliding when the switch
        // appears.
        if (isVisible())
            s->selected->setTarget(s->mode == mode ? 1.0 : 0.0);
        else
            s->selected->jumpTo(s->mode == mode ? 1.0 : 0.0);
    }
    Q_EMIT modeChanged(mode);
}

QAbstractButton* ModeSwitch::segment(NewMode mode) const {
    for (Segment* s : segments_)
        if (s->mode == mode)
            return s;
    return nullptr;
}

void ModeSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, DarkScheme::white(0.07));
}

PromptField::PromptField(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(Fonts::system(12.5));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of typing a tab into the prompt.
    setTabChangesFocus(true);
    // Fixed height makes sizeHint() binding: the field is as tall as linesShown() asks, while the
    // width stretches.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without the default margin the text takes exactly its lines' height, which sizeHint() relies
    // on.
    document()->setDocumentMargin(0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, TextStyle::primary());
    palette.setColor(QPalette::PlaceholderText, TextStyle::tertiary());
    setPalette(palette);
    // Makes the layout ask sizeHint() again after an edit, so the field grows and shrinks with its
    // text.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
}

void PromptField::setPlaceholder(const QString& text) {
    setPlaceholderText(text);
    setAccessibleName(text);
}

// Counts lines as wrapped, not just paragraphs, with at least one for a block that has no laid out
// lines yet. Two short paragraphs and one wrapped over three lines give 5. The result is held
// between 2 and 6: an empty field shows two lines, and a text of nine shows six and scrolls.
int PromptField::linesShown() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    return std::clamp(lines, 2, 6);
}

QSize PromptField::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int h = int(std::ceil(metrics.lineSpacing() * linesShown()));
    return QSize(200, h);
}

// Return or Enter submits unless Shift or Alt is held, in which case it breaks the line. Other
// modifiers do not matter, so Ctrl-Return submits as well when it reaches the field.
void PromptField::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        event->accept();
        Q_EMIT submitted();
        return;
    }
    if (isReturn) {
        // Shift or Alt: a line break, whatever the modifier would otherwise do.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PromptField::focusInEvent(QFocusEvent* event) {
    PinFocus::takeKeyboard();
    QPlainTextEdit::focusInEvent(event);
}

// Without a starter the card uses DesktopSessions::startNew; passing one replaces what start()
// calls. `store` may be null, and then only the closing step of start() is left out.
ComposerCard::ComposerCard(AgentStore* store, QWidget* parent, Starter starter)
    : QWidget(parent), store_(store), starter_(starter ? std::move(starter) : Starter(&DesktopSessions::startNew)),
      state_(new ComposerState(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    new GlassBackground(this, cardRadius);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    auto* avatar = new SparkView(this);
    avatar->set({Palette::brand(), AgentStatus::working, 22, 0, std::nullopt, std::nullopt, 0, std::nullopt,
                 std::nullopt, false});
    title->addWidget(avatar);
    title->addWidget(
        text(QStringLiteral("New task"), Fonts::system(13, QFont::DemiBold), TextStyle::primary(), 1, this));
    title->addStretch(1);
    modeSwitch_ = new ModeSwitch(this);
    // Set before modeChanged is connected, so the initial mode does not reach syncMode() from
    // here; the call at the end of the constructor does that.
    modeSwitch_->setMode(state_->mode);
    title->addWidget(modeSwitch_);
    stack->addLayout(title);

    // One of shotField_ and field_ is made, not both, which is why the other methods test each
    // before using it.
    if (ShotMode::on()) {
        // A stand-in for the live field: the placeholder, two lines' room.
        shotField_ = text(QString(), Fonts::system(12.5), TextStyle::tertiary(), 2, this);
        shotField_->setMinimumHeight(int(std::ceil(QFontMetricsF(Fonts::system(12.5)).lineSpacing() * 2)));
        stack->addWidget(shotField_);
    } else {
        auto* plate = new FieldPlate(this);
        field_ = new PromptField(plate);
        plate->layout()->addWidget(field_);
        stack->addWidget(plate);
        // The state keeps the text exactly as typed. Trimming is left to canStart() and start(),
        // so spaces being typed are not disturbed.
        connect(field_, &QPlainTextEdit::textChanged, this, [this] {
            state_->text = field_->toPlainText();
            syncStart();
        });
        connect(field_, &PromptField::submitted, this, &ComposerCard::start);
    }

    chips_ = new ModelChips(this);
    // The stored choices are put in before the signals are connected, so filling the chips does
    // not write back into the state.
    chips_->setModel(state_->model);
    chips_->setEffort(state_->effort);
    stack->addWidget(chips_);
    connect(chips_, &ModelChips::modelChanged, this, [this](const std::optional<QString>& m) { state_->model = m; });
    connect(chips_, &ModelChips::effortChanged, this, [this](const std::optional<QString>& e) { state_->effort = e; });

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    folderMenu_ = new FolderMenu(this);
    folderMenu_->setFolder(state_->folder);
    connect(folderMenu_, &FolderMenu::folderChanged, this,
            [this](const std::optional<QString>& f) { state_->folder = f; });
    actions->addWidget(folderMenu_);
    actions->addStretch(1);
    startButton_ = new PillButton(PillButton::Kind::primary(Palette::brand()), false, QStringLiteral("Start"), this);
    startButton_->setSymbol(QStringLiteral("arrow.up"));
    // On macOS Qt takes Qt::CTRL as the Command key.
    startButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(startButton_, &QAbstractButton::clicked, this, &ComposerCard::start);
    actions->addWidget(startButton_);
    stack->addLayout(actions);

    stack->addWidget(
        text(QStringLiteral(
                 "Opens in the Claude app with your text filled in. Return to start, Shift-Return for a new line."),
             Fonts::system(9.5), TextStyle::tertiary(), 0, this));

    connect(modeSwitch_, &ModeSwitch::modeChanged, this, [this](NewMode mode) {
        state_->mode = mode;
        syncMode();
    });
    // The widgets depend on the state from the start, and no signal has brought them in line yet.
    // Both calls come last because they use the folder menu and the start button made above.
    syncMode();
    syncStart();
}

QString ComposerCard::placeholder(NewMode mode) {
    switch (mode) {
    case NewMode::code:
        return QStringLiteral("What should Claude work on?");
    case NewMode::cowork:
        return QStringLiteral("What should Claude do for you?");
    case NewMode::chat:
        break;
    }
    return QStringLiteral("Ask Claude anything");
}

// Applies the mode to the prompt's placeholder and the folder menu. Chat hides the menu but leaves
// state_->folder alone, so the chosen folder is back when the user returns to another mode;
// start() is what keeps it out of a chat.
void ComposerCard::syncMode() {
    const NewMode mode = state_->mode;
    if (field_)
        field_->setPlaceholder(placeholder(mode));
    if (shotField_)
        shotField_->setText(placeholder(mode));
    folderMenu_->setVisible(mode != NewMode::chat);
    folderMenu_->setOptional(mode == NewMode::cowork);
}

// A prompt of only spaces or line breaks counts as empty, by the same trimming that start() uses.
bool ComposerCard::canStart() const {
    return !state_->text.trimmed().isEmpty();
}

void ComposerCard::syncStart() {
    const bool ok = canStart();
    startButton_->setEnabled(ok);
    startButton_->setOpacity(ok ? 1.0 : 0.45);
}

// Reached from the button and from Return in the field. Return does not pass through the button's
// disabled state, so the empty prompt is checked again here.
void ComposerCard::start() {
    const QString prompt = state_->text.trimmed();
    if (prompt.isEmpty())
        return;
    // Remembered before starting, whether or not the start works.
    state_->remember();
    const std::optional<QString> folder = state_->mode == NewMode::chat ? std::nullopt : state_->folder;
    // On failure the text stays and the card remains open, so the user can try again without
    // retyping.
    if (!starter_(state_->mode, prompt, folder, state_->model, state_->effort))
        return;
    state_->text.clear();
    if (field_) {
        // Clearing the field would send textChanged and run its handler; the state is already
        // cleared and syncStart() follows, so the signal is held back.
        const QSignalBlocker block(field_);
        field_->clear();
    }
    syncStart();
    if (store_)
        store_->setComposing(false);
}

// Focuses the prompt whenever the card appears, so typing can begin without a click.
void ComposerCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (field_)
        field_->setFocus(Qt::OtherFocusReason);
}

void ComposerCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DarkScheme::withOpacity(Palette::brand(), 0.45), 1.0));
    p.setBrush(Qt::NoBrush);
    // The half-point inset keeps the 1-wide outline inside the widget, where it would otherwise be
    // clipped to half its width; the radius drops from 18 to 17.5 to stay parallel to the card's
    // corner.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5, cardRadius - 0.5);
}
