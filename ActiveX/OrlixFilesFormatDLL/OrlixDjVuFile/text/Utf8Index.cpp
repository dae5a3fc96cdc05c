/*
 * Converts UTF-8 to UTF-16 in one pass and notes, for each 32-byte span, where its first sequence
 * starts and how many units precede it. A lookup starts at that note and steps on with the decoder
 * used for the conversion, so both agree on malformed bytes.
 */
#include "Utf8Index.h"

#include "text/Utf.h"

#include <algorithm>

std::pair<uint32_t, uint32_t> CUtf8Index::Step(std::string_view in, size_t i, char32_t* codePoint) {
    char32_t c = Utf::kReplacement;
    size_t bytes = Utf::DecodeOne(reinterpret_cast<const uint8_t*>(in.data()) + i, in.size() - i, c);
    // A decode of zero bytes counts as one byte, or the loops that advance by this length would
    // never end.
    if (bytes == 0) {
        c = Utf::kReplacement;
        bytes = 1;
    }
    if (codePoint) *codePoint = c;
    return {static_cast<uint32_t>(bytes), c >= 0x10000 ? 2u : 1u};
}

// m_bytes is only a view; the caller's bytes must outlive the index, because UnitsBefore decodes
// them again.
CUtf8Index::CUtf8Index(std::string_view utf8) : m_bytes(utf8) {
    m_text.reserve(utf8.size());
    m_checkpoints.assign(utf8.size() / kSpan + 1, {UINT32_MAX, 0});
    size_t i = 0;
    while (i < utf8.size()) {
        std::pair<uint32_t, uint32_t>& cp = m_checkpoints[i / kSpan];
        if (cp.first == UINT32_MAX) cp = {static_cast<uint32_t>(i), static_cast<uint32_t>(m_text.size())};
        char32_t c = 0;
        const uint32_t bytes = Step(utf8, i, &c).first;
        Utf::AppendCodePoint(c, m_text);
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
    // An offset inside a sequence counts it whole: a two-byte letter at 0 gives 1 for offset 1.
    while (i < pos) {
        const auto step = Step(m_bytes, i);
        i += step.first;
        units += step.second;
    }
    return static_cast<int32_t>(units);
}
