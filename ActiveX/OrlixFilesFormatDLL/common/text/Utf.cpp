/*
 * Converts between UTF-8, UTF-16 and UTF-32, putting kReplacement where input is malformed instead
 * of failing. DecodeOne does the strict UTF-8 check for validation and decoding alike, and
 * nextCodePoint does the same job for UTF-16 input.
 */
#include "text/Utf.h"

namespace Utf {

// Returns the bytes used, or 0 for empty, cut-off or malformed input. cp may already be
// overwritten on failure, so test the result first.
size_t DecodeOne(const uint8_t* p, size_t left, char32_t& cp) {
    if (left == 0) return 0;
    const uint8_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t n;
    char32_t min;
    // C0, C1 and F5..FF never start a sequence; the minimum catches the
    // remaining overlong forms (E0 80.., F0 80..).
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects what the lead byte alone cannot: E0 80 80 is overlong, ED A0 80 is a surrogate, F4
    // 90 80 80 exceeds 10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsValidUtf8(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (data[i] < 0x80) { // ASCII runs are the common case
            ++i;
            continue;
        }
        char32_t cp;
        const size_t n = DecodeOne(data + i, size - i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void AppendCodePoint(char32_t cp, std::u16string& out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x10000) {
        out += char16_t(cp);
        return;
    }
    // U+1F600 leaves F600, which splits into D83D and DE00.
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
}

void AppendUtf8(const uint8_t* data, size_t size, std::u16string& out) {
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(out.size() + size);
    size_t i = 0;
    while (i < size) {
        char32_t cp;
        const size_t n = DecodeOne(data + i, size - i, cp);
        if (n == 0) {
            out += char16_t(kReplacement);
            // Moves one byte only, so valid text after a broken sequence survives: E2 82 41 gives
            // two replacements and "A".
            ++i;
            continue;
        }
        AppendCodePoint(cp, out);
        i += n;
    }
}

namespace {

// The code point at s[i], moving i past a surrogate pair's first half.
char32_t nextCodePoint(std::u16string_view s, size_t& i) {
    const char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    return c >= 0xD800 && c <= 0xDFFF ? kReplacement : c;
}

} // namespace

std::u32string Utf16ToUtf32(std::u16string_view s) {
    std::u32string out;
    out.reserve(s.size());
    // nextCodePoint moves i to a pair's second half, and the loop's own step then passes it.
    for (size_t i = 0; i < s.size(); ++i) out += nextCodePoint(s, i);
    return out;
}

std::u32string Utf8ToUtf32(std::string_view s) {
    std::u32string out;
    const auto* data = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const size_t n = DecodeOne(data + i, s.size() - i, c);
        // A decoded NUL has n = 1, so testing n rather than c keeps it.
        out += n ? c : kReplacement;
        i += n ? n : 1;
    }
    return out;
}

// Unpaired surrogates arrive here already replaced, so the three-byte branch does not encode them.
std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t c = nextCodePoint(s, i);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace Utf
