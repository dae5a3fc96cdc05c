// Layout, decorations and text queries over arbitrary text and settings
// with a fake font or a system face: positions must stay finite-safe and every query inside
// the page's text.
#include "../tests/FakeFont.h"
#include "core/TextRenderer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Turns the leading fuzz bytes into page metrics, paragraph and font settings, lays out the
// remaining bytes as text, then draws and queries up to three pages. Settings are taken in a fixed
// order, so reordering the reads changes what a saved input means. A range running past the page's
// text traps, and so does a page list or a separately laid-out page that disagrees with the full
// layout.
class CBytesDocument final : public CTextDocument {
public:
    CBytesDocument(const uint8_t* d, size_t n) {
        // Pairs are little-endian, so 0x41 0x00 gives U+0041; an odd last byte is dropped.
        for (size_t i = 0; i + 1 < n; i += 2) m_text += char16_t(d[i] | (d[i + 1] << 8));
    }
};

// Spends one byte: 0 gives lo, 255 gives hi. With no input left it returns lo and consumes
// nothing.
float TakeFloat(const uint8_t*& p, size_t& n, float lo, float hi) {
    if (n < 1) return lo;
    const float v = lo + (hi - lo) * (*p / 255.0f);
    ++p, --n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const uint8_t* p = data;
    size_t n = size;
    CTextLayout layout;
    SPageMetrics m;
    m.width = TakeFloat(p, n, 1, 200);
    m.height = TakeFloat(p, n, 1, 200);
    m.left = TakeFloat(p, n, -50, 200);
    m.right = TakeFloat(p, n, -50, 400);
    m.top = TakeFloat(p, n, -50, 200);
    m.bottom = TakeFloat(p, n, -50, 400);
    layout.SetPageMetrics(m);
    SParagraph para;
    // Yields -1 to 4.
    para.alignment = n ? int32_t(*p % 6) - 1 : 0;
    if (n) ++p, --n;
    para.firstLineIndent = TakeFloat(p, n, -20, 100);
    para.lineSpaceCoeff = TakeFloat(p, n, -20, 3);
    para.paragraphSpacing = TakeFloat(p, n, 0, 30);
    para.left = m.left;
    para.right = m.right;
    layout.Builder().SetParagraph(para);
    const float fontSize = TakeFloat(p, n, 0, 60);
    const uint32_t style = n ? (*p & 15) : 0;
    // Style and font choice share one byte, so it is consumed only after both are read.
    const bool realFont = n && (*p & 16);
    if (n) ++p, --n;
    const float zoom = TakeFloat(p, n, 0.05f, 2);
    if (realFont) {
        // One system face shared by every run, drawn through FreeType.
        static CRefPtr<CFontMetrics> shared = LoadSystemFontMetrics(u"DejaVu Sans", false, false);
        layout.Builder().Cache().SetLoader([](const std::u16string&, bool, bool) { return shared; });
        layout.Builder().SetFont(u"DejaVu Sans", fontSize, style, 0x336699);
    } else {
        UseFakeFont(layout, fontSize, style);
    }
    CRefPtr<CBytesDocument> doc(new CBytesDocument(p, n));
    CRefPtr<CTextPageList> pages = layout.LayOut(*doc);
    for (size_t i = 0; i < pages->pages.size() && i < 3; ++i) {
        const CTextPage& page = *pages->pages[i];
        CPageBitmap bmp;
        RenderTextPage(page, zoom, bmp);
        int32_t start = 0, length = 0;
        page.IndexRangeByRect({int32_t(m.left), int32_t(m.top), int32_t(m.right), int32_t(m.bottom)}, start, length);
        std::vector<STextRect> rects;
        page.RangeRects(start, length, rects);
        // The sum is 64-bit so that a huge start or length cannot overflow before the comparison.
        if (length > 0 && int64_t(start) + length > page.store.CharCount()) __builtin_trap();
    }
    // A pagination has the same pages; a page laid out alone equals its
    // page of the whole layout.
    const std::vector<SPageStart> starts = layout.Paginate(*doc);
    if (starts.size() != pages->pages.size()) __builtin_trap();
    // First, middle and last page. With no pages the last index wraps to a huge value, and the
    // bounds check skips all three.
    for (size_t i : {size_t(0), starts.size() / 2, starts.size() - 1}) {
        if (i >= starts.size()) continue;
        CRefPtr<CTextPage> alone = layout.LayOutPage(*doc, starts, i);
        if (!alone || alone->store.text != pages->pages[i]->store.text ||
            alone->store.glyphs != pages->pages[i]->store.glyphs)
            __builtin_trap();
    }
    return 0;
}
