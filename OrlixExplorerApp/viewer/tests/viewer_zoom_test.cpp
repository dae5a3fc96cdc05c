// The viewer's zoom (fit width, fit page, 100 %, Ctrl+wheel, Ctrl+plus and
// minus) and places within a page.
#include "DocumentViewer.h"
#include "FakeOutlineReader.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

using testing_preview::CFakeOutlineReader;
using testing_preview::ReaderPtr;

namespace {

QApplication& app() { return orlix::test::guiApplication(); }

class Zoom : public testing::Test {
protected:
    // The tests read page widths and scroll positions, which depend on the layout, so each body
    // runs only once the layout is complete. If that takes longer than 5 seconds, the ASSERT fails
    // here and the body is skipped.
    void SetUp() override {
        viewer.resize(400, 300);
        viewer.show();
        viewer.setDocument(reader.p); // pages of 200 x 300 units at 72 dpi
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isLayoutComplete(); }, 5000));
    }
    // Positive deltas stand for turning the wheel up, and 120 is one notch in Qt's units. The
    // event goes straight to the viewport, where a real wheel event would arrive.
    void ctrlWheel(int delta) {
        const QPointF at(50, 50);
        QWheelEvent wheel(at, viewer.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.viewport(), &wheel);
    }
    // Members are constructed in declaration order, and a QWidget needs an existing QApplication.
    // This member must therefore stay above the viewer.
    struct AppFirst {
        AppFirst() { app(); }
    } appFirst;
    ReaderPtr reader{CFakeOutlineReader::Create(12)};
    CDocumentViewer viewer;
};

TEST_F(Zoom, FitWidthFollowsTheWindowAndFixedSizesDoNot) {
    EXPECT_EQ(viewer.zoomMode(), CDocumentViewer::ZoomMode::FitWidth);
    EXPECT_EQ(viewer.pageWidthOnScreen(), viewer.viewport()->width() - 16);
    // 100 %: 200 units at 72 dpi are 267 pixels at 96.
    viewer.setActualSize();
    EXPECT_EQ(viewer.zoomMode(), CDocumentViewer::ZoomMode::Fixed);
    EXPECT_EQ(viewer.pageWidthOnScreen(), 267);
    viewer.resize(600, 300);
    QApplication::processEvents();
    EXPECT_EQ(viewer.pageWidthOnScreen(), 267);
    // Steps: Ctrl+wheel up, Ctrl+plus, Ctrl+minus, Ctrl+wheel down.
    const struct {
        const char* what;
        std::function<void()> act;
        double factor;
    } steps[] = {
        {"wheel up", [&] { ctrlWheel(120); }, 1.25},
        {"ctrl plus", [&] { QTest::keyClick(&viewer, Qt::Key_Plus, Qt::ControlModifier); }, 1.25},
        {"ctrl minus", [&] { QTest::keyClick(&viewer, Qt::Key_Minus, Qt::ControlModifier); }, 0.8},
        {"wheel down", [&] { ctrlWheel(-120); }, 0.8},
    };
    // Each step is measured against the width just before it, so rounding errors do not add up.
    // From 267 pixels, the first step expects 333.75 and accepts 333 or 334.
    for (const auto& step : steps) {
        const int before = viewer.pageWidthOnScreen();
        step.act();
        EXPECT_NEAR(viewer.pageWidthOnScreen(), before * step.factor, 1.0) << step.what;
    }
    // A plain wheel scrolls and keeps the size.
    const int width = viewer.pageWidthOnScreen();
    QWheelEvent plain(QPointF(5, 5), viewer.viewport()->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer.viewport(), &plain);
    EXPECT_EQ(viewer.pageWidthOnScreen(), width);
    viewer.setZoomMode(CDocumentViewer::ZoomMode::FitWidth);
    EXPECT_EQ(viewer.pageWidthOnScreen(), viewer.viewport()->width() - 16);
}

TEST_F(Zoom, FitPageShowsTheWholePageAndZoomingInScrollsSideways) {
    viewer.setCurrentPage(5);
    viewer.setZoomMode(CDocumentViewer::ZoomMode::FitPage);
    const int width = viewer.pageWidthOnScreen();
    // Pages are 200 x 300 units, so the height is 1.5 times the width. Rounding to whole pixels
    // needs the 2 pixel band: with 284 pixels available, a width of 189 gives lround(283.5) = 284.
    EXPECT_LE(std::lround(width * 1.5), viewer.viewport()->height() - 16);
    EXPECT_GE(std::lround(width * 1.5), viewer.viewport()->height() - 18);
    EXPECT_EQ(viewer.currentPage(), 5);
    // The page's top is at the top of the window.
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 5 * (std::lround(width * 1.5) + 8));
    // Six steps multiply the width by about 3.8, enough to make the page wider than the window
    // while page 5 stays current.
    for (int i = 0; i < 6; ++i) viewer.zoomBy(1.25);
    EXPECT_EQ(viewer.currentPage(), 5);
    EXPECT_GT(viewer.horizontalScrollBar()->maximum(), 0);
    // Huge factors stay bounded.
    for (int i = 0; i < 40; ++i) viewer.zoomBy(1.25);
    EXPECT_LE(viewer.pageWidthOnScreen(), 4 * 4096);
    // The 80 steps down outnumber the 46 steps up, so they run into the lower bound.
    for (int i = 0; i < 80; ++i) viewer.zoomBy(0.8);
    EXPECT_GE(viewer.pageWidthOnScreen(), 16);
}

TEST_F(Zoom, AnOutlinePlaceWithinAPageIsScrolledTo) {
    const int width = viewer.pageWidthOnScreen();
    const int height = int(std::lround(width * 1.5));
    // Page tops in document pixels: a margin of 8, then the height plus a gap of 8 for each page
    // before. The expected values subtract 8 because the view stops that far above the place.
    const auto top = [&](int page) { return 8 + page * (height + 8); };
    const struct {
        int page, offset, expected;
    } cases[] = {
        {3, 0, top(3) - 8},
        {3, 150, top(3) + height / 2 - 8}, // half of 300 units
        {4, 300, top(4) + height - 8},     // the page's bottom
        {4, 9000, top(4) + height - 8},    // beyond the page: its bottom
        {2, -50, top(2) - 8},              // before the page: its top
    };
    for (const auto& c : cases) {
        viewer.setCurrentPosition(c.page, c.offset);
        // A scroll bar cannot go past its maximum, so the expected position is capped there.
        EXPECT_NEAR(viewer.verticalScrollBar()->value(), std::min(c.expected, viewer.verticalScrollBar()->maximum()), 1)
            << c.page << "/" << c.offset;
        EXPECT_EQ(viewer.currentPage(), c.page);
    }
    const int before = viewer.verticalScrollBar()->value();
    // With 12 pages the valid indexes are 0 to 11. Pages outside that range must leave the scroll
    // position alone, unlike offsets outside the page, which are clamped.
    for (int page : {-1, 12, INT32_MAX}) viewer.setCurrentPosition(page, 10);
    EXPECT_EQ(viewer.verticalScrollBar()->value(), before);
}

} // namespace
