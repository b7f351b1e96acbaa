#pragma once

#include "model/BridgeTypes.h"

#include <QAbstractButton>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AgentStore;
class FolderMenu;
class ModelChips;
class PillButton;
class TextView;

// The composer's editing state, created each time the card opens: the prompt, the kind of task, and the
// optional model, effort and folder. Mode, model and effort start from the last start's choices, the
// folder from the most recently active Code-session folder.
class ComposerState : public QObject {
    Q_OBJECT
public:
    explicit ComposerState(QObject* parent = nullptr);

    QString text;
    DesktopSessions::NewMode mode = DesktopSessions::NewMode::code;
    std::optional<QString> model;
    std::optional<QString> effort;
    std::optional<QString> folder;

    // The user-defaults keys the card writes on start.
    static inline const QString modeKey = QStringLiteral("newTaskMode");
    static inline const QString modelKey = QStringLiteral("newTaskModel");
    static inline const QString effortKey = QStringLiteral("newTaskEffort");
    // Writes mode, model and effort (a missing model or effort removes its key).
    void remember() const;
};

// The kind selector: three capsule segments, Code, Cowork and Chat; the chosen one filled in the brand colour.
class ModeSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ModeSwitch(QWidget* parent = nullptr);

    DesktopSessions::NewMode mode() const { return mode_; }
    void setMode(DesktopSessions::NewMode mode);
    QAbstractButton* segment(DesktopSessions::NewMode mode) const;

Q_SIGNALS:
    void modeChanged(DesktopSessions::NewMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Segment;
    DesktopSessions::NewMode mode_ = DesktopSessions::NewMode::code;
    QList<Segment*> segments_;
};

// The prompt field: plain text that grows from 2 to 6 lines. Return starts (unless Shift or Alt is held,
// which insert a line break); it pins the keyboard to the panel when it takes the focus.
class PromptField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PromptField(QWidget* parent = nullptr);
    void setPlaceholder(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    int linesShown() const;
};

// The "New task" card: kind, prompt, model and effort chips, folder, Start. Start remembers the choices,
// hands the task to the starter (the Claude app's new-task link and preparer) and, when the link opened,
// closes the card.
class ComposerCard : public QWidget {
    Q_OBJECT
public:
    using Starter =
        std::function<bool(DesktopSessions::NewMode, const QString& prompt, const std::optional<QString>& folder,
                           const std::optional<QString>& model, const std::optional<QString>& effort)>;

    // `starter` defaults to DesktopSessions::startNew.
    explicit ComposerCard(AgentStore* store, QWidget* parent = nullptr, Starter starter = {});

    ComposerState* state() const { return state_; }
    bool canStart() const;
    // Trims the prompt; blank: nothing. Otherwise remembers the choices and starts the task.
    void start();

    static QString placeholder(DesktopSessions::NewMode mode);

    ModeSwitch* modeSwitch() const { return modeSwitch_; }
    PromptField* field() const { return field_; }
    ModelChips* chips() const { return chips_; }
    FolderMenu* folderMenu() const { return folderMenu_; }
    PillButton* startButton() const { return startButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void syncMode();
    void syncStart();

    QPointer<AgentStore> store_;
    Starter starter_;
    ComposerState* state_;
    ModeSwitch* modeSwitch_;
    PromptField* field_ = nullptr;
    TextView* shotField_ = nullptr;
    ModelChips* chips_;
    FolderMenu* folderMenu_;
    PillButton* startButton_;
};
