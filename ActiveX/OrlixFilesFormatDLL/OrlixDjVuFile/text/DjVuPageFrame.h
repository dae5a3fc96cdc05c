// The page frame of the text and link geometry: INFO width and height with
// the rotation of its flags. Hidden text is stored on the unrotated page and
// map areas on the rotated page, both with the origin bottom-left; callers
// get rectangles on the rotated page, origin top-left, y down, inclusive
// edges, as the page is shown.
#pragma once

#include "core/DjVuDirectory.h"
#include "text/PageText.h"

#include <cstdint>

class CDjVuPageFrame {
public:
    CDjVuPageFrame() = default;
    CDjVuPageFrame(int32_t width, int32_t height, int32_t orientation);
    // A page without INFO measures 0 x 0 and keeps rectangles as stored.
    static CDjVuPageFrame FromInfo(const CDjVuInfo* info);

    // Quarter turns counter-clockwise from the INFO flags: 1 -> 0, 6 -> 1,
    // 2 -> 2, 5 -> 3; any other value shows the page upright.
    static int32_t QuarterTurns(int32_t orientation);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Turns() const { return m_turns; }
    bool IsEmpty() const { return m_width <= 0 || m_height <= 0; }
    int32_t RotatedWidth() const { return m_turns & 1 ? m_height : m_width; }
    int32_t RotatedHeight() const { return m_turns & 1 ? m_width : m_height; }

    // A text zone (x, y = its bottom edge, w, h) of the unrotated page.
    STextRect MapTextZone(int64_t x, int64_t y, int64_t w, int64_t h) const;
    // A rect map area (x, y, w, h) of the rotated page: (x, top, x + w, top + h).
    STextRect MapArea(int64_t x, int64_t y, int64_t w, int64_t h) const;

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_turns = 0;
};
