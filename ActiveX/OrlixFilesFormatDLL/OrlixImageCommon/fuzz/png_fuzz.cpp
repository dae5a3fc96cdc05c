// Any bytes as a PNG file: parse the chunks and decode the image.
#include "PngDecoder.h"

#include "budget/DecodeBudget.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (8u << 20)) return 0;
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(size)));
    std::memcpy(block->GetWritableData(), data, size);
    CPngDecoder png;
    // Keep fuzzing runs away from the largest legal pages.
    if (png.Open(block.get()) && uint64_t(png.Width()) * png.Height() <= (uint64_t(1) << 20)) png.GetImage();
    // Again within a budget so small that every page comes out reduced.
    DecodeBudget::SetPageBytes(4096);
    CPngDecoder reduced;
    if (reduced.Open(block.get()) && uint64_t(reduced.Width()) * reduced.Height() <= (uint64_t(1) << 22)) reduced.GetImage();
    DecodeBudget::SetPageBytes(0);
    return 0;
}
