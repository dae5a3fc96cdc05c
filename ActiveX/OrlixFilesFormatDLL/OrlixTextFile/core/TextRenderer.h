// Draws a laid-out text page into a B,G,R,A bitmap at a zoom with greyscale
// anti-aliasing: the glyph outlines of the very font file the layout
// measured, through FreeType, plus underline and strikeout.
#pragma once

#include <cstddef> // PageBitmap.h uses size_t

#include "base/PageBitmap.h"
#include "core/TextLayout.h"

// False when the bitmap would be empty or too large.
bool RenderTextPage(const CTextPage& page, float zoom, CPageBitmap& out);
