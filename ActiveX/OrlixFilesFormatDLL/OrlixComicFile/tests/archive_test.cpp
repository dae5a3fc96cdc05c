// The comic archives against independent tools: CBZ made by zip and 7z and
// CBR in both RAR block formats list the pages lsar lists, in name order,
// and every page decodes to the pixels ImageMagick gets from the file unar
// extracts. Damaged archives open with fewer pages or not at all.
#include "ComicArchive.h"
#include "ComicFixtures.h"
#include "RarHeaderProbe.h"
#include "TestSupport.h"

#include "text/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace ComicFixtures;

namespace {

std::string Utf8(const std::u16string& s) { return Utf::Utf16ToUtf8(s); }

// Null both when no reader is chosen and when the chosen one fails to open; a test that has to
// tell these apart calls CreateComicArchive itself.
std::unique_ptr<CComicArchive> OpenArchive(const std::string& name) {
    std::unique_ptr<CComicArchive> archive = CreateComicArchive(PathOf(name));
    if (archive && !archive->Open(PathOf(name))) archive.reset();
    return archive;
}

std::vector<std::string> PageNames(const CComicArchive& archive) {
    std::vector<std::string> names;
    for (const SComicPage& p : archive.Pages()) names.push_back(Utf8(p.name));
    return names;
}

// The staging entries as make_rar.py arguments.
std::string RarEntries(const std::vector<std::string>& entries) {
    std::string args;
    // A folder is passed bare and a file as name=source: "p1.jpg" becomes "p1.jpg=staging/p1.jpg",
    // because the script runs in Dir() and not in staging/.
    for (const std::string& e : entries) args += " " + orlix::test::quote(e.back() == '/' ? e : e + "=staging/" + e);
    return args;
}

std::string Joined(const std::vector<std::string>& entries) {
    std::string s;
    for (const std::string& e : entries) s += " " + orlix::test::quote(e);
    return s;
}

// One way to build the sample archive. The label also becomes part of the test name and of the
// unpack folder's name, so it has to be unique and hold only letters, digits and underscores.
struct SMaker {
    const char* label;
    const char* file;
    std::string command;
};

std::vector<SMaker> Makers() {
    const std::vector<std::string>& e = SampleEntries();
    // 7z takes the folder and adds what it holds.
    std::vector<std::string> sevenZip;
    // ch1/001.bmp is left out because it comes in with ch1. ch2/001.gif stays, since the list has
    // no entry for its folder.
    for (const std::string& s : e)
        if (s != "ch1/001.bmp") sevenZip.push_back(s == "ch1/" ? "ch1" : s);
    // zip and 7z run inside staging/, so the entry names carry no "staging/" prefix and the
    // archive is written one level up. Every command packs the same files, which lets one list of
    // expected pages serve them all.
    return {
        {"zip", "samples-zip.cbz", "cd staging && zip -q -X ../samples-zip.cbz" + Joined(e)},
        {"7z", "samples-7z.cbz", "cd staging && 7z a -tzip ../samples-7z.cbz" + Joined(sevenZip)},
        // Members compressed with what the kit's inflater does not decode.
        {"7z_bzip2", "samples-bzip2.cbz", "cd staging && 7z a -tzip -mm=BZip2 ../samples-bzip2.cbz" + Joined(sevenZip)},
        {"7z_lzma", "samples-lzma.cbz", "cd staging && 7z a -tzip -mm=LZMA ../samples-lzma.cbz" + Joined(sevenZip)},
        {"7z_ppmd", "samples-ppmd.cbz", "cd staging && 7z a -tzip -mm=PPMd ../samples-ppmd.cbz" + Joined(sevenZip)},
        {"rar4", "samples-rar4.cbr", MakeRar() + " samples-rar4.cbr --format 4" + RarEntries(e)},
        {"rar5", "samples-rar5.cbr", MakeRar() + " samples-rar5.cbr --format 5" + RarEntries(e)},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the label of a failing case
// instead of the struct's raw bytes.
void PrintTo(const SMaker& m, std::ostream* os) { *os << m.label; }

// Holds no state; it only ties the maker to the test, so each tool passes or fails as a case of
// its own.
class ComicSamples : public ::testing::TestWithParam<SMaker> {};

// Goes from names to headers to pixels. Steps whose result is needed further on use ASSERT, so a
// missing tool or an archive that does not open ends the case there.
TEST_P(ComicSamples, PagesAndPixelsMatchTheIndependentTools) {
    const SMaker& maker = GetParam();
    ASSERT_TRUE(MakeSampleImages());
    ASSERT_TRUE(Shell(maker.command)) << maker.command;
    std::unique_ptr<CComicArchive> archive = OpenArchive(maker.file);
    ASSERT_TRUE(archive);

    // lsar's listing, filtered to page images, holds the pages; they come in
    // reading order, numbers by value.
    std::vector<std::string> listed;
    for (const SListed& entry : ListWithLsar(maker.file)) {
        // Widens byte by byte, which is right only because the sample names are plain ASCII.
        const std::u16string wide(entry.name.begin(), entry.name.end());
        if (!entry.directory && IsComicImageName(wide)) listed.push_back(entry.name);
    }
    // notes.txt, Thumbs.db and scan.tiff are missing because they are not page images, and p2
    // comes before p10 because 2 is less than 10.
    const std::vector<std::string> expected{"ch1/001.bmp", "ch2/001.gif", "p1.jpg", "p2.png", "p10.png"};
    // lsar lists in archive order, so only the set of names is compared here. With both end
    // iterators given, lists of different length do not match.
    EXPECT_TRUE(std::is_permutation(listed.begin(), listed.end(), expected.begin(), expected.end()));
    // The order counts here. This has to be an ASSERT, since the loop below uses expected[i] for
    // page i and relies on equal counts.
    ASSERT_EQ(PageNames(*archive), expected);

    // One folder per maker, so files unpacked from one archive cannot serve as the reference for
    // another.
    const std::string folder = PathOf(std::string("unpacked-") + maker.label);
    ASSERT_TRUE(ExtractWithUnar(maker.file, folder));
    for (int32_t i = 0; i < archive->PageCount(); ++i) {
        SCOPED_TRACE(expected[size_t(i)]);
        const std::shared_ptr<const CPageBitmap> page = archive->GetPage(i);
        ASSERT_TRUE(page);
        // The header alone tells what the decode gives.
        SPageHeader header;
        ASSERT_TRUE(archive->GetPageHeader(i, header));
        EXPECT_EQ(header.width, page->width);
        EXPECT_EQ(header.height, page->height);
        EXPECT_EQ(header.kind, page->kind);
        std::vector<uint8_t> reference;
        // The dimensions come from our own page, so a page of the wrong area fails here on the
        // byte count, before any pixel is compared.
        ASSERT_TRUE(DecodeWithConvert(folder + "/" + expected[size_t(i)], page->width, page->height, reference));
        const std::vector<uint8_t> ours = ToRgba(*page);
        ASSERT_EQ(ours.size(), reference.size());
        // JPEG decoders may round differently; the lossless formats agree.
        const bool jpeg = expected[size_t(i)].ends_with(".jpg");
        int worst = 0;
        int64_t total = 0;
        // Runs over all four channels, so a wrong alpha value counts like a wrong colour.
        for (size_t k = 0; k < ours.size(); ++k) {
            const int d = std::abs(int(ours[k]) - int(reference[k]));
            worst = std::max(worst, d);
            total += d;
        }
        EXPECT_LE(worst, jpeg ? 24 : 1);
        // The mean catches a small error spread over the whole page, which the limit on the worst
        // byte lets through: in a lossless page with every colour byte off by 1 and alpha equal,
        // worst is 1 and passes, but the mean is 0.75 and fails.
        EXPECT_LE(double(total) / double(ours.size()), jpeg ? 2.0 : 0.5);
    }
    // The first index past the end and a negative index both have to give null.
    EXPECT_FALSE(archive->GetPage(archive->PageCount()));
    EXPECT_FALSE(archive->GetPage(-1));
}

// Uses the label as the test name suffix in place of a running number, so a single maker can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Makers, ComicSamples, ::testing::ValuesIn(Makers()),
                         [](const auto& info) { return std::string(info.param.label); });

// Case does not matter, and a shortened extension still counts, down to a bare dot: "jp", "pn",
// "g" and "" are all accepted. A longer one such as "jpgx" is not, nor is a name without a dot,
// nor one whose only dot belongs to a folder.
TEST(ComicNames, ImageNameTest) {
    const struct {
        const char16_t* name;
        bool page;
    } cases[] = {
        {u"a.png", true},      {u"B.JPG", true},     {u"c.jpeg", true},     {u"d.Gif", true},
        {u"e.bmp", true},      {u"cover.jpe", true}, {u"scan.jp", true},    {u"x.pn", true},
        {u"x.g", true},        {u"x.", true},        {u"thumbs.db", false}, {u"info.txt", false},
        {u"scan.tiff", false}, {u"x.jpgx", false},   {u"png", false},       {u"dir.png/readme", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsComicImageName(c.name), c.page) << Utf8(c.name);
}

TEST(ComicNames, OrderFoldsAToZCountsDigitsAndKeepsArchiveOrder) {
    // sign is the wanted sign of comparing a with b. The entry indexes ia and ib decide only when
    // the names are equal after folding, as in the first two rows; elsewhere they often point the
    // other way, so that an order by index would fail. The 20- and 21-digit numbers do not fit in
    // 64 bits, so digit runs cannot be compared by converting them to an integer of that size.
    const struct {
        const char16_t* a;
        uint32_t ia;
        const char16_t* b;
        uint32_t ib;
        int sign;
    } cases[] = {
        {u"a.png", 1, u"A.png", 2, -1},
        {u"A.png", 2, u"a.png", 1, 1},
        {u"page10.jpg", 0, u"page2.jpg", 1, 1},
        {u"ch1/001.jpg", 5, u"ch2/001.jpg", 0, -1},
        {u"p2.png", 0, u"p10.png", 1, -1},
        {u"p11.png", 0, u"p10.png", 1, 1},
        {u"p01.png", 1, u"p1.png", 0, -1},
        {u"p1.png", 1, u"p01.png", 0, 1}, // equal value: folded order
        {u"p007a.png", 0, u"p7b.png", 1, -1},
        {u"cover.jpg", 9, u"p1.jpg", 0, -1},
        {u"v2/p10.png", 0, u"v10/p2.png", 1, -1},
        {u"p99999999999999999999.png", 0, u"p100000000000000000000.png", 1, -1},
        {u"p.png", 0, u"p1.png", 1, -1},
        {u"1.png", 0, u"a.png", 1, -1},
        {u"b.JPG", 0, u"a.png", 1, 1},
        {u"\u00e9.png", 0, u"\u00c9.png", 1, 1}, // only A-Z fold
        {u"ab.png", 0, u"ab.png", 0, 0},
        {u"a_.png", 0, u"aZ.png", 1, -1}, // 'Z' folds to 'z' > '_'
    };
    for (const auto& c : cases) {
        const int r = ComparePageNames({c.a, c.ia, 1}, {c.b, c.ib, 1});
        // Reduces the result to -1, 0 or 1, because only its sign is laid down and not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << Utf8(c.a) << " vs " << Utf8(c.b);
    }
}

TEST(ComicNames, EqualNamesKeepArchiveOrder) {
    ASSERT_TRUE(MakeSampleImages());
    ASSERT_TRUE(
        Shell(MakeRar() + " same.cbr --format 5 b.JPG=staging/red.png a.png=staging/grey.png A.png=staging/red.png"));
    std::unique_ptr<CComicArchive> archive = OpenArchive("same.cbr");
    ASSERT_TRUE(archive);
    EXPECT_EQ(PageNames(*archive), (std::vector<std::string>{"a.png", "A.png", "b.JPG"}));
    // entryIndex keeps the position in the archive, not the one in the sorted list: page 0 is
    // entry 1.
    EXPECT_EQ(archive->Pages()[0].entryIndex, 1u);
    EXPECT_EQ(archive->Pages()[1].entryIndex, 2u);
}

// Names not flagged as Unicode are read in the ANSI code page; flagged ones
// (and every RAR 5 or UTF-8-flagged ZIP name) as Unicode.
TEST(ComicNames, NamesDecodeAsFlagged) {
    ASSERT_TRUE(MakeSampleImages());
    const std::string unicode = "\xc3\x9cn\xc3\xaf/\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8.png"; // Ünï/ページ.png
    // The same name goes into three containers, each time in a form marked as Unicode, so one
    // expected string serves all of them in the loop below.
    ASSERT_TRUE(Shell(MakeRar() + " uni4.cbr --format 4 --unicode-names '" + unicode + "=staging/red.png'"));
    ASSERT_TRUE(Shell(MakeRar() + " uni5.cbr --format 5 '" + unicode + "=staging/red.png'"));
    ASSERT_TRUE(Shell(MakeRar() + " ansi4.cbr --format 4 'caf\xc3\xa9.png=staging/red.png'"));
    ASSERT_TRUE(
        Shell("/usr/bin/python3 \"$ORLIX_SOURCE_DIR/ActiveX/OrlixFilesFormatDLL/OrlixComicFile/tests/zip_variants.py\" "
              "uni.cbz plain '" +
              unicode + "=staging/red.png'"));
    for (const char* name : {"uni4.cbr", "uni5.cbr", "uni.cbz"}) {
        std::unique_ptr<CComicArchive> archive = OpenArchive(name);
        ASSERT_TRUE(archive) << name;
        EXPECT_EQ(PageNames(*archive), std::vector<std::string>{unicode}) << name;
        // Extraction is tried too, since a name that lists correctly must also still lead to its
        // entry's data.
        EXPECT_TRUE(archive->GetPage(0)) << name;
    }
    // The test sets no code page at this point, so this relies on the default one mapping the byte
    // 0xE9 to é.
    std::unique_ptr<CComicArchive> western = OpenArchive("ansi4.cbr");
    ASSERT_TRUE(western);
    EXPECT_EQ(PageNames(*western), std::vector<std::string>{"caf\xc3\xa9.png"});
    // A byte the code page leaves undefined still gives a page.
    ASSERT_TRUE(Shell(MakeRar() + " undefined4.cbr --format 4 --codepage latin-1 'x\xc2\x81.png=staging/red.png'"));
    std::unique_ptr<CComicArchive> undefined = OpenArchive("undefined4.cbr");
    ASSERT_TRUE(undefined);
    EXPECT_EQ(PageNames(*undefined), std::vector<std::string>{"x\xc2\x81.png"}); // as Windows maps 0x81
    EXPECT_TRUE(undefined->GetPage(0));
    // The same byte 0xE9 in Windows-1251 is a Cyrillic short i.
    setenv("ORLIX_ANSI_CODEPAGE", "1251", 1);
    // The variable has to be set while the archive is opened, because the names are decoded during
    // that call. The file is the same ansi4.cbr as before; only the code page differs.
    std::unique_ptr<CComicArchive> cyrillic = OpenArchive("ansi4.cbr");
    // Cleared before the ASSERT below, which could leave the test early and pass code page 1251 on
    // to the tests that follow.
    unsetenv("ORLIX_ANSI_CODEPAGE");
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(PageNames(*cyrillic), std::vector<std::string>{"caf\xd0\xb9.png"});
}

// The content decides the reader; the extension only when the content says
// nothing.
TEST(ComicKinds, ContentWinsOverTheExtension) {
    ASSERT_TRUE(MakeSampleImages());
    // Each archive carries an extension that belongs to the other format, or to none, so a choice
    // by extension would pick the wrong reader or no reader at all.
    ASSERT_TRUE(Shell("cd staging && zip -q -X ../zip-named.cbr p10.png"));
    ASSERT_TRUE(Shell(MakeRar() + " rar-named.cbz --format 4 p10.png=staging/p10.png"));
    ASSERT_TRUE(Shell(MakeRar() + " rar-named.zzz --format 5 p10.png=staging/p10.png"));
    ASSERT_TRUE(Shell("printf 'nothing' > plain.CBZ && printf 'nothing' > nodot"));
    for (const char* name : {"zip-named.cbr", "rar-named.cbz", "rar-named.zzz"}) {
        std::unique_ptr<CComicArchive> archive = OpenArchive(name);
        ASSERT_TRUE(archive) << name;
        EXPECT_EQ(archive->PageCount(), 1) << name;
        EXPECT_TRUE(archive->GetPage(0)) << name;
    }
    // Creating and opening are checked apart: the upper-case extension is enough to get a reader,
    // and only opening finds that the content is no archive.
    EXPECT_TRUE(CreateComicArchive(PathOf("plain.CBZ"))); // chosen by name, fails to open
    EXPECT_FALSE(OpenArchive("plain.CBZ"));
    // With neither known content nor a known extension no reader is made, whether the file exists,
    // as here, or not, as in the next line.
    EXPECT_FALSE(CreateComicArchive(PathOf("nodot")));
    EXPECT_FALSE(CreateComicArchive(PathOf("missing.txt")));
    EXPECT_FALSE(OpenArchive("missing.cbr"));
    EXPECT_FALSE(OpenArchive("missing.cbz"));
}

TEST(ComicKinds, HeaderProbe) {
    ASSERT_TRUE(MakeSampleImages());
    const struct {
        const char* args;
        SRarProbe::EFormat format;
        bool volume;
        bool encrypted;
    } cases[] = {
        {"--format 4", SRarProbe::Rar4, false, false},
        {"--format 5", SRarProbe::Rar5, false, false},
        {"--format 4 --volume", SRarProbe::Rar4, true, false},
        {"--format 5 --volume", SRarProbe::Rar5, true, false},
        {"--format 4 --encrypted-headers", SRarProbe::Rar4, false, true},
        {"--format 5 --encrypted-headers", SRarProbe::Rar5, false, true},
    };
    // Every case writes probe.cbr anew and compares all three fields, so a flag that is set when
    // it should not be fails as well as one that is missed.
    for (const auto& c : cases) {
        ASSERT_TRUE(Shell(MakeRar() + " probe.cbr " + c.args + " p.png=staging/red.png"));
        const SRarProbe probe = ProbeRarFile(PathOf("probe.cbr"));
        EXPECT_EQ(probe.format, c.format) << c.args;
        EXPECT_EQ(probe.volume, c.volume) << c.args;
        EXPECT_EQ(probe.encryptedHeaders, c.encrypted) << c.args;
    }
    // A self-extracting stub before the archive.
    ASSERT_TRUE(Shell(MakeRar() + " sfx-body.cbr --format 4 --volume p.png=staging/red.png"));
    // Puts the signature at offset 5002, behind 2 + 5000 bytes. Checking the volume flag rather
    // than the format shows that the headers after the signature were read from the right place
    // too.
    ASSERT_TRUE(Shell("(printf 'MZ'; head -c 5000 /dev/zero; cat sfx-body.cbr) > sfx.cbr"));
    EXPECT_TRUE(ProbeRarFile(PathOf("sfx.cbr")).volume);
    EXPECT_EQ(ProbeRarFile(PathOf("staging/notes.txt")).format, SRarProbe::Unknown);
    // The eight signature bytes of format 5 and two more, too few for a whole header. The format
    // is already known from the signature, while the flags have to keep their defaults and nothing
    // may be read past the end.
    const uint8_t cut[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 1, 2};
    EXPECT_EQ(ProbeRarHeaders(cut, sizeof cut).format, SRarProbe::Rar5);
    EXPECT_FALSE(ProbeRarHeaders(cut, sizeof cut).volume);
    // An empty input may come with a null pointer, which must not be read.
    EXPECT_EQ(ProbeRarHeaders(nullptr, 0).format, SRarProbe::Unknown);
    // The published check value of CRC-32.
    EXPECT_EQ(RarCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

} // namespace

namespace {

// A JPEG whose frame header sits behind 180 KB of comments: the header is
// looked for further into the entry until it is found, in both archive
// kinds.
TEST(ComicHeaders, FrameHeaderBehindLargeMetadata) {
    ASSERT_TRUE(Shell("/usr/bin/convert -size 64x48 gradient:red-blue small.jpg"));
    std::string jpg;
    {
        std::FILE* f = std::fopen(PathOf("small.jpg").c_str(), "rb");
        ASSERT_TRUE(f);
        char buffer[4096];
        // Appends only the n bytes really read, so a short last block adds nothing stale; a count
        // of 0 ends the loop.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) jpg.append(buffer, n);
        std::fclose(f);
    }
    std::string comments;
    for (int i = 0; i < 3; ++i) {
        // A JPEG segment states its length in 16 bits, so one comment cannot hold 180 KB and three
        // of 60000 bytes are used.
        const size_t length = 60000;
        comments += "\xFF\xFE";
        // The length field counts its own two bytes and is stored high byte first: 60000 + 2 =
        // 60002 = 0xEA62 is written as EA 62. Without the added 2, a parser would look for the
        // next marker two bytes too early.
        comments += char((length + 2) >> 8);
        comments += char((length + 2) & 0xFF);
        comments += std::string(length, char('a' + i));
    }
    // Offset 2 lies just behind the start-of-image marker, which has to stay the first thing in
    // the file.
    jpg.insert(2, comments);
    {
        std::FILE* f = std::fopen(PathOf("late-header.jpg").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(jpg.data(), 1, jpg.size(), f);
        std::fclose(f);
    }
    // The old archives are removed first because zip adds to an existing file. zip -9 deflates the
    // entry while make_rar.py stores it, so the search for the header runs over both compressed
    // and stored data.
    ASSERT_TRUE(Shell("rm -f late.cbz late.cbr && zip -q -9 late.cbz late-header.jpg && " + MakeRar() +
                      " late.cbr --format 5 late-header.jpg=late-header.jpg"));
    for (const char* name : {"late.cbz", "late.cbr"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<CComicArchive> archive = OpenArchive(name);
        ASSERT_TRUE(archive);
        SPageHeader header;
        // Asked for before GetPage, so no earlier decode of the page can have supplied the size.
        ASSERT_TRUE(archive->GetPageHeader(0, header));
        const std::shared_ptr<const CPageBitmap> page = archive->GetPage(0);
        ASSERT_TRUE(page);
        // The size is checked against the known 64 x 48 as well as against the decoded page, since
        // header and decode could otherwise agree on the same wrong value.
        EXPECT_EQ(header.width, 64);
        EXPECT_EQ(header.height, 48);
        EXPECT_EQ(header.width, page->width);
        EXPECT_EQ(header.height, page->height);
        EXPECT_EQ(header.kind, page->kind);
    }
}

} // namespace
