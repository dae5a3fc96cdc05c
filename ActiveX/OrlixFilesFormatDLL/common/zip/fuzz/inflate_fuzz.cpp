// Raw deflate and zlib-wrapped streams from arbitrary bytes: the first byte
// picks the header mode and the read pattern.
#include "zip/InflateStream.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(size)));
    std::memcpy(block->GetWritableData(), data, size);
    const uint8_t mode = data[0];
    CRefPtr<CByteStream> source(new CByteStream(block.get(), 1, static_cast<uint32_t>(size - 1)));
    CRefPtr<CInflateStream> in(new CInflateStream(source.get(), mode & 1));
    uint8_t buf[4096];
    uint64_t total = 0;
    // Output is bounded by deflate's ratio; the cap only keeps runs quick.
    while (!in->IsEOF() && total < (64u << 20)) {
        switch ((mode >> 1) & 3) {
        case 0:
            total += in->Read(buf, sizeof buf);
            break;
        case 1:
            total += in->ReadByte(), ++total;
            break;
        case 2:
            total += in->Skip(1000);
            in->ReadU32BE();
            break;
        default:
            total += in->Read(buf, 7);
            in->PeekByte();
            break;
        }
    }
    return 0;
}
