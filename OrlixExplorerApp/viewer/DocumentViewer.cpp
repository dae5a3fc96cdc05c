#include "DocumentViewer.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace Viewer;

namespace {
// Bitmaps kept beyond the visible pages.
constexpr int32_t kSparePages = 6;
// A kept bitmap is rendered again when the column width changed by more.
constexpr double kWidthTolerance = 0.02;

std::vector<PageSize> measurePages(IOrlixFile* reader, int32_t count) {
    std::vector<PageSize> sizes;
    const int32_t n = std::min(count, kMeasuredPages);
    sizes.reserve(size_t(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) {
        LONG w = 0, h = 0;
        reader->get_PageWidth(i, &w);
        reader->get_PageHeight(i, &h);
        sizes.push_back({double(w), double(h)});
    }
    return sizes;
}
} // namespace

CDocumentViewer::CDocumentViewer(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(40);
    m_thread = std::make_unique<CPageRenderThread>([this](RenderResult result) {
        QMetaObject::invokeMethod(this, [this, r = std::move(result)]() mutable { onRendered(std::move(r)); },
                                  Qt::QueuedConnection);
    });
}

CDocumentViewer::~CDocumentViewer() {
    m_thread.reset(); // waits for the page being rendered
    m_document.reset();
}

std::shared_ptr<CRenderDocument> CDocumentViewer::documentFor(IOrlixFile* reader) {
    for (auto it = m_known.begin(); it != m_known.end();)
        it = it->second.expired() ? m_known.erase(it) : std::next(it);
    if (auto found = m_known.find(reader); found != m_known.end())
        if (auto doc = found->second.lock()) return doc;
    auto doc = std::make_shared<CRenderDocument>(reader);
    m_known[reader] = doc;
    return doc;
}

void CDocumentViewer::setDocument(IOrlixFile* reader) {
    ++m_generation;
    m_thread->Cancel();
    m_cache.clear();
    m_requested.clear();
    m_document.reset();
    int32_t count = 0;
    std::vector<PageSize> sizes;
    if (reader) {
        m_document = documentFor(reader);
        std::scoped_lock lock(m_document->Lock());
        LONG n = 0;
        if (reader->get_PageCount(&n) == S_OK && n > 0) {
            count = std::min<int32_t>(n, kMaxPages);
            sizes = measurePages(reader, count);
        }
    }
    m_layout.SetPages(std::move(sizes), count);
    m_layout.SetViewportWidth(viewport()->width());
    m_settingPage = true;
    updateScrollRange();
    verticalScrollBar()->setValue(0);
    m_settingPage = false;
    changeCurrent(count > 0 ? 0 : -1);
    viewport()->update();
    scheduleRequests();
}

IOrlixFile* CDocumentViewer::document() const { return m_document ? m_document->Reader() : nullptr; }

void CDocumentViewer::setCurrentPage(int32_t page) {
    if (!m_document || page < 0 || page >= m_layout.Count()) return;
    m_settingPage = true;
    verticalScrollBar()->setValue(int(std::min<int64_t>(m_layout.PageTop(page) - kPageGap, INT_MAX)));
    m_settingPage = false;
    changeCurrent(page);
    viewport()->update();
    scheduleRequests();
}

void CDocumentViewer::changeCurrent(int32_t page) {
    if (page == m_current) return;
    m_current = page;
    if (page >= 0) emit pageChanged(page, m_layout.Count());
}

int64_t CDocumentViewer::scrollOffset() const { return verticalScrollBar()->value(); }

void CDocumentViewer::updateScrollRange() {
    const int64_t range = std::max<int64_t>(0, m_layout.TotalHeight() - viewport()->height());
    verticalScrollBar()->setRange(0, int(std::min<int64_t>(range, INT_MAX)));
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
}

void CDocumentViewer::updateCurrentFromScroll() {
    if (m_settingPage || m_layout.Count() <= 0) return;
    const QScrollBar* bar = verticalScrollBar();
    // At the end of the column the last page counts as reached.
    const int64_t y = bar->maximum() > 0 && bar->value() >= bar->maximum()
                          ? m_layout.TotalHeight() - 1
                          : scrollOffset() + viewport()->height() / 4;
    changeCurrent(m_layout.PageAt(y));
}

std::pair<int32_t, int32_t> CDocumentViewer::visiblePages() const {
    if (m_layout.Count() <= 0) return {0, -1};
    const int64_t top = scrollOffset();
    return {m_layout.PageAt(top), m_layout.PageAt(top + std::max(1, viewport()->height()))};
}

void CDocumentViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int32_t keep = m_current;
    m_layout.SetViewportWidth(viewport()->width());
    m_settingPage = true;
    updateScrollRange();
    if (keep >= 0) verticalScrollBar()->setValue(int(std::min<int64_t>(m_layout.PageTop(keep) - kPageGap, INT_MAX)));
    m_settingPage = false;
    scheduleRequests();
}

void CDocumentViewer::scrollContentsBy(int, int) {
    updateCurrentFromScroll();
    viewport()->update();
    scheduleRequests();
}

void CDocumentViewer::scheduleRequests() {
    if (m_requestScheduled) return;
    m_requestScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_requestScheduled = false;
        requestVisiblePages();
    });
}

void CDocumentViewer::requestVisiblePages() {
    if (!m_document) return;
    const auto [first, last] = visiblePages();
    const int32_t width = std::max(1, int32_t(std::lround(m_layout.PageWidth() * devicePixelRatioF())));
    std::vector<RenderRequest> requests;
    std::map<int32_t, int32_t> requested;
    // The visible pages first, then the one after them.
    for (int32_t page = first; page <= std::min(last + 1, m_layout.Count() - 1); ++page) {
        const CachedPage* kept = findCached(page);
        if (kept && std::abs(kept->width - width) <= kWidthTolerance * width) continue;
        requested[page] = width;
        requests.push_back({m_document, m_generation, page, ChooseZoom(m_layout.Size(page), width), width});
    }
    m_requested = std::move(requested);
    m_requestsSent += int64_t(requests.size());
    m_thread->Post(std::move(requests));
}

void CDocumentViewer::onRendered(RenderResult result) {
    if (result.generation != m_generation) return;
    m_requested.erase(result.page);
    if (CachedPage* kept = findCached(result.page)) {
        kept->width = result.targetWidth;
        kept->image = std::move(result.image);
    } else {
        m_cache.push_front({result.page, result.targetWidth, std::move(result.image)});
    }
    const auto [first, last] = visiblePages();
    trimCache(std::max(0, last - first + 1) + kSparePages);
    viewport()->update();
    emit pageRendered(result.page);
}

CDocumentViewer::CachedPage* CDocumentViewer::findCached(int32_t page) {
    auto it = std::find_if(m_cache.begin(), m_cache.end(), [page](const CachedPage& c) { return c.page == page; });
    if (it == m_cache.end()) return nullptr;
    m_cache.splice(m_cache.begin(), m_cache, it);
    return &m_cache.front();
}

const CDocumentViewer::CachedPage* CDocumentViewer::findCached(int32_t page) const {
    auto it = std::find_if(m_cache.begin(), m_cache.end(), [page](const CachedPage& c) { return c.page == page; });
    return it == m_cache.end() ? nullptr : &*it;
}

void CDocumentViewer::trimCache(int32_t keep) {
    while (int32_t(m_cache.size()) > keep) m_cache.pop_back();
}

bool CDocumentViewer::isPageCached(int32_t page) const { return findCached(page) != nullptr; }

QImage CDocumentViewer::cachedImage(int32_t page) const {
    const CachedPage* kept = findCached(page);
    return kept ? kept->image : QImage();
}

void CDocumentViewer::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    if (m_layout.Count() <= 0) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto [first, last] = visiblePages();
    const int64_t offset = scrollOffset();
    for (int32_t page = first; page <= last; ++page) {
        const QRect rect(kPageGap, int(m_layout.PageTop(page) - offset), m_layout.PageWidth(), m_layout.PageHeight(page));
        painter.fillRect(rect, Qt::white);
        if (const CachedPage* kept = findCached(page); kept && !kept->image.isNull())
            painter.drawImage(rect, kept->image);
        painter.setPen(palette().color(QPalette::Shadow));
        painter.drawRect(rect.adjusted(-1, -1, 0, 0));
    }
}
