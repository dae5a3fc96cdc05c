// Whole packages: open, size every page, read the core properties, the image
// list and every part in two spellings.
#include "XpsDocument.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Input above 16 MiB is skipped, which also keeps the size within the uint32_t cast below.
    if (size == 0 || size > (16u << 20)) return 0;
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(uint32_t(size)));
    if (!block->IsValid()) return 0;
    std::memcpy(block->GetWritableData(), data, size);
    CXPSDocument document;
    // The result is ignored, so the page loop and the target lookup also run on a document that
    // failed to open.
    document.OpenBlock(block.get());
    if (CXPSPackage* package = document.Package()) {
        // At most 64 entries are tried, which bounds the work for one input.
        for (uint32_t i = 0; i < package->EntryCount() && i < 64; ++i) {
            // A name such as a/b.xml is opened as it stands and then as /a/b.xml/.
            const std::string name = package->EntryName(i);
            package->CZipPackage::OpenPart(name, IXPSPartSource::PartKind::Font, 1u << 20);
            package->CZipPackage::OpenPart("/" + name + "/", IXPSPartSource::PartKind::Xml, 1u << 20);
        }
        for (const auto& image : document.Images())
            package->CZipPackage::OpenPart(image.entryName, IXPSPartSource::PartKind::Image, 1u << 20);
    }
    for (int32_t i = 0; i < document.PageCount(); ++i) document.PageAt(i)->Width();
    document.ResolvePageTarget("#d1p1");
    return 0;
}
