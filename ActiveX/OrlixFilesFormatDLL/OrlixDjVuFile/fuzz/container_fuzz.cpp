// Fuzzes the container, the JB2 decoder, IW44 layers and page compositing. Input starting with the DjVu
// magic is opened as a document and every page (up to 32) has its INFO,
// IW44 layers decoded and is rendered (at full size when small, and at a
// zoom from the last byte); other input is a raw JB2 page or dictionary stream.
#include "core/DjVuDocument.h"
#include "core/DjVuRender.h"
#include "core/IW44Image.h"
#include "core/JB2Decoder.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (16u << 20)) return 0;
    if (size >= 4 && std::memcmp(data, "AT&T", 4) == 0) {
        CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(size)));
        if (!block->IsValid()) return 0;
        std::memcpy(block->GetWritableData(), data, size);
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        if (!doc->Open(block.get())) return 0;
        const int32_t pages = std::min(doc->PageCount(), 32);
        for (int32_t i = 0; i < pages; ++i) {
            CRefPtr<CDjVuPage> page = doc->GetPage(i);
            if (!page) continue;
            const CDjVuInfo* info = page->GetInfo();
            for (uint32_t id : {IffId("BG44"), IffId("FG44")}) {
                std::vector<CIffChunk*> chunks;
                page->GetForm()->FindAll(id, chunks);
                CIW44Image layer(info ? info->width : 0, info ? info->height : 0);
                for (CIffChunk* c : chunks)
                    if (!layer.DecodeChunk(c->GetData(), c->GetSize())) break;
                layer.RenderAtReduction(4);
            }
            // The composed page as the reader draws it, full size and at the
            // zoom taken from the last input byte; small pages only, for speed.
            // Larger pages only at the reduced zoom, which never needs the
            // full page; the mask is decoded by the render itself.
            DjVuRender::PageKind(*page);
            if (info && int64_t(info->width) * info->height <= (int64_t(1) << 20)) DjVuRender::RenderPage(*page, 1.0);
            DjVuRender::RenderPage(*page, (data[size - 1] + 1) / 1024.0);
        }
        if (CDjVuDirectory* dir = doc->GetDirectory())
            for (size_t i = 0; i < dir->GetSharedAnnotations().items.size() && i < 8; ++i)
                doc->GetAnnotationComponent(static_cast<int32_t>(i));
        return 0;
    }
    // Odd first bytes: a dictionary stream; even ones: a page stream.
    CRefPtr<CJB2Dictionary> dictionary;
    if (size && (data[0] & 1)) {
        dictionary = CJB2Decoder::DecodeDictionary(data + 1, static_cast<uint32_t>(size - 1));
        return 0;
    }
    CRefPtr<CJB2Image> image = CJB2Decoder::DecodePage(data, static_cast<uint32_t>(size), dictionary.get());
    if (image && int64_t(image->GetWidth()) * image->GetHeight() <= (int64_t(1) << 22)) image->Render();
    return 0;
}
