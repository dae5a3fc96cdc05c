/*
 * Answers a viewer's questions about an opened XPS document: page sizes, bitmaps, text, links,
 * outline, link targets and images. Open must succeed first; after that, page content is loaded on
 * demand by GetPage, which the rendering, text and link methods go through. Loaded pages and their
 * links sit in a cache limited by page count and by bytes, and pointers handed out for a page last
 * only while it stays there. The entry points lock m_lock and call one another while holding it,
 * so the lock has to be recursive; helpers such as Touch, Forget and TrimCache rely on the
 * caller's lock.
 */
#include "XpsReaderDocument.h"

#include "XpsSyntax.h"
#include "XpsXml.h"

#include <QRgb>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Only the text is lowered, so the prefix must be given in lower case. The cast matters because
// tolower is undefined for negative char values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Drops the fraction (816.9 gives 816). NaN, infinity and negative values give 0, and large values
// are capped first, because converting a double that does not fit the integer is undefined.
int32_t ClampDimension(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    if (value >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(value);
}

// Elements in the order whose last match of a name wins: a Canvas's
// descendants first, then the Canvas itself.
CXPSVisual* FindNamed(const std::vector<CRefPtr<CXPSVisual>>& elements, const std::string& name, int depth) {
    CXPSVisual* found = nullptr;
    if (depth >= XPS::kMaxXmlDepth) return found;
    for (const auto& element : elements) {
        if (const auto* children = element->Children())
            if (CXPSVisual* inner = FindNamed(*children, name, depth + 1)) found = inner;
        if (element->GetName() == name) found = element.get();
    }
    return found;
}

// Adds an element's own link before those of its children. The order counts, because HitTest
// returns the first link that contains the point.
void CollectLinks(CXPSVisual& element, const std::string& pagePart, std::vector<SXPSPageLink>& links, int depth) {
    if (depth >= XPS::kMaxXmlDepth) return;
    const std::string& uri = element.GetNavigateUri();
    if (!uri.empty()) {
        SXPSPageLink link;
        link.kind = CXPSReaderDocument::LinkKind(uri);
        link.bounds = element.GetBounds();
        // Internal targets are resolved against the page's part, so they no longer depend on the
        // page they came from. Web and file links are kept as written.
        link.destination = link.kind == SXPSPageLink::Internal ? XPS::ResolveReference(pagePart, uri) : uri;
        links.push_back(std::move(link));
    }
    if (const auto* children = element.Children())
        for (const auto& child : *children) CollectLinks(*child, pagePart, links, depth + 1);
}

// Links and named elements of a streamed page, taken as its elements pass.
// A canvas whose children stream is bounded by them, as a kept one is; its
// link goes before theirs.
class CLinkVisitor final : public IXPSPageVisitor {
public:
    // Either job can be switched off: a null links pointer collects no links, an empty name looks
    // for no element.
    CLinkVisitor(std::string pagePart, std::vector<SXPSPageLink>* links, std::string name)
        : m_pagePart(std::move(pagePart)), m_links(links), m_name(std::move(name)) {}
    // Remembers how many links there were before the children add theirs; Leave inserts the
    // canvas's link at that place.
    void Enter(CXPSCanvasElement&) override { m_open.push_back({QRectF(), m_links ? m_links->size() : 0}); }
    void Visit(CXPSVisual& element) override {
        if (m_links) CollectLinks(element, m_pagePart, *m_links, 0);
        Include(element.GetBounds());
        if (m_name.empty()) return;
        const std::vector<CRefPtr<CXPSVisual>> one{CRefPtr<CXPSVisual>::share(&element)};
        // A later match overwrites an earlier one, so the last one wins, as in FindNamed.
        if (CXPSVisual* found = FindNamed(one, m_name, 0)) named = found->GetBounds();
    }
    void Leave(CXPSCanvasElement& canvas) override {
        if (m_open.empty()) return;
        const SOpen open = m_open.back();
        // The canvas is popped before its bounds are included, so that they widen the enclosing
        // canvas and not the one just left.
        m_open.pop_back();
        Include(open.bounds);
        // Set after the children have passed, so the canvas wins over a descendant of the same
        // name.
        if (!m_name.empty() && canvas.GetName() == m_name) named = open.bounds;
        const std::string& uri = canvas.GetNavigateUri();
        if (!m_links || uri.empty()) return;
        SXPSPageLink link;
        link.kind = CXPSReaderDocument::LinkKind(uri);
        link.bounds = open.bounds;
        link.destination = link.kind == SXPSPageLink::Internal ? XPS::ResolveReference(m_pagePart, uri) : uri;
        // If 3 links existed at Enter and the children added two, this one goes to index 3 and
        // theirs move to 4 and 5. Canvases still open hold the same or a lower index, so their
        // places stay right.
        m_links->insert(m_links->begin() + ptrdiff_t(std::min(open.firstLink, m_links->size())), std::move(link));
    }
    // Bounds of the last element with the wanted name, or empty if none has passed.
    std::optional<QRectF> named;

private:
    struct SOpen {
        QRectF bounds;
        size_t firstLink;
    };
    // A null rectangle stands for "nothing yet", so the first real bounds replace it instead of
    // being united with a point at the origin.
    void Include(const QRectF& r) {
        if (m_open.empty() || r.isNull()) return;
        QRectF& bounds = m_open.back().bounds;
        bounds = bounds.isNull() ? r : (bounds | r);
    }
    // Copies: callers pass temporaries.
    const std::string m_pagePart;
    // Not owned; it must outlive the visitor.
    std::vector<SXPSPageLink>* m_links;
    const std::string m_name;
    std::vector<SOpen> m_open;
};

} // namespace

// Goes by the prefix alone, ignoring case. A relative reference, a bare "#name" and any scheme not
// listed here all count as internal.
int CXPSReaderDocument::LinkKind(std::string_view uri) {
    for (const char* web : {"http://", "https://", "mailto:", "ftp://"})
        if (StartsWithNoCase(uri, web)) return SXPSPageLink::Web;
    if (StartsWithNoCase(uri, "file:")) return SXPSPageLink::File;
    return SXPSPageLink::Internal;
}

bool CXPSReaderDocument::Open(const std::string& path) {
    std::scoped_lock lock(m_lock);
    CRefPtr<CXPSDocument> document(new CXPSDocument);
    // Works on a new document object, so a failed Open leaves the previous document and its caches
    // in place.
    if (!document->Open(path) || document->PageCount() <= 0) return false;
    // Streamed pages read their part from the package they were loaded from.
    m_loaded.clear();
    // The caches are keyed by page index alone, so entries left here would answer for pages of the
    // new document.
    m_links.clear();
    m_recent.clear();
    m_pageBytes.clear();
    m_cachedBytes = 0;
    m_document = document;
    for (const auto& fixed : m_document->Sequence()->Documents())
        if (!fixed->StructurePart().empty()) LoadOutline(fixed->StructurePart());
    m_images = m_document->Images();
    return true;
}

// Adds the entries of one structure part to the shared tree. Open calls it for each fixed document
// that names such a part, so the trees follow one another under the same root and share one limit
// on entries. A part that cannot be read or has another root adds nothing.
void CXPSReaderDocument::LoadOutline(const std::string& structurePart) {
    const auto xml = XPS::LoadXmlPart(*m_document->Package(), structurePart);
    const xmlNode* root = xml ? xml->Root() : nullptr;
    if (!root || XPS::LocalName(root) != "DocumentStructure") return;
    const xmlNode* outline = XPS::ChildElement(XPS::ChildElement(root, "DocumentStructure.Outline"), "DocumentOutline");
    // Open nodes with their levels: a new entry closes every open node of
    // its level or deeper, whatever levels were skipped before it.
    std::vector<std::pair<CXPSOutlineNode*, int32_t>> open{{&m_outline, 0}};
    for (const xmlNode* entry = XPS::FirstElementChild(outline); entry; entry = XPS::NextElementSibling(entry)) {
        if (XPS::LocalName(entry) != "OutlineEntry") continue;
        const int32_t level = XPS::ParseInteger(XPS::GetXmlAttribute(entry, "OutlineLevel"));
        // A level below 1 or a full tree ends the reading of this part; entries already added
        // stay.
        if (level < 1 || m_outlineEntries >= kMaxOutlineEntries) return;
        while (open.size() > 1 && open.back().second >= level) open.pop_back();
        auto node = std::make_unique<CXPSOutlineNode>();
        node->description = XPS::GetXmlAttribute(entry, "Description");
        node->target = XPS::ResolvePartUri(structurePart, XPS::GetXmlAttribute(entry, "OutlineTarget"));
        // The innermost node still open is the parent. For levels 1, 3, 2 the third entry closes
        // the second, and both hang below the first.
        node->parent = open.back().first;
        // Taken before the move, which empties node. The address stays good as the list of
        // children grows, because the list holds pointers and not the nodes themselves.
        CXPSOutlineNode* added = node.get();
        open.back().first->children.push_back(std::move(node));
        ++m_outlineEntries;
        // At the depth limit an entry is still added but not opened, so deeper ones become its
        // siblings. This bounds the depth of the tree.
        if (open.size() < size_t(XPS::kMaxXmlDepth)) open.emplace_back(added, level);
    }
}

int32_t CXPSReaderDocument::PageCount() {
    std::scoped_lock lock(m_lock);
    return m_document ? m_document->PageCount() : 0;
}

bool CXPSReaderDocument::PageSize(int32_t index, int32_t& width, int32_t& height) {
    std::scoped_lock lock(m_lock);
    width = height = 0;
    if (!m_document || index < 0 || index >= m_document->PageCount()) return false;
    // Counts as a use of the page although its content is not loaded, so this call too can push
    // the oldest page out of the cache.
    Touch(index);
    const CXPSFixedPage* page = m_document->PageAt(index);
    if (!page) {
        // 8.5 by 11 inches at 96 units per inch.
        width = 816, height = 1056; // letter size when even the page object is missing
        return true;
    }
    width = ClampDimension(page->Width());
    height = ClampDimension(page->Height());
    return true;
}

// Keeps m_recent ordered from oldest to newest with each index in it once; the removal before the
// append ensures that. Pages beyond the count limit are forgotten from the old end.
void CXPSReaderDocument::Touch(int32_t index) {
    m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), index), m_recent.end());
    m_recent.push_back(index);
    while (m_recent.size() > kPageCacheSize) {
        Forget(m_recent.front());
        m_recent.pop_front();
    }
}

// Drops the content, links and byte count of a page together, so that the total stays the sum of
// m_pageBytes. The entry in m_recent is left to the callers, which are walking or popping that
// list.
void CXPSReaderDocument::Forget(int32_t index) {
    m_loaded.erase(index);
    m_links.erase(index);
    if (const auto it = m_pageBytes.find(index); it != m_pageBytes.end()) {
        m_cachedBytes -= it->second;
        m_pageBytes.erase(it);
    }
}

// Recounts one page and then evicts the oldest others until the total fits. The kept page stays
// even if it is over the limit by itself, because the caller is about to return a pointer into it.
void CXPSReaderDocument::TrimCache(int32_t keep) {
    if (const auto it = m_loaded.find(keep); it != m_loaded.end()) {
        const size_t bytes = it->second->EstimatedBytes();
        size_t& counted = m_pageBytes[keep];
        // Replaces the old figure by the new one: a page counted at 300 that now has 500 raises
        // the total by 200. A page not counted before starts from the 0 that the map inserts.
        m_cachedBytes = m_cachedBytes - counted + bytes;
        counted = bytes;
    }
    for (auto it = m_recent.begin(); m_cachedBytes > kPageCacheBytes && it != m_recent.end();) {
        if (*it == keep) {
            ++it;
            continue;
        }
        Forget(*it);
        it = m_recent.erase(it);
    }
}

CXPSPageContent* CXPSReaderDocument::GetPage(int32_t index) {
    std::scoped_lock lock(m_lock);
    if (!m_document || index < 0 || index >= m_document->PageCount()) return nullptr;
    CXPSFixedPage* fixed = m_document->PageAt(index);
    if (!fixed) return nullptr;
    Touch(index);
    auto it = m_loaded.find(index);
    if (it == m_loaded.end()) {
        CRefPtr<CXPSPageContent> content(new CXPSPageContent);
        // The content is cached whatever came of the loading; RenderPage asks IsComplete before it
        // draws.
        content->Load(m_document->Package(), fixed->PartName());
        it = m_loaded.emplace(index, std::move(content)).first;
        // Evicts other pages only, so the iterator to this one stays valid for the return below.
        TrimCache(index);
    }
    return it->second.get();
}

bool CXPSReaderDocument::RenderPage(int32_t index, double zoom, CPageBitmap& bitmap, bool* incomplete) {
    std::scoped_lock lock(m_lock);
    // Set before the first return, so the caller finds a defined value even when there is no page.
    if (incomplete) *incomplete = false;
    CXPSPageContent* page = GetPage(index);
    if (!page || !page->IsComplete()) return false;
    // A page that could not be drawn whole is not given in part.
    return XPS::ToPageBitmap(page->RenderImage(zoom, incomplete), bitmap);
}

CPageText* CXPSReaderDocument::PageText(int32_t index) {
    std::scoped_lock lock(m_lock);
    CXPSPageContent* page = GetPage(index);
    if (!page) return nullptr;
    CPageText* text = page->GetPageText();
    // The page may have grown by building its text, so it is counted again. Its own index is
    // spared, which keeps the returned text alive.
    TrimCache(index);
    return text;
}

const std::vector<SXPSPageLink>* CXPSReaderDocument::PageLinks(int32_t index) {
    std::scoped_lock lock(m_lock);
    // Runs even when the links are cached, as it also marks the page as recently used.
    CXPSPageContent* page = GetPage(index);
    if (!page) return nullptr;
    auto it = m_links.find(index);
    if (it == m_links.end()) {
        std::vector<SXPSPageLink> links;
        const std::string& part = m_document->PageAt(index)->PartName();
        // A streamed page hands its elements to the visitor as they pass; those held in Elements()
        // are collected afterwards. The result is kept in m_links, so the page is not streamed
        // again for each HitTest.
        if (page->IsStreamed()) {
            CLinkVisitor visitor(part, &links, {});
            page->Stream(visitor);
        }
        for (const auto& element : page->Elements()) CollectLinks(*element, part, links, 0);
        it = m_links.emplace(index, std::move(links)).first;
    }
    return &it->second;
}

// Returns an index into PageLinks, or -1. Edges count as inside, and where links overlap the first
// in the list wins.
int32_t CXPSReaderDocument::HitTest(int32_t index, QPointF point) {
    std::scoped_lock lock(m_lock);
    const auto* links = PageLinks(index);
    if (!links) return -1;
    for (size_t i = 0; i < links->size(); ++i) {
        const QRectF& r = (*links)[i].bounds;
        if (r.width() >= 0 && r.height() >= 0 && point.x() >= r.left() && point.x() <= r.right() &&
            point.y() >= r.top() && point.y() <= r.bottom())
            return int32_t(i);
    }
    return -1;
}

// Returns the page index over the whole sequence, or -1. The point is the top left corner of the
// named element and stays (0,0) if the page is found but the element is not.
int32_t CXPSReaderDocument::ResolveLinkTarget(const std::string& target, QPoint& point) {
    std::scoped_lock lock(m_lock);
    point = QPoint(0, 0);
    if (!m_document || !m_document->Sequence()) return -1;
    const size_t hash = target.rfind('#');
    // Splits at the last '#': the part before it names a document, the rest the target inside it.
    const std::string part = hash == std::string::npos ? target : target.substr(0, hash);
    const std::string name = hash == std::string::npos ? std::string() : target.substr(hash + 1);
    const auto& documents = m_document->Sequence()->Documents();
    const int32_t named = m_document->Sequence()->FindDocument(part);
    int32_t page = -1, base = 0;
    for (size_t d = 0; d < documents.size() && page < 0; ++d) {
        // If the part names no document of the sequence, all of them are searched in order and the
        // first match is taken.
        if (named < 0 || int32_t(d) == named) {
            const int32_t local = documents[d]->FindLinkTarget(name);
            if (local >= 0) page = base + local;
        }
        // Counts the pages of the documents already passed. With 3 pages in the first document,
        // local page 2 of the second is page 5 overall.
        base += int32_t(documents[d]->Pages().size());
    }
    if (page < 0) return -1;
    if (CXPSPageContent* content = GetPage(page)) {
        std::optional<QRectF> bounds;
        if (content->IsStreamed()) {
            // Only the name is looked for here; without a links list the page part is not used, so
            // it is left empty.
            CLinkVisitor visitor({}, nullptr, name);
            content->Stream(visitor);
            bounds = visitor.named;
        } else if (CXPSVisual* element = FindNamed(content->Elements(), name, 0)) {
            bounds = element->GetBounds();
        }
        if (bounds) point = QPoint(ClampDimension(bounds->x()), ClampDimension(bounds->y()));
    }
    return page;
}

std::string CXPSReaderDocument::Title() {
    std::scoped_lock lock(m_lock);
    return m_document ? m_document->Title() : std::string();
}
std::string CXPSReaderDocument::Author() {
    std::scoped_lock lock(m_lock);
    return m_document ? m_document->Creator() : std::string();
}
std::string CXPSReaderDocument::Subject() {
    std::scoped_lock lock(m_lock);
    return m_document ? m_document->Subject() : std::string();
}

size_t CXPSReaderDocument::ImageCount() {
    std::scoped_lock lock(m_lock);
    return m_images.size();
}

// Fills in the size on first request, as it takes decoding the image; a width of -1 marks it as
// unknown. The result only tells whether the index is valid: after a failed decode the width stays
// -1 and the next call tries again.
bool CXPSReaderDocument::DecodeImageSize(int32_t index) {
    if (index < 0 || size_t(index) >= m_images.size()) return false;
    CXPSImageRecord& record = m_images[size_t(index)];
    if (record.width == -1) {
        const QImage image = ImageAt(index);
        if (!image.isNull()) record.width = image.width(), record.height = image.height();
    }
    return true;
}

int32_t CXPSReaderDocument::ImageWidth(int32_t index) {
    std::scoped_lock lock(m_lock);
    return DecodeImageSize(index) ? m_images[size_t(index)].width : -1;
}

int32_t CXPSReaderDocument::ImageHeight(int32_t index) {
    std::scoped_lock lock(m_lock);
    return DecodeImageSize(index) ? m_images[size_t(index)].height : -1;
}

std::string CXPSReaderDocument::ImageName(int32_t index) {
    std::scoped_lock lock(m_lock);
    if (index < 0 || size_t(index) >= m_images.size()) return {};
    // The last path segment without its extension, cut at the last dot: "Images/photo.large.png"
    // gives "photo.large".
    const std::string& name = m_images[size_t(index)].entryName;
    const size_t slash = name.rfind('/'), dot = name.rfind('.');
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    const size_t end = dot == std::string::npos ? name.size() : dot;
    return end > begin ? name.substr(begin, end - begin) : std::string();
}

QImage CXPSReaderDocument::ImageAt(int32_t index) {
    std::scoped_lock lock(m_lock);
    if (!m_document || index < 0 || size_t(index) >= m_images.size()) return {};
    // Asks the package for the image on each call; nothing is kept here but the size.
    return m_document->Package()->LoadImage(m_images[size_t(index)].entryName);
}

namespace XPS {

// Writes the image as straight, not premultiplied, BGRA bytes. Returns false for a null image, a
// failed conversion or a failed allocation.
bool ToPageBitmap(const QImage& image, CPageBitmap& bitmap) {
    if (image.isNull()) return false;
    // Pages come premultiplied and are undone here, pixel by pixel: Qt
    // converts a large image on its thread pool, and on a busy machine
    // waiting for those threads took longer than the work, besides a
    // second copy of the page.
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage argb =
        premultiplied || image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull() || !bitmap.allocate(CPageBitmap::BGRA, argb.width(), argb.height())) return false;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(argb.constScanLine(y));
        // Rows are placed by the bitmap's stride, which need not equal four times the width. The
        // product is formed in size_t so that a large page does not overflow int.
        uint8_t* out = bitmap.pixels.data() + size_t(y) * size_t(bitmap.stride);
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            // A 32-bit ARGB word is stored as B, G, R, A: rows copy as they
            // are, and only pixels that are not opaque (few on a page) change.
            std::memcpy(out, row, size_t(argb.width()) * 4);
            if (!premultiplied) continue;
            for (int x = 0; x < argb.width(); ++x) {
                // With an alpha of 255 both forms are the same, so the copied pixel is already
                // right.
                if (row[x] >= 0xFF000000u) continue;
                // Divides the colours by the alpha: alpha 128 with red 64 gives a red of about
                // 128.
                const uint32_t p = qUnpremultiply(row[x]);
                std::memcpy(out + 4 * x, &p, 4);
            }
            continue;
        }
        for (int x = 0; x < argb.width(); ++x) {
            // On a big-endian machine the word lies in memory as A, R, G, B, so the bytes are
            // taken out by shifting and stored blue first.
            const uint32_t p = premultiplied ? qUnpremultiply(row[x]) : row[x];
            out[4 * x + 0] = uint8_t(p), out[4 * x + 1] = uint8_t(p >> 8);
            out[4 * x + 2] = uint8_t(p >> 16), out[4 * x + 3] = uint8_t(p >> 24);
        }
    }
    return true;
}

} // namespace XPS
