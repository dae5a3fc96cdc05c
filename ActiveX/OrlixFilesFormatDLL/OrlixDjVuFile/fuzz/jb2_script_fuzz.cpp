// Fuzzes the JB2 record logic directly: every input bit is one decision, so
// the fuzzer steers record types, sizes and locations without going through
// the arithmetic coder. Decodes a dictionary, then a page that inherits it.
#include "core/JB2Decoder.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<uint8_t> decisions;
    decisions.reserve(size * 8);
    for (size_t i = 0; i < size; ++i)
        for (int bit = 7; bit >= 0; --bit) decisions.push_back((data[i] >> bit) & 1);
    const size_t half = decisions.size() / 2;
    const std::vector<uint8_t> first(decisions.begin(), decisions.begin() + static_cast<long>(half));
    const std::vector<uint8_t> second(decisions.begin() + static_cast<long>(half), decisions.end());
    CRefPtr<CJB2Dictionary> dictionary = CJB2Decoder::DecodeScriptedDictionary(first);
    CRefPtr<CJB2Image> image = CJB2Decoder::DecodeScriptedPage(second, dictionary.get());
    if (image && int64_t(image->GetWidth()) * image->GetHeight() <= (int64_t(1) << 22)) image->Render();
    return 0;
}
