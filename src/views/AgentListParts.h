#pragma once

#include "model/AgentStore.h"
#include "views/kit/PaintCache.h"

#include <QWidget>

#include <optional>
#include <utility>

class TextView;
class QAbstractButton;
class SparkView;

// The pieces of the agent list besides its rows. Each leaves `inset` points free on its top, left and
// right, the room a row needs for the buttons on its corners, so every member of the list lines up.
namespace AgentListInset {
inline constexpr int inset = 4;
}

// A section's small heading: marker, name in capitals, count and a hairline.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    SectionHeader(AgentStore::Section section, int count, QWidget* parent = nullptr);
    void setCount(int count);
    AgentStore::Section section() const { return section_; }
    int count() const { return count_; }
    QString title() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentStore::Section section_;
    int count_;
    PaintCache cache_;
};

// What the list shows when there is no agent at all.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStateView(QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    QWidget* avatar_;
    TextView* title_;
    TextView* hint_;
};

// The list's last line: whether live permissions are on, and the button that turns them on.
class FooterView : public QWidget {
    Q_OBJECT
public:
    FooterView(AgentStore* store, std::function<void()> installHooks, QWidget* parent = nullptr);
    void refresh();
    QAbstractButton* enableButton() const { return enable_; }
    QString statusText() const;
    QString portText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AgentStore* store_;
    QAbstractButton* enable_;
    // What it shows now: the list refreshes it on every store change, most of which touch no footer.
    std::optional<std::pair<bool, quint16>> shown_;
};
