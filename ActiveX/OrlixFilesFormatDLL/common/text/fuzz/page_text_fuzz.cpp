// Runs and queries driven by bytes: every query must stay inside the text.
// The same bytes go through the UTF-8 converter, whose output must survive
// a round trip.
#include "text/PageText.h"
#include "text/Utf.h"

#include <cstdlib>
#include <string_view>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
// Copies four bytes in the machine's own order, so NaN, infinity and huge values can all reach the
// page. With fewer than four bytes left it returns 0 and consumes nothing.
float TakeFloat(const uint8_t*& p, size_t& n) {
    float f = 0;
    if (n >= 4) {
        std::memcpy(&f, p, 4);
        p += 4;
        n -= 4;
    }
    return f;
}
int32_t TakeInt(const uint8_t*& p, size_t& n) {
    int32_t v = 0;
    if (n >= 4) {
        std::memcpy(&v, p, 4);
        p += 4;
        n -= 4;
    }
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string decoded = Utf::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string encoded = Utf::Utf16ToUtf8(decoded);
    // Decoding has already turned malformed bytes into U+FFFD, so decoded holds no unpaired
    // surrogate and must come back unchanged.
    if (!Utf::IsValidUtf8(encoded) || Utf::Utf8ToUtf16(encoded) != decoded) std::abort();
    // The original bytes can be demanded back only from valid input: a lone 0x80 returns as EF BF
    // BD.
    if (Utf::IsValidUtf8(data, size) && encoded != std::string_view(reinterpret_cast<const char*>(data), size))
        std::abort();
    CRefPtr<CPageText> page(new CPageText);
    page->pageWidth = 600;
    page->pageHeight = 800;
    const uint8_t* p = data;
    size_t n = size;
    // A run takes 17 bytes, four floats and one control byte; what is left over feeds the queries.
    for (int i = 0; i < 64 && n >= 17; ++i) {
        const float x = TakeFloat(p, n), y = TakeFloat(p, n), w = TakeFloat(p, n), h = TakeFloat(p, n);
        // Bits 0-1 give the length and bits 2-3 the rotation: 0x0E makes two characters at
        // rotation 3.
        const size_t len = *p % 4;
        const int rotation = (*p++ >> 2) & 3;
        --n;
        page->AddTextRun(x, y, w, h, std::u16string(len, u'a' + char16_t(i % 26)), rotation);
    }
    page->Finish();
    std::vector<STextRect> rects;
    const STextRect r{TakeInt(p, n), TakeInt(p, n), TakeInt(p, n), TakeInt(p, n)};
    page->GetRectsByRect(r, rects);
    page->GetRectsByTextIndex(TakeInt(p, n), TakeInt(p, n), rects);
    page->GetTextByRect(r);
    int32_t start = 0, length = 0;
    page->GetTextIndexByRect({0, 0, 600, 800}, start, length);
    return 0;
}
