#include "core/PdfText.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace PdfText {
namespace {

// Windows-1252 in 0x80..0x9F; the five bytes it leaves undefined keep
// their own value, as the platform's conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t Cp1252ToUnit(uint8_t b) { return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b); }

int Cp1252FromUnit(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
    for (size_t i = 0; i < kCp1252High.size(); ++i)
        if (kCp1252High[i] == u) return int(0x80 + i);
    return -1;
}

// Converts through iconv for code pages other than 1252; false when the
// code page is unknown to iconv.
bool IconvConvert(const std::string& from, const std::string& to, std::string_view in, std::string& out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == iconv_t(-1)) return false;
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    std::array<char, 1024> buffer;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (r == size_t(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

std::string CodePageName(int cp) { return "CP" + std::to_string(cp); }

} // namespace

int AnsiCodePage() {
    const char* env = std::getenv("ORLIX_ANSI_CODEPAGE");
    if (env && *env) {
        char* end = nullptr;
        const long cp = std::strtol(env, &end, 10);
        if (end && *end == 0 && cp > 0 && cp < 100000) return int(cp);
    }
    return 1252;
}

std::u16string AnsiToUtf16(std::string_view bytes) {
    std::u16string result;
    const int cp = AnsiCodePage();
    if (cp != 1252) {
        std::string wide;
        if (IconvConvert(CodePageName(cp), "UTF-16LE", bytes, wide)) {
            for (size_t i = 0; i + 1 < wide.size(); i += 2)
                result.push_back(char16_t(uint8_t(wide[i]) | (uint8_t(wide[i + 1]) << 8)));
            return result;
        }
    }
    result.reserve(bytes.size());
    for (char c : bytes) result.push_back(Cp1252ToUnit(uint8_t(c)));
    return result;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string result;
    const int cp = AnsiCodePage();
    if (cp != 1252) {
        std::string wide;
        for (char16_t u : text) {
            wide.push_back(char(u & 0xFF));
            wide.push_back(char(u >> 8));
        }
        if (IconvConvert("UTF-16LE", CodePageName(cp) + "//TRANSLIT", wide, result)) return result;
        result.clear();
    }
    for (char16_t u : text) {
        const int b = Cp1252FromUnit(u);
        result.push_back(b < 0 ? '?' : char(b));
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
