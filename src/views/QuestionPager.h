#pragma once

#include "model/Models.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class AgentStore;
class PagerSpinner;
class PillButton;
class QLabel;
class QVBoxLayout;
class PagerDots;

// What the pager remembers while it is on screen: the options picked for a multiple-choice question,
// whether an answer is on its way, and the note of the last failed answer.
class PagerState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Picked options, in the order they were picked; each at most once.
    const QStringList& picked() const { return picked_; }
    void setPicked(const QStringList& picked);
    // Adds the option, or removes it when it is picked already.
    void toggle(const QString& option);
    bool busy() const { return busy_; }
    void setBusy(bool on);
    const std::optional<QString>& note() const { return note_; }
    void setNote(const std::optional<QString>& note);

Q_SIGNALS:
    void changed();

private:
    QStringList picked_;
    bool busy_ = false;
    std::optional<QString> note_;
};

// Answers a question card one question at a time. Which question is current is the store's
// questionStep; picking (multiple choice) and the busy flag live in the pager's own PagerState.
class QuestionPager : public QWidget {
    Q_OBJECT
public:
    QuestionPager(const PermissionItem& item, const QColor& color, AgentStore* store, QWidget* parent = nullptr);

    // The card's newest copy of the item and agent colour (same id).
    void setItem(const PermissionItem& item, const QColor& color);
    PagerState* state() const { return state_; }

    // The store's step clamped to the questions: the question shown.
    static int index(const PermissionItem& item, int step);
    // The choices in the question's own option order; anything not an option is dropped.
    static QStringList ordered(const QuestionSpec& question, const QStringList& choices);

private:
    int currentIndex() const;
    void send(const QStringList& choices);
    void onStepChanged();
    void rebuildChips();
    void refresh();

    QPointer<AgentStore> store_;
    PermissionItem item_;
    QColor color_;
    PagerState* state_;
    int shownIndex_ = -1;

    QWidget* header_;
    QLabel* progress_;
    PagerDots* dots_;
    QLabel* text_;
    QLabel* hint_;
    QWidget* chipBox_;
    QList<PillButton*> chips_;
    PagerSpinner* busyIndicator_;
    QLabel* note_;
    PillButton* confirm_;
};
