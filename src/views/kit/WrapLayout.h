#pragma once

#include <QLayout>
#include <QList>
#include <QSizeF>

// A layout that places its items left to right at their ideal sizes (sizeHint) and starts a new
// row when the next item would pass the width. Items are top-aligned in a row and never stretched;
// an item wider than the width gets a row of its own and overflows. It keeps no cache: every pass
// measures the items again.
//
//   auto* wrap = new WrapLayout(5, chipsWidget);
//   wrap->addWidget(chip);   // the owner's heightForWidth() follows the wrapping
//
// Its width is the width it is given, or 300 when none is proposed (sizeHint()).
class WrapLayout : public QLayout {
    Q_OBJECT
public:
    explicit WrapLayout(double spacing = 0, QWidget* parent = nullptr);
    ~WrapLayout() override;

    double itemSpacing() const { return spacing_; }
    void setItemSpacing(double spacing);

    // The rows for a width: the item indices of each row and each row's height.
    struct Row {
        QList<int> items;
        double height = 0;
    };
    static QList<Row> rows(const QList<QSizeF>& sizes, double width, double spacing);
    // Sum of the row heights plus the spacing between rows; 0 without rows.
    static double height(const QList<Row>& rows, double spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> shownItems() const;
    static QList<QSizeF> idealSizes(const QList<QLayoutItem*>& items);
    QList<QLayoutItem*> items_;
    double spacing_;
};
