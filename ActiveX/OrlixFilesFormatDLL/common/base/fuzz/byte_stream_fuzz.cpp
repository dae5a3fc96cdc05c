// Drives CByteStream with a program taken from the input: each byte picks an
// operation, the following bytes give its argument. Checks the invariants
// that parsers rely on.
#include "base/ByteStream.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The block is 0 to 1785 bytes and the offset 0 to 765, so windows that start past the block
    // occur too: bytes 10 and 30 give a 70-byte block and offset 90.
    const uint32_t blockSize = data[0] * 7u;
    const uint32_t offset = data[1] * 3u;
    auto* block = new MemoryWork::CHeapMemoryBlock(blockSize);
    auto* s = new CByteStream(block, offset, blockSize / 2);
    // The stream holds its own reference, so the block lives until the stream is released.
    block->Release();
    // Read takes at most 255 bytes here, the largest value of arg, so the sink has room.
    uint8_t sink[256];
    // Operations use two bytes each; an odd last byte is ignored.
    for (size_t i = 2; i + 1 < size; i += 2) {
        const uint8_t arg = data[i + 1];
        switch (data[i] % 14) {
        case 0:
            s->ReadByte();
            break;
        case 1:
            s->PeekByte();
            break;
        case 2:
            s->ReadU16BE();
            break;
        case 3:
            s->ReadU16LE();
            break;
        case 4:
            s->ReadU24BE();
            break;
        case 5:
            s->ReadU24LE();
            break;
        case 6:
            s->ReadU32BE();
            break;
        case 7:
            s->ReadU32LE();
            break;
        case 8:
            s->ReadUIntBE(arg);
            break;
        case 9:
            s->ReadUIntLE(arg);
            break;
        case 10:
            s->Read(sink, arg);
            break;
        case 11:
            // The signed cast gives moves from -384 to 381, so skips go both ways and past either
            // end.
            s->Skip(int8_t(arg) * 3);
            break;
        case 12:
            s->Seek(arg);
            break;
        case 13:
            s->SeekRelative(int8_t(arg));
            break;
        }
        if (s->Tell() > s->GetSize()) std::abort();
        // The pointer is compared only while bytes remain.
        if (s->Tell() < s->GetSize() && s->GetCurrentPointer() != s->GetData() + s->Tell()) std::abort();
    }
    s->Release();
    return 0;
}
