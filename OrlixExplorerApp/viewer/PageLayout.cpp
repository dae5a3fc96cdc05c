/*
 * Computes where each page of a column lies and which zoom a bitmap may have. SetPages and
 * SetViewportWidth rebuild the table m_tops through Relayout, and the position queries read only
 * that table.
 */
#include "PageLayout.h"

#include <algorithm>
#include <cmath>

namespace Viewer {

PageSize SanePageSize(double width, double height) {
    auto side = [](double v) { return std::isfinite(v) && v > 0 ? std::clamp(v, 1.0, 1e7) : 100.0; };
    PageSize s{side(width), side(height)};
    // Bounds the height by the width, so an extreme strip cannot give an absurdly tall or flat
    // page.
    s.height = std::clamp(s.height, s.width / kMaxAspect, s.width * kMaxAspect);
    return s;
}

double ChooseZoom(PageSize page, int32_t targetWidth) {
    page = SanePageSize(page.width, page.height);
    double zoom = std::max<int32_t>(targetWidth, 1) / page.width;
    zoom = std::min(zoom, kMaxPageSide / page.width);
    zoom = std::min(zoom, kMaxPageSide / page.height);
    // Area grows with the square of the zoom, hence the root. The smallest limit wins, so the
    // bitmap may be narrower than targetWidth.
    zoom = std::min(zoom, std::sqrt(double(kMaxPagePixels) / (page.width * page.height)));
    return zoom;
}

void CPageLayout::SetPages(std::vector<PageSize> measured, int32_t count) {
    m_count = std::clamp<int32_t>(count, 0, kMaxPages);
    if (measured.size() > size_t(m_count)) measured.resize(size_t(m_count));
    for (auto& s : measured) s = SanePageSize(s.width, s.height);
    m_sizes = std::move(measured);
    Relayout();
}

void CPageLayout::SetViewportWidth(int32_t width) {
    if (width == m_viewportWidth) return;
    m_viewportWidth = width;
    Relayout();
}

PageSize CPageLayout::Size(int32_t page) const {
    if (m_sizes.empty()) return SanePageSize(0, 0);
    // Pages beyond the measured ones take the last known size.
    return m_sizes[size_t(std::clamp<int64_t>(page, 0, int64_t(m_sizes.size()) - 1))];
}

void CPageLayout::Relayout() {
    m_pageWidth = std::max(16, m_viewportWidth - 2 * kPageGap);
    // The extra entry holds the column's end, which gives TotalHeight and lets PageHeight subtract
    // neighbouring tops for the last page too.
    m_tops.assign(size_t(m_count) + 1, 0);
    int64_t y = kPageGap;
    for (int32_t i = 0; i < m_count; ++i) {
        m_tops[size_t(i)] = y;
        const PageSize s = Size(i);
        y += std::max<int64_t>(1, std::llround(m_pageWidth * s.height / s.width)) + kPageGap;
    }
    m_tops[size_t(m_count)] = y;
}

int64_t CPageLayout::TotalHeight() const { return m_tops.empty() ? 0 : m_tops.back(); }

int64_t CPageLayout::PageTop(int32_t page) const {
    if (page < 0 || page >= m_count) return 0;
    return m_tops[size_t(page)];
}

int32_t CPageLayout::PageHeight(int32_t page) const {
    if (page < 0 || page >= m_count) return 0;
    return int32_t(m_tops[size_t(page) + 1] - m_tops[size_t(page)] - kPageGap);
}

int32_t CPageLayout::PageAt(int64_t y) const {
    if (m_count <= 0) return -1;
    // Last page whose top is at or above y.
    auto it = std::upper_bound(m_tops.begin(), m_tops.begin() + m_count, y);
    const auto index = it - m_tops.begin() - 1;
    // A y above the first page gives index -1, raised to 0; one below the column gives the last
    // page. A gap belongs to the page above it.
    return int32_t(std::clamp<int64_t>(index, 0, m_count - 1));
}

} // namespace Viewer
