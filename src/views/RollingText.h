#pragma once

#include "views/kit/Fonts.h"
#include "views/kit/Spring.h"

#include <QColor>
#include <QFont>
#include <QWidget>

class Motion;

// One line of text whose digits roll when the number behind it changes: the old text leaves the way
// the number moves and the new one comes in, along a spring. Its digits have one width (DigitText).
class RollingText : public QWidget {
    Q_OBJECT
public:
    RollingText(Spring spring, QWidget* parent = nullptr);

    void setFont(const QFont& font);
    const QFont& textFont() const { return font_; }
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    // `number` keys the roll: the text rolls only when it changes, upward when it grows.
    void setText(const QString& text, double number);
    const QString& text() const { return text_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font_;
    QColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    QString text_;
    DigitText line_;
    DigitText previous_;
    double number_ = 0;
    bool rising_ = true;
    Motion* roll_;
};
