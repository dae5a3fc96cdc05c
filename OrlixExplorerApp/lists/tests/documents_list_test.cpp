// The documents list over a real cache file and the test reader: filter
// rows, document columns and thumbnails built in the background, records
// shown at once on a second visit, rebuilt records for changed files,
// sorting by document columns, and the stored column layout.
#include "AddressBar.h"
#include "Digest.h"
#include "DocumentsListCtrl.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "ListTestSupport.h"

#include "orlix/com.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include "QtFiles.h"
#include <QTreeView>

#include <map>
#include <random>
#include <set>

using namespace OrlixShell;
using namespace FileCacheStorage;

namespace {

class DocumentsList : public testing::Test {
protected:
    void SetUp() override {
        testApp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath("docs");
        other = dir.filePath("other");
        QDir().mkpath(folder);
        QDir().mkpath(other);
        cacheFile = CRefPtr<CFileCacheStorage>(new CFileCacheStorage(kDefaultCacheMaxSize));
        ASSERT_TRUE(cacheFile->Create(dir.filePath("cache.bin").toStdString(), false));
        manager = std::make_unique<COrlixShellManager>();
        manager->SetOperationUi(&ui);
        manager->ChangeHub().SetSettleInterval(20);
        list = std::make_unique<COrlixDocumentsShellListCtrl>(manager.get());
        list->SetCacheFile(cacheFile.get());
        list->resize(900, 700);
        tester = std::make_unique<QAbstractItemModelTester>(list->Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        tester.reset();
        list.reset();
        manager.reset();
        cacheFile.reset();
        CoUninitialize();
    }
    void show(const QString& path) {
        list->ShowFolder(QFile::encodeName(path));
        ASSERT_TRUE(waitFilled(*list));
    }
    void populate() {
        list->Populate();
        ASSERT_TRUE(waitFilled(*list));
    }
    int row(const QString& name) const { return list->FindItemIndexByName(name); }
    QString text(const QString& name, int column) const {
        return list->Model()->index(row(name), column).data().toString();
    }
    std::vector<QString> names() const {
        std::vector<QString> out;
        for (int i = 0; i < list->Model()->RowCount(); ++i) out.push_back(list->Model()->Row(i)->name);
        return out;
    }
    bool allHavePages(std::initializer_list<QString> docs) const {
        for (const QString& d : docs)
            if (row(d) < 0 || text(d, 6).isEmpty()) return false;
        return true;
    }
    void writeDocs() {
        writeFile(folder + "/a.tif",
                  "pages=3\nwidth=612\nheight=792\ntitle=Alpha\nauthor=Ann\nsubject=Sa\nkeywords=ka\n");
        writeFile(folder + "/b.tif", "pages=5\nwidth=500\nheight=300\nauthor=Bob\n");
        writeFile(folder + "/damaged.tif", "fail=open\n");
        writeFile(folder + "/notes.doc", "text");
        QDir().mkpath(folder + "/sub.tif");
    }

    orlix::test::QtTempDir dir;
    QString folder, other;
    SkippingUi ui;
    CRefPtr<CFileCacheStorage> cacheFile;
    std::unique_ptr<COrlixShellManager> manager;
    std::unique_ptr<COrlixDocumentsShellListCtrl> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(DocumentsList, EachFilterRowShowsExactlyItsFiles) {
    // file -> the filter rows that show it (12 = "All files").
    const std::map<QString, std::set<int>> files = {
        {"a.pdf", {0, 2, 12}},       {"b.PDF", {0, 2, 12}},   {"c.pdf.bak", {12}},    {"book.fb2.zip", {0, 5, 12}},
        {"book.zip", {12}},          {"d.djvu", {0, 4, 12}},  {"d2.djv", {0, 4, 12}}, {"e.Png", {0, 1, 12}},
        {"f.txt", {0, 10, 12}},      {"f2.tcr", {0, 10, 12}}, {"g.cbz", {0, 3, 12}},  {"g2.cbr", {0, 3, 12}},
        {"h.tif", {0, 7, 12}},       {"h2.TIFF", {0, 7, 12}}, {"i.jb2", {0, 8, 12}},  {"j.dcx", {0, 9, 12}},
        {"k.wwf", {0, 11, 12}},      {"l.xps", {0, 6, 12}},   {"m.jpeg", {0, 1, 12}}, {"notes.doc", {12}},
        {".hidden.pdf", {0, 2, 12}}, {"noext", {12}},         {"pdf", {12}},
    };
    for (const auto& [name, rows] : files) writeFile(folder + "/" + name, "x");
    QDir().mkpath(folder + "/x.pdf"); // folders always show
    for (int filter = 0; filter < 13; ++filter) {
        list->SetFilterText(QString::fromLatin1(FileFilterTable[filter].extensions));
        if (filter == 0)
            show(folder);
        else
            populate();
        std::set<QString> expected{"x.pdf"};
        for (const auto& [name, rows] : files)
            if (rows.count(filter)) expected.insert(name);
        const std::vector<QString> shown = names();
        EXPECT_EQ(std::set<QString>(shown.begin(), shown.end()), expected) << FileFilterTable[filter].name;
    }
}

TEST_F(DocumentsList, EveryDocumentGetsItsTextsAndThumbnailWithoutUserAction) {
    writeDocs();
    list->SetViewType(COrlixShellListCtrl::kThumbnails);
    list->show();
    QSignalSpy changed(list->Model(), &QAbstractItemModel::dataChanged);
    show(folder);
    ASSERT_EQ(list->Model()->RowCount(), 5);
    EXPECT_TRUE(text("a.tif", 6).isEmpty());
    // Before its record, a document shows its placeholder; painting the
    // rows again and again asks the cache for nothing more.
    const int callsAfterFill = list->GetDocumentCalls();
    for (int pass = 0; pass < 10; ++pass)
        for (int i = 0; i < list->Model()->RowCount(); ++i) list->ThumbnailOf(i);
    EXPECT_EQ(list->GetDocumentCalls(), callsAfterFill);
    EXPECT_TRUE(list->IsPlaceholder(list->ThumbnailOf(row("a.tif"))));
    ASSERT_TRUE(waitUntil([&] { return allHavePages({"a.tif", "b.tif"}); }));
    EXPECT_EQ(text("a.tif", 6), "3 page(s)");
    EXPECT_EQ(text("a.tif", 7), "Ann");
    EXPECT_EQ(text("a.tif", 8), "Alpha");
    EXPECT_EQ(text("a.tif", 9), "Sa");
    EXPECT_EQ(text("a.tif", 10), "ka");
    EXPECT_EQ(text("b.tif", 6), "5 page(s)");
    EXPECT_EQ(text("b.tif", 7), "Bob");
    EXPECT_EQ(text("sub.tif", 6), "");
    // One dataChanged per rewritten row, covering all its columns.
    int forA = 0;
    for (const QList<QVariant>& args : changed) {
        const auto from = args[0].value<QModelIndex>(), to = args[1].value<QModelIndex>();
        if (from.row() <= row("a.tif") && to.row() >= row("a.tif")) ++forA;
        if (from.row() == to.row()) {
            EXPECT_EQ(to.column() - from.column() + 1, 11);
        }
    }
    EXPECT_EQ(forA, 1);

    const QPixmap a = list->ThumbnailOf(row("a.tif"));
    EXPECT_FALSE(list->IsPlaceholder(a));
    EXPECT_EQ(a.size(), QSize(100, 100));
    EXPECT_EQ(qAlpha(a.toImage().pixel(50, 50)), 255);
    // A landscape page: 100 x 60 at (0, 20) inside a grey frame.
    const QImage b = list->ThumbnailOf(row("b.tif")).toImage();
    EXPECT_EQ(qAlpha(b.pixel(50, 10)), 0);
    EXPECT_EQ(qAlpha(b.pixel(50, 50)), 255);
    EXPECT_EQ(b.pixel(0, 20), 0xFF808080u);
    EXPECT_EQ(b.pixel(99, 79), 0xFF808080u);
    EXPECT_EQ(qAlpha(b.pixel(50, 80)), 0);
    // A document whose reader fails keeps its placeholder, and painting it
    // again asks the cache for nothing.
    ASSERT_TRUE(waitUntil([&] { return list->Cache().RequestQueue().Count() == 0; }));
    const int calls = list->GetDocumentCalls();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(list->IsPlaceholder(list->ThumbnailOf(row("damaged.tif"))));
    for (int i = 0; i < 20; ++i) list->ThumbnailOf(row("a.tif"));
    EXPECT_EQ(list->GetDocumentCalls(), calls);
    EXPECT_EQ(list->Cache().RequestQueue().Count(), 0u);
    // A new size draws every picture again at that size.
    list->SetThumbnailSize(150);
    EXPECT_EQ(list->ThumbnailOf(row("a.tif")).size(), QSize(150, 150));
    EXPECT_EQ(list->IconView()->iconSize(), QSize(150, 150));
}

TEST_F(DocumentsList, TheFocusedDocumentIsReportedOnceWhenItsRecordArrives) {
    writeDocs();
    QSignalSpy focus(list.get(), &COrlixShellListCtrl::focusedItemChanged);
    QSignalSpy texts(list.get(), &COrlixShellListCtrl::focusedItemTextsChanged);
    show(folder);
    list->SetFocusedRow(row("sub.tif"));
    ASSERT_EQ(focus.size(), 1);
    EXPECT_TRUE(focus[0][1].toBool()); // a folder
    list->SetFocusedRow(row("a.tif"));
    ASSERT_EQ(focus.size(), 2);
    EXPECT_EQ(focus[1][0].toByteArray(), QFile::encodeName(folder + "/a.tif"));
    EXPECT_FALSE(focus[1][1].toBool());
    ASSERT_TRUE(waitUntil([&] { return allHavePages({"a.tif", "b.tif"}); }));
    ASSERT_EQ(texts.size(), 1); // b.tif's record does not concern the preview
    EXPECT_EQ(texts[0][0].toByteArray(), QFile::encodeName(folder + "/a.tif"));
}

TEST_F(DocumentsList, ASecondVisitShowsTheStoredRecordsAtOnceWithoutRebuilding) {
    writeDocs();
    show(folder);
    ASSERT_TRUE(waitUntil([&] { return allHavePages({"a.tif", "b.tif"}); }));
    show(other);
    EXPECT_EQ(list->Model()->RowCount(), 0);
    QSignalSpy changed(list->Model(), &QAbstractItemModel::dataChanged);
    show(folder);
    // No event has run yet: the texts come straight from the cache.
    EXPECT_EQ(text("a.tif", 6), "3 page(s)");
    EXPECT_EQ(text("b.tif", 7), "Bob");
    // The worker checks each record against its file and finds it unchanged.
    ASSERT_TRUE(waitUntil([&] { return list->Cache().RequestQueue().Count() == 0; }));
    QTest::qWait(400);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(list->Cache().DoneQueue().Count(), 0u);
}

TEST_F(DocumentsList, AChangedFileIsRebuiltAndItsRowRewritten) {
    writeDocs();
    show(folder);
    ASSERT_TRUE(waitUntil([&] { return allHavePages({"a.tif", "b.tif"}); }));
    // Changed while another folder is shown: the next visit rebuilds it.
    show(other);
    writeFile(folder + "/a.tif", "pages=9\nauthor=Changed\n");
    show(folder);
    EXPECT_EQ(text("a.tif", 6), "3 page(s)"); // the stored record first
    ASSERT_TRUE(waitUntil([&] { return text("a.tif", 6) == "9 page(s)"; }));
    EXPECT_EQ(text("a.tif", 7), "Changed");
    // Rewritten in place while shown: queued again and rebuilt.
    writeFile(folder + "/b.tif", "pages=4\nauthor=Again\n");
    ASSERT_TRUE(waitUntil([&] { return text("b.tif", 6) == "4 page(s)"; }));
    EXPECT_EQ(text("b.tif", 7), "Again");
    EXPECT_EQ(text("b.tif", 1), "1 KB");
    // A change notification naming a file queues it again too.
    writeFile(folder + "/a.tif", "pages=6\n");
    const CShellItemId a = CShellNamespace::ParseDisplayName(QFile::encodeName(folder + "/a.tif"));
    emit manager->ChangeHub().ShellChange(kEventUpdateItem, a, CShellItemId());
    ASSERT_TRUE(waitUntil([&] { return text("a.tif", 6) == "6 page(s)"; }));
    // A file that appears later is built too.
    writeFile(folder + "/c.tif", "pages=2\n");
    ASSERT_TRUE(waitUntil([&] { return text("c.tif", 6) == "2 page(s)"; }));
}

// A large cached folder fills in slices: the call returns with the first
// rows, each slice shows sorted, every document is read once, and a file
// made meanwhile is added once after the fill ends.
// A shown document rewritten into something no reader opens loses its page
// count and thumbnail without a Refresh; one cut to nothing is rebuilt.
TEST_F(DocumentsList, ADocumentThatTurnsUnreadableLosesItsPagesAndThumbnail) {
    writeDocs();
    list->SetViewType(COrlixShellListCtrl::kThumbnails);
    show(folder);
    ASSERT_TRUE(waitUntil([&] { return allHavePages({"a.tif", "b.tif"}); }));
    ASSERT_FALSE(list->IsPlaceholder(list->ThumbnailOf(row("a.tif"))));
    writeFile(folder + "/a.tif", "pages=2\nfail=open\n");
    writeFile(folder + "/b.tif", ""); // the test reader makes one plain page of nothing
    ASSERT_TRUE(waitUntil([&] { return text("a.tif", 6).isEmpty() && text("b.tif", 6) == "1 page(s)"; }));
    EXPECT_TRUE(list->IsPlaceholder(list->ThumbnailOf(row("a.tif"))));
    EXPECT_TRUE(text("a.tif", 7).isEmpty());
    EXPECT_TRUE(text("b.tif", 7).isEmpty());
}

TEST_F(DocumentsList, ALargeFolderFillsInSlicesAndChangesWaitForTheEnd) {
    constexpr int kRows = 3000;
    for (int i = 0; i < kRows; ++i) writeFile(folder + QString("/d%1.tif").arg(i, 4, 10, QChar('0')), "pages=1\n");
    QSignalSpy populated(list.get(), &COrlixShellListCtrl::populated);
    int callsWhenWhole = -1, rowsWhenWhole = -1;
    QObject::connect(list.get(), &COrlixShellListCtrl::populated, list.get(), [&] {
        callsWhenWhole = list->GetDocumentCalls();
        rowsWhenWhole = list->Model()->RowCount();
    });
    QSignalSpy inserted(list->Model(), &QAbstractItemModel::rowsInserted);
    show(folder);
    const bool sliced = list->IsFilling();
    const int firstSlice = list->Model()->RowCount();
    writeFile(folder + "/late.tif", "pages=2\n");
    manager->ChangeHub().RescanNow(QFile::encodeName(folder));
    ASSERT_TRUE(waitUntil([&] { return !list->IsFilling(); }));
    EXPECT_EQ(populated.size(), 1);
    EXPECT_EQ(callsWhenWhole, rowsWhenWhole); // each row read once
    EXPECT_GE(rowsWhenWhole, kRows);
    // The new file is read once the fill is over, unless the listing saw it.
    ASSERT_TRUE(waitUntil([&] { return list->Model()->RowCount() == kRows + 1; }));
    QTest::qWait(100);
    EXPECT_EQ(list->Model()->RowCount(), kRows + 1);
    EXPECT_EQ(names().back(), "late.tif");
    EXPECT_EQ(names().front(), "d0000.tif");
    if (sliced) {
        EXPECT_LT(firstSlice, kRows);
        EXPECT_GT(inserted.size(), 2);
    }
    std::printf("first slice %d of %d rows, %lld insertions\n", firstSlice, kRows, (long long)inserted.size());
}

TEST_F(DocumentsList, SortsTwoThousandRowsByPagesAndAuthorFromTheirTexts) {
    constexpr int kRows = 2000;
    {
        CRefPtr<CFolderCache> cache(
            cacheFile->OpenFolderCache(QFile::decodeName(QFile::encodeName(folder)).toStdU16String()));
        ASSERT_TRUE(cache);
        for (int i = 0; i < kRows; ++i) {
            const QString name = QString("doc%1.tif").arg(i, 4, 10, QChar('0'));
            const int pages = (i * 7919) % 500;
            const QString author = QString("Author %1").arg((i * 104729) % 997, 3, 10, QChar('0'));
            writeFile(folder + "/" + name, QString("pages=%1\nauthor=%2\n").arg(pages).arg(author).toUtf8());
            if (i % 100 == 0) continue; // a few without a record
            CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
            record->SetName(name.toStdU16String());
            record->SetPageCount(pages);
            record->SetTexts(u"", author.toStdU16String(), u"", u"");
            Digest digest{};
            HashFileContents((folder + "/" + name).toStdString(), digest);
            record->SetDigest(digest);
            ASSERT_TRUE(cache->WriteDocument(record.get()));
        }
    }
    QDir().mkpath(folder + "/afolder");
    QDir().mkpath(folder + "/zfolder");
    show(folder);
    // A large folder fills in slices; the rows are whole once it says so.
    ASSERT_TRUE(waitUntil([&] { return !list->IsFilling(); }));
    list->Cache().StopWorker();
    ASSERT_EQ(list->Model()->RowCount(), kRows + 2);
    const int calls = list->GetDocumentCalls();

    auto checkOrder = [&](int column, bool ascending) {
        const auto* model = list->Model();
        // Folders on top, in name order following the direction.
        EXPECT_EQ(model->Row(0)->name, ascending ? "afolder" : "zfolder");
        EXPECT_EQ(model->Row(1)->name, ascending ? "zfolder" : "afolder");
        int i = 2;
        for (; i < model->RowCount() && !model->Row(i)->hasRecord; ++i) {}
        EXPECT_EQ(i, 2 + kRows / 100); // then the rows without a record
        for (++i; i < model->RowCount(); ++i) {
            const SListRow* a = model->Row(i - 1);
            const SListRow* b = model->Row(i);
            ASSERT_TRUE(b->hasRecord);
            const int c =
                column == 6 ? (a->pages < b->pages ? -1 : a->pages > b->pages) : a->texts[7].compare(b->texts[7]);
            EXPECT_TRUE(ascending ? c <= 0 : c >= 0) << a->name.toStdString() << " / " << b->name.toStdString();
            if (c == 0) {
                EXPECT_LT(a->bytes, b->bytes); // ties keep name order
            }
        }
    };
    list->SortByColumn(0, 6);
    checkOrder(6, true);
    list->SortByColumn(0, 6);
    checkOrder(6, false);
    list->SortByColumn(0, 7);
    checkOrder(7, true);
    EXPECT_EQ(list->GetDocumentCalls(), calls); // sorting never reads a record
}

TEST_F(DocumentsList, ColumnSettingsRoundTripAndDamagedOnesFallBack) {
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    QHeaderView* header = list->DetailsView()->header();
    list->ToggleColumn(3);
    list->ToggleColumn(9);
    header->resizeSection(7, 240);
    header->moveSection(header->visualIndex(7), 1);
    list->SortByColumn(-1, 5);
    list->ToggleColumn(5); // hiding the sorted column sorts by Name
    EXPECT_EQ(list->SortColumn(), 0);
    list->ToggleColumn(0); // Name stays
    EXPECT_TRUE(list->IsColumnShown(0));
    const std::vector<int> order = list->ShownColumnsInOrder();
    EXPECT_EQ(order, (std::vector<int>{0, 7, 1, 2, 4, 6, 8, 10}));
    list->SaveColumnInfo(settings);
    EXPECT_EQ(settings.value("ListCtrl/ColumnInfo3").toString(), "0,0,0");
    EXPECT_EQ(settings.value("ListCtrl/ColumnInfo7").toString(), "240,1,1");

    COrlixDocumentsShellListCtrl second(manager.get());
    second.LoadColumnInfo(settings);
    EXPECT_EQ(second.ShownColumnsInOrder(), order);
    EXPECT_EQ(second.DetailsView()->header()->sectionSize(7), 240);
    EXPECT_FALSE(second.ColumnMenu()->actions()[3]->isChecked());
    EXPECT_TRUE(second.ColumnMenu()->actions()[7]->isChecked());

    // Damaged texts: the header stays valid whatever they say.
    struct Case {
        std::vector<QString> texts;     // ColumnInfo0..10 (missing: absent)
        std::vector<int> expectedOrder; // shown columns in display order
        int width7;
    };
    const Case cases[] = {
        // Name not shown: the settings were never written, defaults stay.
        {{"100,0,0"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 100},
        // Duplicate order values: not a permutation, logical order.
        {{"100,1,0", "100,1,0", "", "", "", "", "", "50,1,1"}, {0, 1, 7}, 50},
        // Order 99 and width -5 (clamped: a shown column with no width gets 100).
        {{"100,1,1", "", "", "", "", "", "", "-5,1,99"}, {0, 7}, 100},
        // A permutation is applied; a huge width is clamped.
        {{"100,1,1", "", "", "", "", "", "", "99999999999,1,0"}, {7, 0}, 32767},
        // Garbage and texts without commas leave columns hidden.
        {{"abc,1,0", "1", "x,y", ",,", "", "", "", "20,1,1"}, {0, 7}, 20},
    };
    for (const Case& c : cases) {
        settings.remove("ListCtrl");
        for (size_t k = 0; k < c.texts.size(); ++k)
            if (!c.texts[k].isEmpty()) settings.setValue(QString("ListCtrl/ColumnInfo%1").arg(k), c.texts[k]);
        COrlixDocumentsShellListCtrl damaged(manager.get());
        damaged.LoadColumnInfo(settings);
        EXPECT_EQ(damaged.ShownColumnsInOrder(), c.expectedOrder) << c.texts[0].toStdString();
        EXPECT_EQ(damaged.DetailsView()->header()->sectionSize(7), c.width7) << c.texts[0].toStdString();
        EXPECT_TRUE(damaged.IsColumnShown(0));
    }
}

TEST_F(DocumentsList, RenamesAcrossTheFilterFollowTheRules) {
    writeFile(folder + "/shown.pdf", "x");
    writeFile(folder + "/hidden.txt", "x");
    list->SetFilterText(".pdf");
    show(folder);
    EXPECT_EQ(names(), (std::vector<QString>{"shown.pdf"}));
    // Renamed to a name the filter hides: the row goes.
    ASSERT_TRUE(QFile::rename(folder + "/shown.pdf", folder + "/shown.txt"));
    ASSERT_TRUE(waitUntil([&] { return list->Model()->RowCount() == 0; }));
    // Renamed from a hidden name to a shown one: it appears with the next fill.
    ASSERT_TRUE(QFile::rename(folder + "/hidden.txt", folder + "/now.pdf"));
    QSignalSpy batch(&manager->ChangeHub(), &CShellChangeHub::BatchDone);
    ASSERT_TRUE(batch.wait(5000));
    EXPECT_EQ(list->Model()->RowCount(), 0);
    populate();
    EXPECT_EQ(names(), (std::vector<QString>{"now.pdf"}));
}

TEST_F(DocumentsList, PagesSortKeepsFoldersOnTopThenDocumentsWithoutRecords) {
    writeDocs();
    writeFile(folder + "/c.tif", "pages=1\n");
    QDir().mkpath(folder + "/zz");
    show(folder);
    ASSERT_TRUE(waitUntil([&] { return allHavePages({"a.tif", "b.tif", "c.tif"}); }));
    list->SortByColumn(0, 6);
    list->SortByColumn(0, 6);
    EXPECT_EQ(names(), (std::vector<QString>{"zz", "sub.tif", "damaged.tif", "notes.doc", "b.tif", "a.tif", "c.tif"}));
}

TEST(DocumentsThumbnail, DrawingFitsCentresAndRefusesDegeneratePictures) {
    testApp();
    struct Case {
        QSize source;
        QRect drawn; // empty: no thumbnail
    };
    const Case cases[] = {
        {{500, 300}, {0, 20, 100, 60}},
        {{300, 500}, {20, 0, 60, 100}},
        {{100, 100}, {0, 0, 100, 100}},
        {{1, 1000}, {}},
        {{0, 0}, {}},
    };
    for (const Case& c : cases) {
        QImage source;
        if (!c.source.isEmpty()) {
            source = QImage(c.source, QImage::Format_ARGB32);
            source.fill(QColor(255, 0, 255)); // magenta stays opaque: no mask colour
        }
        const QPixmap pixmap = COrlixDocumentsShellListCtrl::DrawThumbnail(source, 100);
        if (c.drawn.isEmpty()) {
            EXPECT_TRUE(pixmap.isNull()) << c.source.width();
            continue;
        }
        const QImage out = pixmap.toImage();
        ASSERT_EQ(out.size(), QSize(100, 100));
        EXPECT_EQ(out.pixel(c.drawn.center()), 0xFFFF00FFu);
        EXPECT_EQ(out.pixel(c.drawn.topLeft()), 0xFF808080u);
        EXPECT_EQ(out.pixel(c.drawn.bottomRight()), 0xFF808080u);
        if (c.drawn.top() > 0) {
            EXPECT_EQ(qAlpha(out.pixel(50, c.drawn.top() - 1)), 0);
        }
        if (c.drawn.left() > 0) {
            EXPECT_EQ(qAlpha(out.pixel(c.drawn.left() - 1, 50)), 0);
        }
    }
    const QImage placeholder = COrlixDocumentsShellListCtrl::DrawPlaceholder(QIcon(), 100).toImage();
    EXPECT_EQ(placeholder.pixel(0, 0), 0xFFA9A9A9u);
    EXPECT_EQ(placeholder.pixel(99, 99), 0xFFA9A9A9u);
    EXPECT_EQ(qAlpha(placeholder.pixel(50, 50)), 0);
}

} // namespace

namespace {

// Exposes the row order the list sorts with.
struct OrderProbe : COrlixDocumentsShellListCtrl {
    using COrlixDocumentsShellListCtrl::COrlixDocumentsShellListCtrl;
    int Full(const SListRow& a, const SListRow& b, int column, bool ascending) const {
        if (int c = CompareRows(a, b, column, ascending)) return c < 0 ? -1 : 1;
        return a.bytes < b.bytes ? -1 : (b.bytes < a.bytes ? 1 : 0);
    }
};

TEST(DocumentsOrder, EveryColumnSortsByAStrictWeakOrder) {
    testApp();
    COrlixShellManager manager;
    OrderProbe probe(&manager);
    std::mt19937 random(1234);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::vector<SListRow> rows(200);
    for (size_t i = 0; i < rows.size(); ++i) {
        SListRow& r = rows[i];
        r.data = std::make_unique<SShellItemData>();
        r.bytes = QByteArray::number(int(i));
        r.name = QString("n%1").arg(pick(40));
        r.folder = pick(5) == 0;
        r.hasAttrs = pick(6) != 0;
        r.size = pick(4);
        r.mtime = pick(4);
        r.ctime = pick(3) - 1;
        r.atime = pick(4);
        r.attrText = QString("RHS").left(pick(4));
        r.hasRecord = !r.folder && pick(4) != 0;
        r.pages = pick(5);
        for (int c = 7; c <= 10; ++c) r.texts[size_t(c)] = QString(QChar('a' + pick(3)));
    }
    for (int column = 0; column < COrlixDocumentsShellListCtrl::kColumns; ++column) {
        for (bool ascending : {true, false}) {
            for (int n = 0; n < 20000; ++n) {
                const SListRow& a = rows[size_t(pick(200))];
                const SListRow& b = rows[size_t(pick(200))];
                const SListRow& c = rows[size_t(pick(200))];
                const int ab = probe.Full(a, b, column, ascending);
                ASSERT_EQ(ab, -probe.Full(b, a, column, ascending)) << column;
                if (ab <= 0 && probe.Full(b, c, column, ascending) <= 0) {
                    ASSERT_LE(probe.Full(a, c, column, ascending), 0) << column;
                }
            }
        }
    }
}

TEST_F(DocumentsList, MenusOfferViewsSortingAndColumns) {
    writeDocs();
    show(folder);
    list->ToggleColumn(4);
    std::vector<int> commands;
    list->SetCommandSink([&](int id) {
        commands.push_back(id);
        return true;
    });
    QMenu* menu = list->BuildBackgroundMenu();
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts,
              (QStringList{"&View", "", "&Refresh\tF5", "&Arrange Items by", "", "&New folder", "", "&Properties"}));
    EXPECT_EQ(menu->actions()[0]->menu()->actions().size(), 5);
    QMenu* arrange = menu->actions()[3]->menu();
    ASSERT_EQ(arrange->actions().size(), 10); // the shown columns
    arrange->actions()[5]->trigger();         // "Pages Count" (Date Accessed is hidden)
    EXPECT_EQ(list->SortColumn(), 6);
    EXPECT_TRUE(list->IsAscending());
    menu->actions()[2]->trigger();
    menu->actions()[5]->trigger();
    EXPECT_EQ(commands, (std::vector<int>{32781, 32795}));
    delete menu;
    // The header menu: Name cannot be hidden, the others toggle.
    QMenu* columns = list->ColumnMenu();
    EXPECT_FALSE(columns->actions()[0]->isEnabled());
    EXPECT_FALSE(columns->actions()[4]->isChecked());
    columns->actions()[4]->trigger();
    EXPECT_TRUE(list->IsColumnShown(4));
    EXPECT_EQ(text("a.tif", 6), list->Model()->Row(row("a.tif"))->texts[6]);
}

} // namespace
