// The viewer widget with an in-test reader: layout and zoom bounds, the
// current page and its signal, rendering off the user-interface thread.
#include "DocumentViewer.h"
#include "PageLayout.h"

#include "FakeOutlineReader.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <thread>

using namespace Viewer;
using testing_preview::CFakeOutlineReader;
using testing_preview::ReaderPtr;

namespace {

QApplication& app() { return orlix::test::guiApplication(); }

TEST(ViewerLayout, ZoomKeepsThePageBitmapBounded) {
    struct Case {
        PageSize page;
        int32_t target;
    } cases[] = {
        {{612, 792}, 500}, {{612, 792}, 100000}, {{1e6, 1e6}, 800},     {{10, 1e6}, 4000},      {{0, 0}, 300},
        {{-5, NAN}, 300},  {{1, 1}, 4096},       {{INFINITY, 10}, 300}, {{6e-322, 770}, 28161}, {{1e-9, 1e-9}, 300},
    };
    for (const auto& c : cases) {
        const PageSize s = SanePageSize(c.page.width, c.page.height);
        const double zoom = ChooseZoom(c.page, c.target);
        ASSERT_TRUE(std::isfinite(zoom) && zoom > 0);
        const double w = s.width * zoom, h = s.height * zoom;
        EXPECT_LE(w, kMaxPageSide + 1e-6);
        EXPECT_LE(h, kMaxPageSide + 1e-6);
        EXPECT_LE(w * h, double(kMaxPagePixels) * (1 + 1e-9));
        EXPECT_LE(w, c.target + 1e-6);
    }
    EXPECT_NEAR(ChooseZoom({612, 792}, 306), 0.5, 1e-9);
}

TEST(ViewerLayout, PagesStackWithGapsAndAreFoundByOffset) {
    CPageLayout layout;
    layout.SetPages({{100, 100}, {100, 200}, {100, 50}}, 3);
    layout.SetViewportWidth(100 + 2 * kPageGap);
    EXPECT_EQ(layout.PageWidth(), 100);
    EXPECT_EQ(layout.PageTop(0), kPageGap);
    EXPECT_EQ(layout.PageHeight(1), 200);
    EXPECT_EQ(layout.PageTop(2), kPageGap + 100 + kPageGap + 200 + kPageGap);
    EXPECT_EQ(layout.TotalHeight(), layout.PageTop(2) + 50 + kPageGap);
    EXPECT_EQ(layout.PageAt(0), 0);
    EXPECT_EQ(layout.PageAt(layout.PageTop(1)), 1);
    EXPECT_EQ(layout.PageAt(layout.PageTop(1) - 1), 0);
    EXPECT_EQ(layout.PageAt(1'000'000), 2);
    // Page sizes beyond the measured ones repeat the last; the count is capped.
    layout.SetPages({{100, 100}}, 5);
    EXPECT_EQ(layout.PageHeight(4), 100);
    layout.SetPages({}, INT32_MAX);
    EXPECT_EQ(layout.Count(), kMaxPages);
    layout.SetPages({}, -3);
    EXPECT_EQ(layout.Count(), 0);
    EXPECT_EQ(layout.PageAt(5), -1);
}

class Viewer : public testing::Test {
protected:
    void SetUp() override {
        viewer.resize(400, 300);
        viewer.show();
    }
    struct AppFirst {
        AppFirst() { app(); }
    } appFirst;
    CDocumentViewer viewer;
};

TEST_F(Viewer, SignalsPageChangesMadeThroughItsApiAndIgnoresOthers) {
    ReaderPtr reader(CFakeOutlineReader::Create(10));
    QSignalSpy spy(&viewer, &CDocumentViewer::pageChanged);
    viewer.setDocument(reader.p);
    EXPECT_EQ(viewer.pageCount(), 10);
    EXPECT_EQ(viewer.currentPage(), 0);
    spy.clear();
    viewer.setCurrentPage(4);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 4);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 10);
    EXPECT_EQ(viewer.currentPage(), 4);
    for (int page : {-1, -2, 10, 11, INT32_MAX, INT32_MIN}) viewer.setCurrentPage(page);
    viewer.setCurrentPage(4); // no change, no signal
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(viewer.currentPage(), 4);
    viewer.setCurrentPage(9);
    EXPECT_EQ(viewer.currentPage(), 9);
    EXPECT_EQ(spy.count(), 2);
    viewer.setDocument(nullptr);
    EXPECT_EQ(viewer.currentPage(), -1);
    EXPECT_EQ(viewer.pageCount(), 0);
    viewer.setCurrentPage(0);
    EXPECT_EQ(viewer.currentPage(), -1);
}

TEST_F(Viewer, ScrollingByTheUserMovesTheCurrentPage) {
    ReaderPtr reader(CFakeOutlineReader::Create(20));
    viewer.setDocument(reader.p);
    QSignalSpy spy(&viewer, &CDocumentViewer::pageChanged);
    viewer.verticalScrollBar()->setValue(viewer.verticalScrollBar()->maximum());
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(viewer.currentPage(), 19);
    EXPECT_EQ(spy.last().at(0).toInt(), 19);
}

TEST_F(Viewer, RendersVisiblePagesOnItsThreadWithinBounds) {
    ReaderPtr reader(CFakeOutlineReader::Create(50));
    viewer.setDocument(reader.p);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isPageCached(0); }, 10000));
    const QImage page = viewer.cachedImage(0);
    ASSERT_FALSE(page.isNull());
    EXPECT_LE(page.width(), viewer.viewport()->width());
    EXPECT_EQ(page.convertToFormat(QImage::Format_ARGB32).pixel(page.width() / 2, page.height() / 2),
              testing_preview::FakePageColour(0));
    // Only what is visible (and the next page) was asked for.
    EXPECT_LT(reader->getPageCalls.load(), 6);
    viewer.setCurrentPage(40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isPageCached(40); }, 10000));
    EXPECT_LT(reader->getPageCalls.load(), 12);
    EXPECT_LE(viewer.cachedPages(), 12);
    EXPECT_EQ(reader->maxConcurrentCalls.load(), 1);
}

// A page without a picture is drawn with words saying so, once: it is not
// asked for again at every repaint.
TEST_F(Viewer, APageWithoutAPictureSaysSo) {
    ReaderPtr reader(CFakeOutlineReader::Create(3));
    reader->height = 60; // all three pages in view
    reader->failPage = 1;
    viewer.setDocument(reader.p);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isPageCached(0) && viewer.isPageCached(1); }, 10000));
    EXPECT_FALSE(viewer.isPageFailed(0));
    EXPECT_TRUE(viewer.isPageFailed(1));
    const int calls = reader->getPageCalls.load();
    const QImage shown = viewer.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect page = viewer.pageRectOnScreen(1).intersected(shown.rect());
    ASSERT_FALSE(page.isEmpty());
    int ink = 0;
    for (int y = page.top(); y <= page.bottom(); ++y)
        for (int x = page.left(); x <= page.right(); ++x) ink += qGray(shown.pixel(x, y)) < 80;
    EXPECT_GT(ink, 30);
    for (int i = 0; i < 5; ++i) viewer.viewport()->repaint();
    QTest::qWait(100);
    EXPECT_EQ(reader->getPageCalls.load(), calls);
}

TEST_F(Viewer, ASlowPageNeverHoldsTheWindowAndTheReaderIsReleased) {
    auto* slow = CFakeOutlineReader::Create(3);
    slow->renderDelayMs = 400;
    viewer.setDocument(slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow->getPageCalls.load() >= 1; }, 10000));
    // The render thread is inside GetPage; none of this waits for it.
    ReaderPtr next(CFakeOutlineReader::Create(4));
    viewer.setDocument(next.p);
    viewer.setCurrentPage(3);
    EXPECT_EQ(viewer.currentPage(), 3);
    EXPECT_LT(slow->getPageCalls.load(), 3);
    // The viewer lets go of the old reader once its page is done.
    slow->Release();
    viewer.setDocument(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->refs.load() == 1u; }, 10000));
}

// Pages that are slow to measure never hold the window: the column is laid
// out at once with placeholders, grows in batches, keeps the current page
// in view, and renders a page only once its size is known.
TEST_F(Viewer, SlowPageSizesArriveInTheBackgroundAndTheColumnFollows) {
    ReaderPtr reader(CFakeOutlineReader::Create(40));
    reader.p->measureDelayMs = 15;
    reader.p->wideFrom = 20; // a change of size the placeholders cannot know
    QElapsedTimer clock;
    clock.start();
    QSignalSpy completed(&viewer, &CDocumentViewer::layoutCompleted);
    viewer.setDocument(reader.p);
    EXPECT_LT(reader.p->measureCalls.load(), 40);
    EXPECT_EQ(viewer.pageCount(), 40);
    EXPECT_FALSE(viewer.isLayoutComplete());
    EXPECT_EQ(viewer.currentPage(), 0);
    // The first page's size comes alone, and only then is it rendered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.measuredPages() >= 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isPageCached(0); }, 5000));
    EXPECT_FALSE(viewer.isLayoutComplete());
    viewer.setCurrentPage(30); // a page whose size is still a guess
    ASSERT_TRUE(completed.wait(10000));
    EXPECT_EQ(viewer.measuredPages(), 40);
    EXPECT_EQ(viewer.currentPage(), 30);
    // Still at the top of page 30 with the true sizes.
    const long width = viewer.pageWidthOnScreen();
    const long top = 20 * (std::lround(width * 1.5) + 8) + 10 * (std::lround(width * 0.75) + 8);
    EXPECT_NEAR(viewer.verticalScrollBar()->value(), std::min<long>(viewer.verticalScrollBar()->maximum(), top), 1);
    viewer.setDocument(nullptr);
}

TEST_F(Viewer, KeepsItsOwnReferenceWhileAttached) {
    auto* reader = CFakeOutlineReader::Create(2);
    viewer.setDocument(reader);
    EXPECT_GE(reader->refs.load(), 2u);
    reader->Release(); // the viewer's reference keeps it alive
    EXPECT_EQ(viewer.document(), static_cast<IOrlixFile*>(reader));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isPageCached(0); }, 10000));
    viewer.setDocument(nullptr);
    EXPECT_EQ(viewer.document(), nullptr);
}

} // namespace
