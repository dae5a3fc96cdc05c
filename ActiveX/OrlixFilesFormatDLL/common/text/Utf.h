// The kit's one UTF-8 <-> UTF-16 converter. Strict: overlong forms,
// surrogates encoded in UTF-8, values above U+10FFFF, stray continuation
// bytes and truncated sequences each give U+FFFD (one per byte that does not
// start a well-formed sequence), so malformed bytes never turn into '/', NUL
// or any other character they seem to spell. Unpaired surrogates in UTF-16
// become U+FFFD as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Utf {

constexpr char32_t kReplacement = 0xFFFD;

// Length (1..4) of the well-formed sequence at data, with its value in cp;
// 0 when none starts there.
size_t DecodeOne(const uint8_t* data, size_t size, char32_t& cp);

bool IsValidUtf8(const uint8_t* data, size_t size);
inline bool IsValidUtf8(std::string_view text) {
    return IsValidUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Appends one code point as UTF-16 (a pair above U+FFFF); surrogate values
// and values above U+10FFFF append U+FFFD.
void AppendCodePoint(char32_t cp, std::u16string& out);

void AppendUtf8(const uint8_t* data, size_t size, std::u16string& out);
inline std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    AppendUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text);

// Code points, with the replacements above.
std::u32string Utf8ToUtf32(std::string_view text);
std::u32string Utf16ToUtf32(std::u16string_view text);

} // namespace Utf
