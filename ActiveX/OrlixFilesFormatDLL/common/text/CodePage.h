// Byte text to UTF-16 for the readers: the "ANSI code page" (Windows-1252
// unless ORLIX_ANSI_CODEPAGE names another Windows code page: single-byte
// ones from tables of our own, multi-byte ones through iconv) and UTF-8,
// which goes through the kit's strict converter (text/Utf.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CodePage {

// The code page in effect: ORLIX_ANSI_CODEPAGE when it names a supported
// table, else 1252. Read on every call so that tests may change it.
uint32_t AnsiCodePage();
bool IsSupported(uint32_t codePage);

// Appends the conversion of size bytes to out.
void AppendAnsi(const uint8_t* data, size_t size, std::u16string& out, uint32_t codePage);
inline std::u16string AnsiToUtf16(const uint8_t* data, size_t size) {
    std::u16string out;
    AppendAnsi(data, size, out, AnsiCodePage());
    return out;
}

} // namespace CodePage
