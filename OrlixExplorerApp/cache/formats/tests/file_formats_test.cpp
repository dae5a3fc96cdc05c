// Extension to format code to reader: the table row by row, the edge cases
// of the extension rules, and reader creation through COM.
#include "FileFormats.h"
#include "TestSupport.h"
#include "orlix/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace FileFormats;

// Checks the look-up on plain strings first, then reader creation against the class registry of
// the build. The fixture reads that registry itself, so what COM should be able to create is
// worked out apart from the calls under test, and the tests follow whichever readers are
// registered. Threads started inside a test have no COM of their own, which is how the
// uninitialised case is reached. This helper only makes names printable in failure messages.
std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// The extension is what GetFileExtension returns, before lowering and trimming; the code is what
// the whole chain gives. So "x.txt " keeps its blank in the one and still has code 4 in the other.
struct EdgeCase {
    std::u16string path;
    std::u16string extension;
    int32_t code;
};

TEST(FileFormats, EdgeCases) {
    const EdgeCase cases[] = {
        {u"Report.PDF", u".PDF", 3},
        {u"book.fb2.zip", u".fb2.zip", 10},
        {u"book.FB2.zip", u".FB2.zip", 10},
        {u"book.fb2.ZIP", u".ZIP", 0}, // the ".zip" test is case-sensitive
        {u"archive.zip", u"", 0},
        {u".zip", u"", 0},
        {u"x.txt ", u".txt ", 4},
        {u"x. txt\t", u". txt\t", 0}, // only the ends are trimmed
        {u"scan.tiff", u".tiff", 1},
        {u"README", u"", 0},
        {u"", u"", 0},
        {u"trailing.", u".", 0},
        {u"/home/u/docs.v2/README", u".v2/README", 0}, // the last dot may sit in a folder name
        {u"/home/u/a.b/pack.zip", u".b/pack.zip", 0},
        {u"photo.JPEG", u".JPEG", 5},
        {u"comic.CbR", u".CbR", 7},
        {u"notes.tcr", u".tcr", 4},
        {u"x.pdf.bak", u".bak", 0},
        {u"x.docx", u".docx", 0},
    };
    // The two steps are checked apart, so a failure shows whether the cutting or the look-up went
    // wrong.
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileExtension(c.path), c.extension) << narrow(c.path);
        EXPECT_EQ(GetFileFormatCode(c.path), c.code) << narrow(c.path);
    }
}

// Also catches an extension listed in two rows: the first match wins, so the later row would get
// the earlier row's code.
TEST(FileFormats, EveryTableExtensionMapsToItsRowInAnyCase) {
    int rows = 0;
    for (const FormatEntry& entry : FormatTable()) {
        ++rows;
        ASSERT_NE(GetFormatClassId(entry.code), nullptr);
        EXPECT_EQ(*GetFormatClassId(entry.code), entry.readerClass);
        for (std::u16string_view ext : entry.extensions) {
            EXPECT_EQ(GetFormatCodeByExtension(ext), entry.code) << narrow(ext);
            // Goes through a whole file name, unlike the check above. ".FB2.ZIP" is cut to ".ZIP",
            // which becomes ".zip" and stands in no row, hence the 0.
            std::u16string upper(ext);
            for (char16_t& ch : upper)
                if (ch >= u'a' && ch <= u'z') ch = char16_t(ch - u'a' + u'A');
            // An upper-case ".ZIP" ends the extension there (case-sensitive rule).
            const int32_t expected = upper.ends_with(u".ZIP") ? 0 : entry.code;
            EXPECT_EQ(GetFileFormatCode(u"Some File" + upper), expected) << narrow(upper);
        }
    }
    // A new format changes this count and makes the check of code 12 below out of date.
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(GetFormatClassId(0), nullptr);
    EXPECT_EQ(GetFormatClassId(12), nullptr);
    // Written-out identifiers, so that a changed constant fails here even though the table and the
    // constant still agree.
    EXPECT_EQ(*GetFormatClassId(1), orlix::com::guid("9959578C-BBDF-4385-A93A-B3D86CED041B"));
    EXPECT_EQ(*GetFormatClassId(3), CLSID_CPDFFile);
    EXPECT_EQ(*GetFormatClassId(10), orlix::com::guid("5459BCA7-D172-41B9-92ED-E63D2C5C3407"));
}

// The ideographic space and the blank go from the end, the blank and the tab from the start,
// leaving ".pdf" in the caller's own string.
TEST(FileFormats, LookupLowerCasesAndTrimsInPlace) {
    std::u16string ext = u" \t.PdF \u3000";
    EXPECT_EQ(GetFormatCodeByExtension(ext), 3);
    EXPECT_EQ(ext, u".pdf");
    std::u16string inner = u". pdf";
    EXPECT_EQ(GetFormatCodeByExtension(inner), 0) << "inner blanks stay";
}

// Each test gets COM on its own thread and a freshly loaded copy of the registry.
class ReaderFactory : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        registry = orlix::com::registry::load(orlix::com::registry::classesFile());
    }
    void TearDown() override { CoUninitialize(); }
    // 39 characters hold a braced identifier of 38 and its terminator. The key looked for is the
    // one that names an in-process module.
    bool registered(const CLSID& clsid) {
        char text[39];
        orlix::com::guidToString(clsid, text);
        return registry.hasKey(std::string("CLSID\\") + text + "\\InprocServer32");
    }
    orlix::com::registry::KeyStore registry;
};

// Every registered reader's module is in the process afterwards, and only
// the registered ones are counted; a thread without COM loads none.
TEST_F(ReaderFactory, LoadReaderModulesLoadsEveryRegisteredModule) {
    // A set, because one module may serve several classes; expected counts the classes, as
    // LoadReaderModules does.
    std::set<std::string> modules;
    int expected = 0;
    for (const FormatEntry& entry : FormatTable()) {
        if (!registered(entry.readerClass)) continue;
        ++expected;
        char text[39];
        orlix::com::guidToString(entry.readerClass, text);
        const std::optional<std::string> path = registry.getDefault(std::string("CLSID\\") + text + "\\InprocServer32");
        ASSERT_TRUE(path) << entry.reader;
        // Links are resolved so that the path can equal the one in the list of mapped files.
        modules.insert(std::filesystem::canonical(*path).string());
    }
    // Keeps the test from passing on an empty registry, where 0 would equal 0.
    ASSERT_GE(expected, 6) << "the build registers the six readers and the test reader";
    // Starts at -1, so the 0 must come from the thread. The join comes before the value is read.
    int withoutCom = -1;
    std::thread([&] { withoutCom = LoadReaderModules(); }).join();
    EXPECT_EQ(withoutCom, 0);
    EXPECT_EQ(LoadReaderModules(), expected);
    const std::set<std::string> after = orlix::test::mappedFiles();
    for (const std::string& module : modules) EXPECT_TRUE(after.count(module)) << module << " is not loaded";
    EXPECT_EQ(LoadReaderModules(), expected) << "a second call finds them loaded";
}

TEST_F(ReaderFactory, CreatesRegisteredReadersAndLeavesOthersNull) {
    const std::u16string names[] = {u"scan.tiff", u"a.djvu", u"Report.PDF", u"x.txt ",       u"p.png", u"d.xps",
                                    u"c.cbz",     u"e.prc",  u"j.jb2",      u"book.fb2.zip", u"p.dcx"};
    for (const auto& name : names) {
        // A pointer that is not null and never valid: a null afterwards can only have been set by
        // CreateFileReader.
        IOrlixFile* reader = reinterpret_cast<IOrlixFile*>(1);
        const int32_t code = CreateFileReader(name, &reader);
        EXPECT_EQ(code, GetFileFormatCode(name)) << narrow(name);
        // Must hold before the next line, which dereferences the class identifier and would get
        // null for code 0.
        ASSERT_GE(code, 1);
        if (registered(*GetFormatClassId(code))) {
            ASSERT_NE(reader, nullptr) << narrow(name);
            // A reader object, not opened (the reader contract itself is
            // checked by the cross-module reader test).
            IUnknown* identity = nullptr;
            EXPECT_EQ(reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
            if (identity) identity->Release();
            // An answer of 0 shows that the caller held the only reference: the one from
            // QueryInterface has been given back just above.
            EXPECT_EQ(reader->Release(), 0u);
        } else {
            EXPECT_EQ(reader, nullptr) << narrow(name) << " has no registered reader";
        }
    }
    // The build registers the test reader under the TIFF class identifier.
    ASSERT_TRUE(registered(CLSID_OutsideTIFFFile));

    IOrlixFile* none = reinterpret_cast<IOrlixFile*>(1);
    EXPECT_EQ(CreateFileReader(u"README", &none), 0);
    EXPECT_EQ(none, nullptr);
    // Without a place for the reader the function still answers the code, for unknown and known
    // extensions alike.
    EXPECT_EQ(CreateFileReader(u"archive.zip", nullptr), 0);
    EXPECT_EQ(CreateFileReader(u"scan.tif", nullptr), 1);
}

// The fixture has initialised COM for the test's thread only. The code comes from the table before
// COM is asked, so it is 1 while the creation fails and the pointer is cleared.
TEST_F(ReaderFactory, UninitialisedThreadGetsNoReaderButTheCode) {
    int32_t code = -1;
    IOrlixFile* reader = reinterpret_cast<IOrlixFile*>(1);
    std::thread([&] { code = CreateFileReader(u"scan.tiff", &reader); }).join();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(reader, nullptr);
}

} // namespace
