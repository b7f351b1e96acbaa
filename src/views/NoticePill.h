#pragma once

#include <QWidget>

// The store's passing notice: "exclamationmark.circle.fill" and the text on a glowing brand capsule.
// The text wraps when it is longer than the column allows.
class NoticePill : public QWidget {
    Q_OBJECT
public:
    explicit NoticePill(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The glow's room around the capsule.
    static constexpr double glow = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF pill;
        QRectF symbol;
        QRectF text;
    };
    Layout layoutFor(double width) const;

    QString text_;
};
