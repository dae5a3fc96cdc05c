// The visual styles 210-218 ("ApplicationLook"): each maps to the Windows
// or Fusion widget style with a palette of its own. Text and indicators
// keep a contrast of at least 4.5:1 against what they are drawn on.
#pragma once

#include <QColor>
#include <QPalette>

// The palette of a look; any value outside 210..218 gives the black one.
QPalette VisualStylePalette(int look);
void ApplyVisualStyle(int look);

// WCAG contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);
