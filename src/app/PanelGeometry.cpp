/*
 * Stores the panel's top-right corner and computes frames from it, so that a new size moves the
 * left and bottom edges while the corner stays.
 */
#include "app/PanelGeometry.h"

#include <QSettings>

#include <cmath>

namespace {
const QString rightKey = QStringLiteral("panelRight");
const QString topKey = QStringLiteral("panelTop");
} // namespace

std::optional<QPointF> PanelGeometry::readSaved(const QSettings& settings) {
    if (!settings.contains(rightKey))
        return std::nullopt;
    return QPointF(settings.value(rightKey).toDouble(), settings.value(topKey).toDouble());
}

void PanelGeometry::writeSaved(QSettings& settings, const QPointF& topRight) {
    settings.setValue(rightKey, topRight.x());
    settings.setValue(topKey, topRight.y());
}

void PanelGeometry::removeSaved(QSettings& settings) {
    settings.remove(rightKey);
    settings.remove(topKey);
}

QPointF PanelGeometry::topRight(const std::optional<QPointF>& saved, const QList<QRectF>& screenFrames,
                                const QRectF& mainAvailable) {
    if (saved) {
        // A corner saved at (3000, 10) gives the probe (2960, 30). It is kept while a second
        // screen spans 1920 to 3840, and dropped for the default when only a 1920 wide screen is
        // left.
        const QPointF probe(saved->x() - 40, saved->y() + 20);
        for (const QRectF& frame : screenFrames) {
            const QRectF grown = frame.adjusted(-4, -4, 4, 4);
            // Left edge inside, right edge outside; bottom edge inside, top edge outside (the same
            // edges as a y-up screen's minimum and maximum).
            if (probe.x() >= grown.left() && probe.x() < grown.right() && probe.y() > grown.top() &&
                probe.y() <= grown.bottom())
                return *saved;
        }
    }
    return QPointF(mainAvailable.right() - defaultInset, mainAvailable.top() + defaultInset);
}

// The corner (1914, 6) with size 376 by 140 gives a frame at x 1538, y 6.
QRect PanelGeometry::frameAt(const QPointF& topRight, const QSize& size) {
    return QRect(int(std::lround(topRight.x())) - size.width(), int(std::lround(topRight.y())), size.width(),
                 size.height());
}

QPointF PanelGeometry::topRightOf(const QRect& frame) {
    // Uses x plus width, because QRect::right() is one less and would move the panel a pixel left
    // at each resize.
    return QPointF(frame.x() + frame.width(), frame.y());
}

QRect PanelGeometry::resizedKeepingTopRight(const QRect& frame, const QSize& size) {
    return frameAt(topRightOf(frame), size);
}

bool PanelGeometry::accepts(const QSizeF& reported) {
    return reported.width() > 1 && reported.height() > 1;
}

QSize PanelGeometry::exactSize(const QSizeF& reported) {
    return QSize(int(std::ceil(reported.width())), int(std::ceil(reported.height())));
}

// Each dimension grows on its own: 376 by 140 with a report of 300 by 150.5 gives 376 by 151.
QSize PanelGeometry::grownSize(const QSize& current, const QSizeF& reported) {
    return current.expandedTo(exactSize(reported));
}
