#pragma once

#include <QColor>
#include <QFont>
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
    void changed();

    QString text_;
    QFont font_;
    QColor color_;
    int maxLines_ = 1;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};
