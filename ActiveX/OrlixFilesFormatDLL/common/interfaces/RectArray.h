// Rectangle lists at the reader interfaces: a two-dimensional SAFEARRAY of
// VT_I4 with bounds 4 x n (lower bounds 0), the first index over left, top,
// right, bottom, so the four values of one rectangle are adjacent in memory.
#pragma once

#include "interfaces/OrlixFileInterfaces.h"
#include "text/PageText.h"

#include <vector>

namespace orlix::readers {

// A new array owned by the caller, or NULL when the list is empty (no
// rectangle, no array) or memory runs out.
SAFEARRAY* CreateRectArray(const std::vector<tagRECT>& rects);

// The same for the text layer's rectangles.
SAFEARRAY* CreateTextRectArray(const std::vector<STextRect>& rects);

inline STextRect ToTextRect(const tagRECT& rc) { return STextRect{rc.left, rc.top, rc.right, rc.bottom}; }

// Reads a 4 x n VT_I4 array (n may be 0); false for NULL or any other shape.
bool ReadRectArray(SAFEARRAY* array, std::vector<tagRECT>& out);

} // namespace orlix::readers
