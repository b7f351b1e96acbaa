#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>

class AgentStore;
class IconSettings;
class LinkButton;
class Motion;
class SparkView;

// One tile of the icon picker: a live preview of an icon key and its name. Choosing it makes the key
// the global style.
class IconTile : public QAbstractButton {
    Q_OBJECT
public:
    IconTile(const QString& key, int index, IconSettings& icons, QWidget* parent = nullptr);
    QString key() const { return key_; }
    bool selected() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void follow();

    QString key_;
    IconSettings& icons_;
    QList<SparkView*> previews_;
    Motion* highlight_;
};

// The card from which the user picks the global icon style ("mix" or one of the sixteen icons); its
// footer can clear every per-agent icon. Shown while the store's pickingIcons flag is set; "Done"
// clears it.
class IconPickerCard : public QWidget {
    Q_OBJECT
public:
    explicit IconPickerCard(AgentStore* store, IconSettings& icons, QWidget* parent = nullptr);
    QList<IconTile*> tiles() const { return tiles_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<AgentStore> store_;
    IconSettings& icons_;
    QList<IconTile*> tiles_;
    LinkButton* reset_;
};

// "Icon for this agent": gives one agent its own icon, or returns it to the global style. The agent
// row's context menu adds it (PanelSlots::makeAgentIconMenu).
class AgentIconMenu : public QMenu {
    Q_OBJECT
public:
    AgentIconMenu(const QString& agentId, IconSettings& icons, QWidget* parent = nullptr);

private:
    void choose(const std::optional<QString>& key);

    QString agentId_;
    IconSettings& icons_;
};
