// The page box's number reading against the C library's wcstoll (for
// ASCII text, where both agree on what a blank is), saturated to 32 bits.
#include "PageEditCtrl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size && text.size() < 256; i += 2) text.push_back(char16_t(data[i] | data[i + 1] << 8));
    const int32_t ours = CMFCToolBarPageEditCtrl::ParsePageNumber(QString::fromStdU16String(text));
    if (!std::all_of(text.begin(), text.end(), [](char16_t c) { return c > 0 && c < 128; })) return 0;
    const std::wstring wide(text.begin(), text.end());
    errno = 0;
    const long long ref = std::wcstoll(wide.c_str(), nullptr, 10);
    const long long clamped = std::clamp<long long>(ref, INT32_MIN, INT32_MAX);
    if (ours != clamped) std::abort();
    return 0;
}
