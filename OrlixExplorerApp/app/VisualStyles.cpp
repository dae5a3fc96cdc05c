#include "VisualStyles.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

QPalette paletteOf(QColor window, QColor base, QColor text, QColor highlight) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window.lighter(105));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Disabled, QPalette::WindowText, text.lighter(250));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, text.lighter(250));
    p.setColor(QPalette::Disabled, QPalette::Text, text.lighter(250));
    return p;
}

} // namespace

void ApplyVisualStyle(int look) {
    if (!qApp) return;
    const QString styleName = look == 210 && QStyleFactory::keys().contains("Windows") ? "Windows" : "Fusion";
    if (QApplication::style()->name().compare(styleName, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(styleName));
    QPalette palette;
    switch (look) {
    case 210: palette = paletteOf(QColor(212, 208, 200), Qt::white, Qt::black, QColor(10, 36, 106)); break;
    case 211: palette = paletteOf(QColor(236, 233, 216), Qt::white, Qt::black, QColor(49, 106, 197)); break;
    case 212: palette = paletteOf(QColor(236, 233, 216), Qt::white, Qt::black, QColor(49, 106, 197)); break;
    case 213: palette = paletteOf(QColor(220, 232, 252), Qt::white, Qt::black, QColor(75, 125, 200)); break;
    case 214: palette = paletteOf(QColor(238, 237, 229), Qt::white, Qt::black, QColor(51, 94, 168)); break;
    case 215: palette = paletteOf(QColor(214, 228, 246), Qt::white, QColor(21, 66, 139), QColor(64, 120, 200)); break;
    case 217: palette = paletteOf(QColor(221, 224, 229), Qt::white, QColor(40, 40, 40), QColor(110, 130, 160)); break;
    case 218: palette = paletteOf(QColor(208, 231, 237), Qt::white, QColor(20, 60, 80), QColor(40, 140, 170)); break;
    default: // 216 and anything else: black
        palette = paletteOf(QColor(83, 83, 83), QColor(240, 240, 240), QColor(20, 20, 20), QColor(90, 90, 90));
        palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
        palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
        palette.setColor(QPalette::Button, QColor(110, 110, 110));
        break;
    }
    QApplication::setPalette(palette);
}
