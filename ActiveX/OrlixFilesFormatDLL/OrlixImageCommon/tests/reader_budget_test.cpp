// Every reader within the page budget, driven through COM as the explorer's
// worker drives it: hostile files made here (a few bytes declaring huge
// images, archives of them, a TCR bomb, a PDF with a huge image) each open
// and draw their first page at the thumbnail zoom in a child process whose
// peak memory stays under 300 MB; and a large valid JPEG, in a CBZ and on
// its own, gives the thumbnail ImageMagick gives.
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"
#include "TestSupport.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using orlix::test::quote;
using orlix::test::run;
using orlix::test::TempDir;
using Bytes = std::string;

constexpr double kThumbnailSide = 500.0;

void put32be(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(char(v >> s));
}
void put16be(Bytes& b, uint32_t v) {
    b.push_back(char(v >> 8));
    b.push_back(char(v));
}
void put16le(Bytes& b, uint32_t v) {
    b.push_back(char(v));
    b.push_back(char(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(char(v >> s));
}

uint32_t crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header declares w x h RGBA and whose data is a zlib stream
// holding 100 stored zero bytes; checksums are right, so that every
// decoder takes it seriously.
Bytes hugePng(uint32_t w, uint32_t h) {
    Bytes png = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const char* type, const Bytes& data) {
        put32be(png, uint32_t(data.size()));
        png += type;
        png += data;
        put32be(png, crc32(type + data));
    };
    Bytes ihdr;
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr += Bytes("\x08\x06\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    Bytes z = "\x78\x01";
    z += Bytes("\x01\x64\x00\x9b\xff", 5) + Bytes(100, '\0');
    put32be(z, 0x00640001); // Adler-32 of 100 zeros
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
}

// A Photoshop file declaring w x h RGB, raw, with a few bytes of data.
Bytes hugePsd(uint32_t w, uint32_t h) {
    Bytes psd = "8BPS";
    put16be(psd, 1);
    psd += Bytes(6, '\0');
    put16be(psd, 3);
    put32be(psd, h);
    put32be(psd, w);
    put16be(psd, 8);
    put16be(psd, 3);
    put32be(psd, 0); // colour-mode data
    put32be(psd, 0); // resources
    put32be(psd, 0); // layers
    put16be(psd, 0); // raw
    psd += Bytes(100, '\x40');
    return psd;
}

// A GIF whose screen and image declare w x h, with one tiny LZW block.
Bytes hugeGif(uint16_t w, uint16_t h) {
    Bytes gif = "GIF89a";
    put16le(gif, w);
    put16le(gif, h);
    gif += Bytes("\x80\x00\x00", 3); // a global table of 2 colours
    gif += Bytes("\x00\x00\x00\xff\xff\xff", 6);
    gif += ',';
    put16le(gif, 0);
    put16le(gif, 0);
    put16le(gif, w);
    put16le(gif, h);
    gif += '\0';
    gif += Bytes("\x02\x02\x44\x01\x00", 5); // min code size 2, one block
    gif += ';';
    return gif;
}

// A BMP whose header declares w x h at 24 bits, with 100 bytes of pixels.
Bytes hugeBmp(uint32_t w, uint32_t h) {
    Bytes bmp = "BM";
    put32le(bmp, 54 + 100);
    put32le(bmp, 0);
    put32le(bmp, 54);
    put32le(bmp, 40);
    put32le(bmp, w);
    put32le(bmp, h);
    put16le(bmp, 1);
    put16le(bmp, 24);
    put32le(bmp, 0);
    put32le(bmp, 0);
    put32le(bmp, 2835);
    put32le(bmp, 2835);
    put32le(bmp, 0);
    put32le(bmp, 0);
    bmp += Bytes(100, '\x7f');
    return bmp;
}

// A real small JPEG with its frame header patched to declare w x h.
Bytes hugeJpeg(const TempDir& dir, uint16_t w, uint16_t h) {
    const std::string small = (dir / "small.jpg").string();
    if (run("/usr/bin/convert -size 16x16 xc:gray " + quote(small)).exitCode != 0) return {};
    std::ifstream in(small, std::ios::binary);
    Bytes jpg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 2; i + 9 < jpg.size(); ++i)
        if (uint8_t(jpg[i]) == 0xFF && (uint8_t(jpg[i + 1]) == 0xC0 || uint8_t(jpg[i + 1]) == 0xC2)) {
            jpg[i + 5] = char(h >> 8);
            jpg[i + 6] = char(h);
            jpg[i + 7] = char(w >> 8);
            jpg[i + 8] = char(w);
            return jpg;
        }
    return {};
}

// A TCR file that expands to the text decoder's limit.
Bytes tcrBomb() {
    Bytes bomb = "!!8-Bit!!";
    for (int i = 0; i < 256; ++i) {
        Bytes entry(255, char('a' + i % 26));
        for (size_t k = 40; k < entry.size(); k += 90) entry[k] = i % 3 ? ' ' : '\n';
        bomb += char(255) + entry;
    }
    for (int i = 0; i < (1 << 20); ++i) bomb += char(i & 255);
    return bomb;
}

// A one-page PDF drawing a 100000 x 100000 grey image of 4000 bytes.
Bytes hugeImagePdf() {
    const Bytes data(4000, '\0');
    const std::vector<Bytes> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 "
        "R >>",
        "<< /Length 30 >>\nstream\nq 612 0 0 792 0 0 cm /Im0 Do Q\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 4000 >>\nstream\n" +
            data + "\nendstream",
    };
    return orlix::test::pdfFromObjects(objects);
}

void write(const std::string& path, const Bytes& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

BSTR bstrOf(const std::string& narrow) {
    const std::u16string wide(narrow.begin(), narrow.end());
    return SysAllocStringLen(wide.data(), UINT(wide.size()));
}

// What the worker does with a document: open it, read the first page's
// size, draw it at the zoom that fits 500 x 500, keep the pixels. 0 when
// every step answered; the page itself may be blank or missing.
int openAndDraw(const CLSID& clsid, const std::string& path, CPageBitmap* page = nullptr) {
    IOrlixFile* file = nullptr;
    if (CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)) != S_OK)
        return 10;
    BSTR b = bstrOf(path);
    const HRESULT opened = file->OpenFile(b);
    SysFreeString(b);
    if (opened == S_OK) {
        LONG count = 0, width = 0, height = 0;
        file->get_PageCount(&count);
        file->get_PageWidth(0, &width);
        file->get_PageHeight(0, &height);
        const double zoom = width > 0 && height > 0 ? std::min(kThumbnailSide / width, kThumbnailSide / height) : 1.0;
        IUnknown* image = nullptr;
        file->GetPage(0, zoom, &image);
        if (image && page) orlix::readers::ReadPageImage(image, *page);
        if (image) image->Release();
    }
    file->Release();
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct SChild {
    int exitCode = -1;
    long maxRssKiB = 0;
    double seconds = 0;    // wall clock
    double cpuSeconds = 0; // user + system: what the reader itself spent, whatever the machine's load
};

// Runs body in a forked child (which gives up after two minutes, ten under
// the sanitizers, where the text reader's layout of the TCR bomb alone
// takes a minute).
template <class F>
SChild inChild(F body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(kSanitized ? 600 : 120);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const int code = body();
        CoUninitialize();
        _exit(code);
    }
    SChild child;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        child.maxRssKiB = usage.ru_maxrss;
        child.cpuSeconds =
            usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return child;
}

// Opens and draws the file through its reader in a child process: within
// the page budget, and quickly.
void expectWithinBudget(const std::string& path, const CLSID& clsid) {
    const std::string name = path.substr(path.rfind('/') + 1);
    SCOPED_TRACE(name);
    const SChild child = inChild([&] {
        if (int code = openAndDraw(clsid, path)) return code;
        // Every page of an archive, as the viewer would show them.
        if (clsid == CLSID_COrlixComicFile) {
            IOrlixFile* file = nullptr;
            CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file));
            BSTR b = bstrOf(path);
            file->OpenFile(b);
            SysFreeString(b);
            LONG count = 0;
            file->get_PageCount(&count);
            int code = 0;
            for (LONG i = 0; i < count; ++i) {
                LONG w = 0, h = 0;
                file->get_PageWidth(i, &w);
                file->get_PageHeight(i, &h);
                IUnknown* image = nullptr;
                const HRESULT hr = file->GetPage(i, 1.0, &image);
                // The page's size is the size of what it gives; a page
                // past the budget gives nothing and says so.
                CPageBitmap page;
                if (hr == S_FALSE
                        ? image != nullptr
                        : !image || !orlix::readers::ReadPageImage(image, page) || page.width != w || page.height != h)
                    code = 20;
                if (image) image->Release();
            }
            file->Release();
            if (code) return code;
        }
        return 0;
    });
    EXPECT_EQ(child.exitCode, 0);
    if (!kSanitized) {
        EXPECT_LT(child.maxRssKiB, 300 * 1024) << child.maxRssKiB << " KiB";
    }
    std::printf("%-24s peak %6ld KiB, %.2f s, %.2f s of processor time\n", name.c_str(), child.maxRssKiB, child.seconds,
                child.cpuSeconds);
    // The PDF's render is stopped or skips the image within the thumbnail
    // deadline; every other file is quick as well.
    if (!kSanitized) {
        // The PDF within its thumbnail deadline (5 s) and the start of a
        // process.
        EXPECT_LT(child.cpuSeconds, clsid == CLSID_CPDFFile ? 6.0 : 8.0);
    }
}

TEST(ReaderBudget, HostileFilesOpenAndDrawWithinThreeHundredMegabytes) {
    ORLIX_REQUIRE_TOOL("/usr/bin/convert", "imagemagick");
    ORLIX_REQUIRE_TOOL("zip", "zip");
    const TempDir dir;
    const std::string d = dir.str() + "/";
    write(d + "png-16384-square.png", hugePng(16384, 16384));
    write(d + "png-8192-square.png", hugePng(8192, 8192));
    write(d + "psd-16384-square.psd", hugePsd(16384, 16384));
    write(d + "gif-65535-square.gif", hugeGif(65535, 65535));
    write(d + "bmp-30000-square.bmp", hugeBmp(30000, 30000));
    const Bytes jpeg = hugeJpeg(dir, 65500, 65500);
    ASSERT_FALSE(jpeg.empty());
    write(d + "jpeg-65500-square.jpg", jpeg);
    write(d + "huge-image.pdf", hugeImagePdf());
    // The same tiny pages as comic pages, stored and deflated.
    ASSERT_EQ(run("cd " + quote(dir.str()) +
                  " && cp png-16384-square.png a.png && cp gif-65535-square.gif b.gif && "
                  "cp jpeg-65500-square.jpg c.jpg && cp png-8192-square.png d.png && "
                  "zip -q -0 stored.cbz a.png b.gif c.jpg d.png && zip -q -9 deflated.cbz d.png c.jpg b.gif a.png")
                  .exitCode,
              0);

    struct Case {
        const char* file;
        CLSID clsid;
    } const cases[] = {
        {"png-16384-square.png", CLSID_COrlixImageFile},
        {"png-8192-square.png", CLSID_COrlixImageFile},
        {"psd-16384-square.psd", CLSID_COrlixImageFile},
        {"gif-65535-square.gif", CLSID_COrlixImageFile},
        {"bmp-30000-square.bmp", CLSID_COrlixImageFile},
        {"jpeg-65500-square.jpg", CLSID_COrlixImageFile},
        {"stored.cbz", CLSID_COrlixComicFile},
        {"deflated.cbz", CLSID_COrlixComicFile},
        {"huge-image.pdf", CLSID_CPDFFile},
    };
    for (const Case& c : cases) expectWithinBudget(d + c.file, c.clsid);
}

// The TCR bomb apart: under the sanitizers its layout alone takes a minute.
TEST(ReaderBudget, TcrBombOpensAndDrawsWithinThreeHundredMegabytes) {
    const TempDir dir;
    const std::string path = dir.str() + "/bomb.tcr";
    write(path, tcrBomb());
    expectWithinBudget(path, CLSID_CTextFile);
}

// A 7000 x 10000 photo-like JPEG (a plasma upscaled), its ImageMagick
// thumbnail, and the R, G, B bytes of a page bitmap scaled to that size.
class LargeJpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir("orlix-large-jpeg");
        const std::string d = s_dir->str() + "/";
        if (run("/usr/bin/convert -size 700x1000 -seed 7 plasma:fractal " + quote(d + "small.png")).exitCode != 0)
            return;
        {
            QImage small(QString::fromStdString(d + "small.png"));
            const QImage big = small.convertToFormat(QImage::Format_RGB888)
                                   .scaled(7000, 10000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QImageWriter writer(QString::fromStdString(d + "big.jpg"), "jpeg");
            writer.setQuality(90);
            if (big.isNull() || !writer.write(big)) return;
        }
        s_made =
            run("/usr/bin/convert " + quote(d + "big.jpg") + " -resize 350x500! -depth 8 rgb:" + quote(d + "ref.rgb"))
                    .exitCode == 0 &&
            run("cd " + quote(s_dir->str()) + " && zip -q -0 big.cbz big.jpg").exitCode == 0;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static std::vector<uint8_t> reference() {
        std::ifstream in(s_dir->str() + "/ref.rgb", std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Mean difference of a page (any kind) scaled to 350 x 500 from the
    // reference.
    static double meanDifference(const CPageBitmap& page) {
        QImage image;
        if (page.kind == CPageBitmap::BGR)
            image = QImage(page.pixels.data(), page.width, page.height, page.stride, QImage::Format_BGR888).copy();
        else if (page.kind == CPageBitmap::BGRA)
            image = QImage(page.pixels.data(), page.width, page.height, page.stride, QImage::Format_ARGB32).copy();
        if (image.isNull()) return 255.0;
        const QImage thumb = image.scaled(350, 500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB888);
        const std::vector<uint8_t> ref = reference();
        if (ref.size() != size_t(350) * 500 * 3) return 255.0;
        int64_t total = 0;
        for (int y = 0; y < 500; ++y) {
            const uchar* row = thumb.constScanLine(y);
            for (int x = 0; x < 350 * 3; ++x) total += std::abs(int(row[x]) - int(ref[size_t(y) * 350 * 3 + x]));
        }
        return double(total) / double(ref.size());
    }

    static TempDir* s_dir;
    static bool s_made;
};
TempDir* LargeJpeg::s_dir = nullptr;
bool LargeJpeg::s_made = false;

TEST_F(LargeJpeg, ThumbnailsFromTheComicAndImageReadersMatchImageMagick) {
    ORLIX_REQUIRE_TOOL("/usr/bin/convert", "imagemagick");
    ORLIX_REQUIRE_TOOL("zip", "zip");
    ASSERT_TRUE(s_made);
    struct Case {
        const char* file;
        CLSID clsid;
    } const cases[] = {{"big.cbz", CLSID_COrlixComicFile}, {"big.jpg", CLSID_COrlixImageFile}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CPageBitmap page;
        ASSERT_EQ(openAndDraw(c.clsid, s_dir->str() + "/" + c.file, &page), 0);
        CoUninitialize();
        // Not the blank page: the photo, reduced.
        ASSERT_GT(page.width, 100);
        EXPECT_EQ(page.width * 10000 / 7000 / 10, page.height / 10);
        const double mean = meanDifference(page);
        EXPECT_LT(mean, 2.0);
        std::printf("%s: page %d x %d, thumbnail mean difference %.3f\n", c.file, page.width, page.height, mean);
    }
}

TEST_F(LargeJpeg, ComicPageSizesAreTheDecodedSizes) {
    ASSERT_TRUE(s_made);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IOrlixFile* file = nullptr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_COrlixComicFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)),
        S_OK);
    BSTR b = bstrOf(s_dir->str() + "/big.cbz");
    ASSERT_EQ(file->OpenFile(b), S_OK);
    SysFreeString(b);
    LONG width = 0, height = 0;
    file->get_PageWidth(0, &width);
    file->get_PageHeight(0, &height);
    IUnknown* image = nullptr;
    file->GetPage(0, 1.0, &image);
    CPageBitmap page;
    ASSERT_TRUE(orlix::readers::ReadPageImage(image, page));
    image->Release();
    file->Release();
    CoUninitialize();
    // Above the budget the page is decoded halved; the size says so.
    EXPECT_EQ(width, page.width);
    EXPECT_EQ(height, page.height);
    EXPECT_EQ(width, 3500);
}

} // namespace
