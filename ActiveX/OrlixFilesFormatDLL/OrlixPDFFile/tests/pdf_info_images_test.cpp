// Document information against pdfinfo, images against pdfimages.
#include "PdfTestSupport.h"
#include "TestSupport.h"
#include "core/PdfDocument.h"
#include "core/PdfImages.h"
#include "core/PdfText.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>

using namespace PdfTest;

namespace {

// Compares what CPdfDocument reports about a file with the output of the command line tools
// pdfinfo and pdfimages, and then with fixed values from small fixtures. The tools' text is cut
// apart with regular expressions, and extracted pictures are compared pixel by pixel. Image tests
// follow one path: open the document, call Collect to build the list, then pass positions in that
// list to Extract. Object numbers link an entry of that list to a line of pdfimages, since the two
// count images differently.
struct SInfoKey {
    EPdfInfoKey key;
    const char* label;
};
// The labels are the words pdfinfo prints before the colon. They go into a regular expression
// unescaped, so they must stay free of special characters.
constexpr SInfoKey kInfoKeys[] = {{EPdfInfoKey::Title, "Title"},
                                  {EPdfInfoKey::Author, "Author"},
                                  {EPdfInfoKey::Subject, "Subject"},
                                  {EPdfInfoKey::Keywords, "Keywords"}};

TEST(PdfDocumentInfo, MatchesPdfinfo) {
    std::vector<std::string> files = {Fixture("manual.pdf"), Fixture("aes256.pdf")};
    for (const std::string& m : Manuals()) files.push_back(m);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        CPdfDocument doc;
        // One password is passed for the whole list, so files without encryption have to open with
        // it too.
        ASSERT_EQ(doc.Open(file, u"owner2"), EPdfOpen::Ok);
        const std::string out =
            orlix::test::run("pdfinfo -opw owner2 " + orlix::test::quote(file) + " 2>/dev/null").output;
        for (const SInfoKey& k : kInfoKeys) {
            std::smatch m;
            std::string expected;
            // The label must start a line, so the same word inside another value is not taken for
            // it. Only spaces and tabs are skipped after the colon; skipping line breaks as well
            // would make an empty field return the next line. A missing label leaves expected
            // empty, which InfoString must match.
            if (std::regex_search(out, m, std::regex(std::string("(^|\\n)") + k.label + ":[ \\t]*([^\\n]*)")))
                expected = m[2];
            EXPECT_EQ(Utf::Utf16ToUtf8(doc.InfoString(k.key)), expected) << k.label;
        }
    }
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("manual.pdf"), u""), EPdfOpen::Ok);
    // Fixed values tie the result to the fixture itself, independent of how pdfinfo's output was
    // parsed.
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Author), u"Ada Lovelace");
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Keywords), u"pdf, outline, thumbnails");
}

TEST(PdfDocumentInfo, StringEncodings) {
    CPdfDocument doc;
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Title), u""); // nothing open
    ASSERT_EQ(doc.Open(Fixture("dests.pdf"), u""), EPdfOpen::Ok);
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Title), u"\u00e9t\u00e9");  // UTF-16BE
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Author), u"\u00e9t\u00e9"); // code page 1252
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Subject), u"A");            // ends at U+0000
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Keywords), u"");            // a number, not a string
    ::setenv("ORLIX_ANSI_CODEPAGE", "1251", 1);
    // The document was not reopened, so the bytes are decoded when InfoString is called and not
    // when the file is opened.
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Author), u"\u0439t\u0439");
    ::unsetenv("ORLIX_ANSI_CODEPAGE");
    // Opens over a document that is still open; the strings that follow must come from the new
    // one.
    ASSERT_EQ(doc.Open(Fixture("utf8-strings.pdf"), u""), EPdfOpen::Ok); // PDF 2.0 UTF-8
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Title), u"Gr\u00f6\u00dfe \u20ac \U0001F600");
    EXPECT_EQ(doc.InfoString(EPdfInfoKey::Author), u"A\uFFFD\uFFFD"); // an overlong '/'
    ASSERT_EQ(doc.Open(Fixture("geometry.pdf"), u""), EPdfOpen::Ok);  // no information dictionary
    for (const SInfoKey& k : kInfoKeys) EXPECT_EQ(doc.InfoString(k.key), u"");
}

// One row of the table that "pdfimages -list" prints. An object of -1 marks an inline image, which
// has no object number.
struct SListed {
    int page, num, object, width, height;
    std::string type, encoding;
};

std::vector<SListed> PdfimagesList(const std::string& file) {
    std::vector<SListed> list;
    // The groups are page, number, type, width, height, encoding and object; the columns between
    // them are matched but not kept. The object column holds either digits or "[inline]".
    const std::regex re(
        R"(\s*(\d+)\s+(\d+)\s+(\S+)\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+(\S+)\s+\S+\s+(\d+|\[inline\]).*)");
    std::smatch m;
    for (const std::string& line :
         SplitLines(orlix::test::run("pdfimages -list " + orlix::test::quote(file) + " 2>/dev/null").output)) {
        // Drops the heading and the dashed line below it, which have no numbers in the first
        // columns.
        if (!std::regex_match(line, m, re)) continue;
        // The fields are filled in the struct's order, not in the order of the columns: object
        // comes from group 7, before width and height from groups 4 and 5.
        list.push_back({std::stoi(m[1]), std::stoi(m[2]), m[7] == "[inline]" ? -1 : std::stoi(m[7]), std::stoi(m[4]),
                        std::stoi(m[5]), m[3], m[6]});
    }
    return list;
}

TEST(PdfImages, ListMatchesPdfimages) {
    std::vector<std::string> files = {Fixture("manual.pdf"), Fixture("images.pdf"), Fixture("jpx.pdf")};
    for (const std::string& m : Manuals()) files.push_back(m);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
        // Images() only shows what has been gathered so far; Collect() does the gathering.
        EXPECT_TRUE(doc.Images().Images().empty()); // nothing before the first count
        const std::vector<SPdfImageInfo>& ours = doc.Images().Collect();
        // Images drawn from XObjects, once each; masks and inline images are not listed.
        std::vector<SListed> expected;
        // insert().second is true only at the first sight of an object number. An image drawn on
        // three pages is three rows for pdfimages but one entry here, at the place of its first
        // use.
        std::set<int> seen;
        for (const SListed& l : PdfimagesList(file))
            if (l.type == "image" && l.object >= 0 && seen.insert(l.object).second) expected.push_back(l);
        // Stops the test on a mismatch, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(ours.size(), expected.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].objectNumber, expected[i].object) << i;
            EXPECT_EQ(ours[i].width, expected[i].width) << i;
            EXPECT_EQ(ours[i].height, expected[i].height) << i;
        }
        // Comparing addresses shows that a second call returns the same vector, so the reference
        // taken above still holds.
        EXPECT_EQ(&doc.Images().Collect(), &ours); // collected once
    }
}

TEST(PdfImages, RecordsOfTheImageKinds) {
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("images.pdf"), u""), EPdfOpen::Ok);
    const std::vector<SPdfImageInfo>& images = doc.Images().Collect();
    // object, family, bits; the stencil mask (28) and the inline image are absent,
    // the image drawn on pages 1 and 3 and through a form appears once.
    const int expected[][3] = {{20, 0, 8}, {21, 2, 8}, {22, 0, 1}, {23, 0, 4}, {24, 0, 2}, {25, 0, 8},
                               {26, 4, 8}, {27, 7, 8}, {29, 0, 1}, {30, 4, 4}, {31, 2, 8}};
    ASSERT_EQ(images.size(), std::size(expected));
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].objectNumber, expected[i][0]);
        EXPECT_EQ(images[i].colorFamily, expected[i][1]) << expected[i][0];
        EXPECT_EQ(images[i].bitsPerComponent, expected[i][2]) << expected[i][0];
        EXPECT_EQ(images[i].imageMask, 0);
    }
    CPdfDocument jpx;
    ASSERT_EQ(jpx.Open(Fixture("jpx.pdf"), u""), EPdfOpen::Ok);
    ASSERT_EQ(jpx.Images().Collect().size(), 1u);
    EXPECT_EQ(jpx.Images().Images()[0].bitsPerComponent, 8); // reported by the stream
}

// Every listed image of page 1 against what pdfimages writes for it.
TEST(PdfImages, ExtractionMatchesPdfimages) {
    for (const char* name : {"images.pdf", "jpx.pdf", "manual.pdf"}) {
        SCOPED_TRACE(name);
        const std::string file = Fixture(name);
        const std::string prefix = FixtureDir() + "/img-" + name;
        orlix::test::run("pdfimages -f 1 -l 1 " + orlix::test::quote(file) + " " + orlix::test::quote(prefix) +
                         " 2>/dev/null");
        // Maps an object number to the number in pdfimages' file names. The first row of page 1
        // wins when an object is drawn repeatedly. Page 1 comes first, so its numbers in the full
        // listing are those of the run limited to that page.
        std::map<int, int> numOfObject;
        for (const SListed& l : PdfimagesList(file))
            if (l.page == 1 && l.object >= 0 && !numOfObject.count(l.object)) numOfObject[l.object] = l.num;
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
        const auto& images = doc.Images().Collect();
        int compared = 0;
        for (size_t i = 0; i < images.size(); ++i) {
            const int object = images[i].objectNumber;
            if (!numOfObject.count(object) || object == 31) continue; // 31 is truncated: checked below
            char suffix[16];
            // Number 3 gives "-003", the suffix pdfimages puts between prefix and extension.
            std::snprintf(suffix, sizeof suffix, "-%03d", numOfObject[object]);
            SNetpbm ref;
            // Images of one bit are written as .pbm and the others as .ppm, so a missing .ppm is
            // no failure until the .pbm is missing too.
            if (!ReadNetpbm(prefix + suffix + ".ppm", ref)) {
                ASSERT_TRUE(ReadNetpbm(prefix + suffix + ".pbm", ref));
            }
            CPageBitmap ours;
            ASSERT_TRUE(doc.Images().Extract(int32_t(i), ours)) << object;
            ASSERT_EQ(ours.width, ref.width);
            ASSERT_EQ(ours.height, ref.height);
            int maxDiff = 0;
            for (int y = 0; y < ours.height; ++y) {
                for (int x = 0; x < ours.width; ++x) {
                    const uint8_t* p = ours.row(y);
                    const size_t at = size_t(y) * ref.width + x;
                    if (ref.kind == 4) {
                        // PBM 1 is black: ours is 1 (bilevel) or 0 (grey) there.
                        const int black = ours.kind == CPageBitmap::Bilevel ? p[x] : p[x] == 0;
                        // A differing bit counts as 255, which lets the two-level images share the
                        // limit of 1 used for the others.
                        maxDiff = std::max(maxDiff, std::abs(black - ref.pixels[at]) * 255);
                        continue;
                    }
                    for (int c = 0; c < 3; ++c) {
                        // Our colour bytes are stored blue, green, red: for c = 0, red, the offset
                        // in the pixel is 2. A grey image has one byte per pixel, which is
                        // compared with all three channels of the reference.
                        const int value = ours.kind == CPageBitmap::Grey ? p[x] : p[3 * x + 2 - c];
                        maxDiff = std::max(maxDiff, std::abs(value - ref.pixels[at * 3 + c]));
                    }
                }
            }
            // Allows a rounding difference of one step per channel.
            EXPECT_LE(maxDiff, 1) << "object " << object;
            ++compared;
        }
        // Without this the test would pass even if every image had been skipped.
        EXPECT_GE(compared, 1);
    }
}

TEST(PdfImages, PixelKindsDecodeArraysAndShortStreams) {
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("images.pdf"), u""), EPdfOpen::Ok);
    const auto& images = doc.Images().Collect();
    // Looks an image up by object number, so the checks do not depend on list positions. An
    // unknown number returns an empty bitmap. EXPECT is used because ASSERT cannot leave a lambda
    // that returns a value.
    auto extract = [&](int object) {
        CPageBitmap out;
        for (size_t i = 0; i < images.size(); ++i)
            if (images[i].objectNumber == object) {
                EXPECT_TRUE(doc.Images().Extract(int32_t(i), out));
            }
        return out;
    };
    // 1 bit, width 10: two bytes a row, the last six bits ignored; 1 = black.
    const CPageBitmap bilevel = extract(22);
    EXPECT_EQ(bilevel.kind, CPageBitmap::Bilevel);
    // One byte per pixel after unpacking, so the row is as long as the image is wide.
    EXPECT_EQ(bilevel.stride, 10);
    const uint8_t row0[] = {0, 1, 0, 0, 1, 1, 0, 1, 1, 0};
    EXPECT_EQ(std::vector<uint8_t>(bilevel.row(0), bilevel.row(0) + 10), std::vector<uint8_t>(row0, row0 + 10));
    // 4 bits, odd width: samples scaled by 17, rows start on a byte.
    const CPageBitmap grey4 = extract(23);
    EXPECT_EQ(grey4.kind, CPageBitmap::Grey);
    EXPECT_EQ(grey4.stride, 7);
    EXPECT_EQ(grey4.row(0)[1], 17);
    EXPECT_EQ(grey4.row(0)[6], 6 * 17);
    // Seven samples of 4 bits take four bytes, which have room for eight. The second row therefore
    // starts at the ninth sample, whose value here is 8.
    EXPECT_EQ(grey4.row(1)[0], 8 * 17);
    // /Decode [1 0] inverts: samples 0 come out white.
    const CPageBitmap inverted = extract(25);
    EXPECT_EQ(inverted.kind, CPageBitmap::Grey);
    for (uint8_t v : inverted.pixels) EXPECT_EQ(v, 255);
    const CPageBitmap inverted1 = extract(29);
    // The same depth as object 22, but the inverted image comes out as grey with 0 and 255 instead
    // of two-level bytes.
    EXPECT_EQ(inverted1.kind, CPageBitmap::Grey);
    EXPECT_EQ(inverted1.row(0)[0], 0);
    EXPECT_EQ(inverted1.row(0)[7], 255);
    // RGB comes out B, G, R; a short stream reads as 255 where data is missing.
    const CPageBitmap shortRgb = extract(31);
    EXPECT_EQ(shortRgb.kind, CPageBitmap::BGR);
    EXPECT_EQ(shortRgb.stride, 12);
    // The stream starts with the bytes 1 to 6; each group of three is turned round.
    const uint8_t first[] = {2, 1, 0, 5, 4, 3};
    EXPECT_EQ(std::vector<uint8_t>(shortRgb.row(0), shortRgb.row(0) + 6), std::vector<uint8_t>(first, first + 6));
    // The data ends after the first row, so the remaining three rows of four pixels are filled
    // with 255.
    for (int y = 1; y < 4; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(shortRgb.row(y)[x], 255);
    // Indices outside the list.
    CPageBitmap none;
    EXPECT_FALSE(doc.Images().Extract(-1, none));
    EXPECT_FALSE(doc.Images().Extract(int32_t(images.size()), none));
    doc.Close();
    // Closing empties the list, which makes index 0 out of range as well.
    EXPECT_TRUE(doc.Images().Images().empty());
    EXPECT_FALSE(doc.Images().Extract(0, none));
}

} // namespace
