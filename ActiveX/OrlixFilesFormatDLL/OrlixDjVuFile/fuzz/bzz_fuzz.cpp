// Fuzzes BZZ decompression, through the helpers and in bulk.
#include "core/BZZStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // A small output cap refuses large blocks before they are decoded.
    CBZZStream stream(data, static_cast<uint32_t>(size), 1u << 20);
    stream.ReadByte();
    stream.ReadU24BE();
    stream.ReadString();
    stream.Read(nullptr, 1000);
    stream.ReadAll();
    return 0;
}
