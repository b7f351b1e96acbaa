#pragma once

#include "model/Models.h"

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class AgentStore;
class AnimatedBorder;
class DetailBox;
class LinkButton;
class PillButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QuestionPager;
class SparkView;
class SymbolLabel;
class TextView;

// The frame both request cards share: a glass plate with a turning border in the card colour, and a
// header row with the agent's avatar, its name and a subline. A card follows its item in the store by
// id, so a card replaced in place keeps its widget and only changes what differs.
class RequestCard : public QWidget {
    Q_OBJECT
public:
    // A PermissionCard for permission and chatApproval items, a NoticeCard for every other kind.
    static RequestCard* make(AgentStore* store, const PermissionItem& item, QWidget* parent = nullptr);

    const PermissionItem& item() const { return item_; }
    const std::optional<Agent>& agent() const { return agent_; }
    // Takes the newest copy of the item and its agent; the card also does this itself on store changes.
    void setItem(const PermissionItem& item, const std::optional<Agent>& agent);

    // Values both cards derive from the agent: colour, name and the host's label ("Claude" without one).
    static QColor agentColor(const std::optional<Agent>& agent);
    static QString displayName(const std::optional<Agent>& agent);
    static QString hostLabel(const std::optional<Agent>& agent);

protected:
    RequestCard(AgentStore* store, const PermissionItem& item, QWidget* parent);
    // Brings every child up to date with item_ and agent_.
    virtual void refresh() = 0;
    void setHeader(const QString& subline, const QColor& cardColor);

    QPointer<AgentStore> store_;
    PermissionItem item_;
    std::optional<Agent> agent_;
    QVBoxLayout* column_;
    QHBoxLayout* headerRow_;

private:
    void follow();

    SparkView* avatar_;
    QLabel* name_;
    QLabel* subline_;
    AnimatedBorder* border_;
    QColor cardColor_;
};

// A held Claude Code permission request, or a tool prompt of a Claude-app chat: who asks for what, how
// long ago, and the decision buttons.
class PermissionCard : public RequestCard {
    Q_OBJECT
public:
    PermissionCard(AgentStore* store, const PermissionItem& item, QWidget* parent = nullptr);

    // "Open the chat instead", "Answer in the Claude app instead", "Answer in <host> instead".
    static QString footerText(const PermissionItem& item, const std::optional<Agent>& agent);
    // Redraws the age; runs every second while the card is shown.
    void refreshAge();

protected:
    void refresh() override;
    void showEvent(QShowEvent* event) override;

private:
    struct Button {
        QString text;
        int style; // 0 secondary, 1 tinted, 2 primary
        std::function<void()> press;
    };
    QList<Button> buttons() const;
    void rebuildButtons();

    QLabel* age_;
    TextView* title_;
    DetailBox* detail_;
    QHBoxLayout* buttonRow_;
    QList<PillButton*> buttonWidgets_;
    QList<std::pair<QString, int>> shownButtons_;
    LinkButton* footer_;
};

// Question, plan, approval, turn-ask and done cards: what the agent asks, an answer area, and a footer
// with "Dismiss" and a button that opens the session.
class NoticeCard : public RequestCard {
    Q_OBJECT
public:
    NoticeCard(AgentStore* store, const PermissionItem& item, QWidget* parent = nullptr);

    static QString headline(const PermissionItem& item);
    static QString buttonLabel(const PermissionItem& item, const std::optional<Agent>& agent);
    static QString symbol(PermissionItem::Kind kind);
    static QColor cardColor(PermissionItem::Kind kind);

    QuestionPager* pager() const { return pager_; }

protected:
    void refresh() override;

private:
    enum class Area { none, pager, answers, chips };
    Area area() const;
    void rebuildArea(Area area);

    SymbolLabel* icon_;
    TextView* title_;
    QWidget* areaBox_;
    QVBoxLayout* areaLayout_;
    Area shownArea_ = Area::none;
    QStringList shownOptions_;
    QColor shownColor_;
    QPointer<QWidget> areaWidget_;
    QuestionPager* pager_ = nullptr;
    DetailBox* detailBox_;
    TextView* detailLine_;
    PillButton* dismiss_;
    PillButton* primary_;
};
