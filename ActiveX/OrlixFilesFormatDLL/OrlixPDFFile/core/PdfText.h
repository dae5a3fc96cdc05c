// Text conversions of the PDF reader: PDF strings to UTF-16 and passwords
// to the bytes the security handler compares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace PdfText {

// The ANSI code page of the kit: 1252 unless ORLIX_ANSI_CODEPAGE names
// another single-byte Windows code page.
int AnsiCodePage();

// Bytes of the ANSI code page to UTF-16; bytes the code page leaves
// undefined map to the code unit of the same value.
std::u16string AnsiToUtf16(std::string_view bytes);
// UTF-16 to the ANSI code page; characters it cannot hold become '?'.
std::string Utf16ToAnsi(std::u16string_view text);

// A document-information string: FE FF and UTF-16BE up to the first
// U+0000 (an odd last byte dropped); EF BB BF and UTF-8 up to the first 0
// byte; else the bytes up to the first 0 in the ANSI code page.
std::u16string InfoStringToUtf16(std::string_view bytes);

// Code points (as the engine decodes outline titles) to UTF-16.
std::u16string CodePointsToUtf16(const uint32_t* points, int count);

} // namespace PdfText
