#include "VisualStyles.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

namespace {

struct LookColours {
    QColor window, windowText, button, buttonText, base, text, highlight, highlightedText;
    QColor disabledOnWindow, disabledOnBase;
};

// One row per look, in the order 210..218.
const LookColours kLooks[] = {
    // 210 Windows 2000: grey 3-D face, navy selection.
    {{212, 208, 200},
     Qt::black,
     {212, 208, 200},
     Qt::black,
     Qt::white,
     Qt::black,
     {10, 36, 106},
     Qt::white,
     {105, 105, 105},
     {105, 105, 105}},
    // 211 Office XP: light grey bars, pale blue selection with dark text.
    {{246, 245, 242},
     Qt::black,
     {225, 222, 215},
     Qt::black,
     Qt::white,
     Qt::black,
     {182, 189, 210},
     Qt::black,
     {105, 105, 105},
     {105, 105, 105}},
    // 212 Windows XP: beige face, strong blue selection.
    {{236, 233, 216},
     Qt::black,
     {236, 233, 216},
     Qt::black,
     Qt::white,
     Qt::black,
     {49, 106, 197},
     Qt::white,
     {105, 105, 105},
     {105, 105, 105}},
    // 213 Office 2003: light blue bars, warm yellow selection.
    {{196, 218, 250},
     Qt::black,
     {214, 230, 252},
     Qt::black,
     Qt::white,
     Qt::black,
     {251, 230, 148},
     Qt::black,
     {90, 90, 90},
     {105, 105, 105}},
    // 214 Visual Studio 2005: warm light grey, steel blue selection.
    {{238, 237, 229},
     Qt::black,
     {228, 226, 213},
     Qt::black,
     Qt::white,
     Qt::black,
     {51, 94, 168},
     Qt::white,
     {100, 100, 100},
     {105, 105, 105}},
    // 215 Office 2007 blue.
    {{214, 228, 246},
     {21, 66, 139},
     {196, 215, 240},
     {21, 66, 139},
     Qt::white,
     {21, 66, 139},
     {64, 110, 180},
     Qt::white,
     {95, 105, 120},
     {105, 105, 105}},
    // 216 Office 2007 black: dark bars with light text over light panes.
    {{83, 83, 83},
     {235, 235, 235},
     {68, 68, 68},
     {235, 235, 235},
     {240, 240, 240},
     {20, 20, 20},
     {90, 90, 90},
     Qt::white,
     {170, 170, 170},
     {120, 120, 120}},
    // 217 Office 2007 silver.
    {{221, 224, 229},
     {40, 40, 40},
     {208, 212, 219},
     {40, 40, 40},
     Qt::white,
     {40, 40, 40},
     {80, 100, 135},
     Qt::white,
     {100, 100, 100},
     {105, 105, 105}},
    // 218 Office 2007 aqua.
    {{208, 231, 237},
     {20, 60, 80},
     {190, 220, 228},
     {20, 60, 80},
     Qt::white,
     {20, 60, 80},
     {20, 110, 140},
     Qt::white,
     {80, 100, 110},
     {105, 105, 105}},
};

double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// Tree expanders are drawn in black or white against the base colour of the
// view they sit in: the window text of a dark look would vanish on a light
// list, and the style draws arrows half transparent, so a tinted text colour
// would fall below a readable contrast.
class COrlixProxyStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorBranch && option) {
            QStyleOption copy(*option);
            const QColor text = luminance(option->palette.color(QPalette::Base)) > 0.4 ? Qt::black : Qt::white;
            copy.palette.setColor(QPalette::WindowText, text);
            copy.palette.setColor(QPalette::ButtonText, text);
            copy.palette.setColor(QPalette::Dark, text);
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette VisualStylePalette(int look) {
    const LookColours& c = kLooks[look >= 210 && look <= 218 ? look - 210 : 6];
    QPalette p(c.button, c.window); // derives the 3-D shades from the button face
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, c.windowText);
        p.setColor(g, QPalette::ButtonText, c.buttonText);
        p.setColor(g, QPalette::Base, c.base);
        p.setColor(g, QPalette::AlternateBase, c.base.darker(104));
        p.setColor(g, QPalette::Text, c.text);
        p.setColor(g, QPalette::Highlight, c.highlight);
        p.setColor(g, QPalette::HighlightedText, c.highlightedText);
        p.setColor(g, QPalette::ToolTipBase, c.base);
        p.setColor(g, QPalette::ToolTipText, c.text);
        p.setColor(g, QPalette::PlaceholderText, c.disabledOnBase);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, c.window);
    p.setColor(QPalette::Disabled, QPalette::Button, c.button);
    p.setColor(QPalette::Disabled, QPalette::Base, c.base);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.disabledOnWindow);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.disabledOnWindow);
    p.setColor(QPalette::Disabled, QPalette::Text, c.disabledOnBase);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.highlight);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.highlightedText);
    return p;
}

void ApplyVisualStyle(int look) {
    if (!qApp) return;
    const QString styleName = look == 210 && QStyleFactory::keys().contains("Windows") ? "Windows" : "Fusion";
    auto* current = dynamic_cast<COrlixProxyStyle*>(QApplication::style());
    if (!current || !current->baseStyle() || current->baseStyle()->name().compare(styleName, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(new COrlixProxyStyle(QStyleFactory::create(styleName)));
    QApplication::setPalette(VisualStylePalette(look));
}
