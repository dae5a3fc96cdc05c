// The OrlixTextFile module driven through COM, as the explorer and the
// viewer drive it.
#include "TestSupport.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"
#include "interfaces/RectArray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Creates the module's file object through COM for each test and releases it afterwards. Tests
// must release every interface they query, because TearDown expects the reference count to reach
// zero.
class TextModule : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(
            CoCreateInstance(CLSID_CTextFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)),
            S_OK);
    }
    void TearDown() override {
        // The pointer is still null if creation failed in SetUp, since TearDown runs in that case
        // too.
        if (file) {
            EXPECT_EQ(file->Release(), 0u);
        }
        // Must come after the last Release: the object may not outlive the COM library that
        // created it.
        CoUninitialize();
    }
    // Writes the content to a file in the temporary directory and opens it through the module. The
    // path is widened byte by byte, so names must be ASCII. The string stays the caller's and is
    // freed after the call.
    HRESULT Open(const std::string& name, const std::string& content) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        const std::string narrow = path.string();
        const std::u16string wide(narrow.begin(), narrow.end());
        BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
        const HRESULT hr = file->OpenFile(b);
        SysFreeString(b);
        return hr;
    }
    // Returns another interface of the same object with a reference the caller must release, or
    // null after a recorded failure.
    template <class I>
    I* Query() {
        I* p = nullptr;
        EXPECT_EQ(file->QueryInterface(orlix::com::uuidOf<I>(), reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    orlix::test::TempDir temp{"orlix-text"};
    // Initialised from temp, so it has to be declared after it.
    fs::path dir = temp.path();
    IOrlixFile* file = nullptr;
};

} // namespace

TEST_F(TextModule, WithoutDocument) {
    LONG n = -1;
    EXPECT_EQ(file->get_PageCount(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_PageWidth(0, &n), S_OK);
    EXPECT_EQ(n, 0);
    double dpi = 0;
    EXPECT_EQ(file->get_PageVerticalDPI(5, &dpi), S_OK);
    EXPECT_DOUBLE_EQ(dpi, 96);
    EXPECT_EQ(file->get_HasInternalZoom(&n), S_OK);
    EXPECT_EQ(n, 2);
    // Starts as a non-null value, to show that GetPage clears the pointer itself when there is no
    // page.
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_OK);
    EXPECT_EQ(image, nullptr);
    // An empty file and a name with another extension are both declined with S_FALSE, which still
    // passes a SUCCEEDED check, so callers must compare with S_OK.
    EXPECT_EQ(Open("e.txt", ""), S_FALSE);
    EXPECT_EQ(Open("a.pdf", "x"), S_FALSE);
}

TEST_F(TextModule, OpensRendersAndAnswersText) {
    ASSERT_EQ(Open("doc.txt", "Hello world\nsecond line\n"), S_OK);
    LONG n = 0;
    file->get_PageCount(&n);
    ASSERT_EQ(n, 1);
    file->get_PageWidth(0, &n);
    // 210 mm at 96 dpi is 793.7, cut down to whole pixels.
    EXPECT_EQ(n, 793);
    IUnknown* image = nullptr;
    ASSERT_EQ(file->GetPage(0, 1.0, &image), S_OK);
    ASSERT_NE(image, nullptr);
    CPageBitmap bmp;
    ASSERT_TRUE(orlix::readers::ReadPageImage(image, bmp));
    // The pixels are examined through bmp afterwards, so the image can be released here.
    image->Release();
    EXPECT_EQ(bmp.kind, CPageBitmap::BGRA);
    EXPECT_EQ(bmp.width, 793);
    bool ink = false;
    // Looks for a dark pixel in the top left corner, where the text begins. A pixel has four
    // bytes, and testing the first, blue, is enough for dark text on a light page.
    for (int y = 0; y < 80 && !ink; ++y)
        for (int x = 0; x < 200 && !ink; ++x) ink = bmp.row(y)[4 * x] < 128;
    EXPECT_TRUE(ink);

    IOrlixFileText* text = Query<IOrlixFileText>();
    BSTR s = nullptr;
    ASSERT_EQ(text->GetPageText(0, &s), S_OK);
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"Hello world\r\nsecond line\r\n");
    SysFreeString(s);
    SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(1);
    // A length of 0 succeeds and sets the array pointer to null, so the caller has nothing to
    // destroy.
    EXPECT_EQ(text->GetTextRectsByTextIndex(0, 0, 0, &psa), S_OK);
    EXPECT_EQ(psa, nullptr);
    // The first line with its break takes 13 characters, so 20 reaches 7 characters into the
    // second line.
    ASSERT_EQ(text->GetTextRectsByTextIndex(0, 0, 20, &psa), S_OK);
    ASSERT_NE(psa, nullptr);
    std::vector<tagRECT> rects;
    ASSERT_TRUE(orlix::readers::ReadRectArray(psa, rects));
    SafeArrayDestroy(psa);
    ASSERT_EQ(rects.size(), 2u);  // one per line
    EXPECT_EQ(rects[0].left, 37); // the 10 mm text edge at 96 dpi
    EXPECT_LT(rects[0].top, rects[0].bottom);
    // Rounding to whole pixels may let neighbouring lines overlap by one.
    EXPECT_LE(rects[0].bottom, rects[1].top + 1);
    LONG start = -1, length = -1;
    // Page 3 does not exist. The call still succeeds and reports an empty range.
    EXPECT_EQ(text->GetTextIndexByRect(3, tagRECT{0, 0, 10, 10}, &start, &length), S_OK);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 0);
    s = nullptr;
    EXPECT_EQ(text->GetTextByRect(0, tagRECT{0, 0, 10000, 10000}, &s), S_OK);
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"Hello world\r\nsecond line\r\n");
    SysFreeString(s);
    text->Release();
}

TEST_F(TextModule, RenderSettings) {
    IOrlixFontRenderSetting* font = Query<IOrlixFontRenderSetting>();
    IOrlixPageRenderSetting* page = Query<IOrlixPageRenderSetting>();
    IOrlixParagraphRenderSetting* para = Query<IOrlixParagraphRenderSetting>();
    double v = 0;
    font->put_FontSize(12);
    font->get_FontSize(&v);
    // The size is set in points and read back in pixels: 12 * 96 / 72 = 16.
    EXPECT_DOUBLE_EQ(v, 16);
    VARIANT_BOOL b = 0;
    font->put_FontBold(VARIANT_TRUE);
    font->get_FontBold(&b);
    EXPECT_EQ(b, VARIANT_TRUE);
    font->put_FontBold(0);
    font->get_FontBold(&b);
    EXPECT_EQ(b, 0);
    // Only the low 16 bits of the value count.
    font->put_FontUnderline(VARIANT_TRUE);
    font->put_FontUnderline(static_cast<VARIANT_BOOL>(0x10000));
    font->get_FontUnderline(&b);
    EXPECT_EQ(b, 0);
    font->put_FontStrikeout(1);
    font->get_FontStrikeout(&b);
    // Any non-zero value reads back as VARIANT_TRUE, which is -1, and not as the 1 that was put
    // in.
    EXPECT_EQ(b, VARIANT_TRUE);
    font->get_FontItalic(&b);
    EXPECT_EQ(b, 0);
    BSTR name = nullptr;
    font->get_FontName(&name);
    EXPECT_EQ(std::u16string(name, SysStringLen(name)), u"Courier New");
    SysFreeString(name);
    // A null string is accepted as an empty name. The document opened further down must cope with
    // that name as well.
    font->put_FontName(nullptr);
    font->get_FontName(&name);
    EXPECT_EQ(SysStringLen(name), 0u);
    SysFreeString(name);
    para->put_ParagraphSpacing(5);
    para->get_ParagraphSpacing(&v);
    EXPECT_DOUBLE_EQ(v, 5);
    para->get_LineSpaceCoeff(&v);
    EXPECT_DOUBLE_EQ(v, 1);
    page->put_PageWidth(100.3);
    page->get_PageWidth(&v);
    // The width is kept as a float, so the value read back is the float nearest to 100.3, not the
    // double that was put in.
    EXPECT_DOUBLE_EQ(v, double(100.3f));
    ASSERT_EQ(Open("doc.txt", "words\n"), S_OK);
    EXPECT_EQ(page->ApplyPageSetting(), S_OK);
    LONG n = 0;
    file->get_PageWidth(0, &n);
    EXPECT_EQ(n, 379); // 100.3 mm at 96 dpi
    EXPECT_EQ(font->ApplyFontSetting(), S_OK);
    EXPECT_EQ(para->ApplyParagraphSetting(), S_OK);
    font->Release();
    page->Release();
    para->Release();
}
