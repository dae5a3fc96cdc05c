// The OrlixPDFFile module driven through COM, as the explorer's cache, the
// content pane and the viewer drive it.
#include "PdfTestSupport.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"
#include "interfaces/RectArray.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>
#include <string>

using namespace PdfTest;

namespace {

// Drives the PDF module through its COM interfaces and checks return codes, output values and
// object lifetimes. The fixture creates a reader for each test; tests open a file on it, query
// further interfaces and release them again. Those interfaces share the reader's state: its open
// document, its stored password and its outline cursor, so what they answer changes after OpenFile
// and CloseFile. S_FALSE is a success code in COM, so results are compared with exact codes, and
// output variables often start with a wrong value to prove that the call wrote them.
constexpr HRESULT kPasswordRequired = 0x00010000;

// Widens byte by byte without decoding UTF-8, so it is right only for ASCII paths.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Owns a BSTR for the length of a call. Used as a temporary, it lives until the whole statement
// ends, so the string is freed after the called method has returned. It must not be copied, or
// both copies would free the same string.
struct CBstr {
    explicit CBstr(const std::u16string& s) : b(SysAllocStringLen(s.data(), UINT(s.size()))) {}
    ~CBstr() { SysFreeString(b); }
    BSTR b;
};

// Takes over the string and frees it. A null BSTR and an empty one both give an empty result, so
// tests that care about the difference check the pointer first. Using the stored length keeps
// characters after an embedded zero.
std::u16string Take(BSTR b) {
    std::u16string s(b ? b : u"", b ? SysStringLen(b) : 0);
    SysFreeString(b);
    return s;
}

class PdfModule : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(
            CoCreateInstance(CLSID_CPDFFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)),
            S_OK);
    }
    // The count must reach 0 here, so an interface that a test queried and did not release shows
    // up as a failure. A test that has released the reader itself sets file to null. COM is shut
    // down only after the last release.
    void TearDown() override {
        if (file) {
            EXPECT_EQ(file->Release(), 0u);
        }
        CoUninitialize();
    }
    HRESULT Open(const std::string& name) { return file->OpenFile(CBstr(Wide(Fixture(name))).b); }
    template <class I>
    I* Query() {
        // QueryInterface adds a reference, so the caller has to release the result. On failure p
        // may be null, and the check only records the failure without stopping the test.
        I* p = nullptr;
        EXPECT_EQ(file->QueryInterface(orlix::com::uuidOf<I>(), reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    IOrlixFile* file = nullptr;
};

TEST_F(PdfModule, AnswersItsClassTableOfInterfaces) {
    const IID answered[] = {IID_IOrlixFile,
                            IID_IOrlixFileDecrypt,
                            IID_IOrlixFileContent,
                            IID_IOrlixFileText,
                            IID_IOrlixFileInternalLinks,
                            IID_IOrlixFileImageResource,
                            IID_IOrlixFileDocumentInfo,
                            IID_IConnectionPointContainer,
                            IID_IDispatch};
    for (const IID& iid : answered) {
        IUnknown* p = nullptr;
        EXPECT_EQ(file->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        if (p) p->Release();
    }
    // Interfaces the reader must not answer itself; outline items, for one, are separate objects
    // handed out by IOrlixFileContent.
    const IID refused[] = {IID_IOrlixFileContentItem, IID_IOrlixPageRenderSetting, IID_IPageImage};
    for (const IID& iid : refused) {
        IUnknown* p = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(file->QueryInterface(iid, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
    }
}

TEST_F(PdfModule, WithoutDocument) {
    LONG n = 77;
    EXPECT_EQ(file->get_PageCount(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_PageWidth(0, &n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_HasInternalZoom(&n), S_OK);
    EXPECT_EQ(n, 2);
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    // Without a document a missing page is not an error: the call succeeds and overwrites the
    // caller's pointer with null. Only a null output pointer gives S_FALSE.
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_OK);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(file->GetPage(0, 1.0, nullptr), S_FALSE);
    auto* decrypt = Query<IOrlixFileDecrypt>();
    BSTR password = nullptr;
    EXPECT_EQ(decrypt->get_Password(&password), S_OK);
    // The pointer is checked before Take, which would hide the difference between null and an
    // empty string.
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(Take(password), u"");
    decrypt->Release();
    auto* info = Query<IOrlixFileDocumentInfo>();
    BSTR title = nullptr;
    EXPECT_EQ(info->get_Title(&title), S_OK);
    EXPECT_NE(title, nullptr);
    EXPECT_EQ(Take(title), u"");
    info->Release();
    // The three failed opens answer S_FALSE, which SUCCEEDED() accepts; callers must compare with
    // S_OK.
    EXPECT_EQ(file->OpenFile(nullptr), S_FALSE);
    EXPECT_EQ(Open("no-such.pdf"), S_FALSE);
    EXPECT_EQ(Open("no-pages.pdf"), S_FALSE); // nothing to show
}

TEST_F(PdfModule, OpensRendersAndMeasures) {
    ASSERT_EQ(Open("geometry.pdf"), S_OK);
    LONG n = 0;
    file->get_PageCount(&n);
    EXPECT_EQ(n, 5);
    file->get_PageWidth(1, &n);
    EXPECT_EQ(n, 200); // quarter-turned
    file->get_PageHeight(1, &n);
    EXPECT_EQ(n, 300);
    double dpi = 0;
    EXPECT_EQ(file->get_PageVerticalDPI(1, &dpi), S_OK);
    EXPECT_EQ(dpi, 72.0);
    EXPECT_EQ(file->get_PageFormat(1, &n), S_OK);
    EXPECT_EQ(n, 1);
    n = 9;
    // With a document open, a page past the end gives S_FALSE and 0. With none open, the same
    // question gives S_OK and 0, as the end of this test shows.
    EXPECT_EQ(file->get_PageWidth(5, &n), S_FALSE);
    EXPECT_EQ(n, 0);

    IUnknown* image = nullptr;
    ASSERT_EQ(file->GetPage(1, 1.0, &image), S_OK);
    ASSERT_NE(image, nullptr);
    CPageBitmap ours;
    ASSERT_TRUE(orlix::readers::ReadPageImage(image, ours));
    image->Release();
    EXPECT_EQ(ours.kind, 1);
    EXPECT_EQ(ours.orientation, 0);
    const std::string prefix = FixtureDir() + "/module-ref";
    // Zoom 1.0 draws one pixel per point, which is 72 dpi for pdftoppm. Page index 1 is page 2
    // there, because the tool counts from 1.
    orlix::test::run("pdftoppm -cropbox -singlefile -r 72 -f 2 -l 2 " + orlix::test::quote(Fixture("geometry.pdf")) +
                     " " + orlix::test::quote(prefix));
    SNetpbm ref;
    ASSERT_TRUE(ReadNetpbm(prefix + ".ppm", ref));
    ASSERT_EQ(ours.width, ref.width);
    ASSERT_EQ(ours.height, ref.height);
    // An exact comparison: our blue, green, red bytes are turned round to the reference's red,
    // green, blue. ASSERT stops at the first wrong pixel instead of reporting thousands.
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(ours.row(y)[3 * x + 2 - c], ref.pixels[(size_t(y) * ref.width + x) * 3 + c]) << x << "," << y;

    // One index below and one past the five pages. Both count as "no image" and give S_OK with
    // null, whereas an impossible zoom further down gives S_FALSE.
    for (LONG index : {-1L, 5L}) {
        image = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(file->GetPage(index, 1.0, &image), S_OK);
        EXPECT_EQ(image, nullptr);
    }
    // The time is taken because a zoom of a million must be turned down before any drawing starts.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(file->GetPage(0, 1e6, &image), S_FALSE);
    EXPECT_EQ(file->GetPage(0, 0.0, &image), S_FALSE);
    EXPECT_EQ(image, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)); // refused, not attempted
    EXPECT_EQ(file->CloseFile(), S_OK);
    EXPECT_EQ(file->get_PageWidth(0, &n), S_OK);
    EXPECT_EQ(n, 0);
}

TEST_F(PdfModule, PasswordRoundTrip) {
    // The code is positive, so it passes SUCCEEDED() although no document was opened.
    EXPECT_EQ(Open("aes256-umlaut.pdf"), kPasswordRequired);
    auto* decrypt = Query<IOrlixFileDecrypt>();
    // The password is only stored here; the next OpenFile uses it.
    EXPECT_EQ(decrypt->put_Password(CBstr(u"p\u00e4sswort").b), S_OK);
    BSTR stored = nullptr;
    decrypt->get_Password(&stored);
    EXPECT_EQ(Take(stored), u"p\u00e4sswort");
    EXPECT_EQ(Open("aes256-umlaut.pdf"), S_OK);
    // The stored password outlives the successful open and is tried on this file, where it does
    // not fit.
    EXPECT_EQ(Open("rc4.pdf"), kPasswordRequired);
    EXPECT_EQ(decrypt->put_Password(CBstr(u"owner1").b), S_OK);
    EXPECT_EQ(Open("rc4.pdf"), S_OK);
    EXPECT_EQ(Open("geometry.pdf"), S_OK);   // unencrypted: any password
    EXPECT_EQ(Open("owner-only.pdf"), S_OK); // the wrong password gives way to the empty one
    // Null clears the password, and it reads back as an empty string.
    EXPECT_EQ(decrypt->put_Password(nullptr), S_OK);
    decrypt->get_Password(&stored);
    EXPECT_EQ(Take(stored), u"");
    decrypt->Release();
}

// A flat copy of one outline item. Depth comes from the walk and starts at 1; the other fields
// come from the item.
struct SOutlineLine {
    std::u16string name;
    LONG depth, id, page, offset;
};

// Collects the outline depth first, each parent before its children. A successful GotoChilds
// already stands on the first child, hence the do loop. The final GotoParent undoes that one step
// down, so the caller's cursor is back on its own item and GotoNext continues with the next
// sibling. It is skipped when there were no children, since the cursor did not move then.
void Walk(IOrlixFileContent* content, LONG depth, std::vector<SOutlineLine>& out) {
    if (content->GotoChilds() != S_OK) return;
    do {
        IOrlixFileContentItem* item = nullptr;
        ASSERT_EQ(content->GetCurrentItem(&item), S_OK);
        ASSERT_NE(item, nullptr);
        SOutlineLine line{u"", depth, 0, 0, 0};
        BSTR name = nullptr;
        item->get_ItemName(&name);
        line.name = Take(name);
        item->get_ItemID(&line.id);
        item->get_ItemPageIndex(&line.page);
        item->get_ItemOffsetFromTop(&line.offset);
        item->Release();
        out.push_back(line);
        Walk(content, depth + 1, out);
    } while (content->GotoNext() == S_OK);
    content->GotoParent();
}

TEST_F(PdfModule, OutlineThroughTheCursor) {
    ASSERT_EQ(Open("manual.pdf"), S_OK);
    auto* content = Query<IOrlixFileContent>();
    // The walk starts from wherever the cursor stands, so it is put at the root first.
    content->GotoRoot();
    std::vector<SOutlineLine> lines;
    Walk(content, 1, lines);
    // Identifiers count in walking order, parents before children: Section 1.2 is 4 because Detail
    // 1.1.1 took 3. Page indexes start at 0.
    const SOutlineLine expected[] = {{u"Chapter One", 1, 1, 0, 142},
                                     {u"Section 1.1", 2, 2, 0, 422},
                                     {u"Detail 1.1.1", 3, 3, 1, 542},
                                     {u"Section 1.2", 2, 4, 1, 192},
                                     {u"Chapter Two", 1, 5, 2, 342}};
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].name, expected[i].name);
        EXPECT_EQ(lines[i].depth, expected[i].depth);
        EXPECT_EQ(lines[i].id, expected[i].id);
        EXPECT_EQ(lines[i].page, expected[i].page);
        // Offsets are whole numbers made from page coordinates, so one unit of rounding is
        // allowed.
        EXPECT_NEAR(lines[i].offset, expected[i].offset, 1);
    }
    IOrlixFileContentItem* item = reinterpret_cast<IOrlixFileContentItem*>(1);
    // Identifiers start at 1. An unknown one succeeds with a null item, while a missing output
    // pointer gives S_FALSE.
    EXPECT_EQ(content->GetItem(0, &item), S_OK);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(content->GetItem(1, nullptr), S_FALSE);
    EXPECT_EQ(content->GetCurrentItem(nullptr), S_FALSE);
    content->GotoRoot();
    // The root has no sibling. Going to its parent is still answered with S_OK.
    EXPECT_EQ(content->GotoNext(), S_FALSE);
    EXPECT_EQ(content->GotoParent(), S_OK);
    LONG count = 9;
    EXPECT_EQ(content->get_ChildsCount(&count), S_FALSE);
    EXPECT_EQ(count, 0);
    content->Release();
}

TEST_F(PdfModule, OutlineItemsOutliveTheReader) {
    ASSERT_EQ(Open("dests.pdf"), S_OK);
    auto* content = Query<IOrlixFileContent>();
    IOrlixFileContentItem* resolved = nullptr;
    IOrlixFileContentItem* pending = nullptr;
    ASSERT_EQ(content->GetItem(2, &resolved), S_OK);
    ASSERT_EQ(content->GetItem(1, &pending), S_OK);
    LONG page = 0;
    // Asking now makes the item find its page while the document is open. The other item is
    // deliberately not asked, to show the difference later.
    resolved->get_ItemPageIndex(&page);
    EXPECT_EQ(page, 2);
    content->Release();
    // The count reaches 0 with two items still held, so the items keep no reference to the reader.
    EXPECT_EQ(file->Release(), 0u); // the reader and its document are gone
    // Keeps TearDown from releasing the reader a second time.
    file = nullptr;
    resolved->get_ItemPageIndex(&page);
    EXPECT_EQ(page, 2);
    // This item was not asked in time: its destination can no longer be looked up, and it answers
    // -1. The name below needs no document and is still there.
    pending->get_ItemPageIndex(&page);
    EXPECT_EQ(page, -1);
    BSTR name = nullptr;
    pending->get_ItemName(&name);
    EXPECT_EQ(Take(name), u"Old dictionary");
    // The kit's setters store; a name keeps only what comes before a zero.
    const char16_t withZero[] = {u'a', 0, u'b'};
    BSTR b = SysAllocStringLen(withZero, 3);
    pending->put_ItemName(b);
    SysFreeString(b);
    pending->get_ItemName(&name);
    EXPECT_EQ(Take(name), u"a");
    // A count of 0 shows that the test held the only reference to each item.
    EXPECT_EQ(resolved->Release(), 0u);
    EXPECT_EQ(pending->Release(), 0u);
}

// The outline is read on the first question about it, whichever cursor
// call that is, and always from the document open at that moment.
TEST_F(PdfModule, OutlineFollowsTheOpenDocument) {
    auto* content = Query<IOrlixFileContent>();
    const auto name = [](IOrlixFileContentItem* item) {
        if (!item) return std::u16string(u"<none>");
        BSTR b = nullptr;
        item->get_ItemName(&b);
        item->Release();
        return Take(b);
    };
    // Fetches by identifier, without regard to where the cursor stands.
    const auto itemName = [&](LONG id) {
        IOrlixFileContentItem* item = nullptr;
        EXPECT_EQ(content->GetItem(id, &item), S_OK);
        return name(item);
    };
    // The return code is not checked, because at the root there is no current item and the null
    // pointer is the answer wanted.
    const auto currentName = [&] {
        IOrlixFileContentItem* item = nullptr;
        content->GetCurrentItem(&item);
        return name(item);
    };

    ASSERT_EQ(Open("manual.pdf"), S_OK);
    EXPECT_EQ(itemName(5), u"Chapter Two");
    // Another document, without closing first: its own outline.
    ASSERT_EQ(Open("dests.pdf"), S_OK);
    // The outline has to be the new document's, although the same interface pointer has already
    // served the old one.
    EXPECT_EQ(content->GotoChilds(), S_OK);
    EXPECT_EQ(currentName(), u"Old dictionary");
    EXPECT_EQ(itemName(5), u"Explicit");
    ASSERT_EQ(Open("dests.pdf"), S_OK);
    // The cursor stood on a child before the reopen. GotoLast has no siblings to move among at the
    // root, so S_FALSE shows that opening even the same file resets the position.
    EXPECT_EQ(content->GotoLast(), S_FALSE); // the cursor starts at the root again
    EXPECT_EQ(currentName(), u"<none>");
    ASSERT_EQ(Open("geometry.pdf"), S_OK); // no outline
    EXPECT_EQ(content->GotoChilds(), S_FALSE);
    EXPECT_EQ(itemName(1), u"<none>");
    // A failed open and a close leave nothing to read.
    ASSERT_EQ(Open("manual.pdf"), S_OK);
    // The failed open also drops the document that was open before it, so the next lookup finds
    // nothing.
    EXPECT_EQ(Open("missing.pdf"), S_FALSE);
    EXPECT_EQ(itemName(1), u"<none>");
    ASSERT_EQ(Open("manual.pdf"), S_OK);
    EXPECT_EQ(file->CloseFile(), S_OK);
    EXPECT_EQ(itemName(1), u"<none>");
    EXPECT_EQ(content->GotoChilds(), S_FALSE);
    // Read afresh after a reopen: the same identifiers and destinations.
    ASSERT_EQ(Open("manual.pdf"), S_OK);
    content->GotoRoot();
    std::vector<SOutlineLine> lines;
    Walk(content, 1, lines);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4].name, u"Chapter Two");
    EXPECT_EQ(lines[4].id, 5);
    EXPECT_EQ(lines[4].page, 2);
    content->Release();
}

TEST_F(PdfModule, ImagesAndDocumentInformation) {
    ASSERT_EQ(Open("images.pdf"), S_OK);
    auto* images = Query<IOrlixFileImageResource>();
    LONG n = 5;
    // Until get_ImagesCount has been called, the list is empty and sizes read as 0 with S_OK. A
    // caller has to ask for the count first.
    EXPECT_EQ(images->get_ImageWidth(0, &n), S_OK);
    EXPECT_EQ(n, 0); // nothing collected yet
    EXPECT_EQ(images->get_ImagesCount(&n), S_OK);
    EXPECT_EQ(n, 11);
    images->get_ImageWidth(0, &n);
    EXPECT_EQ(n, 16);
    images->get_ImageHeight(0, &n);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(images->get_PagesImagesCount(0, &n), S_OK);
    EXPECT_EQ(n, 0);
    IUnknown* image = nullptr;
    ASSERT_EQ(images->GetImage(0, &image), S_OK);
    ASSERT_NE(image, nullptr);
    CPageBitmap bitmap;
    ASSERT_TRUE(orlix::readers::ReadPageImage(image, bitmap));
    image->Release();
    EXPECT_EQ(bitmap.kind, 2);
    EXPECT_EQ(bitmap.width, 16);
    // The third byte of the second row: 2 * 16 + 5 = 37, from the fixture's sample pattern.
    EXPECT_EQ(bitmap.row(1)[2], (2 * 16 + 5) & 255);
    image = reinterpret_cast<IUnknown*>(1);
    // Valid indexes are 0 to 10, so 11 is the first one past the end.
    EXPECT_EQ(images->GetImage(11, &image), S_OK);
    EXPECT_EQ(image, nullptr);
    BSTR name = reinterpret_cast<BSTR>(1);
    // Succeeds with a null string, which replaces the caller's pointer.
    EXPECT_EQ(images->get_ImageName(0, &name), S_OK);
    EXPECT_EQ(name, nullptr);
    images->Release();

    ASSERT_EQ(Open("manual.pdf"), S_OK);
    auto* info = Query<IOrlixFileDocumentInfo>();
    // Pointers to the getters let one loop check four methods of the same signature.
    struct SCase {
        HRESULT (IOrlixFileDocumentInfo::*get)(BSTR*);
        const char16_t* expected;
    } const cases[] = {{&IOrlixFileDocumentInfo::get_Title, u"Orlix Sample Manual"},
                       {&IOrlixFileDocumentInfo::get_Author, u"Ada Lovelace"},
                       {&IOrlixFileDocumentInfo::get_Subject, u"Rendering and outline check"},
                       {&IOrlixFileDocumentInfo::get_Keywords, u"pdf, outline, thumbnails"}};
    for (const SCase& c : cases) {
        BSTR text = nullptr;
        EXPECT_EQ((info->*c.get)(&text), S_OK);
        EXPECT_EQ(Take(text), c.expected);
    }
    info->Release();
}

TEST_F(PdfModule, DamagedFilesNeverFail) {
    for (const char* name : {"truncated-2.pdf", "truncated-10.pdf", "header-only.pdf", "garbage.pdf", "empty.pdf",
                             "bad-xref.pdf", "deep.pdf", "loop5.pdf"}) {
        // Each file is opened over the one before, without a close between them. Opening or
        // refusing are both accepted; an error code or a crash is not.
        const HRESULT hr = Open(name);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << name << " " << hr;
        LONG n = 0;
        file->get_PageCount(&n);
        IUnknown* image = nullptr;
        // Runs whether or not the open succeeded. A reader without a document answers S_OK and
        // leaves image null, hence the test before Release.
        EXPECT_TRUE(SUCCEEDED(file->GetPage(0, 0.3, &image))) << name;
        if (image) image->Release();
    }
}

} // namespace

// ---------------------------------------------------------------- text and links through COM

TEST_F(PdfModule, TextQueriesWithoutDocumentAnswerNotMet) {
    IOrlixFileText* text = Query<IOrlixFileText>();
    LONG start = 5, length = 5;
    EXPECT_EQ(text->GetTextIndexByRect(0, tagRECT{0, 0, 10, 10}, &start, &length), S_FALSE);
    // "Nothing found" is written as start -1 and length 0, replacing the values the caller passed
    // in.
    EXPECT_EQ(start, -1);
    EXPECT_EQ(length, 0);
    BSTR b = nullptr;
    EXPECT_EQ(text->GetPageText(0, &b), S_FALSE);
    text->Release();
}

TEST_F(PdfModule, PageTextAndSelectionRectangles) {
    ASSERT_EQ(Open("links.pdf"), S_OK);
    IOrlixFileText* text = Query<IOrlixFileText>();
    BSTR b = nullptr;
    ASSERT_EQ(text->GetPageText(0, &b), S_OK);
    EXPECT_EQ(Take(b).substr(0, 11), u"Hello links");
    SAFEARRAY* rects = nullptr;
    // Five characters from index 0 are the word "Hello".
    ASSERT_EQ(text->GetTextRectsByTextIndex(0, 0, 5, &rects), S_OK);
    std::vector<tagRECT> out;
    ASSERT_TRUE(orlix::readers::ReadRectArray(rects, out));
    // The caller owns the returned array and destroys it once its rectangles have been copied out.
    SafeArrayDestroy(rects);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out[0].left, 72, 1);
    // A selection over empty paper leaves the caller's array alone.
    SAFEARRAY* untouched = reinterpret_cast<SAFEARRAY*>(0x1);
    // The call succeeds without writing the output, so a caller must set its pointer to null
    // beforehand to notice an empty result.
    EXPECT_EQ(text->GetTextRectsByRect(0, tagRECT{400, 400, 500, 500}, &untouched), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<SAFEARRAY*>(0x1));
    LONG start = 0, length = 0;
    EXPECT_EQ(text->GetTextIndexByRect(0, tagRECT{70, 36, 180, 55}, &start, &length), S_OK);
    EXPECT_EQ(start, 0);
    EXPECT_GE(length, 5);
    BSTR stray = reinterpret_cast<BSTR>(0x1);
    // A page that does not exist gives S_OK with null, unlike a reader without a document, which
    // gives S_FALSE.
    EXPECT_EQ(text->GetPageText(99, &stray), S_OK);
    EXPECT_EQ(stray, nullptr);
    BSTR none = nullptr;
    EXPECT_EQ(text->GetTextByRect(99, tagRECT{0, 0, 600, 800}, &none), S_OK); // no such page
    EXPECT_EQ(none, nullptr);
    text->Release();
}

TEST_F(PdfModule, LinksAndNamedDestinations) {
    IOrlixFileInternalLinks* links = Query<IOrlixFileInternalLinks>();
    LONG page = 7;
    tagPOINT at{5, 5};
    EXPECT_EQ(links->GetDestinationByName(CBstr(u"alpha").b, &page, &at), S_OK); // no document
    // Without a document the call still returns S_OK, so only the page of -1 tells the caller that
    // nothing was found. With a document open, an unknown name gives S_FALSE as well as -1.
    EXPECT_EQ(page, -1);
    ASSERT_EQ(Open("links.pdf"), S_OK);
    VARIANT_BOOL in = VARIANT_FALSE;
    // The link's right edge still belongs to it: x = 200 is inside and 201 is not.
    EXPECT_EQ(links->IsInLink(0, tagPOINT{200, 92}, &in), S_OK);
    EXPECT_EQ(in, VARIANT_TRUE);
    EXPECT_EQ(links->IsInLink(0, tagPOINT{201, 92}, &in), S_OK);
    EXPECT_EQ(in, VARIANT_FALSE);
    in = VARIANT_TRUE;
    EXPECT_EQ(links->IsInLink(4, tagPOINT{200, 92}, &in), S_OK); // beyond the last page
    EXPECT_EQ(in, VARIANT_FALSE);
    LONG index = 0, type = 0;
    // GetLinkIndex turns a point into the index that GetLinkType takes. GetLink below goes from
    // the same point straight to page and position.
    EXPECT_EQ(links->GetLinkIndex(0, tagPOINT{350, 130}, &index), S_OK);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(links->GetLinkType(0, index, &type), S_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(links->GetLink(0, tagPOINT{350, 130}, &page, &at), S_OK);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(at.x, 50);
    EXPECT_EQ(at.y, 42);
    BSTR dst = nullptr;
    EXPECT_EQ(links->GetLinkDestination(0, 0, &dst), S_OK);
    EXPECT_EQ(Take(dst), u"http://x/?q=a%26b");
    EXPECT_EQ(links->GetLinkDestination(0, 99, &dst), S_OK);
    // An index past the last link gives an empty string, not null. Null is the answer after the
    // document has been closed, at the end of this test.
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(Take(dst), u"");
    EXPECT_EQ(links->GetDestinationByName(CBstr(u"beta").b, &page, &at), S_OK);
    EXPECT_EQ(page, 2);
    EXPECT_EQ(at.x, 150);
    EXPECT_EQ(at.y, 792);
    EXPECT_EQ(links->GetDestinationByName(CBstr(u"nowhere").b, &page, &at), S_FALSE);
    EXPECT_EQ(page, -1);
    EXPECT_EQ(links->GetLinkIndex(0, at, nullptr), S_FALSE);
    file->CloseFile();
    EXPECT_EQ(links->GetLinkDestination(0, 0, &dst), S_OK);
    // The pointer still held the string Take had freed, so null proves that the call wrote it and
    // nobody will free it twice.
    EXPECT_EQ(dst, nullptr);
    links->Release();
}

namespace {

// A page the rasteriser needs many seconds for at a large zoom, written
// into the fixture folder.
std::string SlowPdf() {
    std::string content;
    // The same long diagonal is stroked 300,000 times. At 18 bytes a line the stream is about 5.4
    // MB: quick to write, slow to draw.
    for (int i = 0; i < 300000; ++i) content += "1 1 m 600 780 l S\n";
    // The references such as "2 0 R" rely on the order of this list: the first entry is object 1,
    // the catalog, and the last is object 4, the page content.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string out = orlix::test::pdfFromObjects(objects);
    const std::string path = Fixture("slow-page.pdf");
    // If the file cannot be written the path is returned all the same, and the open in the test
    // then reports it.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
    return path;
}

// CloseFile on another thread ends a render in progress: GetPage answers
// without an image, long before the page would have been drawn.
TEST_F(PdfModule, CloseFileStopsARenderInProgress) {
    ASSERT_EQ(file->OpenFile(CBstr(Wide(SlowPdf())).b), S_OK);
    const auto start = std::chrono::steady_clock::now();
    // Starts as an error code, so a thread that did not store a result would fail the check below.
    HRESULT rendered = E_FAIL;
    IUnknown* image = nullptr;
    // The thread writes rendered and image, so neither may be read before join. Nothing makes the
    // render start before the close, and the checks accept both orders.
    std::thread viewer([&] { rendered = file->GetPage(0, 3.0, &image); });
    EXPECT_EQ(file->CloseFile(), S_OK);
    viewer.join();
    // Either the render was stopped, or the close came first and there was
    // no document left to draw.
    EXPECT_TRUE(rendered == S_FALSE || rendered == S_OK) << rendered;
    // A render the close did not stop would have finished with an image;
    // the bound only tells the close apart from the preview deadline.
    EXPECT_EQ(image, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // The reader opens and draws again afterwards.
    ASSERT_EQ(Open("geometry.pdf"), S_OK);
    // A new render must not be affected by the earlier stop; the reader is the same object.
    ASSERT_EQ(file->GetPage(0, 0.5, &image), S_OK);
    ASSERT_NE(image, nullptr);
    image->Release();
}

} // namespace
