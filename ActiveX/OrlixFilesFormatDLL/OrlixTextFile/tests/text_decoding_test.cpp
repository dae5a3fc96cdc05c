// Decoding of .txt and .tcr files, checked against iconv and an independent
// TCR encoder written in Python.
#include "core/TextDocument.h"
#include "text/CodePage.h"

#include "TestSupport.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes byte sequences to files in a temporary directory, loads them through LoadTextDocument and
// compares the text or its lines with the expected UTF-16. Expected values come from iconv where
// it can convert the bytes and are written by hand elsewhere. The ANSI code page is read from an
// environment variable shared by the whole process, so the fixture clears it before and after each
// test, and a test that needs another page sets it before decoding.
class TextFiles : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ORLIX_ANSI_CODEPAGE"); }
    void TearDown() override { unsetenv("ORLIX_ANSI_CODEPAGE"); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone reads the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::u16string Decode(const std::string& name, const Bytes& bytes) {
        CRefPtr<CTextDocument> doc = LoadTextDocument(Write(name, bytes));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed load is reported and gives an empty string.
        EXPECT_TRUE(doc) << name;
        return doc ? doc->Text() : u"";
    }
    // Must stay declared before dir, which is initialised from it.
    orlix::test::TempDir temp{"orlix-text"};
    fs::path dir = temp.path();
};

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// iconv's conversion of a file to UTF-16LE, as units.
std::u16string Iconv(const std::string& from, const std::string& path) {
    const std::string out = path + ".u16";
    const std::string cmd =
        "iconv -f " + from + " -t UTF-16LE " + orlix::test::quote(path) + " > " + orlix::test::quote(out);
    EXPECT_EQ(orlix::test::run(cmd).exitCode, 0) << cmd;
    const Bytes b = ReadAll(out);
    std::u16string s;
    // Units are put together low byte first, to match the UTF-16LE asked of iconv.
    for (size_t i = 0; i + 1 < b.size(); i += 2) s += char16_t(b[i] | (b[i + 1] << 8));
    return s;
}

std::vector<std::u16string> Lines(CTextDocument& doc) {
    std::vector<std::u16string> out;
    std::u16string_view line;
    // Starts from the first line even if the document has already been read.
    doc.Rewind();
    while (doc.NextLine(line)) out.emplace_back(line);
    return out;
}

// Bytes 0x20..0xFF except those the code page leaves undefined, which iconv
// refuses; spread over lines.
Bytes AllDefinedBytes(const std::vector<uint8_t>& undefined) {
    Bytes b;
    for (int v = 0x20; v <= 0xFF; ++v) {
        if (std::find(undefined.begin(), undefined.end(), v) != undefined.end()) continue;
        b.push_back(uint8_t(v));
        // Breaks after 0x3F, 0x5F and so on up to 0xFF, which makes seven lines.
        if (v % 32 == 31) b.push_back('\n');
    }
    return b;
}

} // namespace

TEST_F(TextFiles, AnsiCodePagesAgreeWithIconv) {
    struct Case {
        const char* env;
        const char* iconvName;
        std::vector<uint8_t> undefined;
    } cases[] = {
        {nullptr, "WINDOWS-1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
        {"1252", "WINDOWS-1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
        {"1251", "WINDOWS-1251", {0x98}},
        {"1250", "WINDOWS-1250", {0x81, 0x83, 0x88, 0x90, 0x98}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iconvName);
        if (c.env)
            setenv("ORLIX_ANSI_CODEPAGE", c.env, 1);
        else
            unsetenv("ORLIX_ANSI_CODEPAGE");
        const Bytes bytes = AllDefinedBytes(c.undefined);
        // Keeps the premise honest: bytes that also form valid UTF-8 could be decoded that way and
        // would say nothing about the code page.
        ASSERT_FALSE(Utf::IsValidUtf8(bytes.data(), bytes.size()));
        const std::string path = Write("ansi.txt", bytes);
        EXPECT_EQ(Decode("ansi.txt", bytes), Iconv(c.iconvName, path));
    }
}

TEST_F(TextFiles, UndefinedWindows1252BytesKeepTheirValue) {
    // iconv refuses the first five bytes, so the expected text is spelled out: each becomes the
    // code point of the same number.
    const Bytes bytes = {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xE9};
    EXPECT_EQ(Decode("u.txt", bytes), u"\u0081\u008D\u008F\u0090\u009D\u00E9");
    // 0xE9 opens a three-byte UTF-8 sequence, so on its own it is not valid UTF-8.
    EXPECT_EQ(Decode("e.txt", {0xE9}), u"\u00E9");
}

TEST_F(TextFiles, UnicodeFormsAgreeWithIconv) {
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows. The text mixes two-, three- and four-byte sequences, and the four-byte one needs a
    // surrogate pair in UTF-16.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC 1\r\n"
                             "\xF0\x9F\x98\x80 line two\n\xE6\x97\xA5\xE6\x9C\xAC\n";
    const Bytes utf8(text.begin(), text.end());
    const std::string plainPath = Write("plain.txt", utf8);
    const std::u16string expected = Iconv("UTF-8", plainPath);
    EXPECT_EQ(Decode("plain.txt", utf8), expected);

    Bytes bom = {0xEF, 0xBB, 0xBF};
    bom.insert(bom.end(), utf8.begin(), utf8.end());
    EXPECT_EQ(Decode("bom8.txt", bom), expected);

    for (const char* form : {"UTF-16LE", "UTF-16BE"}) {
        const std::string out = (dir / (std::string(form) + ".raw")).string();
        ASSERT_EQ(orlix::test::run("iconv -f UTF-8 -t " + std::string(form) + " " + orlix::test::quote(plainPath) +
                                   " > " + orlix::test::quote(out))
                      .exitCode,
                  0);
        // iconv writes no byte order mark when the byte order is named, so the mark is put in
        // front here.
        Bytes b = std::string(form) == "UTF-16LE" ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
        const Bytes body = ReadAll(out);
        b.insert(b.end(), body.begin(), body.end());
        EXPECT_EQ(Decode(std::string(form) + ".txt", b), expected) << form;
    }
}

TEST_F(TextFiles, InvalidUtf8AfterBomBecomesReplacement) {
    // 0xE9 expects continuation bytes but meets 'b': the broken lead gives one U+FFFD and the 'b'
    // survives.
    EXPECT_EQ(Decode("bad.txt", {0xEF, 0xBB, 0xBF, 'a', 0xE9, 'b'}), u"a\uFFFDb");
}

TEST_F(TextFiles, ZeroUnitsPerEncoding) {
    // Little-endian text keeps a zero unit, while the big-endian and ANSI cases below end at it.
    // The explicit length 5 is needed because the literal alone would stop at its embedded zero.
    EXPECT_EQ(Decode("le.txt", {0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0, 0x0A, 0, 'c', 0}), std::u16string(u"a\0b\nc", 5));
    EXPECT_EQ(Decode("be.txt", {0xFE, 0xFF, 0, 'a', 0, 0, 0, 'b'}), u"a");
    EXPECT_EQ(Decode("ansi.txt", {'a', 'b', 0, 'c'}), u"ab");
    // The unpaired fifth byte is dropped.
    EXPECT_EQ(Decode("odd.txt", {0xFF, 0xFE, 'a', 0, 'b'}), u"a");
    EXPECT_EQ(Decode("one.txt", {'A'}), u"A");

    // The line holding a U+0000 runs to the end of the text.
    CRefPtr<CTextDocument> doc =
        LoadTextDocument(Write("lz.txt", {0xFF, 0xFE, 'a', 0, 0x0A, 0, 'b', 0, 0, 0, 'c', 0, 0x0A, 0, 'd', 0}));
    ASSERT_TRUE(doc);
    const auto lines = Lines(*doc);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"a");
    EXPECT_EQ(lines[1], std::u16string(u"b\0c\nd", 5));
}

TEST_F(TextFiles, LineSplittingTable) {
    // A newline ends a line and takes a carriage return before it along, but a lone carriage
    // return stays in the text. A final newline adds no empty line, so "x\n\n" gives "x" and one
    // empty line, not two.
    struct Case {
        const char* bytes;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"a\n\nb\r\n", {u"a", u"", u"b"}},
        {"a\r\nb", {u"a", u"b"}},
        {"a\rb\n", {u"a\rb"}},
        {"\n", {u""}},
        {"x\n\n", {u"x", u""}},
    };
    for (const Case& c : cases) {
        const std::string s = c.bytes;
        CRefPtr<CTextDocument> doc = LoadTextDocument(Write("l.txt", Bytes(s.begin(), s.end())));
        ASSERT_TRUE(doc);
        EXPECT_EQ(Lines(*doc), c.lines) << c.bytes;
    }
    CRefPtr<CTextDocument> bom = LoadTextDocument(Write("b.txt", {0xFF, 0xFE, 'A', 0, 0x0D, 0, 0x0A, 0, 'B', 0}));
    ASSERT_TRUE(bom);
    EXPECT_EQ(Lines(*bom), (std::vector<std::u16string>{u"A", u"B"}));
}

TEST_F(TextFiles, ExtensionsAndMissingFiles) {
    // Extensions match without regard to case, and only the last one counts, so "a.txt.bak" is
    // refused. An empty file is refused too.
    EXPECT_TRUE(LoadTextDocument(Write("A.TXT", {'x'})));
    EXPECT_FALSE(LoadTextDocument(Write("B.Tcr", {})));
    EXPECT_FALSE(LoadTextDocument(Write("a.txt.bak", {'x'})));
    EXPECT_FALSE(LoadTextDocument(Write("noext", {'x'})));
    EXPECT_FALSE(LoadTextDocument(Write("empty.txt", {})));
    EXPECT_FALSE(LoadTextDocument((dir / "missing.txt").string()));
}

TEST_F(TextFiles, TcrFromIndependentEncoderDecodesToSource) {
    const std::string encoder =
        (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixTextFile/tests/tcr_encode.py").string();
    std::string source;
    // Repeated sentences give the encoder something to compress; the bytes 0xE9 and 0x80 check
    // that the code page is applied to the unpacked text.
    for (int i = 0; i < 200; ++i)
        source += "Paragraph " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog. \xE9t\xE9 \x80\n";
    const std::string src = Write("source.txt", Bytes(source.begin(), source.end()));
    const std::string tcr = (dir / "packed.tcr").string();
    ASSERT_EQ(orlix::test::run("/usr/bin/python3 " + orlix::test::quote(encoder) + " " + orlix::test::quote(src) + " " +
                               orlix::test::quote(tcr))
                  .exitCode,
              0);
    ASSERT_LT(fs::file_size(tcr), source.size()); // really compressed
    CRefPtr<CTextDocument> doc = LoadTextDocument(tcr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Text(), Iconv("WINDOWS-1252", src));
}

TEST_F(TextFiles, TcrIdentityDictionaryAndTruncation) {
    Bytes tcr = {'!', '!', '8', '-', 'B', 'i', 't', '!', '!'};
    // Each of the 256 entries is a length byte followed by its string. Here entry i is the single
    // byte i, so the body after the dictionary unpacks to itself.
    for (int i = 0; i < 256; ++i) tcr.insert(tcr.end(), {1, uint8_t(i)});
    tcr.insert(tcr.end(), {'H', 'i', 0xE9, 0x80});
    EXPECT_EQ(Decode("id.tcr", tcr), u"Hi\u00E9\u20AC");

    setenv("ORLIX_ANSI_CODEPAGE", "1251", 1);
    // The same file now gives U+0439 and U+0402 for 0xE9 and 0x80, so the code page acts at load
    // time and is not part of the format.
    EXPECT_EQ(Decode("id1251.tcr", tcr), u"Hi\u0439\u0402");
    unsetenv("ORLIX_ANSI_CODEPAGE");

    // Ends inside the dictionary: before the length byte of entry 200.
    Bytes cut(tcr.begin(), tcr.begin() + 9 + 2 * 200);
    EXPECT_FALSE(LoadTextDocument(Write("cut.tcr", cut)));
    Bytes badMagic = tcr;
    badMagic[2] = '7';
    EXPECT_FALSE(LoadTextDocument(Write("magic.tcr", badMagic)));
}

TEST_F(TextFiles, TcrExpansionIsCapped) {
    Bytes tcr = {'!', '!', '8', '-', 'B', 'i', 't', '!', '!'};
    for (int i = 0; i < 256; ++i) {
        tcr.push_back(255);
        // Entry i is 255 copies of one letter, the longest string a length byte can describe.
        tcr.insert(tcr.end(), 255, uint8_t('a' + i % 26));
    }
    const size_t body = 300000; // 300000 x 255 units would exceed the cap
    // Every body byte is code 7, so the full expansion would be 300000 x 255 = 76,500,000 units.
    tcr.insert(tcr.end(), body, 7);
    CRefPtr<CTextDocument> doc = LoadTextDocument(Write("bomb.tcr", tcr));
    ASSERT_TRUE(doc);
    // Reaching the cap does not fail the load: the text is cut at exactly kMaxUnits.
    EXPECT_EQ(doc->Text().size(), CTcrReader::kMaxUnits);
    // Entry 7 holds 'a' + 7, which is 'h'.
    EXPECT_EQ(doc->Text()[0], u'h');
}
