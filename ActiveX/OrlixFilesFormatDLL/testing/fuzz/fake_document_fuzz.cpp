// The test reader's document parser and renderer on arbitrary text: values
// stay in their ranges and every accepted page renders into a consistent
// bitmap.
#include "FakeDocument.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orlix::testing::FakeDocument;
    if (size > FakeDocument::kMaxFileSize) return 0;
    const FakeDocument doc =
        FakeDocument::parse(std::string_view(reinterpret_cast<const char*>(data), data ? size : 0));
    if (doc.pages < 0 || doc.format < 0 || doc.format > 3 || doc.width < 1 || doc.height < 1) std::abort();
    for (int32_t index : {0, doc.pages - 1, doc.pages}) {
        const auto [w, h] = doc.pageSize(index);
        // Keep renders small: the fuzzer checks logic, not memory bandwidth.
        const double zoom = 256.0 / std::max(w, h);
        CPageBitmap page;
        const bool rendered = doc.render(index, zoom, page);
        if (rendered != (index >= 0 && index < doc.pages)) std::abort();
        if (rendered && (page.width < 1 || page.height < 1 || page.kind != doc.format ||
                         page.pixels.size() != size_t(page.stride) * size_t(page.height)))
            std::abort();
    }
    (void)orlix::testing::utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), data ? size : 0));
    return 0;
}
