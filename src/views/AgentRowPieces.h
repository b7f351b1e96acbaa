#pragma once

#include "model/Models.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QStaticText>
#include <QWidget>

class Motion;
class RollingText;

// The small pieces of an agent row.

// A round icon button that comes and goes by scaling from nothing with a fade, and grows a little under
// the pointer. The circle of `face` points is its click area; the widget is a little larger so that the
// grown face and its glow are not clipped.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    RowButton(double face, double margin, double hoverScale, QWidget* parent = nullptr);

    // Shows it at once and scales it in, or scales it out and then hides it.
    void setPresent(bool present);
    bool isPresent() const { return present_; }
    bool isHovered() const { return hovered_; }
    double face() const { return face_; }
    double margin() const { return margin_; }

    QSize sizeHint() const override;

protected:
    // Draws the face in `box` (the circle's square), scaled and faded by the caller.
    virtual void paintFace(QPainter& painter, const QRectF& box) = 0;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double face_;
    double margin_;
    double hoverScale_;
    bool present_ = true;
    bool hovered_ = false;
    Motion* presence_;
    Motion* hover_;
};

// The pin: "pin.fill" on a dark circle, on the brand circle once pinned ("pin.slash.fill" under the
// pointer).
class PinButton : public RowButton {
    Q_OBJECT
public:
    explicit PinButton(QWidget* parent = nullptr);
    void setPinned(bool pinned);
    bool pinned() const { return pinned_; }

protected:
    void paintFace(QPainter& painter, const QRectF& box) override;

private:
    bool pinned_ = false;
};

// Pause before the agent's next step; "play.fill" on a full circle of the agent colour once paused.
class PauseButton : public RowButton {
    Q_OBJECT
public:
    explicit PauseButton(QWidget* parent = nullptr);
    void setState(bool paused, const QColor& color);
    bool paused() const { return paused_; }

protected:
    void paintFace(QPainter& painter, const QRectF& box) override;

private:
    bool paused_ = false;
    QColor color_;
};

// "xmark" on a small dark circle: hides the agent.
class DismissButton : public RowButton {
    Q_OBJECT
public:
    explicit DismissButton(QWidget* parent = nullptr);

protected:
    void paintFace(QPainter& painter, const QRectF& box) override;
};

namespace StatusDot {
// The 6-point dot of a status, with its pulsing glow, centred on `centre`; `t` is the frame time.
void paint(QPainter& painter, const QPointF& centre, AgentStatus status, const QColor& color, double t);
// Whether the glow pulses (the dot needs frames).
bool pulses(AgentStatus status);
} // namespace StatusDot

namespace TokenBar {
// The track and the share's gradient capsule (at least 4 wide) filling `box`.
void paint(QPainter& painter, const QRectF& box, double share, const QColor& color);
} // namespace TokenBar

// The status line: the dot, the step badge and the status text truncated in the middle.
class StatusLine : public QWidget {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);
    void set(AgentStatus dotStatus, const QColor& color, const std::optional<QString>& badge, const QString& text);
    QSize sizeHint() const override;
    // Where the dot's glow may reach beyond the left edge.
    static constexpr double glowInset = 3;
    // How far the dot and its glow reach from the left edge; the badge and the words start beyond.
    static constexpr int dotReach = int(2 * glowInset + 6 + 1);
    static constexpr double wordsX = glowInset + 6 + 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The badge and the status text, elided and laid out once per change of text or width.
    void layOut();

    AgentStatus status_ = AgentStatus::idle;
    QColor color_;
    std::optional<QString> badge_;
    QString text_;
    bool laidOut_ = false;
    QStaticText badgeText_;
    QSizeF badgeSize_;
    QStaticText statusText_;
    double textX_ = 0;
};

// The host line: the host's icon and name, then the model chip.
class HostLine : public QWidget {
    Q_OBJECT
public:
    explicit HostLine(QWidget* parent = nullptr);
    void set(const std::optional<Host>& host, const std::optional<QString>& model, const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<Host> host_;
    QString hostLabel_;
    // The host's name elided to the room left, and the model's chip text: laid out once per change.
    bool laidOut_ = false;
    QStaticText shownLabel_;
    double labelWidth_ = 0;
    QStaticText modelText_;
    QIcon hostIcon_;
    std::optional<QString> icon_;
    std::optional<QString> model_;
    QColor color_;
};

// The token column: the count (its digits roll when it changes), the share bar and the last-hour rate.
class TokenColumn : public QWidget {
    Q_OBJECT
public:
    explicit TokenColumn(QWidget* parent = nullptr);
    void set(const QString& count, qint64 total, double share, const QColor& color, const std::optional<QString>& rate);
    QSize sizeHint() const override;
    QString countText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    RollingText* count_;
    double share_ = 0;
    QColor color_;
    std::optional<QString> rate_;
};

// Input, output, cache read and cache write in four equal cells on a dark plate.
class TokenBreakdown : public QWidget {
    Q_OBJECT
public:
    explicit TokenBreakdown(QWidget* parent = nullptr);
    void set(const TokenUsage& tokens, const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TokenUsage tokens_;
    QColor color_;
};
