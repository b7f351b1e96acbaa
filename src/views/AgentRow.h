#pragma once

#include "model/Models.h"
#include "views/AgentLook.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class Motion;
class QTimer;
class PinButton;
class PauseButton;
class DismissButton;
class StatusLine;
class HostLine;
class TokenColumn;
class TokenBreakdown;
class StepDots;
class PlanList;
class TextView;
class SparkView;
class KeyedColumn;

// What a row's controls do; the list fills them.
struct AgentRowActions {
    std::function<void()> onToggle;
    std::function<void()> onOpen;
    std::function<void(const QString& text, std::function<void(std::optional<QString>)> done)> onSend;
    std::function<void()> onSent;
    std::function<void()> onDismiss;
    std::function<void()> onPause;
    std::function<void()> onPin;
};

// The row's header line: avatar, name, status, plan dots, host, pause button and tokens. The whole
// line is one button: a click opens or closes the row.
class AgentHeaderLine : public QAbstractButton {
    Q_OBJECT
public:
    explicit AgentHeaderLine(QWidget* parent = nullptr);

    void set(const Agent& agent, double share, const AgentLook::RowParts& parts, double now);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    PauseButton* pauseButton() const { return pause_; }
    TokenColumn* tokenColumn() const { return tokens_; }
    TextView* nameView() const { return name_; }
    StatusLine* statusLine() const { return status_; }
    StepDots* stepDots() const { return dots_; }
    HostLine* hostLine() const { return host_; }
    SparkView* avatar() const { return avatar_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Geometry {
        QRectF avatar, name, status, dots, host, pause, tokens;
        double height = 0;
    };
    Geometry layoutFor(double width) const;
    void place();

    SparkView* avatar_;
    TextView* name_;
    StatusLine* status_;
    StepDots* dots_;
    HostLine* host_;
    PauseButton* pause_;
    TokenColumn* tokens_;
};

// One agent's entry in the list. Hover shows its controls and token breakdown; the open row (the
// store's replyingTo) shows the plan and the reply box. The row keeps its widgets across updates.
class AgentRow : public QWidget {
    Q_OBJECT
public:
    AgentRow(const Agent& agent, double share, bool expanded, AgentRowActions actions, QWidget* parent = nullptr);

    // A new value of the same agent: the row changes in place.
    void set(const Agent& agent, double share, bool expanded);
    const Agent& agent() const { return agent_; }
    void setActions(AgentRowActions actions) { actions_ = std::move(actions); }
    bool isExpanded() const { return expanded_; }
    bool isHovered() const { return hover_; }
    void setHovered(bool hover);

    AgentHeaderLine* headerLine() const { return header_; }
    PinButton* pinButton() const { return pin_; }
    DismissButton* dismissButton() const { return dismiss_; }
    PauseButton* pauseButton() const;
    // The parts below the header line while they are shown; null otherwise.
    TokenBreakdown* breakdown() const;
    PlanList* planList() const;
    // The reply box while the row is open; null otherwise (and until a reply box is provided).
    QWidget* replyBox() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The room around the card for the pin and dismiss buttons, which sit 4 points past its corners.
    static constexpr int overhang = 4;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void place();
    QWidget* makePart(const QString& key);

    Agent agent_;
    struct PlateLook {
        QSize size;
        double dpr = 0, fill = 0, expand = 0;
        QRgb color = 0;
        bool operator==(const PlateLook&) const = default;
    };
    QImage plate_;
    PlateLook plateLook_;
    double share_ = 0;
    bool expanded_ = false;
    bool hover_ = false;
    AgentRowActions actions_;

    AgentHeaderLine* header_;
    PinButton* pin_;
    DismissButton* dismiss_;
    KeyedColumn* parts_;
    Motion* hoverMotion_;
    Motion* expandMotion_;
    QTimer* restTimer_ = nullptr;
};
