/*
 * Turns the annotation text of DjVu pages into clickable rectangles and answers which one lies
 * under a point and where it leads. After Attach, CDjVuLinkCache::Get loads a page on first use:
 * PageAnnotationText joins the shared components' text and the page's own, and ParseMapAreas fills
 * links and hrefs, resolving "#" targets through ParseLinkTarget. Links and hrefs run in parallel,
 * one index for both. The page map and the recency list hold the same page indices and must change
 * together.
 */
#include "DjVuLinks.h"

#include "SExpression.h"
#include "core/BZZStream.h"
#include "core/DjVuDocument.h"
#include "text/Utf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

// Where links overlap, this picks the earliest in the text and LastAt picks the latest, so the two
// can give different links for one point.
int32_t CDjVuPageLinks::IndexAt(int32_t x, int32_t y) const {
    for (size_t i = 0; i < links.size(); ++i)
        if (links[i].Contains(x, y)) return static_cast<int32_t>(i);
    return -1;
}

const CDjVuLink* CDjVuPageLinks::LastAt(int32_t x, int32_t y) const {
    // The test comes before the decrement, so the unsigned index stops at 0 and an empty list is
    // never entered.
    for (size_t i = links.size(); i-- > 0;)
        if (links[i].Contains(x, y)) return &links[i];
    return nullptr;
}

namespace {

bool IsInternal(const std::string& href) { return href.empty() || href[0] == '#'; }

// "scheme:" as URLs start (RFC 3986): a letter, then letters, digits, + - .
bool HasScheme(std::string_view href) {
    if (href.empty() || !std::isalpha(static_cast<unsigned char>(href[0]))) return false;
    for (size_t i = 1; i < href.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(href[i]);
        if (c == ':') return true;
        // A slash or other character before the colon rules a scheme out: "a/b:c" is a relative
        // path.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool IsFileUrl(std::string_view href) {
    return href.size() >= 5 && std::equal(href.begin(), href.begin() + 5, "file:", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

} // namespace

// A link without a stored href also gives 0, since its kind is unknown.
int32_t CDjVuPageLinks::Type(int32_t index) const {
    if (index < 0 || index >= Count() || static_cast<size_t>(index) >= hrefs.size()) return 0;
    const std::string& href = hrefs[static_cast<size_t>(index)];
    if (IsInternal(href)) return 1;
    return IsFileUrl(href) ? 3 : 4;
}

// An internal target that names no page still gives text, "-1|0|0", so callers must check the page
// number.
std::u16string CDjVuPageLinks::Destination(int32_t index) const {
    if (index < 0 || index >= Count()) return {};
    if (static_cast<size_t>(index) < hrefs.size() && !IsInternal(hrefs[static_cast<size_t>(index)])) {
        const std::string& href = hrefs[static_cast<size_t>(index)];
        if (HasScheme(href) || folder.empty() || href[0] == '/') return Utf::Utf8ToUtf16(href);
        // The path is tidied as text only, without looking at the disk: folder "/docs/" with
        // "../a.djvu" gives "/a.djvu".
        return Utf::Utf8ToUtf16(std::filesystem::path(folder + href).lexically_normal().string());
    }
    const CDjVuLink& link = links[static_cast<size_t>(index)];
    // Three numbers of up to 11 characters, two bars and the NUL need 36 bytes at most.
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, "%d|%d|%d", link.page, link.x, link.y);
    return std::u16string(buffer, buffer + std::max(n, 0));
}

namespace DjVuAnnotations {

namespace {

void AppendPlain(const CIffChunk& chunk, std::string& out, size_t maxBytes) {
    if (out.size() >= maxBytes) return;
    const char* data = reinterpret_cast<const char*>(chunk.GetData());
    // The chunk need not end in a NUL, so the search is bounded by its size. The early return
    // keeps the remaining budget above zero.
    const size_t n = std::min(strnlen(data, chunk.GetSize()), maxBytes - out.size());
    out.append(data, n);
}

void AppendCompressed(const CIffChunk& chunk, std::string& out, size_t maxBytes) {
    if (out.size() >= maxBytes) return;
    // Blocks are decoded as they are read: reading stops at the budget.
    CBZZStream in(chunk.GetData(), chunk.GetSize());
    char piece[4096];
    while (out.size() < maxBytes) {
        const uint32_t want = static_cast<uint32_t>(std::min(sizeof piece, maxBytes - out.size()));
        const uint32_t got = in.Read(piece, want);
        const size_t n = strnlen(piece, got);
        out.append(piece, n);
        // Fewer characters than bytes means a NUL was met, and what follows it is not text. Fewer
        // bytes than wanted means the stream has ended.
        if (n < got || got < want) break;
    }
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only. Capping at 2^40 keeps the next multiplication within 64 bits, and it is
// still larger than any 32-bit page count, so an absurdly long number is refused as out of range.
int64_t Decimal(std::string_view s) {
    int64_t v = 0;
    for (char c : s) v = std::min<int64_t>(v * 10 + (c - '0'), int64_t(1) << 40);
    return v;
}

// The href of a map area: a string, or (url "href" "target").
const std::string* Href(const SExpression& url) {
    if (url.kind == SExpression::String) return &url.text;
    if (url.kind == SExpression::List && url.items.size() >= 2 && url.items[0].IsSymbol("url") &&
        url.items[1].kind == SExpression::String)
        return &url.items[1].text;
    return nullptr;
}

} // namespace

void AppendChunks(const CIffFormChunk& form, std::string& out, size_t maxBytes) {
    std::vector<CIffChunk*> chunks;
    form.FindAll(IffId("ANTa"), chunks);
    for (CIffChunk* chunk : chunks) AppendPlain(*chunk, out, maxBytes);
    chunks.clear();
    form.FindAll(IffId("ANTz"), chunks);
    for (CIffChunk* chunk : chunks) AppendCompressed(*chunk, out, maxBytes);
}

// In a document of 10 pages, "#3" gives index 2, "#0" and "#11" give -1, and "#-1" from index 4
// gives 3. A sign without digits, as in "#+", is looked up as an id.
int32_t ParseLinkTarget(std::string_view href, CDjVuDocument& document, int32_t fromPage) {
    if (href.empty() || href[0] != '#') return -1;
    std::string_view rest = href.substr(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.empty()) return -1;
    const int64_t count = document.PageCount();
    int64_t page = -1;
    if (AllDigits(rest)) {
        page = Decimal(rest) - 1; // page numbers start at 1
    } else if ((rest[0] == '+' || rest[0] == '-') && AllDigits(rest.substr(1))) {
        if (fromPage < 0) return -1;
        const int64_t step = Decimal(rest.substr(1));
        page = rest[0] == '+' ? fromPage + step : fromPage - step;
    } else {
        CDjVuDirectory* directory = document.GetDirectory();
        // The directory's answer is returned as it is, without the range check below.
        return directory ? directory->FindPage(rest) : -1;
    }
    return page >= 0 && page < count ? static_cast<int32_t>(page) : -1;
}

void ParseMapAreas(std::string_view text, const CDjVuPageFrame& frame, CDjVuDocument& document, int32_t pageIndex,
                   CDjVuPageLinks& out) {
    CSExpressionReader reader(text);
    SExpression entry;
    while (reader.Next(entry)) {
        // (maparea url comment (rect x y w h) options...)
        if (entry.kind != SExpression::List || entry.items.size() < 4 || !entry.items[0].IsSymbol("maparea")) continue;
        const std::string* href = Href(entry.items[1]);
        const SExpression& area = entry.items[3];
        if (!href || area.kind != SExpression::List || area.items.size() < 5 || !area.items[0].IsSymbol("rect"))
            continue;
        int32_t v[4];
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            const auto n = area.items[static_cast<size_t>(i) + 1].AsInteger();
            ok = n.has_value();
            v[i] = n.value_or(0);
        }
        // One coordinate that is not an integer drops this area alone; reading goes on with the
        // next entry.
        if (!ok) continue;
        const STextRect r = frame.MapArea(v[0], v[1], v[2], v[3]);
        CDjVuLink link;
        link.left = r.left;
        link.top = r.top;
        link.right = r.right;
        link.bottom = r.bottom;
        // A link that leads to no page is kept with page -1, because its href may be a URL.
        link.page = ParseLinkTarget(*href, document, pageIndex);
        // The link is added before its href, so running out of memory in between can leave one
        // link without an href. Type and Destination check the length of hrefs for this.
        out.links.push_back(link);
        out.hrefs.push_back(*href);
    }
}

} // namespace DjVuAnnotations

void CDjVuLinkCache::Attach(CDjVuDocument* document) {
    // Lists and shared texts are keyed by bare indices, so those of the previous document would be
    // taken for the new one's.
    Clear();
    m_document = CRefPtr<CDjVuDocument>::share(document);
}

void CDjVuLinkCache::Clear() {
    m_pages.clear();
    m_recent.clear();
    m_shared.clear();
    m_document.reset();
}

// Needs an attached document. A component that is absent or has no form is stored as empty text,
// so it is looked up only once. The reference stays valid when later entries are added, as
// unordered_map does not move its elements.
const std::string& CDjVuLinkCache::SharedText(int32_t component) {
    auto it = m_shared.find(component);
    if (it != m_shared.end()) return it->second;
    std::string text;
    CRefPtr<CDjVuInclude> include = m_document->GetAnnotationComponent(component);
    if (include && include->GetForm()) DjVuAnnotations::AppendChunks(*include->GetForm(), text);
    return m_shared.emplace(component, std::move(text)).first->second;
}

std::string CDjVuLinkCache::PageAnnotationText(CDjVuPage& page) {
    std::string text;
    CDjVuDirectory* directory = m_document ? m_document->GetDirectory() : nullptr;
    if (directory) {
        for (const std::string& id : page.GetIncludeIds()) {
            const int32_t component = directory->FindSharedAnnotation(id);
            if (component < 0) continue; // includes of shapes, or names of nothing
            const std::string& shared = SharedText(component);
            // The inner min keeps the subtraction from wrapping; once the text is full, nothing
            // more is added.
            text.append(shared, 0,
                        DjVuAnnotations::kMaxTextBytes - std::min(text.size(), DjVuAnnotations::kMaxTextBytes));
        }
    }
    if (page.GetForm()) DjVuAnnotations::AppendChunks(*page.GetForm(), text);
    return text;
}

// The pointer belongs to the cache and holds until the page is pushed out by later calls, or until
// Clear or Attach.
const CDjVuPageLinks* CDjVuLinkCache::Get(int32_t pageIndex) {
    // The index must name a page: it keys the cache.
    if (!m_document || pageIndex < 0 || pageIndex >= m_document->PageCount()) return nullptr;
    auto it = m_pages.find(pageIndex);
    if (it == m_pages.end()) {
        CRefPtr<CDjVuPageLinks> links(new (std::nothrow) CDjVuPageLinks);
        if (!links) return nullptr;
        // A page that cannot be loaded still gets an empty list in the cache, so it is not tried
        // again until it is dropped.
        if (CRefPtr<CDjVuPage> page = m_document->GetPage(pageIndex)) {
            const CDjVuInfo* info = page->GetInfo();
            const CDjVuPageFrame frame = CDjVuPageFrame::FromInfo(info);
            links->folder = m_document->GetFolder();
            links->orientation = info ? info->orientation : 0;
            links->width = frame.Width();
            links->height = frame.Height();
            try {
                DjVuAnnotations::ParseMapAreas(PageAnnotationText(*page), frame, *m_document, pageIndex, *links);
            } catch (const std::bad_alloc&) {
                // Keep the links read so far.
            }
        }
        it = m_pages.emplace(pageIndex, links).first;
    }
    // Moves the page to the end of the list, taking out its old entry first so that no index
    // appears twice.
    m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), pageIndex), m_recent.end());
    m_recent.push_back(pageIndex);
    const CDjVuPageLinks* result = it->second.get();
    // The limit is passed by one page at most: the 50th page pushes out the one unused for
    // longest, from both containers.
    if (m_recent.size() > kMaxPages) {
        // Dropped after the answer's page has moved to the end: never it.
        m_pages.erase(m_recent.front());
        m_recent.erase(m_recent.begin());
    }
    return result;
}
