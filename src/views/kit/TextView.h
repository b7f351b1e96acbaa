#pragma once

#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QString>
#include <QWidget>

// The label colours of the dark scheme.
namespace TextStyle {
QColor primary();
QColor secondary();
QColor tertiary();
} // namespace TextStyle

// Plain text (never markup) in one font and colour: one line truncated where asked, or wrapped up to a
// number of lines with "…" ending the last. Its height follows its width.
//
// The lines are laid out once per change of text, font or width and kept, so a repaint (an avatar
// or border moving nearby) only draws them. Outside texts may be megabytes long: only what can show
// is laid out, and a view without a line limit shows at most `unlimitedCharacters` of it.
class TextView : public QWidget {
    Q_OBJECT
public:
    explicit TextView(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setFont(const QFont& font);
    void setColor(const QColor& color);
    // 1 gives a single line truncated by `elide`; 0 wraps without limit.
    void setMaxLines(int lines);
    void setElide(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);

    // Unlimited views end their text with "…" past this many characters.
    static constexpr qsizetype unlimitedCharacters = 2000;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ != 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        double width;
    };
    QList<Line> lines(double width) const;
    // The kept lines for a width, laid out again only when something changed.
    const QList<Line>& linesFor(int width) const;
    void changed();

    QString text_;
    QFont font_;
    QColor color_;
    int maxLines_ = 1;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    Qt::Alignment alignment_ = Qt::AlignLeft;

    mutable int laidOutWidth_ = -1;
    mutable QList<Line> laidOut_;
    mutable QList<QStaticText> drawn_;
    mutable QSize hint_;
};
