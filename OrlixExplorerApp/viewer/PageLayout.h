// Where each page of a document sits in the viewer's column, and the zoom a
// page is rendered at. Page sizes come from the reader and are not trusted:
// they are made finite and positive, aspect ratios are bounded, and the page
// count is capped so the layout stays small.
#pragma once

#include <cstdint>
#include <vector>

namespace Viewer {

struct PageSize {
    double width = 0;
    double height = 0;
};

// Most pages the column lays out, and how many of them are measured one by
// one (the rest take the size of the last measured page).
inline constexpr int32_t kMaxPages = 1'000'000;
inline constexpr int32_t kMeasuredPages = 10'000;
// Bounds of one rendered page bitmap.
inline constexpr int32_t kMaxPageSide = 4096;
inline constexpr int64_t kMaxPagePixels = int64_t(4096) * 4096;
// Space around and between pages, in pixels.
inline constexpr int32_t kPageGap = 8;
// Height / width of a page is kept within [1/kMaxAspect, kMaxAspect].
inline constexpr double kMaxAspect = 20.0;

// A usable size for what the reader answered: non-finite or <= 0 sides
// become 100 units, others are kept within 1..1e7 units.
PageSize SanePageSize(double width, double height);

// Zoom that makes the page targetWidth pixels wide, lowered so the rendered
// bitmap stays within kMaxPageSide on each side and kMaxPagePixels in all.
double ChooseZoom(PageSize page, int32_t targetWidth);

class CPageLayout {
public:
    // measured: sizes of the first pages (may be fewer than count).
    void SetPages(std::vector<PageSize> measured, int32_t count);
    void SetViewportWidth(int32_t width);

    int32_t Count() const { return m_count; }
    int32_t PageWidth() const { return m_pageWidth; }
    int64_t TotalHeight() const;
    int64_t PageTop(int32_t page) const;
    int32_t PageHeight(int32_t page) const;
    PageSize Size(int32_t page) const;
    // The page under the column offset y (clamped to the first and last page);
    // -1 without pages.
    int32_t PageAt(int64_t y) const;

private:
    void Relayout();

    std::vector<PageSize> m_sizes;
    std::vector<int64_t> m_tops; // m_count + 1 entries
    int32_t m_count = 0;
    int32_t m_viewportWidth = 0;
    int32_t m_pageWidth = 16;
};

} // namespace Viewer
