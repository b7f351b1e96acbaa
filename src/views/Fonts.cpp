/*
 * Builds the application's fonts from a family, a pixel size and a weight; every face goes through
 * make(), which turns the size into points for the primary screen.
 */
#include "views/Fonts.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
QFont make(const QString& family, double size, QFont::Weight weight) {
    QFont font(family);
    font.setStyleHint(family == QLatin1String("JetBrains Mono") ? QFont::Monospace : QFont::SansSerif);
    // setPixelSize would round to whole pixels; a point size scaled from the logical DPI keeps 10.5.
    double dpi = 96.0;
    // Without a screen the 96 dpi default stands.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    // At 96 dpi, 10.5 pixels become 7.875 points, which Qt scales back to 10.5 pixels.
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}
} // namespace

QFont Fonts::system(double size, QFont::Weight weight) {
    return make(QStringLiteral("Inter"), size, weight);
}

QFont Fonts::mono(double size, QFont::Weight weight) {
    return make(QStringLiteral("JetBrains Mono"), size, weight);
}

QFont Fonts::digits(double size, QFont::Weight weight) {
    return mono(size, weight);
}

void Fonts::install() {
    QGuiApplication::setFont(system(13));
}
