// The cache file at start-up as a user meets it: whatever lies at
// "CacheFilePath" that is not a cache of ours (a Word document LibreOffice
// wrote, damaged copies of it, a text file, a link, a version-4 file, a
// read-only file, a cache another instance holds) is byte for byte the same
// after a run that records a folder of real documents, olefile reads in it
// what it read before, and the status bar tells the user why thumbnails do
// not last and what to do about it.
#include "CacheWorker.h"
#include "ExplorerApp.h"
#include "FileCacheStorage.h"
#include "MainFrame.h"
#include "TestApplication.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include "QtFiles.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using FileCacheStorage::CacheProblem;
using FileCacheStorage::CacheStart;
using orlix::test::quote;
using orlix::test::run;
using namespace std::chrono_literals;

// Gives an empty string when the file cannot be opened, so callers check sizes or contents before
// relying on the result.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The temporary stream is destroyed at the end of the statement,
// so the bytes are flushed and the file closed before a caller hashes or opens it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file goes in through standard input, so the output carries no path and depends on the
// content alone. For a link, the shell opens the target, and it is the target that is hashed.
std::string sha256(const std::string& path) { return run("sha256sum < " + quote(path)).output; }

// What olefile reads in the file: every stream's path, size and digest, or
// the error it gives.
std::string oleListing(const std::string& path) {
    // Sorting makes the order of lines repeatable, and an error prints only its type, so two
    // listings of unchanged bytes compare equal even for a file olefile rejects.
    static const char* script = "import hashlib, olefile, sys\n"
                                "try:\n"
                                "    o = olefile.OleFileIO(sys.argv[1])\n"
                                "    for p in sorted(o.listdir()):\n"
                                "        d = o.openstream(p).read()\n"
                                "        print('/'.join(p), len(d), hashlib.md5(d).hexdigest())\n"
                                "except Exception as e:\n"
                                "    print('error', type(e).__name__)\n";
    return run("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1").output;
}

uint32_t get32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // A read past the end yields 0 instead of touching foreign memory, which lets directorySectors
    // walk short input.
    if (at + 4 <= bytes.size()) std::memcpy(&v, &bytes[at], 4);
    return v;
}

// Has no bounds check: the caller must make sure that at + 4 lies within the string.
void put32(std::string& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

// The file offsets of the directory's sectors, through the first FAT sector.
std::vector<size_t> directorySectors(const std::string& bytes) {
    std::vector<size_t> out;
    // Sector n starts at 512 + n * 512, because the header takes the first 512 bytes. With FAT
    // sector 0 and a directory starting at sector 1, fat is 512, the first offset pushed is 1024,
    // and the next link is read at 516.
    const size_t fat = 512 + size_t(get32(bytes, 76)) * 512;
    // One 512-byte FAT sector holds 128 links, so s < 128 keeps to the first one and also stops at
    // the end-of-chain mark 0xFFFFFFFE. The limit of 64 ends a chain that loops.
    for (uint32_t s = get32(bytes, 48); s < 128 && out.size() < 64; s = get32(bytes, fat + 4 * s))
        out.push_back(512 + size_t(s) * 512);
    return out;
}

// A sound compound file of version 4 (4096-byte sectors) with only its root.
std::string version4File() {
    // Three blocks of 4096 bytes: the header at 0, sector 0 with the FAT at 4096 and sector 1 with
    // the directory at 8192. Sector n therefore starts at (n + 1) * 4096. Fields not set below
    // stay zero.
    std::string f(3 * 4096, '\0');
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    std::memcpy(f.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    put16(24, 0x3E);
    put16(26, 4);
    put16(28, 0xFFFE);
    // Sector sizes are stored as powers of two: 12 gives 4096 bytes, and 6 below gives mini
    // sectors of 64.
    put16(30, 12);
    put16(32, 6);
    put32(f, 44, 1);
    put32(f, 48, 1);
    put32(f, 56, 4096);
    put32(f, 60, 0xFFFFFFFE);
    put32(f, 68, 0xFFFFFFFE);
    put32(f, 76, 0);
    // Slot 0 names the only FAT sector; the other 108 slots are marked free and fill the header up
    // to byte 512. Left at zero, they would point to sector 0 again.
    for (size_t i = 1; i < 109; ++i) put32(f, 76 + 4 * i, 0xFFFFFFFF);
    // The FAT describes itself in entry 0 and ends the one-sector directory chain in entry 1. The
    // remaining entries up to 1024, which is 4096 / 4, are free.
    put32(f, 4096, 0xFFFFFFFD);
    put32(f, 4100, 0xFFFFFFFE);
    for (size_t i = 2; i < 1024; ++i) put32(f, 4096 + 4 * i, 0xFFFFFFFF);
    const char16_t name[] = u"Root Entry";
    std::memcpy(&f[8192], name, sizeof name);
    // The length is in bytes and includes the terminating zero: 11 UTF-16 units make 22.
    put16(8192 + 64, sizeof name);
    f[8192 + 66] = 5;
    f[8192 + 67] = 1;
    // Both siblings and the child are set to "none"; zero would refer to entry 0, the root itself.
    for (size_t at : {68, 72, 76}) put32(f, 8192 + at, 0xFFFFFFFF);
    put32(f, 8192 + 116, 0xFFFFFFFE);
    return f;
}

// Points the settings at a temporary directory, so each test chooses its own cache path and leaves
// the user's configuration alone. A test calls setCachePath before it constructs an explorer.
class CacheStartUp : public testing::Test {
protected:
    void SetUp() override {
        orlix::test::guiApplication();
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    }
    // The QSettings object writes its pending change when it goes out of scope, so the path is
    // stored by the time this returns.
    void setCachePath(const std::string& path) {
        QSettings s("Brennwick", "OrlixExplorerApp");
        s.setValue("MainSection/CacheFilePath", QString::fromStdString(path));
    }
    // Real documents: two PDFs that ghostscript writes and a text file.
    std::set<std::u16string> makeDocuments(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        for (const char* name : {"first", "second"}) {
            const std::string pdf = (folder / (std::string(name) + ".pdf")).string();
            const std::string page =
                "/Helvetica findfont 30 scalefont setfont 72 700 moveto (" + std::string(name) + " page) show showpage";
            EXPECT_EQ(0, run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + quote(pdf) + " -c " + quote(page) +
                             " >/dev/null 2>&1")
                             .exitCode);
        }
        writeBytes((folder / "notes.txt").string(), "Notes on the documents of this folder.\n");
        return {u"first.pdf", u"second.pdf", u"notes.txt"};
    }
    // Records the folder through the explorer's cache file as the list does;
    // answers the names recorded.
    static std::set<std::u16string> recordFolder(COrlixExplorerApp& explorer, const std::filesystem::path& folder,
                                                 const std::set<std::u16string>& names) {
        // Borrows the explorer's cache file, so the explorer must not have left its instance yet
        // when this runs.
        FileCacheStorage::COrlixCacheStorage worker;
        worker.SetCacheFile(explorer.cacheFile());
        worker.SetFolder(folder.u16string());
        // All names are requested before the worker starts. The returned pointer can be null, and
        // the reference it carries is given back at once, since only the done queue matters here.
        for (const auto& name : names)
            if (auto* record = worker.GetDocument(name)) record->Release();
        worker.StartWorker();
        std::set<std::u16string> done;
        // Polls every 20 ms for at most 60 s. On a timeout the set comes back incomplete, and the
        // caller's comparison with names fails instead of the test hanging.
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             done.size() < names.size() && std::chrono::steady_clock::now() < deadline;) {
            std::vector<std::u16string> taken;
            worker.DoneQueue().TakeAll(taken);
            done.insert(taken.begin(), taken.end());
            std::this_thread::sleep_for(20ms);
        }
        worker.StopWorker();
        return done;
    }

    // A run with the file at path as the cache file, recording the folder.
    void expectUntouchedAndTold(const std::string& path, CacheProblem problem, const std::filesystem::path& documents,
                                const std::set<std::u16string>& names) {
        // Both fingerprints are taken before the explorer exists, so they describe the file before
        // start-up can reach it.
        const std::string before = sha256(path), oleBefore = oleListing(path);
        ASSERT_FALSE(before.empty());
        setCachePath(path);
        {
            // The inner block destroys the explorer before the file is hashed again, so anything
            // written during shutdown would show up too.
            COrlixExplorerApp explorer;
            ASSERT_TRUE(explorer.InitInstance());
            EXPECT_EQ(CacheStart::Temporary, explorer.cacheStart());
            EXPECT_EQ(problem, explorer.cacheFile()->Problem());
            const auto* notice = explorer.mainFrame()->findChild<QLabel*>("CacheNotice");
            ASSERT_NE(nullptr, notice) << "the user is told";
            EXPECT_TRUE(notice->isVisible());
            // Lets pending layout events run; the label's width and height are only meaningful
            // after that.
            QApplication::processEvents();
            EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "the whole text fits";
            EXPECT_GE(notice->width(), explorer.mainFrame()->width() / 3);
            EXPECT_TRUE(notice->text().contains(QString::fromStdString(path))) << notice->text().toStdString();
            EXPECT_TRUE(notice->text().contains("CacheFilePath")) << "and where to change it";
            EXPECT_EQ(names, recordFolder(explorer, documents, names)) << "the run records on a temporary cache";
            explorer.ExitInstance();
        }
        EXPECT_EQ(before, sha256(path)) << "byte-identical";
        EXPECT_EQ(oleBefore, oleListing(path)) << "olefile reads what it read";
    }

    // Belongs to the fixture, so the directory outlives the test body and every explorer made in
    // it.
    orlix::test::QtTempDir config;
};

TEST_F(CacheStartUp, FilesThatAreNotOursStayByteIdenticalAndTheUserIsTold) {
    ORLIX_REQUIRE_TOOL("soffice", "libreoffice-writer-nogui");
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("sha256sum", "coreutils");
    // Without the module, both listings would hold the same import error and their comparison
    // would prove nothing.
    ASSERT_EQ(0, run("/usr/bin/python3 -c 'import olefile'").exitCode) << "install python3-olefile";
    orlix::test::TempDir dir("orlix-cache-start");
    const auto documents = dir / "documents";
    const std::set<std::u16string> names = makeDocuments(documents);

    // The Word document, written by LibreOffice from a text file.
    const std::string text = (dir / "letter.txt").string();
    writeBytes(text, "Dear reader,\nthis letter is kept in a Word document.\n");
    // HOME and the profile directory lie inside the temporary directory, which keeps the
    // conversion apart from the user's own LibreOffice profile. The cd makes letter.doc appear
    // next to letter.txt.
    ASSERT_EQ(0,
              run("cd " + quote(dir.str()) + " && HOME=" + quote(dir.str()) + " soffice -env:UserInstallation=file://" +
                  dir.str() + "/profile --headless --convert-to doc letter.txt >/dev/null 2>&1")
                  .exitCode);
    const std::string word = (dir / "letter.doc").string();
    const std::string wordBytes = readBytes(word);
    // Makes sure the later cut to 900 bytes really shortens the file.
    ASSERT_GE(wordBytes.size(), 2048u);
    ASSERT_NE(std::string::npos, oleListing(word).find("\nWordDocument ")) << oleListing(word);
    // The root entry is the first in the directory, so its fields are found at fixed distances
    // from this offset. An empty chain makes at(0) throw.
    const size_t root = directorySectors(wordBytes).at(0);

    // A cache of ours, filled by a first run.
    const std::string ours = (dir / "ours.cache").string();
    {
        // The path does not exist yet, hence Created and no notice. The explorer exits and is
        // destroyed before the file is copied below.
        setCachePath(ours);
        COrlixExplorerApp explorer;
        ASSERT_TRUE(explorer.InitInstance());
        ASSERT_EQ(CacheStart::Created, explorer.cacheStart());
        EXPECT_EQ(nullptr, explorer.mainFrame()->findChild<QLabel*>("CacheNotice"));
        EXPECT_EQ(names, recordFolder(explorer, documents, names));
        explorer.ExitInstance();
    }

    // Each call starts from a fresh copy of the Word document, so a case carries one kind of
    // damage and the original stays intact.
    auto damaged = [&](const std::string& name, const std::function<void(std::string&)>& damage) {
        std::string bytes = wordBytes;
        damage(bytes);
        const std::string path = (dir / name).string();
        writeBytes(path, bytes);
        return path;
    };
    struct Case {
        const char* what;
        std::string path;
        CacheProblem problem;
    };
    const std::string heldCopy = (dir / "held.cache").string();
    std::filesystem::copy_file(ours, heldCopy);
    const std::string readOnlyCache = (dir / "readonly.cache").string();
    std::filesystem::copy_file(ours, readOnlyCache);
    ::chmod(readOnlyCache.c_str(), 0444);
    const std::string readOnlyWord = (dir / "readonly.doc").string();
    std::filesystem::copy_file(word, readOnlyWord);
    ::chmod(readOnlyWord.c_str(), 0444);
    const std::string link = (dir / "link.cache").string();
    std::filesystem::create_symlink(word, link);
    const std::string notes = (dir / "notes.cache").string();
    writeBytes(notes, "my notes, not a cache\n");
    const std::string v4 = (dir / "v4.cache").string();
    writeBytes(v4, version4File());

    // The read-only Word document expects ReadOnly although its writable twin expects NotOurs: a
    // missing write permission is reported ahead of foreign content.
    const Case cases[] = {
        {"the Word document", word, CacheProblem::NotOurs},
        {"mini-stream cutoff 0x2000", damaged("cutoff.doc", [](std::string& b) { put32(b, 56, 0x2000); }),
         CacheProblem::NotOurs},
        {"wrong root-entry type byte", damaged("roottype.doc", [&](std::string& b) { b[root + 66] = 1; }),
         CacheProblem::NotOurs},
        {"broken root child pointer", damaged("rootchild.doc", [&](std::string& b) { put32(b, root + 76, 0xFFF0); }),
         CacheProblem::NotOurs},
        {"cut to half", damaged("half.doc", [](std::string& b) { b.resize(b.size() / 2); }), CacheProblem::NotOurs},
        {"cut to 900 bytes", damaged("short.doc", [](std::string& b) { b.resize(900); }), CacheProblem::NotOurs},
        {"directory zeroed",
         damaged("nodir.doc",
                 [](std::string& b) {
                     // The offsets are collected before the first sector is cleared, and they come
                     // from the header and the FAT, which this leaves as they are.
                     for (size_t at : directorySectors(b)) std::memset(&b[at], 0, 512);
                 }),
         CacheProblem::NotOurs},
        {"a text file", notes, CacheProblem::NotOurs},
        {"a link to the Word document", link, CacheProblem::NotOurs},
        {"a version-4 file", v4, CacheProblem::NotOurs},
        {"a read-only Word document", readOnlyWord, CacheProblem::ReadOnly},
        {"a read-only cache of ours", readOnlyCache, CacheProblem::ReadOnly},
        {"a cache another instance holds", heldCopy, CacheProblem::InUse},
    };
    // The other instance.
    FileCacheStorage::CFileCacheStorage holder(1);
    // The holder stays alive until the test ends, so the copy is still in use when its case runs.
    ASSERT_EQ(CacheStart::Opened, holder.StartUp(heldCopy));
    for (const Case& c : cases) {
        // Names the case in failure messages. A fatal assertion inside the helper only leaves the
        // helper, so the remaining cases still run.
        SCOPED_TRACE(c.what);
        expectUntouchedAndTold(c.path, c.problem, documents, names);
    }
    // Hashing follows the link and would not notice if the link had been replaced by a regular
    // file with equal content.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(wordBytes, readBytes(word));
}

TEST_F(CacheStartUp, TheNoticeNamesThePathAndTheSetting) {
    for (const CacheProblem problem :
         {CacheProblem::NotOurs, CacheProblem::InUse, CacheProblem::ReadOnly, CacheProblem::Unusable}) {
        const QString text = COrlixExplorerApp::CacheNotice(problem, "/home/a/x.cache", "/home/a/.config/x.conf");
        EXPECT_TRUE(text.contains("\"/home/a/x.cache\"")) << text.toStdString();
        EXPECT_TRUE(text.contains("CacheFilePath in /home/a/.config/x.conf")) << text.toStdString();
    }
    // No problem means no text, in line with the first run above, where no notice label exists.
    EXPECT_TRUE(COrlixExplorerApp::CacheNotice(CacheProblem::None, "/x", "/y").isEmpty());
}

} // namespace
