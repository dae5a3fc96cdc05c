// Rectangle lists of the text queries as the interfaces pass them: a
// two-dimensional SAFEARRAY of VT_I4, 4 (left, top, right, bottom) by n.
#pragma once

#include "orlix/com.h"
#include "text/PageText.h"

#include <vector>

// Null for an empty list (no rectangle, no array) or when the array cannot
// be made.
SAFEARRAY* CreateTextRectArray(const std::vector<STextRect>& rects);
