// Metafiles with text opened through the OrlixImageFile module by a host
// that has no Qt application of any kind, as a command-line tool or a
// service would: each file gives a page with its text on it, and the host
// lives on. Each document is drawn in a child process, so that an abort
// there is a failure here.
#include "TestSupport.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;

// Exit codes of the child, one per step that can fail.
enum EStep { Drawn = 0, NoObject = 10, NotOpened, NoPage, Unreadable, WrongSize, NoInk };

// Opens path, draws page 0 at zoom 1 and counts the pixels of the text
// colour (B, G, R within 40 of ink).
int drawInHost(const fs::path& path, int width, int height, const uint8_t ink[3]) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IOrlixFile* file = nullptr;
    if (CoCreateInstance(CLSID_COrlixImageFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)) !=
        S_OK)
        return NoObject;
    const std::string narrow = path.string();
    const std::u16string wide(narrow.begin(), narrow.end());
    BSTR name = SysAllocStringLen(wide.data(), UINT(wide.size()));
    const HRESULT opened = file->OpenFile(name);
    SysFreeString(name);
    if (opened != S_OK) return NotOpened;
    IUnknown* image = nullptr;
    if (file->GetPage(0, 1.0, &image) != S_OK || !image) return NoPage;
    CPageBitmap page;
    const bool read = orlix::readers::ReadPageImage(image, page);
    image->Release();
    file->Release();
    CoUninitialize();
    if (!read || page.kind != CPageBitmap::BGR) return Unreadable;
    if (page.width != width || page.height != height) return WrongSize;
    int inked = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const uint8_t* p = page.row(y) + x * 3;
            inked += std::abs(p[0] - ink[0]) < 40 && std::abs(p[1] - ink[1]) < 40 && std::abs(p[2] - ink[2]) < 40;
        }
    // Twelve characters 30 to 48 pixels tall leave far more than this.
    return inked > 600 ? Drawn : NoInk;
}

TEST(MetafileHost, TextRendersWithoutAGuiApplication) {
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3");
    orlix::test::TempDir dir("orlix-mfhost");
    const fs::path script =
        orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixImageFile/tests/metafile_fixtures.py";
    ASSERT_EQ(orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script.string()) + " " +
                               orlix::test::quote(dir.str()))
                  .exitCode,
              0);

    struct SCase {
        const char* name;
        int width, height;
        uint8_t ink[3]; // B, G, R
    };
    const SCase cases[] = {
        {"text.wmf", 384, 96, {60, 230, 250}},
        {"text.emf", 400, 100, {128, 0, 0}},
    };
    for (const SCase& c : cases) {
        const auto outcome =
            orlix::test::runInChild([&] { return drawInHost(dir / c.name, c.width, c.height, c.ink); });
        EXPECT_EQ(outcome.exitCode, Drawn) << c.name << " (-1: the host died)";
    }
}

} // namespace
