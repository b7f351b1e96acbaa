#pragma once

#include "views/UsageText.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class AgentStore;
class Motion;
class QLabel;
class SymbolLabel;

// One usage figure: label, figure text and reset time over a bar that springs to the new fill.
class UsageRow : public QWidget {
public:
    explicit UsageRow(QWidget* parent = nullptr);
    void set(const UsageText::Row& row);
    const UsageText::Row& row() const { return row_; }

private:
    class Bar;
    UsageText::Row row_;
    QLabel* label_;
    QLabel* text_;
    QLabel* tail_;
    Bar* bar_;
};

// The small round arrow that asks for fresh figures; it turns while a refresh runs.
class RefreshButton : public QAbstractButton {
public:
    explicit RefreshButton(QWidget* parent = nullptr);
    void setSpinning(bool on);
    bool spinning() const { return spinning_; }
    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    double angle() const;

    bool spinning_ = false;
    bool hovered_ = false;
    double spinStart_ = 0;
    Motion* settle_;
};

// The plan limits under the header: 5-hour and weekly figures with their resets, the last hour's
// tokens and pace with a forecast, and how fresh it all is. A click anywhere asks the store to read the
// exact figures again. Follows the store by itself and redraws every 30 s while shown.
class UsageStrip : public QAbstractButton {
    Q_OBJECT
public:
    explicit UsageStrip(AgentStore* store, QWidget* parent = nullptr);

    // What the store gives the strip now.
    static UsageText::Inputs inputsOf(const AgentStore& store);
    const UsageText::Content& content() const { return content_; }
    // Re-reads the store and redraws the texts for the current time.
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;

private:
    static void refreshNow();

    QPointer<AgentStore> store_;
    UsageText::Content content_;
    bool applied_ = false;

    UsageRow* five_;
    QLabel* stale_;
    UsageRow* seven_;
    QWidget* lastHour_;
    QLabel* tokens_;
    QLabel* rate_;
    QLabel* forecast_;
    QWidget* footerRow_;
    QLabel* footer_;
    RefreshButton* refreshButton_;
};
