// The test reader's document: a small UTF-8 text file of "key=value" lines
// that describes what the reader answers, so that tests can drive the whole
// road of a document (cache, list, preview) before real readers exist.
//
//   # comment lines and blank lines are ignored; unknown keys too
//   pages=3              page count (0..100000), default 1
//   width=612            page width in page units, default 100
//   height=792           page height, default 100
//   page1=300x400        size of page 1 (zero-based), overriding width/height
//   dpi=72               both resolutions, default 72; hdpi= / vdpi= set one
//   format=2             pixel kind GetPage produces and PageFormat reports (0..3)
//   zoom=2               HasInternalZoom answer, default 2
//   title=... author=... subject=... keywords=...   document information
//   fail=open            OpenFile answers S_FALSE (also: getpage)
//   throw=getpage        the method throws inside the reader (also: open,
//                        pagecount, title, author); the guard answers E_UNEXPECTED
//   lie_stride=4         after rendering, the page image claims this stride,
//                        lie_width=N this width (damaged images for consumers)
//
// Rendered pages are width x height times Zoom (at least 1 pixel, at most
// 4096 on a side) filled with a pattern that names the page: kind 0 pixel
// (x, y) of page i is B = i, G = x mod 256, R = y mod 256, A = 255; kind 1 the
// same without A; kind 2 grey (i + x + y) mod 256; kind 3 (i + x + y) mod 2.
#pragma once

#include <cstddef>

#include "base/PageBitmap.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orlix::testing {

struct FakeDocument {
    int32_t pages = 1;
    int32_t width = 100;
    int32_t height = 100;
    std::map<int32_t, std::pair<int32_t, int32_t>> pageSizes;
    double hdpi = 72;
    double vdpi = 72;
    int32_t format = 0;
    int32_t internalZoom = 2;
    std::u16string title, author, subject, keywords;
    std::set<std::string> fail;
    std::set<std::string> throws;
    std::optional<int32_t> lieStride, lieWidth;

    // Largest file the reader reads.
    static constexpr std::size_t kMaxFileSize = 64 * 1024;
    static constexpr int32_t kMaxSide = 4096;

    static FakeDocument parse(std::string_view text);
    // Missing, unreadable, non-regular or oversized file: nullopt.
    static std::optional<FakeDocument> load(const std::string& path);

    std::pair<int32_t, int32_t> pageSize(int32_t index) const;
    // The page rendered at zoom; false for an index without a page.
    bool render(int32_t index, double zoom, CPageBitmap& out) const;
};

std::u16string utf8ToUtf16(std::string_view text);

} // namespace orlix::testing
