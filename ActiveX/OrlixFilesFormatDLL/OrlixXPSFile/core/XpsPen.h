// Strokes are never drawn with a pen: the stroked parts of a geometry are
// widened into an outline once, and the page fills that outline (nonzero)
// with the Stroke brush, so any brush can stroke.
#pragma once

#include "XpsSyntax.h"

#include <QPainterPath>

#include <libxml/tree.h>

#include <string_view>
#include <vector>

struct CXPSStrokePen {
    float width = 1.0f;
    std::vector<float> dashes; // dash, gap, ... in multiples of width; empty = solid
    float dashOffset = 0.0f;   // in multiples of width
    XPS::LineCap startCap = XPS::LineCap::Flat;
    XPS::LineCap endCap = XPS::LineCap::Flat;
    XPS::LineCap dashCap = XPS::LineCap::Flat;
    XPS::LineJoin join = XPS::LineJoin::Miter;
    float miterLimit = 10.0f; // ratio of the miter length to half the width
};

namespace XPS {

// The Stroke* attributes of a Path element.
CXPSStrokePen CreateStrokePen(const xmlNode* pathElement);
// Space-separated dash and gap lengths, normalised so that every value is
// above 0.001 and the count is even; empty means solid. Folding a zero dash
// or gap into its neighbours moves where the pattern starts; phase receives
// that shift (in multiples of the width) so the dashes stay where they were.
// With capped dashes (keepZeroDashes) a zero dash stays: its caps draw a dot.
std::vector<float> ParseDashArray(std::string_view text, float* phase = nullptr, bool keepZeroDashes = false);
// The widened outline of every subpath of source (WindingFill). Empty for a
// thickness that is not positive and finite.
QPainterPath BuildStrokeOutline(const QPainterPath& source, const CXPSStrokePen& pen);

} // namespace XPS
