#include "Utf8Index.h"

#include <algorithm>

std::pair<uint32_t, uint32_t> CUtf8Index::Step(std::string_view in, size_t i, char32_t* codePoint) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    const int extra = b < 0x80 ? 0 : b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : -1;
    auto bad = [&] {
        if (codePoint) *codePoint = 0xFFFD;
        return std::pair<uint32_t, uint32_t>(1, 1);
    };
    if (extra < 0 || i + static_cast<size_t>(extra) >= in.size()) return bad();
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const uint8_t t = static_cast<uint8_t>(in[i + k]);
        if ((t & 0xC0) != 0x80) return bad();
        c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are refused.
    if ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
        return bad();
    if (codePoint) *codePoint = c;
    return {static_cast<uint32_t>(extra + 1), c >= 0x10000 ? 2u : 1u};
}

CUtf8Index::CUtf8Index(std::string_view utf8) : m_bytes(utf8) {
    m_text.reserve(utf8.size());
    m_checkpoints.assign(utf8.size() / kSpan + 1, {UINT32_MAX, 0});
    size_t i = 0;
    while (i < utf8.size()) {
        std::pair<uint32_t, uint32_t>& cp = m_checkpoints[i / kSpan];
        if (cp.first == UINT32_MAX) cp = {static_cast<uint32_t>(i), static_cast<uint32_t>(m_text.size())};
        char32_t c = 0;
        const auto [bytes, units] = Step(utf8, i, &c);
        if (units == 2) {
            c -= 0x10000;
            m_text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            m_text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            m_text.push_back(static_cast<char16_t>(c));
        }
        i += bytes;
    }
    // Spans reached only by the tail of a sequence start after it.
    uint32_t nextStart = static_cast<uint32_t>(utf8.size()), nextUnits = static_cast<uint32_t>(m_text.size());
    for (size_t k = m_checkpoints.size(); k-- > 0;) {
        if (m_checkpoints[k].first == UINT32_MAX) m_checkpoints[k] = {nextStart, nextUnits};
        nextStart = m_checkpoints[k].first;
        nextUnits = m_checkpoints[k].second;
    }
}

int32_t CUtf8Index::UnitsBefore(int64_t byteOffset) const {
    const size_t pos = static_cast<size_t>(std::clamp<int64_t>(byteOffset, 0, static_cast<int64_t>(m_bytes.size())));
    if (pos == m_bytes.size()) return static_cast<int32_t>(m_text.size());
    auto [start, units] = m_checkpoints[pos / kSpan];
    size_t i = start;
    while (i < pos) {
        const auto step = Step(m_bytes, i);
        i += step.first;
        units += step.second;
    }
    return static_cast<int32_t>(units);
}
