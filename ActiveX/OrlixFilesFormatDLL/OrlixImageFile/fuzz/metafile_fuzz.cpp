// Any bytes as a Windows or enhanced metafile: detection and conversion to
// SVG (the libraries behind them read untrusted files too).
#include "MetafileRenderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SMetafile out;
    ConvertMetafile(bytes, DetectMetafile(bytes), out);
    return 0;
}
