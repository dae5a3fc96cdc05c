// BSTR and task memory. A BSTR points just after a 4-byte prefix holding the
// text length in bytes; a terminating zero follows the text, and embedded
// zeros are kept. NULL is the empty string everywhere.
#include "orlix/com.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPrefix = sizeof(uint32_t);

uint32_t* header(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kPrefix); }

} // namespace

void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb); }

void CoTaskMemFree(void* pv) { std::free(pv); }

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The byte length must fit the 32-bit prefix.
    if (ui > (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    const std::size_t bytes = std::size_t(ui) * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const uint32_t length = static_cast<uint32_t>(bytes);
    std::memcpy(block, &length, kPrefix);
    auto* text = reinterpret_cast<BSTR>(block + kPrefix);
    if (strIn)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(header(bstrString));
}

UINT SysStringLen(BSTR pbstr) { return pbstr ? *header(pbstr) / sizeof(OLECHAR) : 0; }
