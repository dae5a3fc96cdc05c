// Hidden text, annotation and outline parsing over arbitrary bytes. The
// first byte picks the parser (low 3 bits: 0 TXTz, 1 and 5 TXTa, 2 and 6
// annotation text, 3 NAVM, 4 and 7 decoded NAVM records) and the rotation
// (bits 3-4); the rest is the payload. Decoded forms come up more often:
// BZZ itself has its own fuzz target.
#include "DjVuLinks.h"
#include "DjVuOutline.h"
#include "DjVuTextLayer.h"
#include "SExpression.h"
#include "base/MemoryBlock.h"
#include "core/DjVuDocument.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const uint8_t* payload = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    static const int32_t kOrientations[] = {1, 6, 2, 5};
    const CDjVuPageFrame frame(640, 480, kOrientations[(selector >> 3) & 3]);
    switch (selector & 7) {
    case 0:
    case 1:
    case 5: {
        CRefPtr<CDjVuTextLayer> layer = CDjVuTextLayer::Parse(payload, n, (selector & 7) == 0, frame);
        if (!layer) break;
        std::vector<STextRect> rects;
        layer->GetRectsByRect({0, 0, 640, 480}, rects);
        layer->GetRectsByRect({100, 300, 20, 40}, rects);
        layer->GetRectsByTextIndex(1, 5, rects);
        int32_t start = 0, length = 0;
        layer->GetTextIndexByRect({10, 10, 200, 100}, start, length);
        std::u16string text;
        layer->GetTextByRect({0, 0, 320, 240}, text);
        break;
    }
    case 2:
    case 6: {
        // Annotation text on a single-page document.
        CRefPtr<CDjVuDocument> document(new CDjVuDocument);
        static const uint8_t kPage[] = {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M', 0,  0, 0, 22,
                                        'D', 'J', 'V', 'U', 'I', 'N', 'F', 'O', 0,  0, 0, 10,
                                        2,   128, 1,   224, 26,  0,   44,  1,   22, 1};
        CRefPtr<MemoryWork::IMemoryBlock> block(new MemoryWork::CMemoryBlock(kPage, sizeof kPage));
        document->Open(block.get());
        CDjVuPageLinks links;
        DjVuAnnotations::ParseMapAreas(std::string_view(reinterpret_cast<const char*>(payload), n), frame, *document, 0,
                                       links);
        links.IndexAt(10, 10);
        links.LastAt(10, 10);
        break;
    }
    case 3:
        DjVuOutline::Parse(payload, n);
        break;
    default:
        DjVuOutline::Parse(payload, n, false);
        break;
    }
    return 0;
}
