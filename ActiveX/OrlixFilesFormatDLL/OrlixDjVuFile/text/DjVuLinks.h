// Hyperlinks of DjVu pages: the rect map areas of the page annotations
// (ANTa, ANTz and shared annotation components), their targets resolved to
// page indices, and the per-page link lists of an open document, kept for
// the 49 most recently used pages.
#pragma once

#include "DjVuPageFrame.h"
#include "base/BaseObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CDjVuDocument;
class CDjVuPage;
class CIffFormChunk;

struct CDjVuLink {
    int32_t left = 0, top = 0, right = 0, bottom = 0; // shown page, inclusive
    int32_t page = -1;                                // -1: not a page of this document
    int32_t x = 0, y = 0;                             // destination point, always (0, 0)

    bool Contains(int32_t px, int32_t py) const { return left <= px && px <= right && top <= py && py <= bottom; }
};
static_assert(sizeof(CDjVuLink) == 28);

class CDjVuPageLinks : public CBaseObject {
public:
    std::vector<CDjVuLink> links;
    std::vector<std::string> hrefs; // the stored target of each link (UTF-8)
    std::string folder;             // the document's, with its '/'; empty when unknown
    int32_t orientation = 0, width = 0, height = 0;

    // The first link containing the point, or -1.
    int32_t IndexAt(int32_t x, int32_t y) const;
    // The last link containing the point, or null.
    const CDjVuLink* LastAt(int32_t x, int32_t y) const;
    int32_t Count() const { return static_cast<int32_t>(links.size()); }
    // As the other readers answer: 1 for a target in this document ("#..."
    // or none), 3 for a file: URL, 4 for any other URL; 0 outside the list.
    int32_t Type(int32_t index) const;
    // "page|x|y" for a target in this document; else the URL, a relative
    // one as a path in the document's folder. Empty outside the list.
    std::u16string Destination(int32_t index) const;
};

namespace DjVuAnnotations {

// Annotation text of one page, shared components included.
constexpr size_t kMaxTextBytes = size_t(16) << 20;

// The ANTa chunks of a FORM in file order, then its ANTz chunks, each up to
// its first NUL; appended to out while out stays within maxBytes.
void AppendChunks(const CIffFormChunk& form, std::string& out, size_t maxBytes = kMaxTextBytes);

// "#n" (1..page count), "#+n" and "#-n" (from fromPage; -1 when there is
// no such page), "#id" (a page component's id); -1 for anything else.
int32_t ParseLinkTarget(std::string_view href, CDjVuDocument& document, int32_t fromPage);

// The rect map areas of the text, placed on the frame.
void ParseMapAreas(std::string_view text, const CDjVuPageFrame& frame, CDjVuDocument& document, int32_t pageIndex,
                   CDjVuPageLinks& out);

} // namespace DjVuAnnotations

// Per-page links of an open document. Used under the reader's lock.
class CDjVuLinkCache {
public:
    static constexpr size_t kMaxPages = 49;

    // The document whose pages are asked about (held); null detaches.
    void Attach(CDjVuDocument* document);
    // Drops every list and the document.
    void Clear();

    // The page's links, loaded when needed; null without a document or for
    // an index outside 0..page count - 1.
    const CDjVuPageLinks* Get(int32_t pageIndex);
    // The whole annotation text of a page (shared components first).
    std::string PageAnnotationText(CDjVuPage& page);

    size_t CachedPages() const { return m_pages.size(); }
    bool IsCached(int32_t pageIndex) const { return m_pages.count(pageIndex) != 0; }

private:
    const std::string& SharedText(int32_t component);

    CRefPtr<CDjVuDocument> m_document;
    std::unordered_map<int32_t, CRefPtr<CDjVuPageLinks>> m_pages;
    std::vector<int32_t> m_recent; // least recent first
    std::unordered_map<int32_t, std::string> m_shared;
};
