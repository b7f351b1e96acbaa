#pragma once

#include "model/Models.h"

#include <QColor>
#include <QWidget>

// An agent's plan in full: a checklist of the first ten steps on a dark plate, "+N more" below.
class PlanList : public QWidget {
    Q_OBJECT
public:
    explicit PlanList(QWidget* parent = nullptr);
    void setPlan(const QList<PlanItem>& plan, const QColor& color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PlanItem> plan_;
    QColor color_;
};

// An agent's plan in brief: one capsule per step (at most 14), the step in progress breathing; the
// whole plan as its tooltip.
class StepDots : public QWidget {
    Q_OBJECT
public:
    explicit StepDots(QWidget* parent = nullptr);
    void setPlan(const QList<PlanItem>& plan, const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PlanItem> plan_;
    QColor color_;
};
