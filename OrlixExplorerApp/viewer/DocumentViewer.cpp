/*
 * Shows a document as one scrolling column of pages whose sizes and bitmaps come from two worker
 * objects. setDocument lays the column out with placeholder sizes; onMeasured replaces them batch
 * by batch. Scrolling, resizing and zooming end in scheduleRequests, which asks for bitmaps around
 * the visible pages; onRendered stores them in m_cache, where paintEvent finds them. m_generation
 * ties results to the document they were made for, so late ones are dropped. m_settingPage marks
 * scroll bar changes made by the code itself, which must not choose the current page.
 */
#include "DocumentViewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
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

// The size of a page not measured yet, before any page is: A4 portrait.
constexpr PageSize kPlaceholder{595, 842};
} // namespace

CDocumentViewer::CDocumentViewer(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(40);
    // The queued call runs onRendered from this widget's event loop, whichever thread delivers the
    // result, so the cache and layout need no lock. With this as context, Qt drops calls still
    // pending when the widget is destroyed.
    m_thread = std::make_unique<CPageRenderThread>([this](RenderResult result) {
        QMetaObject::invokeMethod(
            this, [this, r = std::move(result)]() mutable { onRendered(std::move(r)); }, Qt::QueuedConnection);
    });
    m_measurer = std::make_unique<CPageMeasureThread>([this](MeasureBatch batch) {
        QMetaObject::invokeMethod(
            this, [this, b = std::move(batch)]() mutable { onMeasured(std::move(b)); }, Qt::QueuedConnection);
    });
}

// Both workers go before the other members, because their callbacks use this object.
CDocumentViewer::~CDocumentViewer() {
    m_measurer.reset(); // waits for the page being measured
    m_thread.reset();   // waits for the page being rendered
    m_document.reset();
}

std::shared_ptr<CRenderDocument> CDocumentViewer::documentFor(IOrlixFile* reader) {
    // Sweeping out expired entries keeps the map from growing with every document opened. The
    // lock() below can still fail, as a worker may let go of the last reference after the sweep; a
    // new object then replaces the entry.
    for (auto it = m_known.begin(); it != m_known.end();) it = it->second.expired() ? m_known.erase(it) : std::next(it);
    if (auto found = m_known.find(reader); found != m_known.end())
        if (auto doc = found->second.lock()) return doc;
    auto doc = std::make_shared<CRenderDocument>(reader);
    m_known[reader] = doc;
    return doc;
}

void CDocumentViewer::setDocument(IOrlixFile* reader) {
    // Raised before anything else changes, so results already queued for the old document no
    // longer match and are ignored.
    ++m_generation;
    m_thread->Cancel();
    m_cache.clear();
    m_requested.clear();
    m_measurer->Cancel();
    m_document.reset();
    m_sizes.clear();
    m_dpi.clear();
    int32_t count = 0;
    if (reader) {
        m_document = documentFor(reader);
        std::scoped_lock lock(m_document->Lock());
        LONG n = 0;
        // A failed call or a count of zero or less leaves count at 0, which is handled like having
        // no document.
        if (reader->get_PageCount(&n) == S_OK && n > 0) count = std::min<int32_t>(n, kMaxPages);
    }
    // readDpi takes the document's lock itself, so it runs after the block above has released it.
    // The value for page 0 also serves pages whose resolution was not read.
    if (count > 0) readDpi(0);
    m_measuring = count > 0;
    if (m_measuring) m_measurer->Start(m_document, m_generation, count);
    // One size is enough for the whole column: CPageLayout uses the last size it has for the pages
    // after it. The layout needs it before layoutWidth, which reads a page size in the FitPage
    // mode.
    m_layout.SetPages({kPlaceholder}, count);
    m_layout.SetViewportWidth(layoutWidth());
    m_settingPage = true;
    updateScrollRange();
    verticalScrollBar()->setValue(0);
    m_settingPage = false;
    changeCurrent(count > 0 ? 0 : -1);
    updateZoomPercent();
    viewport()->update();
    scheduleRequests();
}

IOrlixFile* CDocumentViewer::document() const { return m_document ? m_document->Reader() : nullptr; }

void CDocumentViewer::setCurrentPage(int32_t page) {
    if (!m_document || page < 0 || page >= m_layout.Count()) return;
    m_settingPage = true;
    // Stops one gap above the page. Close to the end of the column the scroll bar may not reach
    // that far, so the page is made current directly below instead of being derived from the
    // scroll position.
    verticalScrollBar()->setValue(int(std::min<int64_t>(m_layout.PageTop(page) - kPageGap, INT_MAX)));
    m_settingPage = false;
    changeCurrent(page);
    viewport()->update();
    scheduleRequests();
}

// The one place that writes m_current. An unchanged page emits nothing, and -1 updates the zoom
// figure without emitting pageChanged.
void CDocumentViewer::changeCurrent(int32_t page) {
    if (page == m_current) return;
    m_current = page;
    updateZoomPercent(); // pages may differ in resolution
    if (page >= 0) emit pageChanged(page, m_layout.Count());
}

int64_t CDocumentViewer::scrollOffset() const { return verticalScrollBar()->value(); }

void CDocumentViewer::updateScrollRange() {
    horizontalScrollBar()->setRange(0, std::max(0, m_layout.PageWidth() + 2 * kPageGap - viewport()->width()));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    // Heights are summed in 64 bits, but a scroll bar holds an int, so the range is cut at
    // INT_MAX.
    const int64_t range = std::max<int64_t>(0, m_layout.TotalHeight() - viewport()->height());
    verticalScrollBar()->setRange(0, int(std::min<int64_t>(range, INT_MAX)));
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
}

// The page a quarter of the way down the window becomes current: in a window 800 pixels high, a
// page takes over once its top is within the upper 200. The test for maximum() > 0 matters when
// the whole column fits, since value and maximum are then both 0 and the last page would be
// chosen.
void CDocumentViewer::updateCurrentFromScroll() {
    // Changing the bar's range or value calls scrollContentsBy at once, and so this method; the
    // flag keeps the page the caller is setting.
    if (m_settingPage || m_layout.Count() <= 0) return;
    const QScrollBar* bar = verticalScrollBar();
    // At the end of the column the last page counts as reached.
    const int64_t y = bar->maximum() > 0 && bar->value() >= bar->maximum() ? m_layout.TotalHeight() - 1
                                                                           : scrollOffset() + viewport()->height() / 4;
    changeCurrent(m_layout.PageAt(y));
}

std::pair<int32_t, int32_t> CDocumentViewer::visiblePages() const {
    // With first above last, loops over the pages run zero times and the count last - first + 1 is
    // 0.
    if (m_layout.Count() <= 0) return {0, -1};
    const int64_t top = scrollOffset();
    return {m_layout.PageAt(top), m_layout.PageAt(top + std::max(1, viewport()->height()))};
}

void CDocumentViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayoutKeepingPage();
    scheduleRequests();
}

void CDocumentViewer::scrollContentsBy(int, int) {
    updateCurrentFromScroll();
    viewport()->update();
    scheduleRequests();
}

// Gathers the calls made during one event into a single request: a zoom that changes range and
// value and then calls this itself posts once. The zero timer fires after the layout has settled.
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
    // Bitmaps are sized in device pixels: a page 800 wide at a ratio of 1.5 is rendered 1200 wide.
    const int32_t width = std::max(1, int32_t(std::lround(m_layout.PageWidth() * devicePixelRatioF())));
    std::vector<RenderRequest> requests;
    std::map<int32_t, int32_t> requested;
    // The visible pages first, then the one after them.
    for (int32_t page = first; page <= std::min(last + 1, m_layout.Count() - 1); ++page) {
        // Sizes arrive in page order, so the first page without one ends the loop.
        if (m_measuring && page >= int32_t(m_sizes.size())) break; // its size is not known yet
        // The lookup also moves the page to the front of m_cache, which protects pages in view
        // from trimCache.
        const CachedPage* kept = findCached(page);
        // At a width of 1000, bitmaps made for 980 to 1020 are reused. Failed pages are kept with
        // a width too, so they are not asked for again until the width changes by more than that.
        if (kept && std::abs(kept->width - width) <= kWidthTolerance * width) continue;
        requested[page] = width;
        requests.push_back({m_document, m_generation, page, ChooseZoom(m_layout.Size(page), width), width});
    }
    m_requested = std::move(requested);
    m_requestsSent += int64_t(requests.size());
    m_thread->Post(std::move(requests));
}

void CDocumentViewer::onMeasured(MeasureBatch batch) {
    // A batch must continue exactly where m_sizes ends; a repeated or out-of-order one would shift
    // sizes onto the wrong pages.
    if (batch.generation != m_generation || !m_measuring || batch.first != int32_t(m_sizes.size())) return;
    m_sizes.insert(m_sizes.end(), batch.sizes.begin(), batch.sizes.end());
    // Keep the place: the same page, as far into it (pixels above its top).
    const int32_t keep = m_current;
    int64_t into = 0;
    double fraction = 0;
    if (keep >= 0) {
        // Has to be read before SetPages replaces the tops. A positive distance is scaled with the
        // page: 250 pixels into a height of 1000 becomes 300 when the height becomes 1200. Zero or
        // a negative distance, such as the gap above the page, stays in pixels.
        into = scrollOffset() - m_layout.PageTop(keep);
        fraction = into > 0 ? double(into) / std::max(1, m_layout.PageHeight(keep)) : 0;
    }
    m_layout.SetPages(m_sizes, m_layout.Count());
    // Setting new sizes can change the width as well, as FitPage derives it from the current
    // page's proportions.
    m_layout.SetViewportWidth(layoutWidth());
    m_settingPage = true;
    updateScrollRange();
    if (keep >= 0) {
        const int64_t at =
            m_layout.PageTop(keep) + (into > 0 ? std::llround(fraction * m_layout.PageHeight(keep)) : into);
        verticalScrollBar()->setValue(int(std::clamp<int64_t>(at, 0, INT_MAX)));
    }
    m_settingPage = false;
    if (batch.last) m_measuring = false;
    updateZoomPercent();
    viewport()->update();
    scheduleRequests();
    // Emitted last, when isLayoutComplete() is already true and the scroll position is restored.
    if (batch.last) emit layoutCompleted();
}

void CDocumentViewer::onRendered(RenderResult result) {
    if (result.generation != m_generation) return;
    m_requested.erase(result.page);
    if (CachedPage* kept = findCached(result.page)) {
        // Records the width aimed at, not the image's own. ChooseZoom may limit the bitmap to
        // less, and comparing that smaller width would have the page requested again and again.
        kept->width = result.targetWidth;
        kept->image = std::move(result.image);
    } else {
        m_cache.push_front({result.page, result.targetWidth, std::move(result.image)});
    }
    const auto [first, last] = visiblePages();
    // With three pages in view, nine bitmaps stay.
    trimCache(std::max(0, last - first + 1) + kSparePages);
    viewport()->update();
    emit pageRendered(result.page);
}

// splice relinks the node without copying the image. The pointer holds until the entry is trimmed
// or the cache is cleared.
CDocumentViewer::CachedPage* CDocumentViewer::findCached(int32_t page) {
    auto it = std::find_if(m_cache.begin(), m_cache.end(), [page](const CachedPage& c) { return c.page == page; });
    if (it == m_cache.end()) return nullptr;
    m_cache.splice(m_cache.begin(), m_cache, it);
    return &m_cache.front();
}

// Leaves the order of use alone, for const queries such as isPageCached. paintEvent is not const
// and gets the other overload.
const CDocumentViewer::CachedPage* CDocumentViewer::findCached(int32_t page) const {
    auto it = std::find_if(m_cache.begin(), m_cache.end(), [page](const CachedPage& c) { return c.page == page; });
    return it == m_cache.end() ? nullptr : &*it;
}

void CDocumentViewer::trimCache(int32_t keep) {
    while (int32_t(m_cache.size()) > keep) m_cache.pop_back();
}

bool CDocumentViewer::isPageCached(int32_t page) const { return findCached(page) != nullptr; }

// A null image means either that the page is not kept or that it failed; isPageFailed tells the
// two apart.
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
    for (int32_t page = first; page <= last; ++page) {
        const QRect rect = pageRectOnScreen(page);
        // A page without a bitmap stays blank paper. A bitmap of another width is stretched to the
        // rectangle, so a zoom shows at once and sharpens when the new one arrives.
        painter.fillRect(rect, Qt::white);
        if (const CachedPage* kept = findCached(page); kept && !kept->image.isNull())
            painter.drawImage(rect, kept->image);
        else if (kept)
            paintFailedPage(painter, rect);
        painter.setPen(palette().color(QPalette::Shadow));
        // Puts the outline just outside the paper: a page covering x 10 to 109 gets its lines at 9
        // and 110.
        painter.drawRect(rect.adjusted(-1, -1, 0, 0));
    }
}

QRect CDocumentViewer::pageRectOnScreen(int32_t page) const {
    if (page < 0 || page >= m_layout.Count()) return {};
    return QRect(pagesLeft(), int(m_layout.PageTop(page) - scrollOffset()), m_layout.PageWidth(),
                 m_layout.PageHeight(page));
}

QString CDocumentViewer::pageFailedText() { return tr("This page cannot be displayed."); }

bool CDocumentViewer::isPageFailed(int32_t page) const {
    const CachedPage* kept = findCached(page);
    return kept && kept->image.isNull();
}

// Black on the white page, whatever the look: the paper stays white.
void CDocumentViewer::paintFailedPage(QPainter& painter, const QRect& rect) const {
    painter.save();
    painter.setPen(Qt::black);
    painter.setFont(font());
    painter.drawText(rect.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, pageFailedText());
    painter.restore();
}

// ---- zoom and positions ----

void CDocumentViewer::setCurrentPosition(int32_t page, int32_t offsetFromTop) {
    if (!m_document || page < 0 || page >= m_layout.Count()) return;
    const PageSize size = m_layout.Size(page);
    // Converts page units to pixels after limiting the offset to the page: 421 on a page 842 high,
    // drawn 1000 pixels high, gives 500.
    const double within = std::clamp(double(offsetFromTop), 0.0, size.height) * m_layout.PageHeight(page) / size.height;
    m_settingPage = true;
    verticalScrollBar()->setValue(
        int(std::min<int64_t>(m_layout.PageTop(page) + std::llround(within) - kPageGap, INT_MAX)));
    m_settingPage = false;
    changeCurrent(page);
    viewport()->update();
    scheduleRequests();
}

// CPageLayout takes two gaps off the width it is given, so the modes that start from a page width
// add them back.
int32_t CDocumentViewer::layoutWidth() const {
    const int32_t window = viewport()->width();
    switch (m_zoomMode) {
    case ZoomMode::FitPage: {
        if (m_layout.Count() <= 0) return window;
        const PageSize size = m_layout.Size(std::max(m_current, 0));
        const double fit = (viewport()->height() - 2.0 * kPageGap) * size.width / size.height;
        // The upper limit keeps a wide page inside the window. Its own minimum of 16 matters in a
        // tiny window, as std::clamp needs bounds in order.
        return std::clamp(int32_t(std::lround(fit)), 16, std::max(16, window - 2 * kPageGap)) + 2 * kPageGap;
    }
    case ZoomMode::Fixed:
        return m_fixedWidth + 2 * kPageGap;
    default:
        return window;
    }
}

int CDocumentViewer::pagesLeft() const {
    const int spare = viewport()->width() - m_layout.PageWidth();
    // In a window 1000 wide, a page of 600 starts at 200. When less than the two gaps is spare,
    // the page starts after one gap and follows the horizontal scroll bar.
    return spare > 2 * kPageGap ? spare / 2 : kPageGap - horizontalScrollBar()->value();
}

// Lays the column out again for the viewport width and zoom, keeping the
// current page in view.
void CDocumentViewer::relayoutKeepingPage() {
    const int32_t keep = m_current;
    m_layout.SetViewportWidth(layoutWidth());
    m_settingPage = true;
    updateScrollRange();
    // Comes after the new range is set, because the bar limits values to its range. The page
    // returns to its top; the place within it is not kept.
    if (keep >= 0) verticalScrollBar()->setValue(int(std::min<int64_t>(m_layout.PageTop(keep) - kPageGap, INT_MAX)));
    m_settingPage = false;
    updateZoomPercent();
}

void CDocumentViewer::applyZoom() {
    relayoutKeepingPage();
    viewport()->update();
    scheduleRequests();
}

void CDocumentViewer::setZoomMode(ZoomMode mode) {
    // There is no early return for an unchanged mode: setActualSize and zoomBy may change only
    // m_fixedWidth and rely on the new layout.
    m_zoomMode = mode;
    applyZoom();
}

// The reader is asked under the document's lock, which the render thread
// holds while it draws a page: only when a document comes and for "actual
// size", never on every layout.
double CDocumentViewer::readDpi(int32_t page) {
    // Starting at 0 means a call that fails without writing a value ends up at 96 below.
    double dpi = 0;
    {
        std::scoped_lock lock(m_document->Lock());
        m_document->Reader()->get_PageHorizontalDPI(page, &dpi);
    }
    if (!std::isfinite(dpi) || dpi < 1 || dpi > 1e5) dpi = 96; // the page's units are pixels then
    m_dpi[page] = dpi;
    return dpi;
}

double CDocumentViewer::actualWidth(int32_t page) const {
    auto found = m_dpi.find(page);
    if (found == m_dpi.end()) found = m_dpi.find(0);
    const double dpi = found == m_dpi.end() ? 96 : found->second;
    // A page 2550 units wide at 300 dots per inch is 816 pixels at 100 %.
    return m_layout.Size(page).width * 96.0 / dpi;
}

void CDocumentViewer::updateZoomPercent() {
    int percent = 0;
    if (m_document && m_layout.Count() > 0) {
        const double actual = actualWidth(std::max(m_current, 0));
        // The lower limit of 1 keeps 0 for having no document. A page of 816 pixels shown at 408
        // gives 50.
        if (actual > 0) percent = int(std::clamp(std::lround(100.0 * m_layout.PageWidth() / actual), 1L, 100000L));
    }
    if (percent == m_zoomPercent) return;
    m_zoomPercent = percent;
    emit zoomChanged(percent);
}

void CDocumentViewer::setActualSize() {
    double width = m_layout.PageWidth();
    if (m_document && m_layout.Count() > 0) {
        const int32_t page = std::max(m_current, 0);
        readDpi(page);
        width = actualWidth(page);
    }
    m_fixedWidth = std::clamp(int32_t(std::lround(width)), 16, kMaxPageSide * 4);
    setZoomMode(ZoomMode::Fixed);
}

void CDocumentViewer::zoomBy(double factor) {
    // Starts from the width on screen in whatever mode, so the first step out of FitWidth or
    // FitPage continues from what is seen.
    m_fixedWidth = std::clamp(int32_t(std::lround(m_layout.PageWidth() * factor)), 16, kMaxPageSide * 4);
    setZoomMode(ZoomMode::Fixed);
}

void CDocumentViewer::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // A delta of 240 is two steps, a factor of 1.5625; -120 gives 0.8, the same as Ctrl+minus.
    // Anything smaller than 120 rounds to no step, yet the event is still accepted.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) zoomBy(std::pow(1.25, steps));
    event->accept();
}

bool CDocumentViewer::movePageByKey(const QKeyEvent* event) {
    const int32_t count = m_layout.Count();
    if (!m_document || count <= 0) return false;
    // Keys on the numeric pad carry this extra modifier and would otherwise fail the comparisons
    // below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int32_t current = std::max(m_current, 0);
    int32_t page = -1;
    switch (event->key()) {
    case Qt::Key_Home:
        page = mods == Qt::NoModifier || mods == Qt::ControlModifier ? 0 : -1;
        break;
    case Qt::Key_End:
        page = mods == Qt::NoModifier || mods == Qt::ControlModifier ? count - 1 : -1;
        break;
    case Qt::Key_PageDown:
        page = mods == Qt::NoModifier ? std::min(current + 1, count - 1) : -1;
        break;
    case Qt::Key_PageUp:
        page = mods == Qt::NoModifier ? std::max(current - 1, 0) : -1;
        break;
    case Qt::Key_Space:
        if (mods == Qt::NoModifier) page = std::min(current + 1, count - 1);
        if (mods == Qt::ShiftModifier) page = std::max(current - 1, 0);
        break;
    default:
        return false;
    }
    // A known key with other modifiers leaves -1 and goes on to the caller's remaining handling.
    // PageDown on the last page is still handled and scrolls to that page's top.
    if (page < 0) return false;
    setCurrentPage(page);
    return true;
}

void CDocumentViewer::keyPressEvent(QKeyEvent* event) {
    if (movePageByKey(event)) {
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Plus:
        // On many keyboards plus is Shift with the equals key, so the key works without Shift too.
        case Qt::Key_Equal:
            zoomBy(1.25);
            return;
        case Qt::Key_Minus:
            zoomBy(0.8);
            return;
        case Qt::Key_0:
            setActualSize();
            return;
        default:
            break;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}
