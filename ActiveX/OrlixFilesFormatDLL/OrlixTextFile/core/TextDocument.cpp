/*
 * Decodes a whole text file into m_text and hands it out as lines. LoadTextDocument chooses the
 * reader by extension: one detects the encoding of plain text, the other expands each body byte
 * through a dictionary of 256 strings. Both fill m_text once and set m_position to 0, after which
 * NextLine moves the position forward. The lines are views into m_text, so they hold only while
 * the document lives and is not loaded again.
 */
#include "core/TextDocument.h"

#include "base/ByteStream.h"
#include "text/CodePage.h"
#include "text/Utf.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

constexpr char kTcrMagic[] = "!!8-Bit!!";
constexpr size_t kTcrMagicLength = 9;
// The array also holds the terminating zero, which is not part of the signature in the file.
static_assert(sizeof kTcrMagic == kTcrMagicLength + 1);

// Length of the text before the first zero byte, or n if there is none: the bytes 'a', 'b', 0, 'c'
// give 2.
size_t ZeroOrEnd(const uint8_t* d, size_t n) {
    const void* z = std::memchr(d, 0, n);
    return z ? size_t(static_cast<const uint8_t*>(z) - d) : n;
}

} // namespace

// "a\r\nb" gives "a", then "b", then false. An empty line gives true with an empty view, but a
// line feed at the very end adds no further line: "a\n" is one line.
bool CTextDocument::NextLine(std::u16string_view& line) {
    const size_t n = m_text.size();
    if (m_position >= n) return false;
    const char16_t* t = m_text.data();
    size_t i = m_position;
    // A U+0000 stops the search: the rest of the text is this line.
    while (i < n && t[i] != u'\n' && t[i] != 0) ++i;
    if (i >= n || t[i] == 0) {
        line = std::u16string_view(t + m_position, n - m_position);
        m_position = n;
        return true;
    }
    size_t end = i;
    // The test against m_position keeps the look back inside this line, since an empty line has no
    // character before its line feed.
    if (end > m_position && t[end - 1] == u'\r') --end;
    line = std::u16string_view(t + m_position, end - m_position);
    m_position = i + 1;
    return true;
}

bool CPlainTextReader::Load(const MemoryWork::IMemoryBlock& block) {
    if (!block.IsValid()) return false;
    const uint8_t* d = block.GetData();
    const size_t s = block.GetSize();
    m_text.clear();
    m_position = 0;
    // An odd byte at the end is dropped: 7 bytes are the mark and 2 units.
    if (s >= 2 && d[0] == 0xFF && d[1] == 0xFE) {
        // Little-endian: zero units stay in the text.
        const size_t units = (s - 2) / 2;
        m_text.resize(units);
        for (size_t i = 0; i < units; ++i) m_text[i] = char16_t(d[2 + 2 * i] | (d[3 + 2 * i] << 8));
    } else if (s >= 2 && d[0] == 0xFE && d[1] == 0xFF) {
        // Unlike the little-endian branch, this one ends the text at the first zero unit, so the
        // size is reserved rather than set.
        const size_t units = (s - 2) / 2;
        m_text.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            const char16_t u = char16_t((d[2 + 2 * i] << 8) | d[3 + 2 * i]);
            if (u == 0) break;
            m_text += u;
        }
    } else if (s >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
        Utf::AppendUtf8(d + 3, ZeroOrEnd(d + 3, s - 3), m_text);
    } else {
        // Without a mark, well-formed UTF-8 is read as UTF-8 (the platform's
        // own convention); anything else in the ANSI code page.
        const size_t n = ZeroOrEnd(d, s);
        if (Utf::IsValidUtf8(d, n))
            Utf::AppendUtf8(d, n, m_text);
        else
            CodePage::AppendAnsi(d, n, m_text, CodePage::AnsiCodePage());
    }
    return true;
}

// Reads the signature, then 256 entries of a length byte and that many bytes, then a body in which
// each byte names an entry. An empty body is accepted and gives an empty text.
bool CTcrReader::Load(const MemoryWork::IMemoryBlock& block) {
    if (!block.IsValid()) return false;
    CRefPtr<CByteStream> s(new CByteStream(const_cast<MemoryWork::IMemoryBlock*>(&block)));
    if (s->GetSize() < kTcrMagicLength) return false;
    const uint8_t* d = s->GetData();
    if (ZeroOrEnd(d, kTcrMagicLength) != kTcrMagicLength || std::memcmp(d, kTcrMagic, kTcrMagicLength) != 0)
        return false;
    s->Seek(kTcrMagicLength);
    const uint32_t codePage = CodePage::AnsiCodePage();
    for (auto& entry : m_dictionary) {
        if (s->Tell() >= s->GetSize()) return false;
        const uint32_t n = s->ReadByte();
        // A length that runs past the end of the file is cut to what is left. Unless that was the
        // last entry, the next turn finds no length byte and the load fails.
        const uint32_t available = std::min<uint32_t>(n, s->GetSize() - s->Tell());
        const uint8_t* p = s->GetCurrentPointer();
        s->Skip(int32_t(available));
        entry.clear();
        CodePage::AppendAnsi(p, ZeroOrEnd(p, available), entry, codePage);
    }
    m_text.clear();
    m_position = 0;
    const uint8_t* body = s->GetCurrentPointer();
    const size_t count = s->GetSize() - s->Tell();
    for (size_t i = 0; i < count; ++i) {
        const std::u16string& e = m_dictionary[body[i]];
        // A few bytes may expand 255-fold: the text is capped, its start kept.
        if (m_text.size() + e.size() > kMaxUnits) {
            // The text is at most kMaxUnits long here, so the subtraction cannot wrap; it gives
            // the part of the entry that still fits.
            m_text.append(e, 0, kMaxUnits - m_text.size());
            break;
        }
        m_text += e;
    }
    return true;
}

CRefPtr<CTextDocument> LoadTextDocument(const std::string& path) {
    // The last dot of the whole path counts, folders included: "/a.b/readme" gives ".b/readme",
    // which is refused.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    const std::string ext = path.substr(dot);
    const bool txt = strcasecmp(ext.c_str(), ".txt") == 0;
    const bool tcr = strcasecmp(ext.c_str(), ".tcr") == 0;
    if (!txt && !tcr) return {};
    CRefPtr<MemoryWork::CMappedFileMemoryBlock> block(new MemoryWork::CMappedFileMemoryBlock(path));
    if (!block->IsValid()) return {};
    if (txt) {
        CRefPtr<CPlainTextReader> doc(new CPlainTextReader);
        if (!doc->Load(*block)) return {};
        return CRefPtr<CTextDocument>(doc.detach());
    }
    CRefPtr<CTcrReader> doc(new CTcrReader);
    if (!doc->Load(*block)) return {};
    return CRefPtr<CTextDocument>(doc.detach());
}
