/*
 * Decodes a page's hidden text and answers queries between rectangles and text ranges. Load picks
 * the chunk, and Parse reads the text first and then lets CDjVuZoneParser append the zones to one
 * flat list, parents before their children, linked by index. Rectangle queries first reduce the
 * rectangle to a single text range by walking that tree, and the rectangles of a range are found
 * by a second walk. The cache at the end keeps recently loaded layers per page index.
 */
#include "DjVuTextLayer.h"

#include "ChunkReader.h"
#include "Utf8Index.h"
#include "core/BZZStream.h"
#include "core/DjVuDocument.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

namespace {

// A zone as stored, before it is placed on the shown page.
struct SRawZone {
    int64_t x = 0, y = 0, w = 0, h = 0; // unrotated page, y = bottom edge
    // Offsets into the UTF-8 text, end exclusive.
    int64_t byteStart = 0, byteEnd = 0;
};

} // namespace

// Reads the zone records iteratively: a record, then its children in order.
class CDjVuZoneParser {
public:
    CDjVuZoneParser(CDjVuTextLayer& layer, CChunkReader& in, const CUtf8Index& index)
        : m_layer(layer), m_in(in), m_index(index) {}

    // Zone 0 is read outside the loop because it has neither parent nor previous sibling. After
    // that the stack holds the path from the root to the zone whose children are being read.
    void Run(const CDjVuPageFrame& frame) {
        auto& zones = m_layer.m_zones;
        uint8_t type = 0;
        if (m_in.Read(&type, 1) != 1) return;
        readRecord(-1, -1, type);
        m_stack.push_back({0, m_children});
        bool stopped = false;
        while (!m_stack.empty()) {
            SFrame& top = m_stack.back();
            if (!stopped && top.remaining > 0) {
                // A child whose record would begin past the end, below the
                // depth cap or beyond the zone budget ends the layer.
                uint8_t type = 0;
                if (m_stack.size() >= static_cast<size_t>(CDjVuTextLayer::kMaxDepth) ||
                    zones.size() >= CDjVuTextLayer::kMaxZones || m_in.Read(&type, 1) != 1) {
                    // Reading ends here but the loop goes on: the open frames still have to unwind
                    // through attach, or the zones already read would stay unlinked.
                    stopped = true;
                    continue;
                }
                // top is used up before the push_back below, which may reallocate the stack and
                // leave the reference dangling.
                --top.remaining;
                const int32_t child = readRecord(top.zone, top.prevKept, type);
                m_stack.push_back({child, m_children});
                continue;
            }
            const int32_t done = top.zone;
            m_stack.pop_back();
            // A zone is attached only after its whole subtree is read, so its childCount is final
            // when attach compares it.
            if (!m_stack.empty()) attach(m_stack.back(), done);
        }
        // Mapping waits until all records are read, because siblings and children are placed
        // relative to the unrotated rectangles in m_raw.
        for (size_t i = 0; i < zones.size(); ++i) {
            const SRawZone& r = m_raw[i];
            zones[i].rect = frame.MapTextZone(r.x, r.y, r.w, r.h);
        }
    }

private:
    struct SFrame {
        int32_t zone;
        uint32_t remaining;
        // Last child that was not dropped as a repeat; the next record is placed relative to it.
        int32_t prevKept = -1;
        int32_t lastChild = -1;
    };

    // Appends one zone to m_zones and m_raw and returns its index. The child count goes to
    // m_children, which the caller must take before the next record overwrites it. The fields are
    // read in stored order, each call moving the stream on.
    int32_t readRecord(int32_t parent, int32_t prev, uint8_t type) {
        CDjVuTextLayer::SZone zone;
        SRawZone raw;
        zone.type = type;
        // Coordinates and the text offset are stored with 0x8000 added: 0x8005 reads as 5, 0x7FFB
        // as -5.
        raw.x = int64_t(m_in.Be(2)) - 0x8000;
        raw.y = int64_t(m_in.Be(2)) - 0x8000;
        raw.w = int64_t(m_in.Be(2)) - 0x8000;
        raw.h = int64_t(m_in.Be(2)) - 0x8000;
        const int64_t offset = int64_t(m_in.Be(2)) - 0x8000;
        const int64_t length = m_in.Be(3);
        m_children = m_in.Be(3);
        int64_t start = offset;
        if (prev >= 0) {
            const SRawZone& p = m_raw[static_cast<size_t>(prev)];
            const int32_t type = zone.type;
            // These types stack downwards: x counts from the previous zone's left edge, y from its
            // bottom down to the new top. With p.y 100, h 12 and a stored y of 3 the new bottom is
            // 85 and the top 97.
            if (type == CDjVuTextLayer::Page || type == CDjVuTextLayer::Paragraph || type == CDjVuTextLayer::Line) {
                raw.x += p.x;
                raw.y = p.y - raw.h - raw.y;
            } else {
                // Other types follow to the right: x counts from the previous zone's right edge
                // and y from its bottom edge, upwards.
                raw.x += p.x + p.w;
                raw.y += p.y;
            }
            start = p.byteEnd + offset;
        } else if (parent >= 0) {
            // A first child is measured from its parent's top left corner, y downwards. In a
            // parent with y 0 and h 1000, a child with h 50 and a stored y of 10 gets y 940, so
            // its top is at 990.
            const SRawZone& p = m_raw[static_cast<size_t>(parent)];
            raw.x += p.x;
            raw.y = p.y + p.h - raw.h - raw.y;
            start = p.byteStart + offset;
        }
        // Ranges are cut to the text that GetText returns.
        const int64_t size = static_cast<int64_t>(m_index.ByteSize());
        // Bounding the end by byteStart keeps the length from going negative. With 100 bytes of
        // text, start 95 and length 20 give 95 to 100.
        raw.byteStart = std::clamp<int64_t>(start, 0, size);
        raw.byteEnd = std::clamp<int64_t>(start + length, raw.byteStart, size);
        zone.charStart = m_index.UnitsBefore(raw.byteStart);
        zone.charLength = m_index.UnitsBefore(raw.byteEnd) - zone.charStart;
        m_layer.m_zones.push_back(zone);
        m_raw.push_back(raw);
        return static_cast<int32_t>(m_layer.m_zones.size() - 1);
    }

    // A finished child joins its parent unless it repeats the previous one.
    void attach(SFrame& parent, int32_t child) {
        auto& zones = m_layer.m_zones;
        // Only the directly preceding kept sibling is compared. After a drop, prevKept stays as it
        // was, since the dropped index no longer exists.
        if (parent.prevKept >= 0 && same(parent.prevKept, child)) {
            // The dropped zone and its descendants are the tail of the list.
            zones.resize(static_cast<size_t>(child));
            m_raw.resize(static_cast<size_t>(child));
            return;
        }
        if (parent.lastChild >= 0)
            zones[static_cast<size_t>(parent.lastChild)].nextSibling = child;
        else
            zones[static_cast<size_t>(parent.zone)].firstChild = child;
        zones[static_cast<size_t>(parent.zone)].childCount++;
        parent.lastChild = child;
        parent.prevKept = child;
    }

    // Compares the raw rectangles, as SZone::rect is not filled until the end of Run. Children are
    // compared by count alone, not by content.
    bool same(int32_t a, int32_t b) const {
        const auto& za = m_layer.m_zones[static_cast<size_t>(a)];
        const auto& zb = m_layer.m_zones[static_cast<size_t>(b)];
        const SRawZone& ra = m_raw[static_cast<size_t>(a)];
        const SRawZone& rb = m_raw[static_cast<size_t>(b)];
        return za.type == zb.type && ra.x == rb.x && ra.y == rb.y && ra.w == rb.w && ra.h == rb.h &&
               za.charStart == zb.charStart && za.charLength == zb.charLength && za.childCount == zb.childCount;
    }

    CDjVuTextLayer& m_layer;
    CChunkReader& m_in;
    const CUtf8Index& m_index;
    // Parallel to m_layer.m_zones: both lists grow and shrink together, so one index serves both.
    std::vector<SRawZone> m_raw;
    std::vector<SFrame> m_stack;
    uint32_t m_children = 0; // child count of the record read last
};

CRefPtr<CDjVuTextLayer> CDjVuTextLayer::Load(CDjVuPage& page) {
    CIffFormChunk* form = page.GetForm();
    if (!form) return {};
    bool compressed = true;
    CIffChunk* chunk = form->FindFirst(IffId("TXTz"));
    if (!chunk) {
        chunk = form->FindFirst(IffId("TXTa"));
        compressed = false;
    }
    if (!chunk) return {};
    return Parse(chunk->GetData(), chunk->GetSize(), compressed, CDjVuPageFrame::FromInfo(page.GetInfo()));
}

CRefPtr<CDjVuTextLayer> CDjVuTextLayer::Parse(const uint8_t* data, uint32_t size, bool compressed,
                                              const CDjVuPageFrame& frame) {
    CRefPtr<CDjVuTextLayer> layer(new (std::nothrow) CDjVuTextLayer);
    if (!layer) return {};
    try {
        CChunkReader in(data, size, compressed);
        const uint32_t length = in.Be(3);
        // Grown as bytes arrive, so a short stream never sizes the buffer.
        std::string raw;
        constexpr uint32_t kPiece = 65536;
        while (raw.size() < length && !in.IsEOF()) {
            const size_t old = raw.size();
            const uint32_t want = std::min<uint32_t>(kPiece, length - static_cast<uint32_t>(old));
            raw.resize(old + want);
            raw.resize(old + in.Read(reinterpret_cast<uint8_t*>(raw.data() + old), want));
        }
        // The byte must still be consumed, or the first zone would take it as its type.
        in.Be(1); // version, not used
        // The text ends at its first NUL; every zone range is cut to it.
        raw.resize(strnlen(raw.data(), raw.size()));
        CUtf8Index index(raw);
        // Stored before the zones are read, so the text survives if memory runs out during the
        // zone pass.
        layer->m_text = index.Text();
        CDjVuZoneParser(*layer, in, index).Run(frame);
    } catch (const std::bad_alloc&) {
        // Keep what was built.
    }
    return layer;
}

bool CDjVuTextLayer::RangeInRect(STextRect rc, int32_t& first, int32_t& last) const {
    if (rc.left > rc.right) std::swap(rc.left, rc.right);
    if (rc.top > rc.bottom) std::swap(rc.top, rc.bottom);
    if (m_zones.empty()) return false;
    return rangeInZone(0, rc, first, last);
}

// A zone wholly inside rc gives its full range without a look at its children; a leaf that merely
// overlaps does the same. Otherwise the result spans from the lowest to the highest hit among the
// children, including text between them that rc does not touch. An empty zone at 5 yields first 5,
// last 4.
bool CDjVuTextLayer::rangeInZone(int32_t index, const STextRect& rc, int32_t& first, int32_t& last) const {
    const SZone& z = m_zones[static_cast<size_t>(index)];
    const int64_t start = z.charStart, end = int64_t(z.charStart) + z.charLength - 1;
    const STextRect& r = z.rect;
    if (r.left >= rc.left && r.right <= rc.right && r.top >= rc.top && r.bottom <= rc.bottom) {
        first = static_cast<int32_t>(start);
        last = static_cast<int32_t>(end);
        return true;
    }
    // Sharing one pixel row or column is not an overlap, unless one of the
    // two is a single pixel across there: a one-pixel query finds what it
    // covers, and a one-pixel zone is found by what crosses it.
    auto overlap = [](int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
        // Spans 0..10 and 10..20 share only pixel 10 and do not overlap; 0..10 and 10..10 do.
        const int32_t lo = std::max(a0, b0), hi = std::min(a1, b1);
        return lo < hi || (lo == hi && (a0 == a1 || b0 == b1));
    };
    const bool overlaps = overlap(r.left, r.right, rc.left, rc.right) && overlap(r.top, r.bottom, rc.top, rc.bottom);
    if (!overlaps) return false;
    if (z.firstChild < 0) {
        first = static_cast<int32_t>(start);
        last = static_cast<int32_t>(end);
        return true;
    }
    int64_t lo = end, hi = start;
    bool found = false;
    for (int32_t c = z.firstChild; c >= 0; c = m_zones[static_cast<size_t>(c)].nextSibling) {
        int32_t f = 0, l = 0;
        if (rangeInZone(c, rc, f, l)) {
            lo = std::min<int64_t>(lo, f);
            hi = std::max<int64_t>(hi, l);
            found = true;
        }
    }
    // Written even when no child was hit, so first and last mean something only when the result is
    // true.
    first = static_cast<int32_t>(lo);
    last = static_cast<int32_t>(hi);
    return found;
}

void CDjVuTextLayer::RectsOfRange(int64_t first, int64_t last, std::vector<STextRect>& out) const {
    // out may already hold rectangles; sorting and removal of equal ones touch only what is
    // appended after this point.
    const size_t begin = out.size();
    if (!m_zones.empty() && first <= last) collect(0, first, last, out);
    auto less = [](const STextRect& a, const STextRect& b) {
        return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
    };
    auto equal = [](const STextRect& a, const STextRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    std::sort(out.begin() + static_cast<ptrdiff_t>(begin), out.end(), less);
    out.erase(std::unique(out.begin() + static_cast<ptrdiff_t>(begin), out.end(), equal), out.end());
}

void CDjVuTextLayer::collect(int32_t index, int64_t first, int64_t last, std::vector<STextRect>& out) const {
    const SZone& z = m_zones[static_cast<size_t>(index)];
    const int64_t start = z.charStart, end = int64_t(z.charStart) + z.charLength - 1;
    if (first > end || last < start) return;
    // Also stops at type values above Character, whatever children they have.
    if (z.type >= Character) {
        out.push_back(z.rect);
        return;
    }
    // A partly covered zone is narrowed through its children. A partly covered leaf falls through
    // and gives its whole rectangle: a word at 10..14 without characters is returned in full for
    // 12..13.
    if ((start < first || last < end) && z.firstChild >= 0) {
        for (int32_t c = z.firstChild; c >= 0; c = m_zones[static_cast<size_t>(c)].nextSibling)
            collect(c, first, last, out);
        return;
    }
    collectLeaves(index, out);
}

// The range is not checked again, as the caller's zone is fully covered or is a leaf. Recursion
// stays within the kMaxDepth that the parser enforces.
void CDjVuTextLayer::collectLeaves(int32_t index, std::vector<STextRect>& out) const {
    const SZone& z = m_zones[static_cast<size_t>(index)];
    if (z.firstChild < 0) {
        out.push_back(z.rect);
        return;
    }
    for (int32_t c = z.firstChild; c >= 0; c = m_zones[static_cast<size_t>(c)].nextSibling) collectLeaves(c, out);
}

// Because the rectangle becomes one text range first, zones between two hits in reading order are
// returned even if they lie outside rc.
void CDjVuTextLayer::GetRectsByRect(const STextRect& rc, std::vector<STextRect>& out) const {
    int32_t first = 0, last = 0;
    if (RangeInRect(rc, first, last)) RectsOfRange(first, last, out);
}

void CDjVuTextLayer::GetRectsByTextIndex(int32_t start, int32_t length, std::vector<STextRect>& out) const {
    if (length <= 0) return;
    // The end is inclusive, so start 5 and length 3 ask for 5..7; 64 bits keep the sum from
    // overflowing.
    RectsOfRange(start, int64_t(start) + length - 1, out);
}

void CDjVuTextLayer::GetTextIndexByRect(const STextRect& rc, int32_t& start, int32_t& length) const {
    start = -1;
    length = 0;
    int32_t first = 0, last = 0;
    if (!RangeInRect(rc, first, last)) return;
    start = first;
    // An empty zone gives last = first - 1 and so length 0, with start still set to its position.
    length = static_cast<int32_t>(std::max<int64_t>(0, int64_t(last) - first + 1));
}

bool CDjVuTextLayer::GetTextByRect(const STextRect& rc, std::u16string& text) const {
    int32_t first = 0, last = 0;
    if (!RangeInRect(rc, first, last)) return false;
    const int64_t size = static_cast<int64_t>(m_text.size());
    // Both ends are held within m_text, and the end not before the start, so substr cannot throw
    // out_of_range.
    const int64_t from = std::clamp<int64_t>(first, 0, size);
    const int64_t to = std::clamp<int64_t>(int64_t(last) + 1, from, size);
    text = m_text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    return true;
}

CRefPtr<CDjVuTextLayer> CDjVuTextLayerCache::Get(CDjVuDocument& document, int32_t pageIndex) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first != pageIndex) continue;
        std::swap(m_entries[i], m_entries[0]);
        return m_entries[0].second;
    }
    CRefPtr<CDjVuPage> page = document.GetPage(pageIndex);
    if (!page) return {};
    CRefPtr<CDjVuTextLayer> layer = CDjVuTextLayer::Load(*page);
    if (!layer) return {};
    m_entries.insert(m_entries.begin(), {pageIndex, layer});
    // The layer dropped here lives on while a caller still holds a reference to it.
    if (m_entries.size() > kCapacity) m_entries.pop_back();
    return layer;
}
