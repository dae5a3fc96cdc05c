// Fuzzes the container, the JB2 decoder, IW44 layers and page compositing. Input starting with the DjVu
// magic is opened as a document and every page (up to 32) has its INFO,
// IW44 layers, includes and mask decoded; other input is decoded as a raw JB2 page
// stream and as a dictionary stream.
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
            if (info && int64_t(info->width) * info->height <= (int64_t(1) << 20)) {
                DjVuRender::PageKind(*page);
                DjVuRender::RenderPage(*page, 1.0);
                DjVuRender::RenderPage(*page, (data[size - 1] + 1) / 256.0);
            }
            CRefPtr<CJB2Image> mask = page->GetMask();
            // Drawing is bounded by the image size; keep runs fast.
            if (mask && int64_t(mask->GetWidth()) * mask->GetHeight() <= (int64_t(1) << 22)) mask->Render();
        }
        if (CDjVuDirectory* dir = doc->GetDirectory())
            for (size_t i = 0; i < dir->GetSharedAnnotations().items.size() && i < 8; ++i)
                doc->GetAnnotationComponent(static_cast<int32_t>(i));
        return 0;
    }
    CRefPtr<CJB2Dictionary> dictionary = CJB2Decoder::DecodeDictionary(data, static_cast<uint32_t>(size));
    CRefPtr<CJB2Image> image = CJB2Decoder::DecodePage(data, static_cast<uint32_t>(size), dictionary.get());
    if (image && int64_t(image->GetWidth()) * image->GetHeight() <= (int64_t(1) << 22)) image->Render();
    return 0;
}
