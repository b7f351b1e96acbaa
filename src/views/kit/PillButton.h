#pragma once

#include "views/kit/Motion.h"
#include "views/kit/PaintCache.h"

#include <QAbstractButton>
#include <QColor>
#include <QStaticText>

// The capsule button of every text button in the panel. A real button: it takes focus, is pressed
// by mouse or keyboard, and its accessible name is its label.
//
//   auto* allow = new PillButton(PillButton::Kind::primary(color), false, "Allow", card);
//   connect(allow, &QAbstractButton::clicked, ...);
//   auto* more = new PillButton(PillButton::Kind::secondary(), true, "More", card);
//   more->setSymbol("chevron.down");   // a row of text and symbol
//
// Pressed, it darkens a little and shrinks to 93 % about its centre, on a spring. It does not
// look at whether it is enabled: callers that dim a disabled pill set an opacity themselves.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Kind {
        enum Type { Primary, Tinted, Secondary };
        Type type = Secondary;
        QColor color;
        static Kind primary(const QColor& c) { return {Primary, c}; }
        static Kind tinted(const QColor& c) { return {Tinted, c}; }
        static Kind secondary() { return {Secondary, QColor()}; }
        QColor textColor() const;
        QColor fillColor() const;
    };

    PillButton(Kind kind, bool compact, const QString& text, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    // A symbol drawn after the text (or before it when `leading`); an empty name removes it.
    void setSymbol(const QString& name, bool leading = false);
    QString symbol() const { return symbol_; }
    // Opacity of the whole pill (callers dim disabled pills with it).
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }

    // The pressed scale as it is drawn now (1 at rest, 0.93 held down).
    double pressScale() const { return press_->value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void paintPill(QPainter& painter, const QRectF& rect, double scale) const;
    QFont labelFont() const;
    // The label laid out once per change of text or size, not on every paint.
    const QStaticText& label() const;
    Kind kind_;
    bool compact_;
    QString symbol_;
    bool symbolLeading_ = false;
    double opacity_ = 1.0;
    Motion* press_;
    mutable QStaticText label_;
    mutable QString labelText_;
    mutable bool labelCompact_ = false;
    mutable double labelWidth_ = 0;
    PaintCache cache_;
};
