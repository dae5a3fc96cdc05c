/*
 * Feeds arbitrary bytes to the font parser as a stream at offset 0 and, when Parse accepts them,
 * sends every seventh 16-bit code through glyph and advance lookup.
 */
#include "truetype/TrueTypeFontInfo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRefPtr<MemoryWork::CMemoryBlock> block(new MemoryWork::CMemoryBlock(data, uint32_t(size)));
    CRefPtr<CByteStream> stream(new CByteStream(block.get()));
    CRefPtr<TrueType::CTrueTypeFontInfo> info(new TrueType::CTrueTypeFontInfo);
    if (info->Parse(*stream, 0)) {
        uint32_t sum = 0;
        for (uint32_t c = 0; c < 0x10000; c += 7) sum += info->AdvanceWidth(info->GetGlyphIndex(uint16_t(c)));
        (void)sum;
    }
    return 0;
}
