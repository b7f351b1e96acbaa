/*
 * Builds the dark palette and the translucent colours that go with it. The white and black helpers
 * both go through withOpacity, which palette() also relies on for its placeholder and disabled
 * text, so a change to its alpha rule reaches all of them.
 */
#include "views/kit/DarkScheme.h"

#include <QWidget>

#include <algorithm>

QPalette DarkScheme::palette() {
    QPalette p;
    const QColor text(255, 255, 255);
    const QColor base(30, 27, 25);
    const QColor window(36, 33, 31);
    // Active and inactive windows get the same colours, so the panel looks the same when it loses
    // focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, white(0.35));
        p.setColor(group, QPalette::Button, QColor(58, 55, 53));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, text);
        p.setColor(group, QPalette::Highlight, QColor(217, 119, 87));
        p.setColor(group, QPalette::HighlightedText, QColor(0, 0, 0));
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Light, QColor(80, 77, 75));
        p.setColor(group, QPalette::Midlight, QColor(66, 63, 61));
        p.setColor(group, QPalette::Mid, QColor(48, 45, 43));
        p.setColor(group, QPalette::Dark, QColor(20, 18, 17));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    // The loop above leaves the disabled group out. Its text roles are dimmed here, while its
    // backgrounds stay as in the other groups.
    p.setColor(QPalette::Disabled, QPalette::WindowText, white(0.35));
    p.setColor(QPalette::Disabled, QPalette::Text, white(0.35));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, white(0.35));
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    return p;
}

void DarkScheme::apply(QWidget* widget) {
    if (widget)
        widget->setPalette(palette());
}

QColor DarkScheme::withOpacity(const QColor& color, double opacity) {
    QColor c = color;
    // Alpha is multiplied, not replaced: a colour already at 0.5 given 0.5 ends near 0.25. The
    // clamp keeps an opacity outside 0..1 from producing an invalid alpha.
    c.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

QColor DarkScheme::white(double opacity) {
    return withOpacity(QColor(255, 255, 255), opacity);
}

QColor DarkScheme::black(double opacity) {
    return withOpacity(QColor(0, 0, 0), opacity);
}
