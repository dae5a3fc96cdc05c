// The test reader: its document format, and the module driven through COM
// as the cache and the preview will drive it.
#include "TestSupport.h"
#include "FakeDocument.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using orlix::testing::FakeDocument;

namespace {

// Valid keys are mixed with noise: a comment, a CR before the line end, spaces around the equals
// sign, a bad page size, an unknown key and a line without "=". Each must be skipped or trimmed
// without losing the lines after it.
TEST(FakeDocument, ParsesEveryKeyAndIgnoresBadValues) {
    const FakeDocument doc = FakeDocument::parse("# sample\n"
                                                 "pages = 3\r\n"
                                                 "width=612\n"
                                                 "height=792\n"
                                                 "page1=300x400\n"
                                                 "page9=bad\n"
                                                 "hdpi=96\n"
                                                 "vdpi=150.5\n"
                                                 "format=2\n"
                                                 "zoom=1\n"
                                                 "title=Caf\xC3\xA9 \xF0\x9F\x98\x80\n"
                                                 "author=A. Writer\n"
                                                 "subject=Tests\n"
                                                 "keywords=one, two\n"
                                                 "fail=getpage\n"
                                                 "throw=open, title\n"
                                                 "lie_stride=4\n"
                                                 "unknown=whatever\n"
                                                 "no equals sign\n");
    EXPECT_EQ(doc.pages, 3);
    EXPECT_EQ(doc.pageSize(0), (std::pair{612, 792}));
    EXPECT_EQ(doc.pageSize(1), (std::pair{300, 400}));
    // Only page1 is stored; "page9=bad" has no "x" and must leave no entry.
    EXPECT_EQ(doc.pageSizes.size(), 1u);
    EXPECT_DOUBLE_EQ(doc.hdpi, 96);
    EXPECT_DOUBLE_EQ(doc.vdpi, 150.5);
    EXPECT_EQ(doc.format, 2);
    EXPECT_EQ(doc.internalZoom, 1);
    // The two bytes of the accented letter become one UTF-16 unit and the four bytes of the emoji
    // a surrogate pair, so the title has 7 units.
    EXPECT_EQ(doc.title, u"Caf\u00E9 \U0001F600");
    EXPECT_EQ(doc.author, u"A. Writer");
    EXPECT_EQ(doc.subject, u"Tests");
    // Keywords stay one text, comma included; only fail and throw are split into words.
    EXPECT_EQ(doc.keywords, u"one, two");
    EXPECT_TRUE(doc.fail.count("getpage"));
    EXPECT_TRUE(doc.throws.count("open") && doc.throws.count("title"));
    EXPECT_EQ(doc.lieStride, 4);

    // Every value here is outside its range, so the defaults must survive. "nan" does parse as a
    // number and is refused only by the finite check.
    const FakeDocument bad = FakeDocument::parse("pages=-1\nwidth=0\nformat=7\ndpi=nan\nzoom=9\n");
    EXPECT_EQ(bad.pages, 1);
    EXPECT_EQ(bad.width, 100);
    EXPECT_EQ(bad.format, 0);
    EXPECT_DOUBLE_EQ(bad.hdpi, 72);
    EXPECT_EQ(bad.internalZoom, 2);
}

TEST(FakeDocument, RenderPatternNamesThePageAndSizesAreCapped) {
    FakeDocument doc = FakeDocument::parse("pages=2\nwidth=10\nheight=4\nformat=1\n");
    CPageBitmap page;
    ASSERT_TRUE(doc.render(1, 2.0, page));
    EXPECT_EQ(page.width, 20);
    EXPECT_EQ(page.height, 8);
    // Kind 1 has three bytes per pixel, so pixel 5 of row 3 starts at byte 15 and holds B = 1 for
    // the page, G = 5 for x and R = 3 for y.
    EXPECT_EQ(page.row(3)[3 * 5], 1);
    EXPECT_EQ(page.row(3)[3 * 5 + 1], 5);
    EXPECT_EQ(page.row(3)[3 * 5 + 2], 3);
    // With two pages the last index is 1, so 2 is the first one refused.
    EXPECT_FALSE(doc.render(2, 1.0, page));
    EXPECT_FALSE(doc.render(-1, 1.0, page));
    ASSERT_TRUE(doc.render(0, 1e9, page));
    EXPECT_EQ(page.width, FakeDocument::kMaxSide);
    ASSERT_TRUE(doc.render(0, -3, page)) << "a nonsense zoom renders at 1";
    EXPECT_EQ(page.width, 10);
}

// Gives each test its own reader, created through COM, and its own temporary directory. Tests call
// open with the document's text and then question file directly, or use info for the text
// properties.
class FakeReader : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(CoCreateInstance(CLSID_OutsideTIFFFile, nullptr, CLSCTX_ALL, IID_IOrlixFile,
                                   reinterpret_cast<void**>(&file)),
                  S_OK)
            << "the test reader is registered in the build's class registry";
    }
    void TearDown() override {
        if (file) {
            // A count of 0 shows that the test and the reader left no reference behind, so a test
            // must release each interface it obtained. The release has to come before
            // CoUninitialize.
            EXPECT_EQ(file->Release(), 0u);
        }
        CoUninitialize();
    }
    HRESULT open(const std::string& content) {
        const auto path = dir / ("doc" + std::to_string(++count) + ".tif");
        // The temporary stream is destroyed at the end of this statement, which writes and closes
        // the file before OpenFile reads it.
        std::ofstream(path) << content;
        const std::string narrow = path.string();
        // Widening char by char is right only for ASCII, which is all that OpenFile accepts in a
        // path.
        const std::u16string wide(narrow.begin(), narrow.end());
        BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
        const HRESULT hr = file->OpenFile(b);
        SysFreeString(b);
        return hr;
    }
    std::u16string info(HRESULT (IOrlixFileDocumentInfo::*getter)(BSTR*)) {
        IOrlixFileDocumentInfo* di = nullptr;
        EXPECT_EQ(file->QueryInterface(IID_IOrlixFileDocumentInfo, reinterpret_cast<void**>(&di)), S_OK);
        BSTR s = nullptr;
        EXPECT_EQ((di->*getter)(&s), S_OK);
        // An empty property comes back as a null BSTR. SysStringLen gives 0 for null, and the
        // literal supplies a valid pointer to construct from.
        std::u16string out(s ? s : u"", SysStringLen(s));
        SysFreeString(s);
        di->Release();
        return out;
    }
    // Must be declared before dir, which is initialised from it.
    orlix::test::TempDir temp{"orlix-fake"};
    std::filesystem::path dir = temp.path();
    IOrlixFile* file = nullptr;
    int count = 0;
};

TEST_F(FakeReader, AnswersFromItsDocument) {
    ASSERT_EQ(open("pages=3\nwidth=20\nheight=10\npage2=8x6\ndpi=96\nformat=0\nzoom=1\n"
                   "title=T\xC3\xADtulo\nauthor=Au\nsubject=Su\nkeywords=Kw\n"),
              S_OK);
    LONG n = 0;
    EXPECT_EQ(file->get_PageCount(&n), S_OK);
    EXPECT_EQ(n, 3);
    // Page 2 has its own size of 8x6, while page 0 below falls back to the common 20x10.
    file->get_PageWidth(2, &n);
    EXPECT_EQ(n, 8);
    file->get_PageHeight(0, &n);
    EXPECT_EQ(n, 10);
    double dpi = 0;
    file->get_PageVerticalDPI(1, &dpi);
    EXPECT_DOUBLE_EQ(dpi, 96);
    file->get_HasInternalZoom(&n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(info(&IOrlixFileDocumentInfo::get_Title), u"T\u00EDtulo");
    EXPECT_EQ(info(&IOrlixFileDocumentInfo::get_Author), u"Au");
    EXPECT_EQ(info(&IOrlixFileDocumentInfo::get_Subject), u"Su");
    EXPECT_EQ(info(&IOrlixFileDocumentInfo::get_Keywords), u"Kw");

    IUnknown* image = nullptr;
    ASSERT_EQ(file->GetPage(1, 1.5, &image), S_OK);
    CPageBitmap got, expected;
    ASSERT_TRUE(orlix::readers::ReadPageImage(image, got));
    EXPECT_EQ(image->Release(), 0u);
    // Renders the same page without COM for comparison. Page 1 has no size of its own, so the
    // page2 line can be left out; 20x10 at zoom 1.5 gives 30x15.
    ASSERT_TRUE(FakeDocument::parse("pages=3\nwidth=20\nheight=10\n").render(1, 1.5, expected));
    EXPECT_EQ(got.width, 30);
    EXPECT_EQ(got.height, 15);
    EXPECT_EQ(got.pixels, expected.pixels);

    // A non-null start value shows that GetPage itself clears the output; the pointer is never
    // followed. Index 3 is one past the last page.
    image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(file->GetPage(3, 1.0, &image), S_FALSE);
    EXPECT_EQ(image, nullptr);

    EXPECT_EQ(file->CloseFile(), S_OK);
    EXPECT_EQ(file->get_PageCount(&n), S_OK);
    EXPECT_EQ(n, 0) << "closed: zero, not a failure";
    EXPECT_EQ(info(&IOrlixFileDocumentInfo::get_Title), u"");
}

TEST_F(FakeReader, FailAndThrowSwitches) {
    struct Case {
        const char* content;
        HRESULT open;
    } cases[] = {
        {"fail=open\n", S_FALSE},
        {"throw=open\n", E_UNEXPECTED},
        {"pages=2\n", S_OK},
    };
    // One reader opens all the files in turn without CloseFile, as OpenFile drops the earlier
    // document itself.
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.content), c.open) << c.content;
    }

    // "open" is not in the list, so opening succeeds and the throws come from the later calls.
    ASSERT_EQ(open("throw=getpage, pagecount, title\n"), S_OK);
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(file->GetPage(0, 1.0, &image), E_UNEXPECTED);
    EXPECT_EQ(image, nullptr);
    LONG n = 5;
    EXPECT_EQ(file->get_PageCount(&n), E_UNEXPECTED);
    IOrlixFileDocumentInfo* di = nullptr;
    file->QueryInterface(IID_IOrlixFileDocumentInfo, reinterpret_cast<void**>(&di));
    BSTR s = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(di->get_Title(&s), E_UNEXPECTED);
    EXPECT_EQ(s, nullptr);
    di->Release();

    // The new document replaces the throwing one. A fail word gives a quiet S_FALSE, where a throw
    // word gives E_UNEXPECTED.
    ASSERT_EQ(open("fail=getpage\n"), S_OK);
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_FALSE);

    const std::u16string missing = u"/nonexistent/none.tif";
    BSTR b = SysAllocString(missing.c_str());
    EXPECT_EQ(file->OpenFile(b), S_FALSE);
    SysFreeString(b);
    EXPECT_EQ(file->OpenFile(nullptr), S_FALSE);
    // Read as text, this would be one long comment line and a valid default document, so only its
    // size can make the open fail.
    EXPECT_EQ(open(std::string(FakeDocument::kMaxFileSize + 1, '#')), S_FALSE) << "oversized file";
}

TEST_F(FakeReader, LyingPageImagesAreCaughtByTheirReader) {
    ASSERT_EQ(open("width=10\nheight=10\nlie_stride=4\n"), S_OK);
    IUnknown* image = nullptr;
    // Succeeds despite the lie, because the claim is changed after a correct image was made.
    ASSERT_EQ(file->GetPage(0, 1.0, &image), S_OK);
    CPageBitmap got;
    // Ten BGRA pixels need 40 bytes a row.
    EXPECT_FALSE(orlix::readers::ReadPageImage(image, got)) << "stride 4 is short for 10 BGRA pixels";
    image->Release();
}

} // namespace
