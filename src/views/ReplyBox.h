#pragma once

#include "model/Models.h"

#include <QAbstractButton>
#include <QColor>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PillButton;
class QLabel;

// The editing state of one reply box; it lives as long as its box.
class ReplyState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString text() const { return text_; }
    bool sending() const { return sending_; }
    std::optional<QString> note() const { return note_; }
    bool sent() const { return sent_; }

    void setText(const QString& text);
    void setSending(bool sending);
    void setNote(std::optional<QString> note);
    void setSent(bool sent);

    // Not sending, and the text is more than white space.
    bool canSend() const;

Q_SIGNALS:
    void changed();

private:
    QString text_;
    bool sending_ = false;
    std::optional<QString> note_;
    bool sent_ = false;
};

// The multi-line field of a reply box: Return sends unless Shift or Alt is held; it grows from one line
// to five with its text and takes the keyboard for the panel when it gains focus.
class ReplyField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ReplyField(QWidget* parent = nullptr);

    // Lines shown: 1 to 5.
    int visibleLines() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void submit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

// The round send button: an arrow, a check mark after a send, a turning arc while sending.
class SendButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SendButton(QWidget* parent = nullptr);

    void setLook(const QColor& color, bool full, bool sending, bool sent);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool full_ = false;
    bool sending_ = false;
    bool sent_ = false;
};

// The small composer under an expanded agent row: a field and a send button for agents the Claude app
// can take a reply for, a note or hint line, and an "Open" pill.
class ReplyBox : public QWidget {
    Q_OBJECT
public:
    // Hands the trimmed text on; `done` is called once, with no note on success.
    using SendFn = std::function<void(const QString& text, std::function<void(std::optional<QString>)> done)>;

    ReplyBox(const Agent& agent, const QColor& color, std::function<void()> onOpen, SendFn onSend,
             std::function<void()> onSent, QWidget* parent = nullptr);

    // The row passes the agent again whenever it changes.
    void setAgent(const Agent& agent);
    const Agent& agent() const { return agent_; }
    // Chats, Cowork tasks and sessions the Claude app knows by its own id.
    static bool repliable(const Agent& agent);
    static QString placeholder(const Agent& agent);

    ReplyState* state() const { return state_; }
    ReplyField* field() const { return field_; }
    SendButton* sendButton() const { return sendButton_; }
    PillButton* openButton() const { return open_; }
    QLabel* noteLine() const { return line_; }

    // Runs the send: trims, refuses blank text and a second send while one runs.
    void send();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void refresh();

    Agent agent_;
    QColor color_;
    std::function<void()> onOpen_;
    SendFn onSend_;
    std::function<void()> onSent_;
    ReplyState* state_;
    QWidget* inputRow_ = nullptr;
    QWidget* plate_ = nullptr;
    ReplyField* field_ = nullptr;
    QLabel* shotText_ = nullptr;
    SendButton* sendButton_ = nullptr;
    QLabel* line_ = nullptr;
    PillButton* open_ = nullptr;
};
