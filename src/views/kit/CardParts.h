#pragma once

#include "views/kit/PaintCache.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

// A QLabel whose plain text is drawn once per change and copied afterwards (what is not plain text it
// draws as QLabel does).
class CachedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintCache cache_;
};

// Small pieces the cards, the usage strip and the icon picker share.
namespace CardParts {

// A plain-text label (outside text is never read as markup) in a font and colour.
QLabel* label(QWidget* parent, const QFont& font, const QColor& color, const QString& text = QString());
void setColor(QWidget* widget, const QColor& color);

} // namespace CardParts

// A named symbol drawn at a size and colour; not a control.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(const QString& name, double size, const QColor& color, QWidget* parent = nullptr);
    void set(const QString& name, const QColor& color);
    QString name() const { return name_; }
    QColor color() const { return color_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    double size_;
    QColor color_;
};

// A plain text button (no capsule): the permission card's footer link and "Reset those".
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    PaintCache cache_;
};
