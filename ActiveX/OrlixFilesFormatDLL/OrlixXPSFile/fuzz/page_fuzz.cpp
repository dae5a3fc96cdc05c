// A whole FixedPage part through the page renderer: the element tree with
// Canvas, Path and Glyphs (an embedded font is at hand), rendering at a
// thumbnail zoom, page text and element bounds.
#include "XpsFont.h"
#include "XpsGlyphs.h"
#include "XpsPage.h"

#include "../tests/test_util.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class FuzzParts final : public IXPSPartSource {
public:
    xpstest::MemoryParts parts;
    CXPSFontCache fonts{&parts};
    CRefPtr<MemoryWork::IMemoryBlock> OpenPart(const std::string& name, PartKind kind) override {
        return parts.OpenPart(name, kind);
    }
    CXPSImageCache* GetImageCache() override { return parts.GetImageCache(); }
    CXPSFontCache* GetFontCache() override { return &fonts; }
};

const std::string& FontBytes() {
    static const std::string bytes = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void VisitBounds(const std::vector<CRefPtr<CXPSVisual>>& elements, int depth) {
    if (depth > 64) return;
    for (const auto& element : elements) {
        (void)element->GetBounds();
        if (const auto* children = element->Children()) VisitBounds(*children, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    FuzzParts source;
    source.parts.parts["/f.ttf"] = FontBytes();
    const std::string name = "/Documents/1/Pages/1.fpage";
    source.parts.parts[name] = std::string(reinterpret_cast<const char*>(data), size);
    CRefPtr<CXPSPageContent> page(new CXPSPageContent);
    if (!page->Load(&source, name)) return 0;
    // Page sizes come from the input: render into a fixed small frame instead.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(0.25, 0.25);
        page->Render(painter);
    }
    page->GetPageText()->GetText();
    VisitBounds(page->Elements(), 0);
    return 0;
}
