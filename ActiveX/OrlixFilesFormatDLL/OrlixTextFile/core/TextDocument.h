// A text file decoded in full into UTF-16 when it is opened, then read line
// by line (one line = one paragraph) by the layout.
#pragma once

#include "base/BaseObject.h"
#include "base/MemoryBlock.h"

#include <cstdint>
#include <string>

class CTextDocument : public CBaseObject {
public:
    void Rewind() { m_position = 0; }
    // The read position, and a return to one taken earlier.
    size_t Position() const { return m_position; }
    void Seek(size_t position) { m_position = position < m_text.size() ? position : m_text.size(); }
    // The next line without its "\n" or "\r\n"; false at the end.
    bool NextLine(std::u16string_view& line);
    const std::u16string& Text() const { return m_text; }

protected:
    std::u16string m_text;
    size_t m_position = 0;
};

class CPlainTextReader final : public CTextDocument {
public:
    bool Load(const MemoryWork::IMemoryBlock& block);
};

class CTcrReader final : public CTextDocument {
public:
    // Longest text a TCR file may expand to, in UTF-16 units; the rest of
    // a larger expansion is dropped.
    static constexpr size_t kMaxUnits = size_t(1) << 26;
    bool Load(const MemoryWork::IMemoryBlock& block);

private:
    std::u16string m_dictionary[256];
};

// Picks the kind by the extension after the last "." (.txt or .tcr, any
// letter case) and loads the file; null when it does not load.
CRefPtr<CTextDocument> LoadTextDocument(const std::string& path);
