// The OrlixComicFile module driven through COM, as the explorer and the
// viewer drive it.
#include "ComicFixtures.h"

#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ComicFixtures;

namespace {

class ComicModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Ten pages p00..p09 of growing width, a text entry named like a page,
        // and a second, smaller archive.
        std::string entries;
        bool made = MakeSampleImages();
        for (int i = 0; i < 10; ++i) {
            const std::string name = "m" + std::to_string(i) + ".png";
            made =
                made && Shell("/usr/bin/convert -size " + std::to_string(10 + i) + "x7 xc:teal PNG24:staging/" + name);
            entries += " p0" + std::to_string(i) + ".png=staging/" + name;
        }
        s_made = made && Shell(MakeRar() + " ten.cbr --format 5" + entries + " p10.png=staging/notes.txt") &&
                 Shell("cd staging && zip -q -X ../two.cbz photo.jpg grey.png") && Shell("printf 'plain text' > nodot");
    }

    void SetUp() override {
        ASSERT_TRUE(s_made);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(CoCreateInstance(CLSID_COrlixComicFile, nullptr, CLSCTX_ALL, IID_IOrlixFile,
                                   reinterpret_cast<void**>(&file)),
                  S_OK);
    }
    void TearDown() override {
        if (file) {
            EXPECT_EQ(file->Release(), 0u);
        }
        CoUninitialize();
    }
    HRESULT Open(const std::string& name) {
        const std::string narrow = PathOf(name);
        const std::u16string wide(narrow.begin(), narrow.end());
        BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
        const HRESULT hr = file->OpenFile(b);
        SysFreeString(b);
        return hr;
    }
    LONG Count() {
        LONG n = -1;
        EXPECT_EQ(file->get_PageCount(&n), S_OK);
        return n;
    }
    // The page as a bitmap; S_OK expected.
    CPageBitmap Page(LONG index, double zoom = 1.0) {
        IUnknown* image = nullptr;
        EXPECT_EQ(file->GetPage(index, zoom, &image), S_OK);
        CPageBitmap bitmap;
        EXPECT_TRUE(image && orlix::readers::ReadPageImage(image, bitmap));
        if (image) image->Release();
        return bitmap;
    }

    static bool s_made;
    IOrlixFile* file = nullptr;
};
bool ComicModule::s_made = false;

TEST_F(ComicModule, WithoutAnArchiveGettersAnswerZero) {
    LONG n = -1;
    double dpi = -1;
    EXPECT_EQ(file->get_PageCount(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_PageWidth(0, &n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_PageFormat(0, &n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(file->get_PageHorizontalDPI(0, &dpi), S_OK);
    EXPECT_EQ(dpi, 0.0);
    EXPECT_EQ(file->get_HasInternalZoom(&n), S_OK);
    EXPECT_EQ(n, 0);
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_OK);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(file->get_PageCount(nullptr), E_POINTER);
    EXPECT_EQ(file->CloseFile(), S_OK);
    EXPECT_EQ(file->CloseFile(), S_OK);
    EXPECT_EQ(Count(), 0);
}

TEST_F(ComicModule, PagesAtTheirStoredSize) {
    ASSERT_EQ(Open("ten.cbr"), S_OK);
    EXPECT_EQ(Count(), 11);
    // Zoom is ignored: the caller scales.
    const CPageBitmap fifth = Page(5, 0.5);
    EXPECT_EQ(fifth.width, 15);
    EXPECT_EQ(fifth.height, 7);
    LONG n = -1;
    EXPECT_EQ(file->get_PageWidth(5, &n), S_OK);
    EXPECT_EQ(n, 15);
    EXPECT_EQ(file->get_PageHeight(5, &n), S_OK);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(file->get_PageFormat(5, &n), S_OK);
    EXPECT_EQ(n, fifth.kind);
    double dpi = 0;
    EXPECT_EQ(file->get_PageHorizontalDPI(5, &dpi), S_OK);
    EXPECT_EQ(dpi, 96.0);
    EXPECT_EQ(file->get_PageVerticalDPI(5, &dpi), S_OK);
    EXPECT_EQ(dpi, 96.0);
    EXPECT_EQ(file->get_HasInternalZoom(&n), S_OK);
    EXPECT_EQ(n, 0);
}

// A page whose bytes neither decoder takes gives no image and S_FALSE (a
// blank page would pass for the real one); its information reads 100 x 100
// at 100 dpi, so a viewer can still lay it out.
TEST_F(ComicModule, UndecodablePageFails) {
    ASSERT_EQ(Open("ten.cbr"), S_OK);
    const LONG text = 10; // p10.png holds text, and sorts last
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(file->GetPage(text, 1.0, &image), S_FALSE);
    EXPECT_EQ(image, nullptr);
    LONG n = -1;
    EXPECT_EQ(file->get_PageFormat(text, &n), S_OK);
    EXPECT_EQ(n, CPageBitmap::Bilevel);
    EXPECT_EQ(file->get_PageWidth(text, &n), S_OK);
    EXPECT_EQ(n, 100);
    double dpi = 0;
    EXPECT_EQ(file->get_PageVerticalDPI(text, &dpi), S_OK);
    EXPECT_EQ(dpi, 100.0);
}

// Indexes without a page: the information getters refuse (including the
// index equal to the count), and so does GetPage.
TEST_F(ComicModule, IndexesWithoutAPage) {
    ASSERT_EQ(Open("ten.cbr"), S_OK);
    for (LONG index : {LONG(-1), LONG(11), LONG(12), LONG(1) << 30}) {
        LONG n = -1;
        EXPECT_EQ(file->get_PageWidth(index, &n), S_FALSE) << index;
        EXPECT_EQ(n, 0);
        double dpi = -1;
        EXPECT_EQ(file->get_PageHorizontalDPI(index, &dpi), S_FALSE) << index;
        EXPECT_EQ(dpi, 0.0);
        IUnknown* image = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(file->GetPage(index, 1.0, &image), S_FALSE) << index;
        EXPECT_EQ(image, nullptr);
    }
}

TEST_F(ComicModule, SecondOpenForgetsTheFirst) {
    ASSERT_EQ(Open("ten.cbr"), S_OK);
    LONG n = -1;
    EXPECT_EQ(file->get_PageWidth(0, &n), S_OK);
    EXPECT_EQ(n, 10);
    ASSERT_EQ(Open("two.cbz"), S_OK);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(file->get_PageWidth(0, &n), S_OK); // grey.png sorts first
    EXPECT_EQ(n, 20);
    EXPECT_EQ(file->get_PageWidth(1, &n), S_OK);
    EXPECT_EQ(n, 64);
    EXPECT_EQ(file->get_PageFormat(1, &n), S_OK);
    EXPECT_EQ(n, 1); // 24-bit JPEG
    // A failed open leaves the object closed.
    EXPECT_EQ(Open("nodot"), S_FALSE);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Open("missing.cbz"), S_FALSE);
    EXPECT_EQ(Count(), 0);
}

// Getters racing CloseFile and OpenFile on other threads stay consistent
// under the object's lock.
TEST_F(ComicModule, GettersRaceCloseFile) {
    ASSERT_EQ(Open("two.cbz"), S_OK);
    std::atomic<bool> stop{false};
    std::thread closer([&] {
        for (int i = 0; i < 50; ++i) {
            file->CloseFile();
            Open("two.cbz");
        }
        stop = true;
    });
    while (!stop) {
        LONG n = -1;
        const HRESULT hr = file->get_PageWidth(0, &n);
        EXPECT_TRUE((hr == S_OK && (n == 20 || n == 0)) || (hr == S_FALSE && n == 0)) << hr << " " << n;
        IUnknown* image = nullptr;
        EXPECT_EQ(file->GetPage(1, 1.0, &image), S_OK);
        if (image) image->Release();
    }
    closer.join();
}

} // namespace
