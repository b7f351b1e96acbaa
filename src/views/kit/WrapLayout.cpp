/*
 * Flows items into rows at their hinted sizes. heightForWidth() and setGeometry() both send the
 * shown items through idealSizes() and rows(), so the measured height matches the placement for
 * the same width.
 */
#include "views/kit/WrapLayout.h"

#include <QWidget>

#include <cmath>

namespace {
constexpr double unspecifiedWidth = 300;
}

WrapLayout::WrapLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    // The layout owns its items; takeAt() gives each one up and returns null once the list is
    // empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrapLayout::setItemSpacing(double spacing) {
    spacing_ = spacing;
    invalidate();
}

QList<WrapLayout::Row> WrapLayout::rows(const QList<QSizeF>& sizes, double width, double spacing) {
    QList<Row> rows;
    Row current;
    double x = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const QSizeF size = sizes[i];
        // x already includes the spacing after the previous item. With three widths of 40, spacing
        // 5 and width 100, x is 90 at the third item, and 130 passes 100, so it starts a new row.
        // An exact fit stays, and the first item of a row is placed however wide it is.
        if (!current.items.isEmpty() && x + size.width() > width) {
            rows.append(current);
            current = Row();
            x = 0;
        }
        current.items.append(i);
        x += size.width() + spacing;
        current.height = std::max(current.height, size.height());
    }
    if (!current.items.isEmpty())
        rows.append(current);
    return rows;
}

double WrapLayout::height(const QList<Row>& rows, double spacing) {
    if (rows.isEmpty())
        return 0;
    double h = spacing * double(rows.size() - 1);
    for (const Row& row : rows)
        h += row.height;
    return h;
}

void WrapLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* WrapLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* WrapLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QList<QLayoutItem*> WrapLayout::shownItems() const {
    QList<QLayoutItem*> shown;
    // A widget item counts as empty when its widget is hidden.
    for (QLayoutItem* item : items_)
        if (!item->isEmpty())
            shown.append(item);
    return shown;
}

QList<QSizeF> WrapLayout::idealSizes(const QList<QLayoutItem*>& items) {
    QList<QSizeF> sizes;
    sizes.reserve(items.size());
    for (QLayoutItem* item : items)
        sizes.append(QSizeF(item->sizeHint()));
    return sizes;
}

int WrapLayout::heightForWidth(int width) const {
    return int(std::ceil(height(rows(idealSizes(shownItems()), width, spacing_), spacing_)));
}

QSize WrapLayout::sizeHint() const {
    return QSize(int(unspecifiedWidth), heightForWidth(int(unspecifiedWidth)));
}

QSize WrapLayout::minimumSize() const {
    // Lets a parent shrink the layout below its content; items then overflow.
    return QSize(0, 0);
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Hidden items take no place.
    const QList<QLayoutItem*> shown = shownItems();
    const QList<QSizeF> sizes = idealSizes(shown);
    double y = rect.top();
    for (const Row& row : rows(sizes, rect.width(), spacing_)) {
        double x = rect.left();
        for (int index : row.items) {
            // Row indices refer to the filtered list, so shown and sizes must come from the same
            // call.
            const QSizeF size = sizes[index];
            // Positions are rounded only here, while x and y stay fractional, so rounding errors
            // don't add up along a row.
            shown[index]->setGeometry(QRect(int(std::lround(x)), int(std::lround(y)), int(std::ceil(size.width())),
                                            int(std::ceil(size.height()))));
            x += size.width() + spacing_;
        }
        y += row.height + spacing_;
    }
}
