// A whole archive from arbitrary bytes: list it, read every entry's local
// header and decode every entry up to a small limit.
#include "zip/ZipArchive.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (4u << 20)) return 0;
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(size)));
    std::memcpy(block->GetWritableData(), data, size);
    CZipArchive zip;
    if (!zip.Open(block.get())) return 0;
    std::vector<uint8_t> entry;
    for (uint32_t i = 0; i < zip.GetEntryCount() && i < 64; ++i) {
        SZipLocalHeader local;
        zip.ReadLocalHeader(i, local);
        zip.ReadEntryData(i, entry, 4u << 20);
        CRefPtr<CByteStream> raw = zip.OpenRawEntryStream(i);
        if (raw) raw->Skip(static_cast<int32_t>(raw->GetSize()));
    }
    return 0;
}
