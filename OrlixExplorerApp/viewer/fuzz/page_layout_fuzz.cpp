// Page sizes and counts as a reader might answer them, hostile ones
// included: the layout and the zoom must stay bounded and consistent.
#include "PageLayout.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Viewer;

namespace {
// Reads the next value and moves data past it. When too few bytes are left it returns zero and
// consumes nothing, so short inputs still run. The copy avoids reading from an unaligned address.
template <typename T>
T take(const uint8_t*& data, size_t& size) {
    T v{};
    if (size >= sizeof(T)) {
        std::memcpy(&v, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
    }
    return v;
}
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Counts stay below the cap's order so one input runs quickly.
    const int32_t count = take<int32_t>(data, size) % 20000;
    // Both numbers may be negative: the remainder keeps its sign, so count lies within
    // -19999..19999.
    const int32_t width = take<int16_t>(data, size);
    std::vector<PageSize> sizes;
    // Two doubles take 16 bytes. Any bit pattern is accepted, so NaN and infinities reach the
    // layout too.
    while (size >= 16 && sizes.size() < 64) {
        const double w = take<double>(data, size);
        const double h = take<double>(data, size);
        sizes.push_back({w, h});
    }
    for (const PageSize& s : sizes) {
        for (int32_t target : {width, 1, 4096, 100000}) {
            const double zoom = ChooseZoom(s, target);
            // The zoom is checked against the cleaned size, since the raw one may be NaN or
            // negative.
            const PageSize sane = SanePageSize(s.width, s.height);
            check(std::isfinite(zoom) && zoom > 0);
            check(sane.width * zoom <= kMaxPageSide * (1 + 1e-9));
            check(sane.height * zoom <= kMaxPageSide * (1 + 1e-9));
        }
    }
    CPageLayout layout;
    layout.SetPages(sizes, count);
    layout.SetViewportWidth(width);
    check(layout.Count() >= 0 && layout.Count() <= kMaxPages);
    int64_t previous = 0;
    // Visits at most 64 pages: with 19999 pages the step is 313.
    for (int32_t i = 0; i < layout.Count(); i += 1 + layout.Count() / 64) {
        const int64_t top = layout.PageTop(i);
        check(top >= previous);
        check(layout.PageHeight(i) >= 1);
        check(layout.PageAt(top) == i);
        previous = top;
    }
    // Without pages both ends must answer -1.
    check(layout.PageAt(-1) == (layout.Count() ? 0 : -1));
    check(layout.PageAt(INT64_MAX) == layout.Count() - 1);
    return 0;
}
