// Damaged, flagged and oddly declared archives: each opens with the pages it
// can still give, or not at all, and a page that cannot be extracted comes
// back as nothing; never a crash, never an allocation of a declared size
// beyond the cap.
#include "ComicArchive.h"
#include "ComicFixtures.h"

#include "text/CodePage.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

using namespace ComicFixtures;

namespace {

std::string ZipVariants() {
    return "/usr/bin/python3 \"$ORLIX_SOURCE_DIR/ActiveX/OrlixFilesFormatDLL/OrlixComicFile/tests/zip_variants.py\"";
}

struct SDamaged {
    std::string label;
    std::string command; // writes the archive "damaged.<label>" in Dir()
    bool opens;
    int32_t pages; // page count when it opens
    // Per page in name order: whether it yields an image.
    std::vector<bool> decodes;
};

void PrintTo(const SDamaged& c, std::ostream* os) { *os << c.label; }

std::string Rar(const char* label, const std::string& args) { return MakeRar() + " damaged-" + label + ".cbr " + args; }

std::vector<SDamaged> Cases() {
    std::vector<SDamaged> cases;
    for (const char* format : {"4", "5"}) {
        const std::string f = std::string("--format ") + format;
        const std::string two = " p1.png=staging/red.png p2.png=staging/grey.png";
        const std::string tag = std::string("rar") + format + "-";
        auto add = [&](const std::string& label, const std::string& args, bool opens, int32_t pages,
                       std::vector<bool> decodes) {
            const std::string name = tag + label;
            cases.push_back({name, Rar(name.c_str(), f + " " + args), opens, pages, std::move(decodes)});
        };
        add("volume", "--volume" + two, false, 0, {});
        add("encrypted-headers", "--encrypted-headers" + two, false, 0, {});
        add("header-crc", "--bad-header-crc p2.png" + two, false, 0, {});
        add("data-crc", "--bad-data-crc p2.png" + two, true, 2, {true, false});
        add("data-crc-first", "--bad-data-crc p1.png" + two, true, 2, {false, true});
        // Cut inside the second entry's data: its header is complete.
        add("cut-in-data", "--truncate -60" + two, true, 2, {true, false});
        add("cut-in-marker", "--truncate 5" + two, false, 0, {});
        add("only-text", "readme.txt=@hello", false, 0, {});
        add("empty-image", "a.png=@ p1.png=staging/red.png", true, 1, {true});
        // Above the cap: a page, but a blank one, without allocating 3 GiB.
        add("declares-3gib", "--declare p2.png=3221225472" + two, true, 2, {true, false});
        // An entry whose data needs a password: listed, never extracted.
        if (format[0] == '4') add("encrypted-entry", "--encrypted-entry p1.png" + two, true, 2, {false, true});
        // 4 GiB and above take no entry at all.
        add("declares-5gib", "--declare p2.png=5368709120" + two, true, 1, {true});
        // Fewer bytes than declared: the rest of the block is zeros and the
        // PNG still decodes.
        add("declares-larger", "--declare p2.png=40000" + two, true, 2, {true, true});
        // More bytes than declared: the extraction fails.
        add("declares-smaller", "--declare p2.png=20" + two, true, 2, {true, false});
    }
    const std::string zv = ZipVariants();
    cases.push_back(
        {"zip-only-empty-images",
         "cd staging && rm -f ../e.png && touch ../e.png && cd .. && zip -q -X damaged-zip-only-empty-images.cbz e.png",
         false,
         0,
         {}});
    cases.push_back(
        {"zip-dir-attribute", zv + " damaged-zip-dir-attribute.cbz dir-attr art.png=staging/red.png", false, 0, {}});
    cases.push_back(
        {"zip-local-zero", zv + " damaged-zip-local-zero.cbz local-zero p.png=staging/red.png", true, 1, {true}});
    cases.push_back(
        {"zip-central-zero", zv + " damaged-zip-central-zero.cbz central-zero p.png=staging/red.png", true, 1, {true}});
    cases.push_back({"zip-declares-3gib",
                     zv + " damaged-zip-declares-3gib.cbz huge-size p.png=staging/red.png q.png=staging/grey.png",
                     true,
                     2,
                     {false, false}});
    cases.push_back(
        {"zip-grow-size", zv + " damaged-zip-grow-size.cbz grow-size p.png=staging/red.png", true, 1, {true}});
    // Without the central directory the local headers still list the pages.
    const std::string whole = "cd staging && rm -f ../zip-whole.cbz && zip -q -X ../zip-whole.cbz red.png photo.jpg "
                              "grey.png && cd .. && ";
    cases.push_back({"zip-cut-directory",
                     whole + "head -c -30 zip-whole.cbz > damaged-zip-cut-directory.cbz",
                     true,
                     3,
                     {true, true, true}});
    // Cut inside the second member's data (of red.png, photo.jpg,
    // grey.png): the first stays whole, the second is listed but gives
    // nothing, the third is gone.
    cases.push_back({"zip-cut-in-data",
                     whole + "/usr/bin/python3 -c \"import zipfile; d = open('zip-whole.cbz', 'rb').read(); "
                             "m = zipfile.ZipFile('zip-whole.cbz').infolist()[1]; "
                             "open('damaged-zip-cut-in-data.cbz', 'wb').write(d[:m.header_offset + 60])\"",
                     true,
                     2,
                     {false, true}}); // photo.jpg is cut, red.png whole
    // A method nothing here decodes fails its page.
    cases.push_back({"zip-deflate64",
                     "cd staging && rm -f ../damaged-zip-deflate64.cbz && 7z a -tzip -mm=Deflate64 "
                     "../damaged-zip-deflate64.cbz red.png >/dev/null",
                     true,
                     1,
                     {false}});
    // JPEG bytes under a .png name: Qt decodes what the PNG decoder refuses.
    cases.push_back({"zip-jpeg-named-png",
                     "cp staging/photo.jpg photo.png && zip -q -X damaged-zip-jpeg-named-png.cbz photo.png",
                     true,
                     1,
                     {true}});
    cases.push_back({"zip-text-named-png",
                     "cp staging/notes.txt notes.png && zip -q -X damaged-zip-text-named-png.cbz notes.png",
                     true,
                     1,
                     {false}});
    return cases;
}

std::string FileOf(const SDamaged& c) { return "damaged-" + c.label + (c.label.starts_with("zip") ? ".cbz" : ".cbr"); }

class ComicDamaged : public ::testing::TestWithParam<SDamaged> {};

TEST_P(ComicDamaged, OpensWithWhatIsLeft) {
    const SDamaged& c = GetParam();
    ASSERT_TRUE(MakeSampleImages());
    ASSERT_TRUE(Shell(c.command)) << c.command;
    const std::string path = PathOf(FileOf(c));
    std::unique_ptr<CComicArchive> archive = CreateComicArchive(path);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->Open(path), c.opens);
    if (!c.opens) {
        EXPECT_EQ(archive->PageCount(), 0);
        return;
    }
    ASSERT_EQ(archive->PageCount(), c.pages);
    ASSERT_EQ(c.decodes.size(), size_t(c.pages));
    for (int32_t i = 0; i < c.pages; ++i) {
        const std::shared_ptr<const CPageBitmap> first = archive->GetPage(i);
        EXPECT_EQ(bool(first), bool(c.decodes[size_t(i)])) << "page " << i;
        // Whatever the block held beyond the data read, a second decode sees
        // the same: nothing uninitialised reaches the decoders.
        const std::shared_ptr<const CPageBitmap> second = archive->GetPage(i);
        ASSERT_EQ(bool(first), bool(second));
        if (first) {
            EXPECT_EQ(first->pixels, second->pixels) << "page " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ComicDamaged, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name = info.param.label;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// A CBZ whose central directory is cut or gone altogether: the pages are
// the image entries lsar lists, with the pixels of the files unar extracts
// from the local headers.
TEST(ComicDamagedReference, WithoutItsCentralDirectoryAZipGivesWhatUnarExtracts) {
    ASSERT_TRUE(MakeSampleImages());
    ASSERT_TRUE(Shell("cd staging && rm -f ../ref-whole.cbz && zip -q -X ../ref-whole.cbz red.png photo.jpg grey.png"));
    const struct {
        const char* file;
        const char* cut;
    } cases[] = {
        {"ref-cut-end-record.cbz", "head -c -30 ref-whole.cbz > ref-cut-end-record.cbz"},
        {"ref-no-directory.cbz", "/usr/bin/python3 -c \"d = open('ref-whole.cbz', 'rb').read(); "
                                 "open('ref-no-directory.cbz', 'wb').write(d[:d.find(b'PK\\x01\\x02')])\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Shell(c.cut)) << c.cut;
        std::vector<std::string> listed;
        for (const SListed& entry : ListWithLsar(c.file))
            if (!entry.directory && IsComicImageName(std::u16string(entry.name.begin(), entry.name.end())))
                listed.push_back(entry.name);
        ASSERT_EQ(listed.size(), 3u) << "lsar (unar) lists the entries of the local headers";
        const std::string folder = PathOf(std::string("unpacked-") + c.file);
        ASSERT_TRUE(ExtractWithUnar(c.file, folder));
        std::unique_ptr<CComicArchive> archive = CreateComicArchive(PathOf(c.file));
        ASSERT_TRUE(archive);
        ASSERT_TRUE(archive->Open(PathOf(c.file)));
        ASSERT_EQ(archive->PageCount(), int32_t(listed.size()));
        for (int32_t i = 0; i < archive->PageCount(); ++i) {
            const std::u16string& wide = archive->Pages()[size_t(i)].name;
            const std::string name(wide.begin(), wide.end());
            SCOPED_TRACE(name);
            EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
            const std::shared_ptr<const CPageBitmap> page = archive->GetPage(i);
            ASSERT_TRUE(page);
            std::vector<uint8_t> reference;
            ASSERT_TRUE(DecodeWithConvert(folder + "/" + name, page->width, page->height, reference));
            const std::vector<uint8_t> ours = ToRgba(*page);
            ASSERT_EQ(ours.size(), reference.size());
            // JPEG decoders may round differently; the lossless formats agree.
            int worst = 0;
            for (size_t k = 0; k < ours.size(); ++k)
                worst = std::max(worst, std::abs(int(ours[k]) - int(reference[k])));
            EXPECT_LE(worst, name.ends_with(".jpg") ? 24 : 1);
        }
    }
}

// A page declaring 3 GiB is refused before anything of that size exists.
TEST(ComicDamagedMemory, HugeDeclaredEntryStaysSmall) {
    ASSERT_TRUE(MakeSampleImages());
    ASSERT_TRUE(Shell(MakeRar() + " huge.cbr --format 5 --declare p.png=3221225472 p.png=staging/red.png"));
    std::unique_ptr<CComicArchive> archive = CreateComicArchive(PathOf("huge.cbr"));
    ASSERT_TRUE(archive && archive->Open(PathOf("huge.cbr")));
    ASSERT_EQ(archive->Pages()[0].size, 3221225472u);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_FALSE(archive->GetPage(0));
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // KiB
}

} // namespace
