#include "core/PdfText.h"

#include "text/CodePage.h"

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

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        bool ok = extra >= 0 && i + size_t(extra) < text.size();
        uint32_t cp = ok ? (extra == 0 ? b : (b & (0x3F >> extra))) : 0;
        for (int k = 1; ok && k <= extra; ++k) {
            const uint8_t c = uint8_t(text[i + size_t(k)]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        const uint32_t p[] = {cp};
        out += CodePointsToUtf16(p, 1);
    }
    return out;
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
    return AnsiToUtf16(bytes.substr(0, zero));
}

std::u16string CodePointsToUtf16(const uint32_t* points, int count) {
    std::u16string out;
    for (int i = 0; i < count; ++i) {
        uint32_t cp = points[i];
        if (cp > 0x10FFFF) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

} // namespace PdfText
