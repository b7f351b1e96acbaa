#pragma once

#include <QColor>
#include <QLabel>
#include <QStringList>
#include <QWidget>

class WrapLayout;

// A read-only row of small capsule labels that wraps (WrapLayout, spacing 5). Chips are identified
// by their text, so callers pass distinct labels; setLabels() keeps the chips whose text stays.
//
//   auto* chips = new FlowChips({"Bash", "Edit"}, color, card);
class FlowChips : public QWidget {
    Q_OBJECT
public:
    FlowChips(const QStringList& labels, const QColor& color, QWidget* parent = nullptr);

    QStringList labels() const { return labels_; }
    void setLabels(const QStringList& labels);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    // One chip: a label (read by screen readers as its text) on a tinted capsule.
    class Chip : public QLabel {
    public:
        Chip(const QString& text, const QColor& color, QWidget* parent);
        void setColor(const QColor& color);
        QSize sizeHint() const override;
        QSize minimumSizeHint() const override { return sizeHint(); }

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QColor color_;
    };
    Chip* chip(const QString& label) const;

private:
    WrapLayout* layout_;
    QStringList labels_;
    QColor color_;
    QList<Chip*> chips_;
};
