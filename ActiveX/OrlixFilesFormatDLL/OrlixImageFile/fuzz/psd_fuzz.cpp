// Any bytes as a Photoshop document.
#include "PsdDecoder.h"

#include "budget/DecodeBudget.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (8u << 20)) return 0;
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(size)));
    std::memcpy(block->GetWritableData(), data, size);
    // Keep runs away from the largest legal pages: they are slow, not wrong.
    if (size >= 26) {
        const uint64_t h = (uint64_t(data[14]) << 24) | (data[15] << 16) | (data[16] << 8) | data[17];
        const uint64_t w = (uint64_t(data[18]) << 24) | (data[19] << 16) | (data[20] << 8) | data[21];
        if (w * h > (uint64_t(1) << 20)) return 0;
    }
    CPsdDecoder psd;
    psd.Load(block.get());
    // Again within a budget so small that every page comes out reduced.
    DecodeBudget::SetPageBytes(4096);
    psd.Load(block.get());
    DecodeBudget::SetPageBytes(0);
    return 0;
}
