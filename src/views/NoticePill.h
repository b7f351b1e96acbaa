#pragma once

#include "views/kit/GlassBackground.h"

#include <QWidget>

// The store's passing notice: "exclamationmark.circle.fill" and the text on a glowing brand capsule.
// The text wraps when it is longer than the column allows. Where the window is clipped to its
// plates (no compositor) the capsule is part of the clip.
class NoticePill : public QWidget, public WindowMaskPart {
    Q_OBJECT
public:
    explicit NoticePill(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QRegion windowMaskPart() const override;
    // The capsule, in the pill's coordinates.
    QRectF capsule() const { return layoutFor(width()).pill; }

    // The glow's room around the capsule.
    static constexpr double glow = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Layout {
        QRectF pill;
        QRectF symbol;
        QRectF text;
    };
    Layout layoutFor(double width) const;

    QString text_;
};
