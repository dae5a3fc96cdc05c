#include "core/PdfText.h"

#include "text/CodePage.h"
#include "text/Utf.h"

#include <string>

namespace PdfText {

int AnsiCodePage() { return int(CodePage::AnsiCodePage()); }

std::u16string AnsiToUtf16(std::string_view bytes) {
    return CodePage::AnsiToUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The reverse of the kit's single-byte tables, so that a password goes out
// as exactly the bytes the same text would have been read from.
std::string Utf16ToAnsi(std::u16string_view text) {
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
    const std::u16string decoded = CodePage::AnsiToUtf16(all, sizeof all);
    std::string result;
    for (char16_t u : text) {
        char byte = '?';
        for (size_t b = 0; b < decoded.size() && b < 256; ++b) {
            if (decoded[b] == u) {
                byte = char(b);
                break;
            }
        }
        result.push_back(byte);
    }
    return result;
}

std::u16string InfoStringToUtf16(std::string_view bytes) {
    std::u16string result;
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const char16_t unit = char16_t((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]));
            if (unit == 0) break;
            result.push_back(unit);
        }
        return result;
    }
    const size_t zero = bytes.find('\0');
    // PDF 2.0 text strings may be UTF-8 behind its byte order mark.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return Utf::Utf8ToUtf16(bytes.substr(3, zero - 3));
    return AnsiToUtf16(bytes.substr(0, zero));
}

std::u16string CodePointsToUtf16(const uint32_t* points, int count) {
    std::u16string out;
    for (int i = 0; i < count; ++i) Utf::AppendCodePoint(char32_t(points[i]), out);
    return out;
}

} // namespace PdfText
