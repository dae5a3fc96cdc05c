// The hidden text of one page (TXTz, or TXTa when the page has no TXTz): the
// page text in UTF-16 and its tree of zones (page, column, region,
// paragraph, line, word, character) with rectangles on the shown page. A
// layer never changes after loading; the reader keeps a few in
// CDjVuTextLayerCache and queries them under its lock.
#pragma once

#include "DjVuPageFrame.h"
#include "base/BaseObject.h"
#include "text/PageText.h"

#include <cstdint>
#include <string>
#include <vector>

class CDjVuPage;

class CDjVuTextLayer : public CBaseObject {
public:
    enum EZoneType : int32_t { Page = 1, Column, Region, Paragraph, Line, Word, Character };
    // Real layers nest seven levels; zones below this depth end the layer.
    static constexpr int32_t kMaxDepth = 32;
    static constexpr size_t kMaxZones = size_t(1) << 20;

    struct SZone {
        int32_t type = 0;      // as stored
        STextRect rect;        // inclusive, shown page, y down
        int32_t charStart = 0; // UTF-16 units of GetText()
        int32_t charLength = 0;
        int32_t firstChild = -1; // index into Zones(), -1 when none
        int32_t nextSibling = -1;
        int32_t childCount = 0;
    };

    // The page's first TXTz chunk, else its first TXTa; none without either.
    static CRefPtr<CDjVuTextLayer> Load(CDjVuPage& page);
    // A chunk payload, BZZ-compressed (TXTz) or not (TXTa).
    static CRefPtr<CDjVuTextLayer> Parse(const uint8_t* data, uint32_t size, bool compressed,
                                         const CDjVuPageFrame& frame);

    // The page text: the stored bytes up to the first NUL, in UTF-16.
    const std::u16string& GetText() const { return m_text; }
    // Zone 0 is the root when there is any zone.
    const std::vector<SZone>& Zones() const { return m_zones; }

    // The text range [first, last] under a rectangle (normalised first).
    bool RangeInRect(STextRect rc, int32_t& first, int32_t& last) const;
    // The rectangles of the range, ascending by left, top, right, bottom,
    // equal ones once; character zones where the layer has them.
    void RectsOfRange(int64_t first, int64_t last, std::vector<STextRect>& out) const;

    // The answers behind the reader's text members.
    void GetRectsByRect(const STextRect& rc, std::vector<STextRect>& out) const;
    void GetRectsByTextIndex(int32_t start, int32_t length, std::vector<STextRect>& out) const;
    // start -1 and length 0 when nothing lies under the rectangle.
    void GetTextIndexByRect(const STextRect& rc, int32_t& start, int32_t& length) const;
    // False when nothing lies under the rectangle.
    bool GetTextByRect(const STextRect& rc, std::u16string& text) const;
    std::u16string GetTextByRect(const STextRect& rc) const {
        std::u16string text;
        GetTextByRect(rc, text);
        return text;
    }

private:
    friend class CDjVuZoneParser;
    bool rangeInZone(int32_t zone, const STextRect& rc, int32_t& first, int32_t& last) const;
    void collect(int32_t zone, int64_t first, int64_t last, std::vector<STextRect>& out) const;
    void collectLeaves(int32_t zone, std::vector<STextRect>& out) const;

    std::u16string m_text;
    std::vector<SZone> m_zones;
};

// The 10 most recently used layers of an open document; a hit moves to the
// front. Pages without hidden text are not kept.
class CDjVuDocument;
class CDjVuTextLayerCache {
public:
    static constexpr size_t kCapacity = 10;
    // None when the page does not exist or has no hidden text.
    CRefPtr<CDjVuTextLayer> Get(CDjVuDocument& document, int32_t pageIndex);
    void Clear() { m_entries.clear(); }
    size_t Count() const { return m_entries.size(); }
    int32_t PageAt(size_t position) const { return m_entries[position].first; }

private:
    std::vector<std::pair<int32_t, CRefPtr<CDjVuTextLayer>>> m_entries;
};
