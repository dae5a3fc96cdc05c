// An open XPS document as the reader object serves it: page information,
// the page contents kept for the 20 most recently used pages, rendering,
// page text, links, the outline and the image list. Every method takes the
// document's own lock, so outline items that outlive the reader's open can
// still resolve their targets safely.
#pragma once

#include "XpsDocument.h"
#include "XpsPage.h"

#include "base/PageBitmap.h"

#include <QPoint>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct CXPSOutlineNode {
    std::string description, target;
    CXPSOutlineNode* parent = nullptr;
    std::vector<std::unique_ptr<CXPSOutlineNode>> children;
};

struct SXPSPageLink {
    enum Kind { Internal = 1, File = 2, Web = 3 };
    int kind = Internal;
    QRectF bounds;
    std::string destination;
};

class CXPSReaderDocument final : public CBaseObject {
public:
    static constexpr size_t kPageCacheSize = 20;
    // Loaded pages are also let go, oldest first, beyond this many bytes.
    static constexpr size_t kPageCacheBytes = 64u << 20;
    static constexpr size_t kMaxOutlineEntries = 100000;

    std::recursive_mutex& Lock() { return m_lock; }

    bool Open(const std::string& path);
    int32_t PageCount();
    // Width and height in page units, truncated and clamped to 0..INT32_MAX.
    bool PageSize(int32_t index, int32_t& width, int32_t& height);
    // The page's content, loaded on demand and moved to the front of the
    // page cache; null for an index without page.
    CXPSPageContent* GetPage(int32_t index);
    // False when there is no page, its content is incomplete or the zoom
    // or size is refused; incomplete tells a page that was read but could
    // not be drawn whole (a bound was reached).
    bool RenderPage(int32_t index, double zoom, CPageBitmap& bitmap, bool* incomplete = nullptr);
    CPageText* PageText(int32_t index);
    const std::vector<SXPSPageLink>* PageLinks(int32_t index);
    // The first link containing the point, or -1.
    int32_t HitTest(int32_t index, QPointF point);
    // "part#name": page index (or -1) and the named element's position.
    int32_t ResolveLinkTarget(const std::string& target, QPoint& point);

    const CXPSOutlineNode& Outline() const { return m_outline; }
    size_t LoadedPageCount() const { return m_loaded.size(); }

    std::string Title();
    std::string Author();
    std::string Subject();

    size_t ImageCount();
    // Decodes on first need; -1 for an index outside the list or an image
    // that cannot be decoded.
    int32_t ImageWidth(int32_t index);
    int32_t ImageHeight(int32_t index);
    std::string ImageName(int32_t index);
    QImage ImageAt(int32_t index);

    static int LinkKind(std::string_view uri);

private:
    void LoadOutline(const std::string& structurePart);
    void Touch(int32_t index);
    void Forget(int32_t index);
    // Lets the oldest pages but keep go while the cache holds too much.
    void TrimCache(int32_t keep);
    bool DecodeImageSize(int32_t index);

    std::recursive_mutex m_lock;
    CRefPtr<CXPSDocument> m_document;
    std::map<int32_t, CRefPtr<CXPSPageContent>> m_loaded;
    std::map<int32_t, std::vector<SXPSPageLink>> m_links;
    std::deque<int32_t> m_recent;
    std::map<int32_t, size_t> m_pageBytes;
    size_t m_cachedBytes = 0;
    CXPSOutlineNode m_outline;
    size_t m_outlineEntries = 0;
    std::vector<CXPSImageRecord> m_images;
};

namespace XPS {
// Converts a rendered page into the kit's 32-bit bitmap.
bool ToPageBitmap(const QImage& image, CPageBitmap& bitmap);
} // namespace XPS
