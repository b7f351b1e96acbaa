#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class Motion;
class QPainter;
class WrapLayout;

// The five-bar gauge of an effort level: bars 1.6 wide, 2.5 to 8.1 high, bottom-aligned, spacing 1; the
// first `level` bars full, the rest at 25 %.
namespace EffortBars {
inline constexpr double width = 5 * 1.6 + 4 * 1.0;
inline constexpr double height = 8.1;
// Draws the gauge with its bottom-left corner at `bottomLeft`.
void paint(QPainter& painter, QPointF bottomLeft, int level, const QColor& color);
} // namespace EffortBars

// A selectable capsule chip of the composer: the label (with an effort gauge before it when `bars` is set)
// in the chip's colour, filled with that colour when on. On, it grows 4 % and glows; hovered, its fill
// brightens. Its ideal size never changes with the state.
class TagChip : public QAbstractButton {
    Q_OBJECT
public:
    TagChip(const QString& label, const QColor& color, std::optional<int> bars, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    std::optional<int> bars() const { return bars_; }
    bool isOn() const { return on_; }
    // Animated on the chip's spring unless `animated` is false.
    void setOn(bool on, bool animated = true);
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws the chip's face into `rect` (the chip's own rectangle) with `onAmount` 0..1 of the way to on.
    void paintFace(QPainter& painter, const QRectF& rect, double onAmount) const;
    double onAmount() const;

protected:
    void paintEvent(QPaintEvent*) override {}
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    class Face;
    QFont labelFont() const;

    QColor color_;
    std::optional<int> bars_;
    bool on_ = false;
    bool hovered_ = false;
    Motion* on_motion_;
    Face* face_;
};

// Two rows of chips, model and effort, each choosing one optional value or none (the Claude app's choice).
// Pressing the chosen chip clears its row. The model names come from ModelPicker::models() each time the
// chips are built (refresh()).
class ModelChips : public QWidget {
    Q_OBJECT
public:
    explicit ModelChips(QWidget* parent = nullptr);

    std::optional<QString> model() const { return model_; }
    std::optional<QString> effort() const { return effort_; }
    void setModel(const std::optional<QString>& model);
    void setEffort(const std::optional<QString>& effort);
    // Reads the model list again, keeping the chips whose name stays.
    void refresh();

    TagChip* modelChip(const QString& name) const { return modelChips_.value(name); }
    TagChip* effortChip(const QString& level) const { return effortChips_.value(level); }
    // The "· Claude app's choice" note of a row ("Model" or "Effort").
    QLabel* choiceNote(const QString& row) const;

    bool hasHeightForWidth() const override { return true; }

Q_SIGNALS:
    void modelChanged(const std::optional<QString>& model);
    void effortChanged(const std::optional<QString>& effort);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QLabel* note = nullptr;
        WrapLayout* chips = nullptr;
    };
    Row makeRow(const QString& title);
    void sync();

    std::optional<QString> model_;
    std::optional<QString> effort_;
    Row modelRow_;
    Row effortRow_;
    QStringList shown_;
    QHash<QString, TagChip*> modelChips_;
    QHash<QString, TagChip*> effortChips_;
};
