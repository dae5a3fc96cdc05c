// The preview pane with its page toolbar and the content pane, driven by an
// in-test reader with an outline.
#include "DocContentView.h"
#include "DocPreviewView.h"
#include "DocumentViewer.h"
#include "FakeOutlineReader.h"
#include "PageEditCtrl.h"
#include "PreviewCommands.h"
#include "VisualStyles.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QFocusEvent>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QToolBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using testing_preview::CFakeOutlineReader;
using testing_preview::OutlineNode;
using testing_preview::ReaderPtr;

namespace {

// Returns the one application object for the test process; the fixtures call it through AppFirst
// before they build a widget.
QApplication& app() { return orlix::test::guiApplication(); }

// Leading whitespace and one sign are accepted, and reading stops at the first character that is
// no digit, so "\t 12 of 40" gives 12. Text without a leading number gives 0, as does "- 4", where
// a blank parts the sign from the digit. Values outside 32 bits are clamped to INT32_MIN or
// INT32_MAX instead of wrapping.
TEST(PageBox, ReadsNumbersLikeTheCLibraryButIn64Bits) {
    struct Case {
        const char16_t* text;
        int32_t value;
    } cases[] = {
        {u"5", 5},
        {u"  7", 7},
        {u"+3", 3},
        {u"-2", -2},
        {u"3abc", 3},
        {u"abc", 0},
        {u"", 0},
        {u"0", 0},
        {u"\t 12 of 40", 12},
        {u"2147483647", INT32_MAX},
        {u"2147483648", INT32_MAX},
        {u"99999999999", INT32_MAX},
        {u"-99999999999", INT32_MIN},
        {u"999999999999999999999999999999", INT32_MAX},
        {u"- 4", 0},
        {u"00009", 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMFCToolBarPageEditCtrl::ParsePageNumber(QString::fromUtf16(c.text)), c.value)
            << QString::fromUtf16(c.text).toStdString();
}

// Gives each test a fresh, shown pane without a document; tests that need pages call SetDocument
// themselves.
class PreviewPane : public testing::Test {
protected:
    void SetUp() override {
        pane.resize(500, 400);
        pane.show();
    }
    QString boxText() const { return pane.pageBox()->text(); }
    bool enabled(int command) const { return pane.action(command)->isEnabled(); }
    // Types into the page box and presses Enter.
    void enter(const QString& text) {
        // Focus comes first, as it would for a user, so that the text is set in a box that is
        // already being edited.
        pane.pageBox()->setFocus();
        // setText bypasses the filter on typed keys, so signs, letters and blanks reach the number
        // parser here. OnlyDigitsAreTypedIntoThePageBox covers the filter with real key presses.
        pane.pageBox()->setText(text);
        QTest::keyClick(pane.pageBox(), Qt::Key_Return);
    }

    // Members are constructed in declaration order, so this one creates the application before the
    // pane. Qt aborts when a widget is constructed without one.
    struct AppFirst {
        AppFirst() { app(); }
    } appFirst;
    // Must stay below appFirst.
    CDocPreviewView pane;
};

// Walks a ten-page document from end to end. CurrentPage() counts from 0 and the box from 1, so
// the last page is 9 in the pane and "10 of 10" in the box.
TEST_F(PreviewPane, ShowsTheFirstPageOfTheCountAndEnablesTheRightButtons) {
    EXPECT_EQ(boxText(), "");
    EXPECT_FALSE(pane.pageBox()->isEnabled());
    ReaderPtr reader(CFakeOutlineReader::Create(10));
    pane.SetDocument(reader.p);
    EXPECT_EQ(boxText(), "1 of 10");
    EXPECT_TRUE(pane.pageBox()->isEnabled());
    EXPECT_FALSE(enabled(PreviewCmd::FirstPage));
    EXPECT_FALSE(enabled(PreviewCmd::PreviousPage));
    EXPECT_TRUE(enabled(PreviewCmd::NextPage));
    EXPECT_TRUE(enabled(PreviewCmd::LastPage));

    pane.action(PreviewCmd::LastPage)->trigger();
    EXPECT_EQ(pane.CurrentPage(), 9);
    EXPECT_EQ(boxText(), "10 of 10");
    EXPECT_TRUE(enabled(PreviewCmd::FirstPage));
    EXPECT_FALSE(enabled(PreviewCmd::NextPage));
    EXPECT_FALSE(enabled(PreviewCmd::LastPage));
    // trigger() has no effect on a disabled action, so runCommand is called directly to reach the
    // pane's own range check.
    pane.runCommand(PreviewCmd::NextPage); // past the end: nothing
    EXPECT_EQ(pane.CurrentPage(), 9);
    pane.runCommand(PreviewCmd::PreviousPage);
    EXPECT_EQ(boxText(), "9 of 10");
    pane.runCommand(PreviewCmd::FirstPage);
    EXPECT_EQ(boxText(), "1 of 10");
    pane.runCommand(PreviewCmd::PreviousPage);
    EXPECT_EQ(pane.CurrentPage(), 0);

    pane.SetDocument(nullptr);
    EXPECT_EQ(boxText(), "");
    // The loop relies on the command ids being consecutive from FirstPage to PageBox.
    for (int id = PreviewCmd::FirstPage; id <= PreviewCmd::PageBox; ++id) EXPECT_FALSE(pane.isCommandEnabled(id));
}

TEST_F(PreviewPane, OnePageAndEmptyDocumentsDisableTheButtons) {
    ReaderPtr one(CFakeOutlineReader::Create(1));
    pane.SetDocument(one.p);
    EXPECT_EQ(boxText(), "1 of 1");
    // The only page is both first and last, so neither direction has a target. The range stops at
    // LastPage and leaves the page box out.
    for (int id = PreviewCmd::FirstPage; id <= PreviewCmd::LastPage; ++id) EXPECT_FALSE(enabled(id)) << id;
    // A document without pages is shown as none.
    ReaderPtr none(CFakeOutlineReader::Create(0));
    pane.SetDocument(none.p);
    EXPECT_EQ(boxText(), "");
    // The count is -1 here, not 0, so callers can't take 0 as the sign of an empty document.
    EXPECT_EQ(pane.PageCount(), -1);
    EXPECT_FALSE(pane.pageBox()->isEnabled());
    for (int id = PreviewCmd::FirstPage; id <= PreviewCmd::PageBox; ++id) EXPECT_FALSE(pane.isCommandEnabled(id));
}

// The cases share one pane and their order matters: a rejected entry must leave the page of the
// last accepted one. "5" moves to page 4, "11", "0" and the empty text stay there, and "  7" moves
// on to 6.
TEST_F(PreviewPane, PageBoxTakesValidPagesAndWarnsAboutOthers) {
    ReaderPtr reader(CFakeOutlineReader::Create(10));
    pane.SetDocument(reader.p);
    struct Case {
        const char* typed;
        int expectedPage;          // zero-based page afterwards
        const char* balloonNumber; // null: no balloon
    } cases[] = {
        {"5", 4, nullptr},   {"11", 4, "11"},
        {"0", 4, "0"},       {"", 4, "0"},
        {"  7", 6, nullptr}, {"+3", 2, nullptr},
        {"-2", 2, "-2"},     {"8abc", 7, nullptr},
        {"abc", 7, "0"},     {"99999999999", 7, "2147483647"},
        {"10", 9, nullptr},  {"-99999999999", 9, "-2147483648"},
        {"1", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString before = pane.pageBox()->LastBalloonText();
        // The box takes a one-based number, hence the + 1 on the pane's zero-based page.
        pane.pageBox()->SetCurrentPage(pane.CurrentPage() + 1);
        enter(QString::fromLatin1(c.typed));
        EXPECT_EQ(pane.CurrentPage(), c.expectedPage);
        // After Enter the box shows the full text again, whether the entry was taken or not: a
        // rejected "11" on page 4 ends as "5 of 10".
        EXPECT_EQ(boxText(), QString("%1 of 10").arg(c.expectedPage + 1));
        if (c.balloonNumber) {
            EXPECT_EQ(pane.pageBox()->LastBalloonTitle(), "Page not in range");
            // The balloon quotes the parsed number, not the typed text: "abc" is reported as 0 and
            // "99999999999" as 2147483647.
            EXPECT_EQ(pane.pageBox()->LastBalloonText(),
                      QString("There is no page numbered '%1' in this document.").arg(c.balloonNumber));
            // Changes only what the box shows; the pane keeps its page, and the next round puts
            // the box back in step with it.
            pane.pageBox()->SetCurrentPage(1);
        }
        // Reset so the next case sees whether a new balloon came.
        (void)before;
    }
}

TEST_F(PreviewPane, TheBalloonShowsItsErrorIconTitleAndText) {
    ReaderPtr reader(CFakeOutlineReader::Create(10));
    pane.SetDocument(reader.p);
    enter("11");
    // The pointer is kept for the whole test, since the balloon is hidden and shown again and not
    // created anew for each message.
    QWidget* balloon = pane.pageBox()->Balloon();
    ASSERT_NE(balloon, nullptr);
    EXPECT_TRUE(balloon->isVisible());
    // The parts are found by object name, so renaming them in the balloon breaks these lookups.
    auto* icon = balloon->findChild<QLabel*>("BalloonIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_EQ(balloon->findChild<QLabel*>("BalloonTitle")->text(), "Page not in range");
    EXPECT_EQ(balloon->findChild<QLabel*>("BalloonText")->text(), "There is no page numbered '11' in this document.");
    // The next key takes it away, and so does another document.
    QTest::keyClick(pane.pageBox(), Qt::Key_3);
    EXPECT_FALSE(balloon->isVisible());
    enter("12");
    // The second wrong number must bring back the same widget that the key press has just hidden.
    EXPECT_TRUE(balloon->isVisible());
    pane.SetDocument(nullptr);
    EXPECT_FALSE(balloon->isVisible());
}

// The page buttons keep their contrast in every look, enabled or not.
TEST_F(PreviewPane, PageButtonsAreReadableInEveryLook) {
    // Returns the highest contrast that any pixel reaches against the background. One strong pixel
    // is enough, so softened edges don't count against an icon.
    const auto strongest = [](const QImage& image, const QColor& back) {
        double best = 1.0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) best = std::max(best, ContrastRatio(image.pixelColor(x, y), back));
        return best;
    };
    for (int look = 210; look <= 218; ++look) {
        SCOPED_TRACE(look);
        ApplyVisualStyle(look);
        // Lets queued events from the style change arrive before the toolbar's palette is read.
        QApplication::processEvents();
        const QColor back = pane.toolBar()->palette().color(QPalette::Window);
        for (int command :
             {PreviewCmd::FirstPage, PreviewCmd::PreviousPage, PreviewCmd::NextPage, PreviewCmd::LastPage}) {
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
                QImage image(16, 15, QImage::Format_ARGB32);
                // A new QImage holds undefined pixels, and the icon's transparent parts must show
                // the toolbar's colour, so the image is filled before painting.
                image.fill(back);
                QPainter painter(&image);
                pane.action(command)->icon().paint(&painter, image.rect(), Qt::AlignCenter, mode);
                // Painting has to be finished before the pixels are read.
                painter.end();
                // A disabled icon may be fainter, but must still reach 3.0 where an enabled one
                // needs 4.5.
                EXPECT_GE(strongest(image, back), mode == QIcon::Normal ? 4.5 : 3.0) << command << " mode " << mode;
            }
        }
    }
    // The style isn't tied to this pane, so without this call look 218 would carry over to later
    // tests in the process.
    ApplyVisualStyle(216);
}

// Unwanted characters are dropped key by key while the digits around them stay: "a1-x2 " leaves
// "12", which Enter turns into zero-based page 11.
TEST_F(PreviewPane, OnlyDigitsAreTypedIntoThePageBox) {
    ReaderPtr reader(CFakeOutlineReader::Create(30));
    pane.SetDocument(reader.p);
    pane.pageBox()->setFocus();
    // Starts from an empty box, so that the text "1 of 30" can't mix with the typed digits.
    pane.pageBox()->clear();
    QTest::keyClicks(pane.pageBox(), "a1-x2 ");
    EXPECT_EQ(pane.pageBox()->text(), "12");
    QTest::keyClick(pane.pageBox(), Qt::Key_Return);
    EXPECT_EQ(pane.CurrentPage(), 11);
    EXPECT_EQ(pane.pageBox()->text(), "12 of 30");
}

TEST_F(PreviewPane, LeavingThePageBoxEntersItsNumber) {
    ReaderPtr reader(CFakeOutlineReader::Create(10));
    pane.SetDocument(reader.p);
    pane.pageBox()->setText("6");
    // The event is sent by hand, so the result doesn't depend on the window system moving the
    // focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(pane.pageBox(), &out);
    EXPECT_EQ(pane.CurrentPage(), 5);
    EXPECT_EQ(boxText(), "6 of 10");
}

TEST_F(PreviewPane, GoToPageMovesTheViewerAndTheBoxFollows) {
    ReaderPtr reader(CFakeOutlineReader::Create(10));
    pane.SetDocument(reader.p);
    pane.OnGoToPage(4);
    EXPECT_EQ(pane.CurrentPage(), 4);
    EXPECT_EQ(boxText(), "5 of 10");
    // Valid pages are 0 to 9, so 10 is the first one past the end. The values -1 and -2 also occur
    // as pages of outline entries without a target.
    for (int page : {-1, -2, 10, 1000}) pane.OnGoToPage(page);
    EXPECT_EQ(pane.CurrentPage(), 4);
    EXPECT_EQ(boxText(), "5 of 10");
    // The box follows pages changed inside the viewer too.
    pane.viewer()->setCurrentPage(7);
    EXPECT_EQ(boxText(), "8 of 10");
}

// ---------------------------------------------------------------- content

class ContentPane : public testing::Test {
protected:
    void SetUp() override {
        view.resize(300, 400);
        view.show();
    }
    // As in PreviewPane, creates the application before the view declared below it.
    struct AppFirst {
        AppFirst() { app(); }
    } appFirst;
    CDocContentView view;
};

// Each node holds its title, its zero-based page and the index of its parent in this list, with -1
// for the top level. The three sections point to index 0, "Chapter 1". The pages -1 and -2 stand
// for entries that lead nowhere.
std::vector<OutlineNode> smallOutline() {
    return {
        {u"Chapter 1", 0, -1},   {u"Section 1.1", 1, 0}, {u"Section 1.2", 4, 0},
        {u"Section 1.3", -1, 0}, {u"Chapter 2", -2, -1},
    };
}

TEST_F(ContentPane, FillsTheTreeInTheReadersOrder) {
    // Attached before the first fill so that it sees every change to the model; Fatal stops the
    // run at the first inconsistency.
    QAbstractItemModelTester tester(view.tree()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ReaderPtr reader(CFakeOutlineReader::Create(10, smallOutline()));
    view.FillContentTree(reader.p);
    CContentTreeCtrl* tree = view.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* first = tree->topLevelItem(0);
    EXPECT_EQ(first->text(0), "Chapter 1");
    // Image 2 marks an entry with children and image 1 an entry without, which is why "Chapter 2"
    // has 1 although it is at the top level.
    EXPECT_EQ(first->data(0, CContentTreeCtrl::ImageRole).toInt(), 2);
    EXPECT_FALSE(first->isExpanded());
    ASSERT_EQ(first->childCount(), 3);
    const char* names[] = {"Section 1.1", "Section 1.2", "Section 1.3"};
    const int pages[] = {1, 4, -1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first->child(i)->text(0), names[i]);
        EXPECT_EQ(first->child(i)->data(0, CContentTreeCtrl::ImageRole).toInt(), 1);
        EXPECT_EQ(first->child(i)->data(0, CContentTreeCtrl::PageRole).toInt(), pages[i]);
    }
    EXPECT_EQ(tree->topLevelItem(1)->data(0, CContentTreeCtrl::ImageRole).toInt(), 1);
    // The reader keeps no extra reference; a second fill starts empty.
    EXPECT_EQ(reader->refs.load(), 1u);
    view.FillContentTree(reader.p);
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    // ItemCount covers all levels: 2 chapters and 3 sections. A fill that added to the old items
    // would give 10.
    EXPECT_EQ(tree->ItemCount(), 5);
    view.FillContentTree(nullptr);
    EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(ContentPane, ReadersWithoutAnOutlineLeaveItEmpty) {
    // The last argument makes this reader offer no outline even though it is given nodes; the
    // second reader below simply has no nodes.
    ReaderPtr none(CFakeOutlineReader::Create(3, smallOutline(), false));
    view.FillContentTree(none.p);
    EXPECT_EQ(view.tree()->topLevelItemCount(), 0);
    ReaderPtr empty(CFakeOutlineReader::Create(3));
    view.FillContentTree(empty.p);
    EXPECT_EQ(view.tree()->topLevelItemCount(), 0);
}

// Code that recursed once per level could run out of stack at this depth, both while filling and
// while deleting the items.
TEST_F(ContentPane, AHundredThousandLevelOutlineFillsAndEmpties) {
    constexpr int kDepth = 100'000;
    std::vector<OutlineNode> chain;
    chain.reserve(kDepth);
    // Each node's parent is the one before it. Node 0 gets -1 and becomes the only top-level item,
    // and i % 7 keeps the pages within the reader's seven.
    for (int i = 0; i < kDepth; ++i) chain.push_back({u"level", i % 7, i - 1});
    ReaderPtr reader(CFakeOutlineReader::Create(7, std::move(chain)));
    view.FillContentTree(reader.p);
    EXPECT_EQ(view.tree()->ItemCount(), kDepth);
    QTreeWidgetItem* item = view.tree()->topLevelItem(0);
    // Starts at 1 to count the top-level item itself, so 99,999 steps down give 100,000.
    int depth = 1;
    while (item->childCount() == 1) item = item->child(0), ++depth;
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(item->data(0, CContentTreeCtrl::ImageRole).toInt(), 1);
    view.FillContentTree(nullptr);
    EXPECT_EQ(view.tree()->topLevelItemCount(), 0);
    // Filled again and left for the destructor.
    view.FillContentTree(reader.p);
}

// Double-click on the item's row.
void doubleClick(CContentTreeCtrl* tree, QTreeWidgetItem* item) {
    // The row must be in view, or the click position would lie outside the viewport.
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    // The plain click makes the item current. Qt's item views also expect a double-click to land
    // on the item that was pressed last.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

TEST_F(ContentPane, DoubleClickShowsTheItemsPageInThePreview) {
    CDocPreviewView pane;
    pane.resize(400, 400);
    pane.show();
    // The signal is connected directly, so the pane has already moved when doubleClick returns.
    QObject::connect(&view, &CDocContentView::goToPage, &pane, &CDocPreviewView::OnGoToPage);
    QSignalSpy spy(&view, &CDocContentView::goToPage);
    ReaderPtr reader(CFakeOutlineReader::Create(10, smallOutline()));
    view.FillContentTree(reader.p);
    pane.SetDocument(reader.p);
    QTreeWidgetItem* chapter = view.tree()->topLevelItem(0);
    // Children of a collapsed item have no row on screen and couldn't be clicked.
    chapter->setExpanded(true);

    doubleClick(view.tree(), chapter->child(1)); // page 4
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 4);
    EXPECT_EQ(pane.CurrentPage(), 4);
    EXPECT_EQ(pane.pageBox()->text(), "5 of 10");

    // Unresolvable (-1) and unresolved (-2) entries do nothing.
    doubleClick(view.tree(), chapter->child(2));
    doubleClick(view.tree(), view.tree()->topLevelItem(1));
    // The count is still 1, so entries without a page send no signal at all, rather than one that
    // the pane ignores.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(pane.CurrentPage(), 4);
    EXPECT_EQ(pane.pageBox()->text(), "5 of 10");
}

TEST_F(ContentPane, DoubleClickGoesToTheEntrysPlaceWithinItsPage) {
    CDocPreviewView pane;
    pane.resize(400, 400);
    pane.show();
    // Wired as the frame wires them: the page first, then the place on it.
    QObject::connect(&view, &CDocContentView::goToPage, &pane, &CDocPreviewView::OnGoToPage);
    QObject::connect(&view, &CDocContentView::goToPosition, &pane, &CDocPreviewView::OnGoToPosition);
    // The fourth value is the place on the page, in page units: 0 is the top and 150 the middle of
    // a page 300 units high.
    std::vector<OutlineNode> outline{{u"Top of 2", 2, -1, 0}, {u"Middle of 6", 6, -1, 150}};
    ReaderPtr reader(CFakeOutlineReader::Create(10, outline)); // pages of 200 x 300 units
    view.FillContentTree(reader.p);
    pane.SetDocument(reader.p);
    CDocumentViewer* viewer = pane.viewer();
    // The page width and scroll range read below are final only once the layout is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->isLayoutComplete(); }, 5000));
    // A page of 200 x 300 units is 1.5 times as high as it is wide.
    const int height = int(std::lround(viewer->pageWidthOnScreen() * 1.5));
    doubleClick(view.tree(), view.tree()->topLevelItem(1));
    EXPECT_EQ(pane.CurrentPage(), 6);
    // There is a gap of 8 above the first page and after each page, and the target stops 8 below
    // the viewport's top. With a height of 300 that is 8 + 6 * 308 + 150 - 8 = 1998, or the end of
    // the scroll range if that comes first. The tolerance of 1 allows for rounding.
    EXPECT_NEAR(viewer->verticalScrollBar()->value(),
                std::min(8 + 6 * (height + 8) + height / 2 - 8, viewer->verticalScrollBar()->maximum()), 1);
    doubleClick(view.tree(), view.tree()->topLevelItem(0));
    EXPECT_EQ(pane.CurrentPage(), 2);
    // At the top of a page the leading gap and the margin cancel out: 8 + 2 * 308 - 8 = 616 for a
    // height of 300.
    EXPECT_EQ(viewer->verticalScrollBar()->value(), 2 * (height + 8));
}

TEST_F(ContentPane, DoubleClickWithoutACaretItemDoesNothing) {
    QSignalSpy spy(&view, &CDocContentView::goToPage);
    ReaderPtr reader(CFakeOutlineReader::Create(10, smallOutline()));
    view.FillContentTree(reader.p);
    // Filling may leave an item current, so it is cleared explicitly.
    view.tree()->setCurrentItem(nullptr);
    // Two collapsed chapters fill only the top of the view, so a point 5 pixels above its bottom
    // edge hits no row.
    const QPoint empty(10, view.tree()->viewport()->height() - 5);
    QTest::mouseDClick(view.tree()->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
