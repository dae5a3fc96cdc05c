/*
 * Flattens nested shape dictionaries into one index order and paints a decoded page's placed
 * shapes into a bilevel bitmap. Render allocates the page and leaves the painting to DrawInto,
 * which also accepts a bitmap of another size.
 */
#include "core/JB2Image.h"

#include <algorithm>

// Adds up in 64 bits and clamps at UINT32_MAX. A dictionary reached along two paths counts twice,
// which matches the entries Collect appends.
uint32_t CJB2Dictionary::ShapeCount() const {
    uint64_t n = shapes.size();
    for (const auto& d : inherited)
        if (d) n += d->ShapeCount();
    return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

void CJB2Dictionary::Collect(std::vector<CDjVuBitmap*>& out) const {
    // Nesting is made by this library only (page -> includes -> chunks), so
    // the depth stays small.
    for (const auto& d : inherited)
        if (d) d->Collect(out);
    for (const auto& s : shapes) out.push_back(s.get());
}

CRefPtr<CDjVuBitmap> CJB2Image::Render() const {
    if (m_width <= 0 || m_height <= 0 || int64_t(m_width) * m_height > kMaxRenderPixels) return {};
    CRefPtr<CDjVuBitmap> page = CDjVuBitmap::Create(CDjVuBitmap::Bilevel, m_width, m_height, true);
    if (!page) return {};
    DrawInto(*page);
    return page;
}

void CJB2Image::DrawInto(CDjVuBitmap& target) const {
    if (target.GetFormat() != CDjVuBitmap::Bilevel || !target.GetData()) return;
    const int64_t tw = target.GetWidth(), th = target.GetHeight();
    std::vector<uint8_t> row;
    for (const SBlit& blit : m_blits) {
        const CDjVuBitmap* shape = blit.shape.get();
        if (!shape || !shape->GetData()) continue;
        const int64_t w = shape->GetWidth(), h = shape->GetHeight();
        const int64_t x0 = std::max<int64_t>(0, blit.x), x1 = std::min<int64_t>(tw, int64_t(blit.x) + w);
        const int64_t y0 = std::max<int64_t>(0, blit.y), y1 = std::min<int64_t>(th, int64_t(blit.y) + h);
        if (x0 >= x1 || y0 >= y1) continue;
        // The clipped span in page columns: a 10-wide shape at x = -3 gives x0 = 0 and x1 = 7, so
        // 7 pixels are read from shape column 3.
        row.resize(static_cast<size_t>(x1 - x0));
        for (int64_t y = y0; y < y1; ++y) {
            shape->ReadBits(static_cast<int32_t>(y - blit.y), static_cast<int32_t>(x0 - blit.x),
                            static_cast<int32_t>(x1 - x0), row.data());
            uint8_t* dst = target.Row(static_cast<int32_t>(y)) + x0;
            // Or, not assignment: the blank pixels of a shape must not erase ink of an earlier
            // blit beneath them.
            for (int64_t x = 0; x < x1 - x0; ++x) dst[x] |= row[static_cast<size_t>(x)];
        }
    }
}
