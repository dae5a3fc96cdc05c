// Text queries of a laid-out page: character under a point, rectangles of a
// character range, and the range a selection rectangle covers.
#include "core/TextLayout.h"

#include <algorithm>
#include <cstdlib>

// The first line whose baseline plus descent lies below y wins, so a point above the text takes
// the first line and one under it the last. This relies on the lines being stored from top to
// bottom. Within the line, x is clamped to its first or last character.
int32_t CTextPage::IndexAt(float x, float y) const {
    const auto& lines = store.lines;
    if (lines.empty()) return 0;
    auto it = std::find_if(lines.begin(), lines.end(), [y](const STextLine& l) { return l.y + l.descent > y; });
    const STextLine& line = it == lines.end() ? lines.back() : *it;
    if (line.count <= 0) return line.first;
    const int32_t last = line.first + line.count - 1;
    if (x > line.endX) return last;
    const auto& pos = store.positions;
    if (x < pos[size_t(line.first)].x) return line.first;
    // Stopping before the last character keeps the i + 1 lookup inside this line, because the next
    // position may belong to the line below.
    for (int32_t i = line.first; i < last; ++i)
        if (pos[size_t(i)].x <= x && x < pos[size_t(i) + 1].x) return i;
    return last;
}

void CTextPage::IndexRangeByRect(const STextRect& rect, int32_t& start, int32_t& length) const {
    start = 0;
    length = 0;
    if (store.lines.empty()) return;
    const int64_t a = IndexAt(float(rect.left), float(rect.top));
    const int64_t b = IndexAt(float(rect.right), float(rect.bottom));
    const int64_t s = std::min(a, b);
    // Both corners count, in either order: indices 7 and 3 give start 3 and length 5.
    int64_t n = std::llabs(b - a) + 1;
    const int64_t count = store.CharCount();
    if (s + n - 1 >= count) n = count - s;
    start = int32_t(s);
    length = int32_t(std::max<int64_t>(n, 0));
}

void CTextPage::RangeRects(int32_t first, int32_t length, std::vector<STextRect>& out) const {
    if (length <= 0) return;
    const int64_t count = store.CharCount();
    // Requests beyond the text are cut to it.
    const int64_t from = std::max<int64_t>(first, 0);
    // The sum is taken in 64 bits because first + length can exceed 32. A request for 5 characters
    // from -2 ends at 2 and covers 0 to 2.
    const int64_t last = std::min<int64_t>(int64_t(first) + length - 1, count - 1);
    if (from > last) return;
    const auto& pos = store.positions;
    for (const STextLine& line : store.lines) {
        const int64_t lineLast = int64_t(line.first) + line.count - 1;
        if (line.count <= 0 || lineLast < from || line.first > last) continue;
        const int64_t a = std::max<int64_t>(from, line.first);
        const float left = pos[size_t(a)].x;
        // A range that stops inside the line ends at the origin of the next character. Otherwise
        // the line's own end is used, since the next origin would be on another line.
        const float right = last < lineLast ? pos[size_t(last) + 1].x : line.endX;
        out.push_back({ClampToInt32(left), ClampToInt32(line.y - line.ascent), ClampToInt32(right),
                       ClampToInt32(line.y + line.descent)});
    }
}
