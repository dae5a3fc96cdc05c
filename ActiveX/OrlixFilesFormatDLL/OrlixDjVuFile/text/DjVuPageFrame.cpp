/*
 * Converts stored page geometry into shown-page rectangles, computing in 64 bits and saturating
 * each edge to int32 at the end. The constructor turns the INFO flags into a quarter-turn count;
 * MapTextZone applies that count, while MapArea flips only the vertical axis because its input is
 * already rotated.
 */
#include "DjVuPageFrame.h"

#include <algorithm>

namespace {

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

} // namespace

CDjVuPageFrame::CDjVuPageFrame(int32_t width, int32_t height, int32_t orientation)
    : m_width(width), m_height(height), m_turns(QuarterTurns(orientation)) {}

CDjVuPageFrame CDjVuPageFrame::FromInfo(const CDjVuInfo* info) {
    return info ? CDjVuPageFrame(info->width, info->height, info->orientation) : CDjVuPageFrame();
}

int32_t CDjVuPageFrame::QuarterTurns(int32_t orientation) {
    switch (orientation & 7) {
    case 6:
        return 1;
    case 2:
        return 2;
    case 5:
        return 3;
    default:
        return 0;
    }
}

STextRect CDjVuPageFrame::MapTextZone(int64_t x, int64_t y, int64_t w, int64_t h) const {
    if (IsEmpty()) return {Saturate(x), Saturate(y), Saturate(x + w - 1), Saturate(y + h - 1)};
    // Pixel rectangle of the unrotated page, top-down, inclusive.
    const int64_t l = x, r = x + w - 1, t = int64_t(m_height) - y - h, b = int64_t(m_height) - y - 1;
    const int64_t W = m_width, H = m_height;
    // On a 100 x 200 page, x 10, y 20, w 30, h 5 gives l 10, r 39, t 175, b 179; one turn makes
    // that left 175, top 60, right 179, bottom 89.
    switch (m_turns) {
    case 1: // counter-clockwise: (u, v) -> (v, W - 1 - u)
        return {Saturate(t), Saturate(W - 1 - r), Saturate(b), Saturate(W - 1 - l)};
    case 2: // (u, v) -> (W - 1 - u, H - 1 - v)
        return {Saturate(W - 1 - r), Saturate(H - 1 - b), Saturate(W - 1 - l), Saturate(H - 1 - t)};
    case 3: // clockwise: (u, v) -> (H - 1 - v, u)
        return {Saturate(H - 1 - b), Saturate(l), Saturate(H - 1 - t), Saturate(r)};
    default:
        return {Saturate(l), Saturate(t), Saturate(r), Saturate(b)};
    }
}

STextRect CDjVuPageFrame::MapArea(int64_t x, int64_t y, int64_t w, int64_t h) const {
    if (IsEmpty()) return {Saturate(x), Saturate(y), Saturate(x + w), Saturate(y + h)};
    const int64_t H = RotatedHeight();
    // The far edges are x + w and H - y, without the - 1 of text zones.
    return {Saturate(x), Saturate(H - y - h), Saturate(x + w), Saturate(H - y)};
}
