// UTF-8 text converted once to UTF-16, with a sparse table from byte
// offsets to UTF-16 offsets, so that ranges given in bytes (text zones)
// map onto the same converted text in constant time per lookup. Malformed
// bytes become U+FFFD each, as the kit's converter makes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CUtf8Index {
public:
    explicit CUtf8Index(std::string_view utf8);

    const std::u16string& Text() const { return m_text; }
    size_t ByteSize() const { return m_bytes.size(); }
    // UTF-16 units produced by the sequences that start before the byte
    // offset (clamped to the text).
    int32_t UnitsBefore(int64_t byteOffset) const;

    // Length in bytes and UTF-16 units of the sequence at offset i.
    static std::pair<uint32_t, uint32_t> Step(std::string_view s, size_t i, char32_t* codePoint = nullptr);

private:
    static constexpr uint32_t kSpan = 32; // bytes per checkpoint
    std::string_view m_bytes;
    std::u16string m_text;
    // Per span: the first sequence start in it and the units before that start.
    std::vector<std::pair<uint32_t, uint32_t>> m_checkpoints;
};
