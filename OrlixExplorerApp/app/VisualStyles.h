// The visual styles 210-218 ("ApplicationLook"): each maps to the Windows
// or Fusion widget style with a palette of its own.
#pragma once

void ApplyVisualStyle(int look);
