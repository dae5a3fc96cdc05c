// The OrlixImageFile module driven through COM, as the explorer and the
// viewer drive it.
#include "TestSupport.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ImageModule : public ::testing::Test {
protected:
    // The fixtures are made once for the suite with the convert tool. Since && short-circuits, the
    // first command that fails leaves s_made false and the rest are not run. The file called image
    // holds PNG data under a name without an extension, so its refusal in WithoutAnImage turns on
    // the name and not on the content.
    static void SetUpTestSuite() {
        s_temp = std::make_unique<orlix::test::TempDir>("orlix-imagemod");
        s_dir = s_temp->path();
        const std::string c = "/usr/bin/convert ";
        auto file = [](const char* name) { return " " + orlix::test::quote((s_dir / name).string()); };
        s_made = true;
        for (const std::string& command : {
                 c + "-size 400x300 gradient:red-blue" + file("photo.jpg"),
                 c + "-size 30x20 gradient:white-black -depth 16 -colorspace Gray -define png:color-type=0" +
                     file("grey.png"),
                 c + "-size 30x20 gradient:white-black -colorspace Gray -depth 8" + file("grey.psd"),
                 c + "-size 30x20 xc:red PNG:" + (s_dir / "image").string(),
             })
            s_made = s_made && orlix::test::run(command).exitCode == 0;
    }
    static void TearDownTestSuite() { s_temp.reset(); }

    // A failed ASSERT here skips the test body, but TearDown still runs, which is why it checks
    // file for null.
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(CoCreateInstance(CLSID_COrlixImageFile, nullptr, CLSCTX_ALL, IID_IOrlixFile,
                                   reinterpret_cast<void**>(&file)),
                  S_OK);
    }
    void TearDown() override {
        if (file) {
            // A count of zero shows that the test and the module left no reference to the object
            // behind. The release has to come before CoUninitialize.
            EXPECT_EQ(file->Release(), 0u);
        }
        CoUninitialize();
    }
    HRESULT Open(const std::string& name) {
        const std::string narrow = (s_dir / name).string();
        // Each byte becomes one UTF-16 unit, which is right for ASCII paths. The BSTR stays ours
        // and is freed once OpenFile returns.
        const std::u16string wide(narrow.begin(), narrow.end());
        BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
        const HRESULT hr = file->OpenFile(b);
        SysFreeString(b);
        return hr;
    }
    // The caller owns the returned reference and must release it. A failed expectation is recorded
    // but does not stop the test, so callers check the pointer themselves where it matters.
    IUnknown* Page(LONG index, double zoom) {
        IUnknown* image = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(file->GetPage(index, zoom, &image), S_OK);
        return image;
    }
    // An index without a page: S_FALSE and no image.
    void ExpectNoPage(LONG index) {
        // The non-null start value makes the null check below meaningful: GetPage has to clear the
        // pointer itself when it has no page.
        IUnknown* image = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(file->GetPage(index, 1.0, &image), S_FALSE) << index;
        EXPECT_EQ(image, nullptr);
    }

    static fs::path s_dir;

    static std::unique_ptr<orlix::test::TempDir> s_temp;
    static bool s_made;
    IOrlixFile* file = nullptr;
};
fs::path ImageModule::s_dir;
std::unique_ptr<orlix::test::TempDir> ImageModule::s_temp;
bool ImageModule::s_made = false;

TEST_F(ImageModule, WithoutAnImage) {
    // The getters must write their default even when they answer S_FALSE. The -1 shows this for
    // the page count; later calls reuse n, so only the format, whose default is 1, changes it
    // again.
    LONG n = -1;
    EXPECT_EQ(file->get_PageCount(&n), S_FALSE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_PageWidth(0, &n), S_FALSE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_HasInternalZoom(&n), S_FALSE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_PageFormat(0, &n), S_FALSE);
    EXPECT_EQ(n, 1);
    double dpi = -1;
    EXPECT_EQ(file->get_PageVerticalDPI(0, &dpi), S_FALSE);
    EXPECT_EQ(dpi, 0.0);
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_FALSE);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(file->get_PageCount(nullptr), E_POINTER);
    ASSERT_TRUE(s_made);
    EXPECT_EQ(Open("image"), S_FALSE); // no extension
    EXPECT_EQ(Open("missing.jpg"), S_FALSE);
    // Neither failed open may leave a document behind.
    EXPECT_EQ(file->get_PageCount(&n), S_FALSE);
}

TEST_F(ImageModule, PngPagesAreOneSharedObject) {
    ASSERT_TRUE(s_made);
    ASSERT_EQ(Open("grey.png"), S_OK);
    LONG n = 0;
    EXPECT_EQ(file->get_PageFormat(0, &n), S_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(file->get_HasInternalZoom(&n), S_OK);
    EXPECT_EQ(n, 0);
    IUnknown* first = Page(0, 1.0);
    // Index 3 and zoom 0.5 are both ignored for a PNG: the same object comes back as for page 0 at
    // full size.
    IUnknown* second = Page(3, 0.5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    CPageBitmap bitmap;
    ASSERT_TRUE(orlix::readers::ReadPageImage(first, bitmap));
    EXPECT_EQ(bitmap.kind, CPageBitmap::Grey);
    EXPECT_EQ(bitmap.width, 30);
    EXPECT_EQ(bitmap.row(0)[0], 255);
    // Both references go before the document is closed; otherwise the last Release below could not
    // reach zero.
    first->Release();
    second->Release();
    // The page outlives the document.
    IUnknown* kept = Page(0, 1.0);
    EXPECT_EQ(file->CloseFile(), S_OK);
    ASSERT_TRUE(orlix::readers::ReadPageImage(kept, bitmap));
    EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(ImageModule, PhotoshopFormatIsTheKindProduced) {
    ASSERT_TRUE(s_made);
    ASSERT_EQ(Open("grey.psd"), S_OK);
    LONG n = 0;
    EXPECT_EQ(file->get_PageFormat(0, &n), S_OK);
    IUnknown* image = Page(0, 1.0);
    CPageBitmap bitmap;
    ASSERT_TRUE(orlix::readers::ReadPageImage(image, bitmap));
    // The format announced before rendering must agree with the kind of the bitmap that is then
    // read from the page.
    EXPECT_EQ(bitmap.kind, n);
    EXPECT_EQ(n, 2);
    image->Release();
    ExpectNoPage(1);
}

TEST_F(ImageModule, OtherImagesRenderANewPageEachTime) {
    ASSERT_TRUE(s_made);
    ASSERT_EQ(Open("photo.jpg"), S_OK);
    LONG n = 0;
    EXPECT_EQ(file->get_PageCount(&n), S_OK);
    EXPECT_EQ(n, 1);
    IUnknown* a = Page(0, 0.5);
    // Both pages are held while their addresses are compared, so a reused address cannot pass for
    // a shared object. At zoom 0.5 the 400 x 300 photo gives 200 x 150.
    IUnknown* b = Page(0, 0.5);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    CPageBitmap bitmap;
    ASSERT_TRUE(orlix::readers::ReadPageImage(a, bitmap));
    EXPECT_EQ(bitmap.kind, CPageBitmap::BGR);
    EXPECT_EQ(bitmap.width, 200);
    EXPECT_EQ(bitmap.height, 150);
    a->Release();
    b->Release();
    ExpectNoPage(1);
}

// Getters and CloseFile from two threads: every method takes the lock, so
// the handler is never used while it is deleted (run under ASan).
TEST_F(ImageModule, GettersRacingCloseFile) {
    ASSERT_TRUE(s_made);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // The results are ignored because, depending on timing, a getter may find a document open
        // or closed.
        while (!stop) {
            LONG w = 0;
            file->get_PageWidth(0, &w);
            double dpi = 0;
            file->get_PageHorizontalDPI(0, &dpi);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Even rounds open the JPEG and odd ones the PNG, so both ways of serving pages are closed
        // under the reader.
        Open(i % 2 ? "grey.png" : "photo.jpg");
        file->CloseFile();
    }
    // The reader must be joined before TearDown releases file, and destroying a thread that is
    // still joinable would end the process.
    stop = true;
    reader.join();
}

} // namespace
