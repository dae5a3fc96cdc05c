// Opens the input as a PDF and exercises every core path the reader offers:
// geometry, a small rendering, the outline with its destinations, the
// document information, the images, page text and links.
#include "core/PdfDocument.h"
#include "core/PdfEngine.h"
#include "core/PdfImages.h"
#include "core/PdfLinks.h"
#include "core/PdfOutline.h"
#include "core/PdfPageText.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct CItem final : IFileContentEntry {
    CPdfContentItemCore core;
    int refs = 1;
    void EntryAddRef() override { ++refs; }
    void EntryRelease() override {
        if (--refs == 0) delete this;
    }
    void EntrySetID(int32_t id) override { core.Data().id = id; }
};

const std::string& InputPath() {
    // The engine opens documents by path; a memory file system keeps disk
    // stalls of a busy machine out of the timings.
    static const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static const std::string path = dir + "/orlix-pdf-fuzz-" + std::to_string(::getpid()) + ".pdf";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CPdfEngineScope engine;
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    CPdfDocument doc;
    if (doc.Open(InputPath(), u"") != EPdfOpen::Ok) return 0;
    const int32_t pages = doc.PageCount();
    for (int32_t i = 0; i < pages && i < 3; ++i) doc.PageInfo(i);
    CPageBitmap page;
    doc.Render(0, 0.1, page);

    CFileContentTree tree;
    PdfOutline::Build(doc, tree, [](SPdfOutlineEntryInit& init) -> IFileContentEntry* {
        auto* item = new CItem;
        item->core.Data().name = init.title;
        item->core.Data().pageIndex = CFileContentItemData::kUnresolved;
        item->core.SetTarget(init.target);
        return item;
    });
    for (int32_t id = 1; id <= tree.ItemCount() && id <= 64; ++id) static_cast<CItem*>(tree.Item(id))->core.PageIndex();

    for (EPdfInfoKey key : {EPdfInfoKey::Title, EPdfInfoKey::Author, EPdfInfoKey::Subject, EPdfInfoKey::Keywords})
        doc.InfoString(key);
    CPageTextCache text;
    text.Bind(doc.Doc());
    CPageLinkCache links;
    links.Bind(doc.Doc(), u"/fuzz/input.pdf");
    for (int32_t i = 0; i < pages && i < 2; ++i) {
        if (CRefPtr<CPDFPageText> t = text.Get(i)) {
            std::vector<STextRect> rects;
            t->GetRectsByTextIndex(0, int32_t(t->GetText().size()), rects);
            t->GetTextByRect(STextRect{0, 0, 300, 300});
        }
        if (CPageLinks* l = links.Get(i))
            for (int32_t k = 0; k < int32_t(l->Entries().size()) && k < 32; ++k) l->Resolve(k);
    }
    if (pages <= 16) {
        const auto& images = doc.Images().Collect();
        for (size_t i = 0; i < images.size() && i < 8; ++i) {
            CPageBitmap image;
            doc.Images().Extract(int32_t(i), image);
        }
    }
    return 0;
}
