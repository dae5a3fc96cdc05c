// The viewer widget of the preview pane: shows the pages of an open reader
// in one scrolling column fit to the width, renders only the visible pages
// on its render thread and keeps a few of them. Page sizes are measured on
// a thread of their own: until a page's size is known it takes the last
// known size (or a portrait placeholder) and is not rendered, and the
// column is laid out again, keeping the current place, as sizes arrive. It reports and sets the
// zero-based current page and signals every change of it, including
// changes made through setCurrentPage.
#pragma once

#include "PageLayout.h"
#include "PageMeasureThread.h"
#include "PageRenderThread.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <cstdint>
#include <list>
#include <map>
#include <memory>

class QPainter;

class CDocumentViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CDocumentViewer(QWidget* parent = nullptr);
    ~CDocumentViewer() override;

    // Takes its own reference to the open reader (null drops the document)
    // and shows its first page. The reader must not be used by another
    // thread during this call.
    void setDocument(IOrlixFile* reader);
    IOrlixFile* document() const;

    // 0 without a document.
    int32_t pageCount() const { return m_layout.Count(); }
    // -1 without a document.
    int32_t currentPage() const { return m_current; }
    // Scrolls the page to the top; pages outside 0..count-1 are ignored.
    void setCurrentPage(int32_t page);
    // Scrolls to a place on a page: offset from the page's top in the
    // reader's page units (an outline entry's target).
    void setCurrentPosition(int32_t page, int32_t offsetFromTop);

    // Zoom: the pages fit the width, or the whole current page fits the
    // window, or they have a fixed width (100 % = the page's size at 96
    // dots per inch; Ctrl+wheel and Ctrl+plus/minus step from the present
    // size). The zoom is kept from one document to the next.
    enum class ZoomMode { FitWidth, FitPage, Fixed };
    ZoomMode zoomMode() const { return m_zoomMode; }
    void setZoomMode(ZoomMode mode);
    void setActualSize();
    void zoomBy(double factor);
    // Width of the pages on screen, in pixels.
    int32_t pageWidthOnScreen() const { return m_layout.PageWidth(); }
    // The current page's size on screen against its size at 96 dots per
    // inch, in percent (0 without a document).
    int zoomPercent() const { return m_zoomPercent; }

    // For tests and the pane: pages whose bitmaps are kept, and how many
    // render requests were sent.
    int32_t cachedPages() const { return int32_t(m_cache.size()); }
    bool isPageCached(int32_t page) const;
    QImage cachedImage(int32_t page) const;
    // The reader gave no picture for the page (it is drawn with a message
    // saying so instead of blank paper).
    bool isPageFailed(int32_t page) const;
    static QString pageFailedText();
    // Where a page is drawn in the viewport.
    QRect pageRectOnScreen(int32_t page) const;
    int64_t requestsSent() const { return m_requestsSent; }
    // True once every page size the column uses is known.
    bool isLayoutComplete() const { return !m_measuring; }
    int32_t measuredPages() const { return int32_t(m_sizes.size()); }

signals:
    void pageChanged(int page, int count);
    void pageRendered(int page);
    // Every page size of the document is known (after setDocument).
    void layoutCompleted();
    void zoomChanged(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct CachedPage {
        int32_t page;
        int32_t width;
        QImage image; // null: the page could not be drawn
    };
    void paintFailedPage(QPainter& painter, const QRect& rect) const;

    void updateScrollRange();
    // The width the layout is given, from the zoom mode; then the pages'
    // left edge on screen (centred when narrower than the window).
    int32_t layoutWidth() const;
    void applyZoom();
    // The page's width at 100 %, in pixels, from the resolution asked of
    // the reader when the document came or at the last "actual size".
    double actualWidth(int32_t page) const;
    double readDpi(int32_t page);
    void updateZoomPercent();
    // Keys that move through the pages; false for any other key.
    bool movePageByKey(const QKeyEvent* event);
    void relayoutKeepingPage();
    int pagesLeft() const;
    void scheduleRequests();
    void requestVisiblePages();
    void onRendered(Viewer::RenderResult result);
    void onMeasured(Viewer::MeasureBatch batch);
    void updateCurrentFromScroll();
    void changeCurrent(int32_t page);
    std::pair<int32_t, int32_t> visiblePages() const;
    int64_t scrollOffset() const;
    CachedPage* findCached(int32_t page);
    const CachedPage* findCached(int32_t page) const;
    void trimCache(int32_t keep);
    std::shared_ptr<Viewer::CRenderDocument> documentFor(IOrlixFile* reader);

    Viewer::CPageLayout m_layout;
    std::shared_ptr<Viewer::CRenderDocument> m_document;
    // Documents that may still be in the render thread, so that the same
    // reader attached again shares its lock.
    std::map<IOrlixFile*, std::weak_ptr<Viewer::CRenderDocument>> m_known;
    std::list<CachedPage> m_cache;          // most recently used first
    std::map<int32_t, int32_t> m_requested; // page -> width asked for
    uint64_t m_generation = 0;
    int32_t m_current = -1;
    ZoomMode m_zoomMode = ZoomMode::FitWidth;
    int32_t m_fixedWidth = 0; // page width in pixels in the Fixed mode
    int64_t m_requestsSent = 0;
    bool m_requestScheduled = false;
    bool m_settingPage = false;
    std::unique_ptr<Viewer::CPageRenderThread> m_thread;
    std::unique_ptr<Viewer::CPageMeasureThread> m_measurer;
    std::vector<Viewer::PageSize> m_sizes; // measured so far, from page 0
    bool m_measuring = false;
    std::map<int32_t, double> m_dpi; // page -> horizontal resolution read
    int m_zoomPercent = 0;
};
