// Containers: page counts, sizes and resolutions agree with djvused for
// single-page, bundled and indirect documents; hostile containers stay safe.
#include "core/DjVuDocument.h"
#include "text/Utf.h"
#include "TestSupport.h"
#include "fixture_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace DjVuTest;

// Each listed document has a .ref file beside it, whose sizes and resolutions are matched to pages
// by position: refs[i] belongs to GetPage(i). The refs vector starts empty for every document
// because ReadReference appends to it.
TEST(DjVuDocument, PagesSizesAndResolutionsMatchDjvused) {
    const std::string dir = FixtureDir() + "/docs/";
    const std::vector<std::string> docs = ReadLines(dir + "list.txt");
    ASSERT_GE(docs.size(), 15u);
    for (const std::string& name : docs) {
        SCOPED_TRACE(name);
        int32_t pages = 0;
        std::vector<SPageRef> refs;
        ASSERT_TRUE(ReadReference(dir + name + ".ref", pages, refs));
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        ASSERT_TRUE(doc->Open(dir + name));
        ASSERT_EQ(doc->PageCount(), pages);
        for (int32_t i = 0; i < pages; ++i) {
            SCOPED_TRACE(i);
            CRefPtr<CDjVuPage> page = doc->GetPage(i);
            ASSERT_TRUE(page);
            const CDjVuInfo* info = page->GetInfo();
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->width, refs[static_cast<size_t>(i)].width);
            EXPECT_EQ(info->height, refs[static_cast<size_t>(i)].height);
            EXPECT_EQ(info->resolution, refs[static_cast<size_t>(i)].dpi);
            EXPECT_EQ(doc->GetPage(i).get(), page.get()); // pages are kept
        }
        // Valid page numbers run from 0 to pages - 1, so the numbers just outside both ends must
        // give an empty pointer instead of the nearest page.
        EXPECT_FALSE(doc->GetPage(pages));
        EXPECT_FALSE(doc->GetPage(-1));
    }
}

// One directory holds both kinds of component, four entries here with one include among them.
// Pages and includes are numbered separately from 0: "page-a.iff" is include 0, while
// "page-b.djvu" is page 1.
TEST(DjVuDocument, BundledDirectoryListsComponents) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/docs/shared-dict.djvu"));
    const CDjVuDirectory* dir = doc->GetDirectory();
    ASSERT_NE(dir, nullptr);
    EXPECT_TRUE(dir->IsBundled());
    EXPECT_EQ(dir->GetVersion(), 1);
    EXPECT_EQ(dir->GetComponents().size(), 4u);
    EXPECT_EQ(dir->GetIncludes().items.size(), 1u);
    EXPECT_EQ(dir->FindInclude("page-a.iff"), 0);
    EXPECT_EQ(dir->FindPage("page-b.djvu"), 1);
    // The page lookup must not find an include, although the same id was found just above by
    // FindInclude.
    EXPECT_EQ(dir->FindPage("page-a.iff"), -1);
    CRefPtr<CDjVuPage> page = doc->GetPage(0);
    ASSERT_TRUE(page);
    // A page refers to its shared data by id only. That id goes through the directory's
    // FindInclude, whose index 0 is the number GetInclude takes below.
    ASSERT_EQ(page->GetIncludeIds().size(), 1u);
    EXPECT_EQ(page->GetIncludeIds()[0], "page-a.iff");
    CRefPtr<CDjVuInclude> include = doc->GetInclude(0);
    ASSERT_TRUE(include);
    EXPECT_EQ(include->GetForm()->GetType(), IffId("DJVI"));
}

// The id is spelled as UTF-8 bytes, with C3 A9 for each accented letter, so it is 10 bytes long
// and becomes 8 UTF-16 units. The lookup must match those bytes in both documents.
TEST(DjVuDocument, NonAsciiComponentNamesAreUtf8) {
    const std::string id = "\xC3\xA9t\xC3\xA9.djvu"; // "été.djvu"
    for (const char* name : {"utf8-names.djvu", "utf8-indirect/index.djvu"}) {
        SCOPED_TRACE(name);
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        ASSERT_TRUE(doc->Open(FixtureDir() + "/docs/" + name));
        ASSERT_NE(doc->GetDirectory(), nullptr);
        EXPECT_EQ(doc->GetDirectory()->FindPage(id), 0);
        EXPECT_EQ(Utf::Utf8ToUtf16(doc->GetDirectory()->Get(doc->GetDirectory()->GetPages(), 0).id),
                  u"\u00E9t\u00E9.djvu");
        // The indirect page is the file of that name (its raw bytes).
        CRefPtr<CDjVuPage> page = doc->GetPage(0);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->GetInfo()->width, 400);
    }
}

// The same object opens both documents in turn, so the second half also shows that an outline
// found by the first Open does not survive the next one.
TEST(DjVuDocument, OutlineChunkIsFoundOnlyAsSecondChunk) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/docs/pdf2djvu-manual.djvu"));
    EXPECT_NE(doc->GetOutlineChunk(), nullptr);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/docs/bundled.djvu"));
    EXPECT_EQ(doc->GetOutlineChunk(), nullptr);
}

// The damaged page still counts: PageCount stays 4 and page 0 is empty, so the pages after it keep
// their numbers.
TEST(DjVuDocument, WrappedComponentOffsetLosesOnlyThatPage) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/hostile/dirm-offset-wrap.djvu"));
    EXPECT_EQ(doc->PageCount(), 4);
    EXPECT_FALSE(doc->GetPage(0));
    EXPECT_TRUE(doc->GetPage(1));
    EXPECT_TRUE(doc->GetPage(3));
}

// Refused names keep their places in the page list, which is why the count is 7 although only one
// page can be opened.
TEST(DjVuDocument, IndirectNamesCannotLeaveTheFolder) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/hostile/indirect-traversal/index.djvu"));
    ASSERT_EQ(doc->PageCount(), 7);
    // "../outside.djvu", an absolute path, "sub\ok.djvu", ".", "..", then
    // the one plain name, then a name with a NUL inside.
    for (int32_t i : {0, 1, 2, 3, 4, 6}) EXPECT_FALSE(doc->GetPage(i)) << i;
    // The plain name must open; otherwise the refusals above could come from an unreadable folder
    // and not from the names.
    EXPECT_TRUE(doc->GetPage(5));
}

// The page is fetched before Close and held by its own reference, so it outlives the document's
// list of pages, which Close empties.
TEST(DjVuDocument, CloseDetachesPagesHeldByCallers) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/docs/shared-dict.djvu"));
    CRefPtr<CDjVuPage> page = doc->GetPage(1);
    ASSERT_TRUE(page);
    doc->Close();
    EXPECT_EQ(doc->PageCount(), 0);
    // The page still owns its bytes; without its document it finds no
    // includes but still decodes.
    EXPECT_NE(page->GetInfo(), nullptr);
    EXPECT_TRUE(page->GetMask());
}

// Version 0 directories go through the same lookup as the version 1 directory tested above, but
// here the id, name and title are three different strings, so a mix-up between them would show.
TEST(DjVuDocument, DirectoryVersionZeroFlags) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/hostile/dirm-version0.djvu"));
    ASSERT_NE(doc->GetDirectory(), nullptr);
    EXPECT_EQ(doc->GetDirectory()->GetVersion(), 0);
    ASSERT_EQ(doc->PageCount(), 1);
    const CDjVuComponent& c = doc->GetDirectory()->Get(doc->GetDirectory()->GetPages(), 0);
    // Equality, not a bit test: the component type and the two flags must be set and no other bit
    // may be.
    EXPECT_EQ(c.flags, CDjVuComponent::kHasName | CDjVuComponent::kHasTitle | CDjVuComponent::Page);
    EXPECT_EQ(c.id, "first");
    EXPECT_EQ(c.name, "page-name.djvu");
    EXPECT_EQ(c.title, "Title one");
    CRefPtr<CDjVuPage> page = doc->GetPage(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetInfo()->width, 400);
    EXPECT_TRUE(page->GetMask());
}

namespace {

// A copy of the minidjvu indirect document without the files named.
std::string CopyIndirectWithout(const std::string& folderName, const std::vector<std::string>& left) {
    // Files named in the second argument are skipped, not deleted. A folder filled by an earlier
    // call would keep them, so each set of missing files needs a folder name of its own.
    const std::string from = FixtureDir() + "/docs/shared-dict-indirect/";
    const std::string to = TempDir() + "/" + folderName + "/";
    std::filesystem::create_directories(to);
    for (const char* name : {"index.djvu", "page-a.djvu", "page-b.djvu", "page-c.djvu", "page-a.iff"})
        if (std::find(left.begin(), left.end(), name) == left.end())
            std::filesystem::copy_file(from + name, to + name, std::filesystem::copy_options::overwrite_existing);
    // The path ends with a slash, so callers append a file name directly.
    return to;
}

} // namespace

TEST(DjVuDocument, MagiclessComponentFilesOpenOnTheirOwn) {
    // minidjvu's page files begin with FORM; each opens as a one-page
    // document whose mask, with the dictionary beside it, is ddjvu's.
    const std::string dir = CopyIndirectWithout("magicless", {});
    // The page letter and the reference number move together: i = 1 opens "page-b.djvu" and
    // compares it with "index.djvu-p2.pbm". The cast is needed because 'a' + i is an int.
    for (int32_t i = 0; i < 3; ++i) {
        const std::string name = std::string("page-") + char('a' + i) + ".djvu";
        SCOPED_TRACE(name);
        // ReadFile gives an empty vector for a file it cannot open, and at(0) then throws, so a
        // failed copy cannot pass unnoticed.
        ASSERT_EQ(ReadFile(dir + name).at(0), 'F');
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        ASSERT_TRUE(doc->Open(dir + name));
        ASSERT_EQ(doc->PageCount(), 1);
        CRefPtr<CJB2Image> mask = doc->GetPage(0)->GetMask();
        ASSERT_TRUE(mask);
        CRefPtr<CDjVuBitmap> bitmap = mask->Render();
        ASSERT_TRUE(bitmap);
        SPbm ref;
        ASSERT_TRUE(
            ReadPbm(FixtureDir() + "/docs/shared-dict-indirect/index.djvu-p" + std::to_string(i + 1) + ".pbm", ref));
        // Zero also proves equal sizes, since CountDifferences returns -1 when they differ.
        EXPECT_EQ(CountDifferences(*bitmap, ref), 0);
    }
}

TEST(DjVuDocument, MissingSharedDictionaryFailsTheMask) {
    // The include file deleted: ddjvu refuses the page, and so does the mask
    // here (no half-drawn page); the page's information stays readable.
    const std::string dir = CopyIndirectWithout("missing-dictionary", {"page-a.iff"});
    // The reference tool's refusal is checked first, because the expectations below rest on it.
    ASSERT_NE(orlix::test::run("ddjvu -format=pbm -page=1 " + orlix::test::quote(dir + "index.djvu") + " " +
                               orlix::test::quote(dir + "out.pbm") + " 2>/dev/null")
                  .exitCode,
              0)
        << "ddjvu (djvulibre-bin) must refuse the page";
    // The dictionary is looked for by two routes: from a page reached through the index, and from
    // a page file opened as a document of its own.
    for (const std::string& path : {dir + "index.djvu", dir + "page-b.djvu"}) {
        SCOPED_TRACE(path);
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        ASSERT_TRUE(doc->Open(path));
        CRefPtr<CDjVuPage> page = doc->GetPage(0);
        ASSERT_TRUE(page);
        EXPECT_NE(page->GetInfo(), nullptr);
        // It starts as None, so NeedsDictionary below can only have been written by GetMask.
        CJB2Decoder::EStop stop = CJB2Decoder::EStop::None;
        EXPECT_FALSE(page->GetMask(&stop));
        EXPECT_EQ(stop, CJB2Decoder::EStop::NeedsDictionary);
    }
}

TEST(DjVuDocument, IndirectDocumentOpenedByABareNameFindsItsComponents) {
    // Opened from its own folder by name alone: the pages are the files
    // beside it, with the sizes djvused gives and ddjvu's masks, even after
    // the current folder changes.
    const std::string dir = FixtureDir() + "/docs/shared-dict-indirect/";
    int32_t pages = 0;
    std::vector<SPageRef> refs;
    ASSERT_TRUE(ReadReference(dir + "index.djvu.ref", pages, refs));
    ASSERT_GT(pages, 1);
    // The current folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    // The result is kept and asserted only after the next line, so the current folder leaves the
    // fixtures even when Open fails.
    const bool opened = doc->Open("index.djvu");
    // Pages are first requested after this change. If the document kept only the bare name, its
    // components would now be looked for in the scratch folder and not be found.
    std::filesystem::current_path(TempDir());
    ASSERT_TRUE(opened);
    ASSERT_EQ(doc->PageCount(), pages);
    for (int32_t i = 0; i < pages; ++i) {
        SCOPED_TRACE(i);
        CRefPtr<CDjVuPage> page = doc->GetPage(i);
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->GetInfo());
        EXPECT_EQ(page->GetInfo()->width, refs[size_t(i)].width);
        EXPECT_EQ(page->GetInfo()->height, refs[size_t(i)].height);
        CRefPtr<CJB2Image> mask = page->GetMask();
        ASSERT_TRUE(mask);
        SPbm ref;
        ASSERT_TRUE(ReadPbm(dir + "index.djvu-p" + std::to_string(i + 1) + ".pbm", ref));
        CRefPtr<CDjVuBitmap> bitmap = mask->Render();
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(CountDifferences(*bitmap, ref), 0);
    }
    std::filesystem::current_path(before);
}
