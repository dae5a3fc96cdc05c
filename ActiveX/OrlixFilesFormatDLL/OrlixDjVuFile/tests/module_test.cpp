// The OrlixDjVuFile module driven through COM, as the explorer and the
// viewer drive it: page information, page images handed over without a
// copy, rotation, and the answers without a document.
#include "core/DjVuBitmap.h"
#include "fixture_support.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

using namespace DjVuTest;

namespace {

// Gives each test its own COM apartment and one new file object, so no test sees a document that
// another one opened. Tests that ask for further interfaces or images must release them before
// they end, because TearDown checks the last reference.
class DjVuModule : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(
            CoCreateInstance(CLSID_CDjVuFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)),
            S_OK);
    }
    // Release has to return 0, which shows that the test and the module left no reference behind.
    // It comes before CoUninitialize, since the object must not outlive its apartment. The pointer
    // is null when SetUp failed to create the object.
    void TearDown() override {
        if (file) {
            EXPECT_EQ(file->Release(), 0u);
        }
        CoUninitialize();
    }
    HRESULT Open(const std::string& path) {
        // Each byte becomes one UTF-16 unit, which is right for ASCII paths only.
        const std::u16string wide(path.begin(), path.end());
        BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
        const HRESULT hr = file->OpenFile(b);
        // The string is an input argument, so it still belongs to the caller after OpenFile and is
        // freed here whatever the result.
        SysFreeString(b);
        return hr;
    }
    // Calls any of the getters that take an index and return a LONG, checks the result code and
    // hands back the value. The start value -7 comes back if the getter writes nothing, so a test
    // that expects 0 notices.
    LONG Long(HRESULT (IOrlixFile::*getter)(LONG, LONG*), LONG index, HRESULT expected = S_OK) {
        LONG v = -7;
        EXPECT_EQ((file->*getter)(index, &v), expected);
        return v;
    }
    IOrlixFile* file = nullptr;
};

// Reads a binary PPM into RGB bytes, top row first, and fails on another magic or on missing
// pixels.
bool ReadPpmPixels(const std::string& path, int32_t& w, int32_t& h, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Exactly one white space byte separates the header from the pixels, and >> leaves it unread.
    // Without this step all the samples would be shifted by one byte.
    in.get();
    // The cast comes first so that the product is computed in size_t and not in 32 bits.
    rgb.resize(size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    // The stream turns false when fewer bytes arrived than were asked for, so a short file is
    // reported here.
    return magic == "P6" && bool(in);
}

} // namespace

// An object without a document answers page questions with zeros and S_OK instead of an error, so
// a caller can ask before opening anything.
TEST_F(DjVuModule, AnswersWithoutADocument) {
    EXPECT_EQ(Long(&IOrlixFile::get_PageWidth, 0), 0);
    EXPECT_EQ(Long(&IOrlixFile::get_PageFormat, 3), 0);
    LONG count = -1;
    EXPECT_EQ(file->get_PageCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // A start value that is not null shows that GetPage clears the pointer itself.
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_OK);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(file->GetPage(0, 1.0, nullptr), S_FALSE);
    LONG zoom = 0;
    EXPECT_EQ(file->get_HasInternalZoom(&zoom), S_OK);
    EXPECT_EQ(zoom, 1);
    // A failed opening must leave the object in the same state as before: no pages, and CloseFile
    // still succeeds.
    EXPECT_EQ(Open(FixtureDir() + "/docs/missing.djvu"), S_FALSE);
    EXPECT_EQ(file->get_PageCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(file->CloseFile(), S_OK);
}

TEST_F(DjVuModule, InterfacesAndTheirEmptyAnswers) {
    IOrlixFileText* text = nullptr;
    IOrlixFileInternalLinks* links = nullptr;
    IOrlixFileContent* content = nullptr;
    // The three interfaces come from the one file object, and each successful query adds a
    // reference. The releases at the end of the test balance them.
    ASSERT_EQ(file->QueryInterface(IID_IOrlixFileText, reinterpret_cast<void**>(&text)), S_OK);
    ASSERT_EQ(file->QueryInterface(IID_IOrlixFileInternalLinks, reinterpret_cast<void**>(&links)), S_OK);
    ASSERT_EQ(file->QueryInterface(IID_IOrlixFileContent, reinterpret_cast<void**>(&content)), S_OK);
    ASSERT_EQ(Open(FixtureDir() + "/docs/bundled.djvu"), S_OK);
    EXPECT_EQ(text->GetPageText(0, nullptr), S_FALSE);
    // Again not null, so the check below shows that the call wrote null for a page without text.
    BSTR noText = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(text->GetPageText(0, &noText), S_OK); // a page without hidden text
    EXPECT_EQ(noText, nullptr);
    // The start values 5 and (3, 4) differ from the expected -1 and (0, 0), so an answer that
    // leaves them alone is noticed.
    LONG page = 5;
    tagPOINT at{3, 4};
    BSTR name = SysAllocString(u"anything");
    EXPECT_EQ(links->GetDestinationByName(name, &page, &at), S_OK);
    EXPECT_EQ(page, -1);
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 0);
    EXPECT_EQ(links->GetDestinationByName(name, nullptr, &at), S_FALSE);
    SysFreeString(name);
    // Starts as true for the same reason: false has to be written by the call.
    VARIANT_BOOL in = VARIANT_TRUE;
    EXPECT_EQ(links->IsInLink(0, tagPOINT{10, 10}, &in), S_OK);
    EXPECT_EQ(in, VARIANT_FALSE);
    // The document has no outline, so going to the root succeeds in finding nothing and the
    // current item is null.
    content->GotoRoot();
    IOrlixFileContentItem* item = reinterpret_cast<IOrlixFileContentItem*>(1);
    EXPECT_EQ(content->GetCurrentItem(&item), S_OK);
    EXPECT_EQ(item, nullptr);
    text->Release();
    links->Release();
    content->Release();
}

TEST_F(DjVuModule, PageInformationAndImagesOfEveryFixture) {
    std::ifstream list(FixtureDir() + "/render/list.txt");
    int pagesChecked = 0;
    for (std::string line; std::getline(list, line);) {
        // A line holds the document's path below the fixture folder and its number of pages.
        std::istringstream fields(line);
        std::string doc;
        LONG pages = 0;
        fields >> doc >> pages;
        SCOPED_TRACE(doc);
        ASSERT_EQ(Open(FixtureDir() + "/" + doc), S_OK);
        LONG count = 0;
        file->get_PageCount(&count);
        ASSERT_EQ(count, pages);
        // Indices run from 0 to pages - 1, so the page count is the first one beyond the end. It
        // is refused like -1, and the value is still set to 0.
        EXPECT_EQ(Long(&IOrlixFile::get_PageWidth, pages, S_FALSE), 0);
        EXPECT_EQ(Long(&IOrlixFile::get_PageHeight, -1, S_FALSE), 0);
        for (LONG i = 0; i < pages; ++i) {
            SCOPED_TRACE(i);
            const LONG width = Long(&IOrlixFile::get_PageWidth, i), height = Long(&IOrlixFile::get_PageHeight, i);
            const LONG format = Long(&IOrlixFile::get_PageFormat, i);
            double dpi = 0;
            EXPECT_EQ(file->get_PageHorizontalDPI(i, &dpi), S_OK);
            EXPECT_GE(dpi, 25.0);
            IUnknown* image = nullptr;
            ASSERT_EQ(file->GetPage(i, 1.0, &image), S_OK);
            ASSERT_NE(image, nullptr);
            CPageBitmap bitmap;
            ASSERT_TRUE(orlix::readers::ReadPageImage(image, bitmap));
            // Nothing else may hold on to the image, so its count falls to 0 here. The bitmap is
            // used further down, so it must keep the pixels alive without the image.
            EXPECT_EQ(image->Release(), 0u);
            // The reported kind is the one produced; rows come bottom-up
            // without padding.
            EXPECT_EQ(bitmap.kind, format);
            EXPECT_EQ(bitmap.orientation, 2);
            // Format 1 has three bytes a pixel, the others one. A colour page 301 pixels wide has
            // a stride of 903, not the 904 that rows padded to four bytes would have.
            EXPECT_EQ(bitmap.stride, bitmap.width * (format == 1 ? 3 : 1));
            EXPECT_EQ(bitmap.width, width);
            EXPECT_EQ(bitmap.height, height);
            // The same page as ddjvu draws it (bilevel exact, colour close).
            int32_t rw = 0, rh = 0;
            std::vector<uint8_t> rgb;
            // The reference files count pages from 1.
            ASSERT_TRUE(ReadPpmPixels(FixtureDir() + "/" + doc + "-r" + std::to_string(i + 1) + ".ppm", rw, rh, rgb));
            ASSERT_EQ(rw, width);
            ASSERT_EQ(rh, height);
            // For these fixtures only the size and the layout are compared with the reference, not
            // the pixels, and they do not add to the number of pages checked.
            if (doc.find("comp-bg-nofg") != std::string::npos || doc.find("comp-fgbz") != std::string::npos) continue;
            double sum = 0;
            for (int32_t y = 0; y < rh; ++y)
                for (int32_t x = 0; x < rw; ++x) {
                    // The PPM starts with the top row and the bitmap with the bottom one: y = 0 is
                    // compared with row rh - 1.
                    const uint8_t* row = bitmap.row(rh - 1 - y);
                    const uint8_t* r = &rgb[(size_t(y) * rw + x) * 3];
                    if (format == 3) {
                        // In a bilevel page a byte other than zero is ink, which the reference
                        // shows as 0. One wrong pixel ends the test, and its position is printed.
                        ASSERT_EQ(row[x] ? 0 : 255, r[0]) << x << "," << y;
                    } else {
                        // The bitmap stores blue, green, red and the PPM red, green, blue. For c =
                        // 0 the index is x * 3 + 2, the red byte of the bitmap.
                        for (int c = 0; c < 3; ++c) sum += std::abs(int(row[x * 3 + 2 - c]) - int(r[c]));
                    }
                }
            // The mean difference per sample may be at most 2 of 255 steps. A bilevel page has
            // added nothing to the sum and passes, having been compared exactly above.
            EXPECT_LE(sum / (3.0 * rw * rh), 2.0);
            ++pagesChecked;
        }
    }
    // Makes sure that the list was found and read; with no lines the loop would pass without a
    // check.
    EXPECT_GT(pagesChecked, 60);
}

TEST_F(DjVuModule, RotatedPagesReportTheirTurnedSize) {
    ASSERT_EQ(Open(FixtureDir() + "/render/rot90-csep.djvu"), S_OK);
    // The sizes are those of the page as it is shown after the turn, and GetPage delivers the
    // same, so a caller can lay out the page before it asks for the image.
    EXPECT_EQ(Long(&IOrlixFile::get_PageWidth, 0), 301);
    EXPECT_EQ(Long(&IOrlixFile::get_PageHeight, 0), 401);
    // A second document through the same object drops the first.
    ASSERT_EQ(Open(FixtureDir() + "/docs/shared-dict.djvu"), S_OK);
    EXPECT_EQ(Long(&IOrlixFile::get_PageWidth, 0), 500);
    EXPECT_EQ(Long(&IOrlixFile::get_PageFormat, 0), 3);
    LONG count = 0;
    file->get_PageCount(&count);
    EXPECT_EQ(count, 3);
}

TEST_F(DjVuModule, ThumbnailZoomsAndOddZooms) {
    ASSERT_EQ(Open(FixtureDir() + "/iw44/color-photo.djvu"), S_OK);
    // The photo is 300 pixels wide, so 0.5 gives 150 and 0.25 gives 75. A zoom that is not a
    // number or is far too large falls back to full size, while a negative one is refused without
    // an image.
    struct {
        double zoom;
        HRESULT hr;
        LONG width; // 0: no image
    } cases[] = {{0.5, S_OK, 150}, {0.25, S_OK, 75}, {std::nan(""), S_OK, 300}, {1e300, S_OK, 300}, {-1.0, S_FALSE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        IUnknown* image = nullptr;
        EXPECT_EQ(file->GetPage(0, c.zoom, &image), c.hr);
        if (!c.width) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        CPageBitmap bitmap;
        ASSERT_TRUE(orlix::readers::ReadPageImage(image, bitmap));
        image->Release();
        EXPECT_EQ(bitmap.width, c.width);
    }
}

TEST_F(DjVuModule, HugePagesComeReducedInsteadOfRefused) {
    const std::string path = TempDir() + "/huge-masked.djvu";
    // The file is tiny, but its INFO claims 65535 x 65535 pixels, so what is tested is how the
    // module handles the size and not the mask's content.
    WriteFile(path, WithMagic(Form("DJVU", {Info(65535, 65535), Chunk("Sjbz", std::vector<uint8_t>(64, 0xFF))})));
    ASSERT_EQ(Open(path), S_OK);
    EXPECT_EQ(Long(&IOrlixFile::get_PageWidth, 0), 65535);
    // This is the kind of the page at full size. The reduced images below are grey, kind 2, so a
    // caller has to go by the kind in the image it receives.
    EXPECT_EQ(Long(&IOrlixFile::get_PageFormat, 0), 3);
    // Full size would take 4 GB: the page comes at the first reduction that
    // fits, as grey; a thumbnail zoom gives a thumbnail-sized page.
    struct {
        double zoom;
        LONG width;
    } cases[] = {{1.0, 8191}, {500.0 / 65535, 1023}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        IUnknown* image = nullptr;
        ASSERT_EQ(file->GetPage(0, c.zoom, &image), S_OK);
        CPageBitmap bitmap;
        ASSERT_TRUE(orlix::readers::ReadPageImage(image, bitmap));
        image->Release();
        EXPECT_EQ(bitmap.width, c.width);
        EXPECT_EQ(bitmap.kind, 2);
    }
}

TEST_F(DjVuModule, MissingSharedDictionaryGivesNoImage) {
    // An indirect document whose dictionary file was deleted: the page's
    // information is there, its image is not (no blank page as success).
    const std::string from = FixtureDir() + "/docs/shared-dict-indirect/";
    // The files are copied to a folder of their own because the test needs a set with one file
    // missing, and the fixture itself has to stay whole for the other tests.
    const std::string dir = TempDir() + "/no-dictionary/";
    std::filesystem::create_directories(dir);
    // page-a.iff, the file with the shared dictionary, is left out on purpose, although the index
    // still names it.
    for (const char* name : {"index.djvu", "page-a.djvu", "page-b.djvu", "page-c.djvu"})
        std::filesystem::copy_file(from + name, dir + name, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(Open(dir + "index.djvu"), S_OK);
    for (LONG page = 0; page < 3; ++page) {
        EXPECT_GT(Long(&IOrlixFile::get_PageWidth, page), 0);
        IUnknown* image = reinterpret_cast<IUnknown*>(1);
        // All three pages are tried, because each one depends on the missing dictionary. The start
        // value above shows that the pointer is cleared on refusal.
        EXPECT_EQ(file->GetPage(page, 1.0, &image), S_FALSE);
        EXPECT_EQ(image, nullptr);
    }
    // With the dictionary back, the same pages render.
    std::filesystem::copy_file(from + "page-a.iff", dir + "page-a.iff");
    // Opening the document again starts from nothing, so the result does not depend on what the
    // object remembers of the failed attempts.
    ASSERT_EQ(Open(dir + "index.djvu"), S_OK);
    IUnknown* image = nullptr;
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_OK);
    ASSERT_NE(image, nullptr);
    image->Release();
}

TEST_F(DjVuModule, ObjectsOnSeveralThreadsRenderAlike) {
    // The work of one thread: its own apartment, its own file object and its own output. It makes
    // no test assertions; a failed step leaves its bytes out, and the comparison at the end
    // notices the difference.
    auto render = [](std::vector<uint8_t>& out) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IOrlixFile* f = nullptr;
        if (CoCreateInstance(CLSID_CDjVuFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&f)) ==
            S_OK) {
            const std::string path = FixtureDir() + "/render/compound-bundled.djvu";
            const std::u16string wide(path.begin(), path.end());
            BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
            f->OpenFile(b);
            SysFreeString(b);
            for (LONG i = 0; i < 4; ++i) {
                IUnknown* image = nullptr;
                CPageBitmap bitmap;
                // The pixels of the four pages are joined in page order, so one comparison covers
                // them all. A page that fails adds nothing.
                if (f->GetPage(i, 1.0, &image) == S_OK && orlix::readers::ReadPageImage(image, bitmap))
                    out.insert(out.end(), bitmap.pixels.begin(), bitmap.pixels.end());
                // Outside the condition above, so an image that was delivered but could not be
                // read is released as well.
                if (image) image->Release();
            }
            f->Release();
        }
        CoUninitialize();
    };
    // Each thread writes to its own vector, so no lock is needed. The vectors outlive the threads,
    // which are joined before the results are read.
    std::vector<uint8_t> results[4];
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back(render, std::ref(r));
    for (auto& t : threads) t.join();
    // Four empty results would be equal too, so the first one has to hold pixels before the others
    // are compared with it.
    ASSERT_FALSE(results[0].empty());
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

// --- Text, links and outline through the reader's interfaces ------------------------------

namespace {

const std::string kTextDir = DJVU_TEXT_FIXTURE_DIR;

// Turns two hexadecimal digits into one byte: "4142" gives "AB". A single digit left at the end is
// ignored, and other characters make std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Splits at white space. Titles and link targets are written in hexadecimal in the reference
// files, so a text with spaces is still one field and the field numbers hold.
std::vector<std::string> Fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

// Turns the UTF-16 text into UTF-8 one unit at a time, so that it can be compared with the bytes
// of a reference file: U+00E9 gives C3 A9. A null string gives an empty one, and the length comes
// from the BSTR, so a zero inside the text does not end it.
std::string Narrow(BSTR text) {
    // The fixtures' texts compared here are ASCII or compared as UTF-16 elsewhere.
    std::u16string wide(text ? text : u"", text ? SysStringLen(text) : 0);
    std::string out;
    for (char16_t c : wide) {
        if (c < 0x80)
            out.push_back(char(c));
        else if (c < 0x800)
            out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

} // namespace

TEST_F(DjVuModule, TextLinksAndOutlineAnswerAsTheToolsShowThem) {
    IOrlixFileText* text = nullptr;
    IOrlixFileInternalLinks* links = nullptr;
    IOrlixFileContent* content = nullptr;
    ASSERT_EQ(file->QueryInterface(IID_IOrlixFileText, reinterpret_cast<void**>(&text)), S_OK);
    ASSERT_EQ(file->QueryInterface(IID_IOrlixFileInternalLinks, reinterpret_cast<void**>(&links)), S_OK);
    ASSERT_EQ(file->QueryInterface(IID_IOrlixFileContent, reinterpret_cast<void**>(&content)), S_OK);
    // Without a document the text members refuse.
    BSTR none = nullptr;
    EXPECT_EQ(text->GetPageText(0, &none), S_FALSE);
    int texts = 0, linksChecked = 0, items = 0;
    for (const std::string& line : ReadLines(kTextDir + "/list.txt")) {
        // Builds the name of the reference files, which lie in one folder: the five characters of
        // ".djvu" are dropped and slashes become dashes, so a/b.djvu gives a-b.
        std::string name = line.substr(0, line.size() - 5);
        for (char& c : name)
            if (c == '/') c = '-';
        SCOPED_TRACE(name);
        ASSERT_EQ(Open(kTextDir + "/" + line), S_OK);
        LONG pages = 0;
        file->get_PageCount(&pages);
        for (LONG p = 0; p < pages; ++p) {
            const std::string ref = kTextDir + "/ref/" + name + "-p" + std::to_string(p);
            BSTR pageText = nullptr;
            ASSERT_EQ(text->GetPageText(p, &pageText), S_OK);
            const std::vector<uint8_t> pure = ReadFile(ref + ".pure");
            // A page without text gives a null string, which Narrow turns into an empty one, equal
            // to an empty reference file.
            EXPECT_EQ(Narrow(pageText), std::string(pure.begin(), pure.end())) << p;
            // Only pages that returned a string are counted, so the check at the end shows that
            // real texts were compared.
            texts += pageText != nullptr;
            SysFreeString(pageText);
            LONG index = 0;
            for (const std::string& l : ReadLines(ref + ".links")) {
                const std::vector<std::string> f = Fields(l);
                // Fields up to f[6] are used below, so shorter lines are passed over, as are link
                // areas that are not rectangles.
                if (f.size() < 7 || f[1] != "rect") continue;
                BSTR destination = nullptr;
                // Shared annotations come first on one fixture; find the link by its
                // target: "page|0|0" in the document (type 1), else the URL (type 4).
                const std::string href = FromHex(f[0]);
                // A target that is empty or starts with # stays inside the document. With 3 in
                // f[6] the wanted destination is "3|0|0"; other targets are compared as the URL
                // itself.
                const bool internal = href.empty() || href[0] == '#';
                const std::string wanted = internal ? f[6] + "|0|0" : href;
                LONG type = 0;
                bool found = false;
                // The page's links are tried from 0 until the wanted one is found. A type of 0 or
                // a refused index marks the end of the list, so the loop also ends when the link
                // is missing.
                for (LONG i = 0; links->GetLinkType(p, i, &type) == S_OK && type != 0 && !found; ++i) {
                    links->GetLinkDestination(p, i, &destination);
                    found = Narrow(destination) == wanted && type == (internal ? 1 : 4);
                    // Each call returns a new string that belongs to the caller, so it is freed
                    // before the next one is fetched.
                    SysFreeString(destination);
                }
                EXPECT_TRUE(found) << p << " " << l;
                ++index;
                ++linksChecked;
            }
        }
        // Page indices outside the document are refused, not cached.
        VARIANT_BOOL in = VARIANT_TRUE;
        // The largest index is the hardest case for code that would make room for a page on
        // demand. The answer is also set to false, although the call is refused.
        EXPECT_EQ(links->IsInLink(0x7FFFFFFF, tagPOINT{1, 1}, &in), S_FALSE);
        EXPECT_EQ(in, VARIANT_FALSE);
        // Outline items in reading order carry their titles and pages.
        const std::vector<std::string> outline = ReadLines(kTextDir + "/ref/" + name + ".outline");
        for (size_t i = 0; i < outline.size(); ++i) {
            const std::vector<std::string> f = Fields(outline[i]);
            IOrlixFileContentItem* item = nullptr;
            // Items are numbered from 1, so line i of the reference is item i + 1.
            ASSERT_EQ(content->GetItem(LONG(i + 1), &item), S_OK);
            ASSERT_NE(item, nullptr) << i;
            BSTR title = nullptr;
            // Neither a page nor the -1 of a missing target, so a getter that writes nothing is
            // noticed.
            LONG page = -9;
            item->get_ItemName(&title);
            item->get_ItemPageIndex(&page);
            EXPECT_EQ(Narrow(title), FromHex(f[1])) << i;
            EXPECT_EQ(page, std::stol(f[3])) << i;
            SysFreeString(title);
            item->Release();
            ++items;
        }
    }
    EXPECT_EQ(text->GetPageText(0, nullptr), S_FALSE);
    // Lower limits for all fixtures together: without them, missing reference files would leave
    // the loops empty and the test would pass.
    EXPECT_GE(texts, 12);
    EXPECT_GE(linksChecked, 20);
    EXPECT_GE(items, 10);
    // The three references taken at the start are returned here; otherwise the count in TearDown
    // would not reach 0.
    text->Release();
    links->Release();
    content->Release();
}

TEST_F(DjVuModule, PagesOfEveryRotationEqualDdjvu) {
    ASSERT_EQ(Open(kTextDir + "/doc-text.djvu"), S_OK);
    for (LONG p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        SPbm ref;
        // These reference files count pages from 0, unlike those with the -r suffix in the render
        // folder.
        ASSERT_TRUE(ReadPbm(kTextDir + "/render/doc-text-p" + std::to_string(p) + ".pbm", ref));
        EXPECT_EQ(Long(&IOrlixFile::get_PageWidth, p), ref.width);
        EXPECT_EQ(Long(&IOrlixFile::get_PageHeight, p), ref.height);
        IUnknown* image = nullptr;
        ASSERT_EQ(file->GetPage(p, 1.0, &image), S_OK);
        CPageBitmap bitmap;
        ASSERT_TRUE(orlix::readers::ReadPageImage(image, bitmap));
        image->Release();
        // Both sizes have to be right before the loop, which uses the reference's width and height
        // to index the bitmap as well.
        ASSERT_EQ(bitmap.width, ref.width);
        ASSERT_EQ(bitmap.height, ref.height);
        // Differences are counted instead of ending at the first one: a few pixels point to an
        // edge, a large number to a wrong turn.
        int64_t differing = 0;
        for (int32_t y = 0; y < ref.height; ++y)
            for (int32_t x = 0; x < ref.width; ++x)
                differing += (bitmap.row(ref.height - 1 - y)[x] != 0) != (ref.pixels[size_t(y) * ref.width + x] != 0);
        EXPECT_EQ(differing, 0);
    }
}
