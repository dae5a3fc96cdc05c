/*
 * Checks CZipArchive against archives made by Python's zipfile and the zip tool, and against small
 * ones written field by field. For the Python archives, a script also dumps names, contents and
 * comment, and expectSameAsPython compares them with what the archive class returns. For the
 * hand-built ones, buildZip records where each header starts, so a test can change chosen fields
 * and then state whether Open succeeds and which entries still read. Entry contents are read
 * through entryData, which uses the stream interface, or through ReadEntryData, which fills a
 * vector under a size limit.
 */
#include "TestSupport.h"
#include "zip/ZipArchive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using MemoryWork::CHeapMemoryBlock;
using MemoryWork::CMappedFileMemoryBlock;
using Bytes = std::vector<uint8_t>;

CRefPtr<CHeapMemoryBlock> blockOf(const Bytes& bytes) {
    // An empty vector still gets a block of one byte, which is left unwritten.
    CRefPtr<CHeapMemoryBlock> block(new CHeapMemoryBlock(static_cast<uint32_t>(bytes.size() ? bytes.size() : 1)));
    if (!bytes.empty()) std::memcpy(block->GetWritableData(), bytes.data(), bytes.size());
    return block;
}

Bytes readFile(const fs::path& path) {
    // A file that cannot be opened gives an empty result and no error.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes entryData(const CZipArchive& zip, uint32_t index) {
    CRefPtr<CInputStream> s = zip.OpenEntryStream(index);
    // A refused entry and an empty one both come back as no bytes, so tests that must tell them
    // apart look at OpenEntryStream or ReadEntryData directly.
    if (!s) return {};
    Bytes out;
    uint8_t buf[4096];
    for (;;) {
        const uint32_t n = s->Read(buf, sizeof buf);
        out.insert(out.end(), buf, buf + n);
        // A short count ends the loop. An entry of exactly 4096 bytes needs a second call that
        // returns 0.
        if (n < sizeof buf) break;
    }
    return out;
}

std::string utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(static_cast<char>(c)); // tests use ASCII names
    return out;
}

// Runs a Python script that writes archives with the standard zipfile module
// and, beside each archive, the entries as zipfile reads them back:
// <archive>.names (one per line) and <archive>.<index> files.
bool runPython(const fs::path& dir, const std::string& script) {
    const fs::path file = dir / "make.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python starts. The script changes to the given directory first, which lets it
    // use plain file names.
    std::ofstream(file) << "import zipfile, os, sys, random\n"
                           "os.chdir(sys.argv[1])\n"
                           "def dump(name):\n"
                           "    with zipfile.ZipFile(name) as z:\n"
                           "        with open(name + '.names', 'w') as f:\n"
                           "            for i, info in enumerate(z.infolist()):\n"
                           "                f.write(info.filename + '\\n')\n"
                           "                with open('%s.%d' % (name, i), 'wb') as d: d.write(z.read(info))\n"
                           "        with open(name + '.comment', 'wb') as f: f.write(z.comment)\n"
                        << script;
    return orlix::test::run("/usr/bin/python3 " + orlix::test::quote(file.string()) + " " +
                            orlix::test::quote(dir.string()))
               .exitCode == 0;
}

// Our reading of an archive against the dump zipfile made of it.
void expectSameAsPython(const fs::path& archive) {
    SCOPED_TRACE(archive.filename().string());
    CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(archive.string()));
    CZipArchive zip;
    // An ASSERT here leaves only this helper, so the caller still goes on to its next archive.
    ASSERT_TRUE(zip.Open(block.get()));
    std::ifstream names(archive.string() + ".names");
    std::vector<std::string> expected;
    for (std::string line; std::getline(names, line);) expected.push_back(line);
    ASSERT_EQ(zip.GetEntryCount(), expected.size());
    for (uint32_t i = 0; i < zip.GetEntryCount(); ++i) {
        // The dump numbers its files in infolist() order, which is the order of the central
        // directory, so the same index must name the same entry here.
        EXPECT_EQ(utf8(zip.GetEntry(i)->name), expected[i]);
        const Bytes want = readFile(archive.string() + "." + std::to_string(i));
        EXPECT_TRUE(entryData(zip, i) == want) << expected[i];
        Bytes whole;
        // The same entry is read a second time as a whole, so the stream and the vector route are
        // both held against the dump.
        EXPECT_TRUE(zip.ReadEntryData(i, whole));
        EXPECT_TRUE(whole == want) << expected[i];
    }
    const Bytes comment = readFile(archive.string() + ".comment");
    EXPECT_EQ(utf8(zip.GetComment()), std::string(comment.begin(), comment.end()));
}

// Each archive has its own purpose. plain.zip mixes empty, directory, stored and deflated entries,
// and zip64.zip forces ZIP64 fields onto small members. comment.zip has the longest comment
// possible, 65535 bytes, which puts the end record as far from the end of the file as it can be.
// many.zip has 65600 entries, more than the 16-bit count can hold, so its total needs the ZIP64
// end record.
const char* kPythonArchives = R"PY(
random.seed(5)
text = ''.join(random.choice(['alpha ', 'beta ', 'gamma\n', 'delta ']) for _ in range(40000)).encode()
noise = bytes(random.getrandbits(8) for _ in range(50000))
def fill(z, force=False):
    z.writestr('empty.txt', b'')
    z.writestr('dir/', b'')
    z.writestr(zipfile.ZipInfo('stored.txt'), text[:5000], compress_type=zipfile.ZIP_STORED)
    z.writestr('deflated.txt', text, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('noise.bin', noise, compress_type=zipfile.ZIP_DEFLATED, compresslevel=1)
    z.writestr('best.txt', text[:70000], compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    if force:
        with z.open('forced64.txt', 'w', force_zip64=True) as f: f.write(text[:30000])
        info = zipfile.ZipInfo('forced64-stored.bin')
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, 'w', force_zip64=True) as f: f.write(noise[:1000])
with zipfile.ZipFile('plain.zip', 'w') as z: fill(z)
dump('plain.zip')
with zipfile.ZipFile('zip64.zip', 'w') as z: fill(z, True)
dump('zip64.zip')
with zipfile.ZipFile('comment.zip', 'w') as z:
    fill(z)
    z.comment = b'C' * 65535
dump('comment.zip')
with zipfile.ZipFile('many.zip', 'w', compression=zipfile.ZIP_STORED) as z:
    for i in range(65600): z.writestr('f%05d' % i, b'%d' % i)
dump('many.zip')
)PY";

TEST(ZipArchive, ReadsWhatPythonWrites) {
    orlix::test::TempDir dir("orlix-zip");
    ASSERT_TRUE(runPython(dir.path(), kPythonArchives));
    for (const char* name : {"plain.zip", "zip64.zip", "comment.zip", "many.zip"})
        expectSameAsPython(dir.path() / name);
}

// Info-ZIP's tools: a self-extractor style archive whose offsets were
// adjusted for the bytes before it (zip -A), and the same bytes with the
// prefix cut off again, so that every stored offset is 100 too large.
TEST(ZipArchive, LeadingDataWithAdjustedOffsets) {
    orlix::test::TempDir dir("orlix-zip");
    const fs::path d = dir.path();
    {
        std::ofstream(d / "a.txt") << std::string(3000, 'a') << "end";
        std::ofstream(d / "b.txt") << "short";
    }
    // The commands are joined with &&, so the first one that fails stops the rest and shows in the
    // exit code. The prefix is random, but its length of 100 is what the checks below depend on.
    const std::string cmd = "cd " + orlix::test::quote(d.string()) +
                            " && zip -q -X plain.zip a.txt b.txt && head -c 100 /dev/urandom > sfx.zip" +
                            " && cat plain.zip >> sfx.zip && zip -q -A sfx.zip";
    ASSERT_EQ(orlix::test::run(cmd).exitCode, 0);
    const Bytes a = readFile(d / "a.txt");
    const Bytes sfx = readFile(d / "sfx.zip");
    const Bytes plain = readFile(d / "plain.zip");

    CZipArchive zip;
    // The temporary block reference ends with this statement while entries are read later, so the
    // archive has to keep its own reference.
    ASSERT_TRUE(zip.Open(blockOf(sfx).get()));
    // zip -A has already added the 100 bytes to the stored offsets, so no correction is needed.
    EXPECT_EQ(zip.GetBaseOffset(), 0);
    ASSERT_EQ(zip.GetEntryCount(), 2u);
    EXPECT_EQ(entryData(zip, 0), a);

    // The first member is now at 0 while its stored offset is still 100, so the base must be -100.
    // The same object is opened again and has to replace all it held before.
    const Bytes shifted(sfx.begin() + 100, sfx.end());
    ASSERT_TRUE(zip.Open(blockOf(shifted).get()));
    EXPECT_EQ(zip.GetBaseOffset(), -100);
    EXPECT_EQ(entryData(zip, 0), a);
    EXPECT_EQ(entryData(zip, 1), Bytes({'s', 'h', 'o', 'r', 't'}));

    // Extra bytes before an archive whose offsets do not count them.
    Bytes unadjusted(100 + plain.size(), 'x');
    std::copy(plain.begin(), plain.end(), unadjusted.begin() + 100);
    EXPECT_FALSE(zip.Open(blockOf(unadjusted).get()));
    // The failed Open must also drop the two entries left from the successful one before it.
    EXPECT_EQ(zip.GetEntryCount(), 0u);
}

// ---- hand-built archives --------------------------------------------------------

void put16(Bytes& b, uint32_t v) {
    // Little-endian, and bits above the lowest 16 are dropped. put32 and put64 build on this, low
    // half first, so 0x12345678 becomes 78 56 34 12.
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(Bytes& b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}
// Overwrites in place and keeps the size, so the positions recorded in BuiltZip stay valid after a
// field is damaged.
void set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void set32(Bytes& b, size_t at, uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

Bytes rawDeflate(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Short text can grow under deflate, so the buffer has 64 bytes to spare. total_out then gives
    // the real length.
    Bytes out(text.size() + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A small archive written field by field, with the positions of its parts so
// that a test can damage exactly one field.
struct BuiltZip {
    Bytes bytes;
    // Entry i of this vector and of central belongs to member i.
    std::vector<size_t> local;   // local header positions
    std::vector<size_t> central; // central record positions
    // Start of the central directory. It runs up to end, where the end record begins.
    size_t directory = 0;
    size_t end = 0;
};

struct Member {
    std::string name;
    std::string text;
    // ZIP method number: 8 is deflate and 0 is stored.
    uint16_t method = 8;
};

// Many damage cases aim at the third member, so the first can show that its neighbours survive.
// The 2004 bytes of the third shrink a lot, so its stored and real sizes differ clearly.
const std::vector<Member> kMembers = {
    {"one.txt", "first member, deflated first member", 8},
    {"two.txt", "second member stored", 0},
    {"three.txt", std::string(2000, 'z') + "tail", 8},
};

BuiltZip buildZip(const std::vector<Member>& members = kMembers) {
    BuiltZip z;
    // The packed bytes are kept because the central records need their sizes again after the local
    // part is finished.
    std::vector<Bytes> stored;
    for (const Member& m : members) {
        stored.push_back(m.method == 8 ? rawDeflate(m.text) : Bytes(m.text.begin(), m.text.end()));
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(m.text.data()), static_cast<uInt>(m.text.size()));
        z.local.push_back(z.bytes.size());
        Bytes& b = z.bytes;
        put32(b, CZipArchive::kLocalSignature);
        // Version, flags, method, time and date. Flags of 0 mean that the sizes stand in this
        // header and that names are not marked as UTF-8.
        put16(b, 20), put16(b, 0), put16(b, m.method), put16(b, 0), put16(b, 0);
        put32(b, crc), put32(b, stored.back().size()), put32(b, m.text.size());
        put16(b, m.name.size()), put16(b, 0);
        b.insert(b.end(), m.name.begin(), m.name.end());
        b.insert(b.end(), stored.back().begin(), stored.back().end());
    }
    z.directory = z.bytes.size();
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        Bytes& b = z.bytes;
        z.central.push_back(b.size());
        put32(b, CZipArchive::kCentralSignature);
        put16(b, 20), put16(b, 20), put16(b, 0), put16(b, m.method), put16(b, 0), put16(b, 0);
        put32(b, crc32(0, reinterpret_cast<const Bytef*>(m.text.data()), static_cast<uInt>(m.text.size())));
        put32(b, stored[i].size()), put32(b, m.text.size());
        put16(b, m.name.size()), put16(b, 0), put16(b, 0), put16(b, 0), put16(b, 0);
        // The offset of the local header is the last fixed field, at 42, and the name follows at
        // 46.
        put32(b, 0), put32(b, z.local[i]);
        b.insert(b.end(), m.name.begin(), m.name.end());
    }
    z.end = z.bytes.size();
    Bytes& b = z.bytes;
    put32(b, CZipArchive::kEndSignature);
    put16(b, 0), put16(b, 0), put16(b, members.size()), put16(b, members.size());
    put32(b, z.end - z.directory), put32(b, z.directory), put16(b, 0);
    return z;
}

// Rewrites the end of a built archive as ZIP64: classic fields at their
// maximum, a ZIP64 end record and its locator.
void makeZip64End(BuiltZip& z, uint64_t count) {
    Bytes& b = z.bytes;
    // Cuts off the classic end record, so the ZIP64 record follows the directory directly and
    // record - z.directory is the directory size.
    b.resize(z.end);
    const size_t record = b.size();
    put32(b, CZipArchive::kZip64EndSignature);
    // 44 is the length of what follows this field: two 2-byte, two 4-byte and four 8-byte values.
    // The record's signature and the length itself are not counted.
    put64(b, 44), put16(b, 45), put16(b, 45), put32(b, 0), put32(b, 0);
    put64(b, count), put64(b, count), put64(b, record - z.directory), put64(b, z.directory);
    // The locator gives the position of the ZIP64 record, and it must stand right before the
    // classic end record.
    put32(b, CZipArchive::kZip64LocatorSignature), put32(b, 0), put64(b, record), put32(b, 1);
    // end moves to the new classic record, so later offsets from it still hit the right fields.
    z.end = b.size();
    put32(b, CZipArchive::kEndSignature);
    // The maximum values tell a reader to take the real ones from the ZIP64 record.
    put16(b, 0xFFFF), put16(b, 0xFFFF), put16(b, 0xFFFF), put16(b, 0xFFFF);
    put32(b, 0xFFFFFFFF), put32(b, 0xFFFFFFFF), put16(b, 0);
}

TEST(ZipArchive, BuiltArchiveReadsBack) {
    BuiltZip z = buildZip();
    CZipArchive zip;
    ASSERT_TRUE(zip.Open(blockOf(z.bytes).get()));
    ASSERT_EQ(zip.GetEntryCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(utf8(zip.GetEntry(i)->name), kMembers[i].name);
        EXPECT_EQ(entryData(zip, i), Bytes(kMembers[i].text.begin(), kMembers[i].text.end()));
    }
    SZipLocalHeader local;
    // Valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(zip.ReadLocalHeader(3, local));
    EXPECT_FALSE(zip.OpenEntryStream(3));
}

TEST(ZipArchive, StreamsOutliveTheArchive) {
    BuiltZip z = buildZip();
    CRefPtr<CInputStream> stream;
    {
        CZipArchive zip;
        auto block = blockOf(z.bytes);
        ASSERT_TRUE(zip.Open(block.get()));
        stream = zip.OpenEntryStream(2);
    }
    // The archive and the local block reference are gone by now, so the stream must keep its data
    // alive itself. The 5000 bytes asked for exceed the 2004 in the member, and the count gives
    // the real size.
    Bytes out(5000);
    EXPECT_EQ(stream->Read(out.data(), 5000), kMembers[2].text.size());
}

TEST(ZipArchive, NamesUseTheAnsiCodePage) {
    BuiltZip z = buildZip({{"caf\xE9-\x80.txt", "x", 0}});
    CZipArchive zip;
    ASSERT_TRUE(zip.Open(blockOf(z.bytes).get()));
    // Byte 0x80 is the euro sign in code page 1252 but a control character in Latin-1, so it tells
    // the two apart. rawName must keep the bytes unchanged.
    EXPECT_EQ(zip.GetEntry(0)->name, u"caf\u00E9-\u20AC.txt");
    EXPECT_EQ(zip.GetEntry(0)->rawName, "caf\xE9-\x80.txt");
}

TEST(ZipArchive, Zip64DirectoryClaimingMoreEntriesThanItHolds) {
    // The first count is true and serves as the control. With the second, reading must stop where
    // the directory ends, after three entries.
    for (uint64_t count : {uint64_t(3), uint64_t(0xFFFFFFFF)}) {
        BuiltZip z = buildZip();
        makeZip64End(z, count);
        CZipArchive zip;
        ASSERT_TRUE(zip.Open(blockOf(z.bytes).get())) << count;
        ASSERT_EQ(zip.GetEntryCount(), 3u);
        EXPECT_EQ(entryData(zip, 2), Bytes(kMembers[2].text.begin(), kMembers[2].text.end()));
    }
}

// One damaged field per case; each names its defect.
struct Defect {
    const char* name;
    // Changes a freshly built archive in place, with offsets taken from the recorded record
    // starts.
    std::function<void(BuiltZip&)> damage;
    bool opens;
    // With an archive that opens: how many entries, and whether the third
    // member still reads back in full.
    uint32_t entries = 3;
    bool thirdReads = true;
};

// The numbers are field offsets in the ZIP records. In a local header, 8 is the method and 18 and
// 22 are the packed and real sizes. In a central record, 20 is the packed size, 28 the name length
// and 42 the local offset. In the end record, 4 and 6 are disk numbers, 8 and 10 the entry counts,
// 12 and 16 the directory size and offset, and 20 the comment length.
const Defect kDefects[] = {
    {"intact", [](BuiltZip&) {}, true},
    {"no-end-record", [](BuiltZip& z) { z.bytes.resize(z.end); }, false},
    {"only-an-end-record", [](BuiltZip& z) { z.bytes.erase(z.bytes.begin(), z.bytes.begin() + z.end); }, false},
    {"second-disk", [](BuiltZip& z) { set16(z.bytes, z.end + 4, 1); }, false},
    {"directory-on-other-disk", [](BuiltZip& z) { set16(z.bytes, z.end + 6, 1); }, false},
    {"entry-counts-differ", [](BuiltZip& z) { set16(z.bytes, z.end + 8, 2); }, false},
    {"directory-larger-than-file",
     [](BuiltZip& z) {
         set32(z.bytes, z.end + 12, 0x7FFFFFF0);
         set32(z.bytes, z.end + 16, 0);
     },
     false},
    {"directory-offset-too-small", [](BuiltZip& z) { set32(z.bytes, z.end + 16, 5); }, false},
    {"first-record-bad-signature", [](BuiltZip& z) { set32(z.bytes, z.central[0], 0x12345678); }, false},
    {"count-larger-than-directory",
     [](BuiltZip& z) {
         // Both counts change together, because unequal counts alone already make Open fail. A
         // claim of 60000 still opens and gives the three real entries.
         set16(z.bytes, z.end + 8, 60000);
         set16(z.bytes, z.end + 10, 60000);
     },
     true},
    {"third-record-bad-signature", [](BuiltZip& z) { set32(z.bytes, z.central[2], 0); }, true, 2, false},
    {"name-runs-past-directory", [](BuiltZip& z) { set16(z.bytes, z.central[2] + 28, 0xFFFF); }, true, 2, false},
    {"comment-length-past-file", [](BuiltZip& z) { set16(z.bytes, z.end + 20, 500); }, true},
    {"local-offset-past-file", [](BuiltZip& z) { set32(z.bytes, z.central[2] + 42, 0x7FFFFFFF); }, true, 3, false},
    {"local-bad-signature", [](BuiltZip& z) { set32(z.bytes, z.local[2], 0); }, true, 3, false},
    {"local-size-past-file", [](BuiltZip& z) { set32(z.bytes, z.local[2] + 18, 0x7FFFFFFF); }, true},
    {"local-sizes-zero",
     [](BuiltZip& z) {
         // The member must still read in full, so its length cannot come from the local header
         // alone.
         set32(z.bytes, z.local[2] + 18, 0);
         set32(z.bytes, z.local[2] + 22, 0);
     },
     true},
    {"method-12", [](BuiltZip& z) { set16(z.bytes, z.local[2] + 8, 12); }, true, 3, false},
    {"zip64-size-without-extra", [](BuiltZip& z) { set32(z.bytes, z.central[1] + 20, 0xFFFFFFFF); }, false},
    {"zip64-local-size-without-extra", [](BuiltZip& z) { set32(z.bytes, z.local[2] + 18, 0xFFFFFFFF); }, true, 3,
     false},
};

TEST(ZipArchive, DamagedArchives) {
    const Bytes third(kMembers[2].text.begin(), kMembers[2].text.end());
    for (const Defect& d : kDefects) {
        SCOPED_TRACE(d.name);
        BuiltZip z = buildZip();
        d.damage(z);
        CZipArchive zip;
        const bool opened = zip.Open(blockOf(z.bytes).get());
        ASSERT_EQ(opened, d.opens);
        if (!opened) {
            EXPECT_EQ(zip.GetEntryCount(), 0u);
            continue;
        }
        ASSERT_EQ(zip.GetEntryCount(), d.entries);
        // The first member must read in full in every case that opens, whatever was damaged
        // elsewhere.
        EXPECT_EQ(entryData(zip, 0), Bytes(kMembers[0].text.begin(), kMembers[0].text.end()));
        if (d.entries == 3) {
            // The comparison is itself compared with the flag, so a member expected to be
            // unreadable fails the test if it does read.
            EXPECT_EQ(entryData(zip, 2) == third, d.thirdReads);
        }
    }
}

// A central ZIP64 field holding only the local header offset: the offset is
// the first value of the field.
TEST(ZipArchive, Zip64ExtraWithOnlyTheOffset) {
    BuiltZip z = buildZip({{"a.txt", "zip64 offset", 0}});
    Bytes& b = z.bytes;
    const size_t rec = z.central[0];
    const uint32_t realOffset = 0;
    set32(b, rec + 42, 0xFFFFFFFF);
    // The extra field takes 12 bytes: a 2-byte id, a 2-byte length and the 8-byte offset. The
    // sizes in the record are not at their maximum, so they have no place in it.
    set16(b, rec + 30, 12);
    Bytes extra;
    put16(extra, 1), put16(extra, 8), put64(extra, realOffset);
    // Extra data follows the name, which starts at 46 and is 5 bytes long. The insertion lies
    // behind all local data, so only the end record moves.
    b.insert(b.begin() + rec + 46 + 5, extra.begin(), extra.end());
    // The directory grew by 12 bytes.
    const size_t end = z.end + 12;
    // The directory size must grow with the insertion, or it would no longer match the place of
    // the end record.
    set32(b, end + 12, static_cast<uint32_t>(end - z.directory));
    CZipArchive zip;
    ASSERT_TRUE(zip.Open(blockOf(b).get()));
    EXPECT_EQ(zip.GetEntry(0)->header.localHeaderOffset, 0u);
    EXPECT_EQ(entryData(zip, 0), Bytes({'z', 'i', 'p', '6', '4', ' ', 'o', 'f', 'f', 's', 'e', 't'}));
}

// Declared sizes never drive allocation: an entry that claims 3 GiB is
// refused before anything is read, and one that really expands beyond the
// limit stops at it.
TEST(ZipArchive, EntrySizeLimits) {
    BuiltZip z = buildZip();
    // Offset 24 of a central record is the real size. Open still succeeds, so the claim only
    // matters once the entry is read.
    set32(z.bytes, z.central[0] + 24, 0xC0000000);
    CZipArchive zip;
    ASSERT_TRUE(zip.Open(blockOf(z.bytes).get()));
    Bytes data;
    EXPECT_FALSE(zip.ReadEntryData(0, data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(zip.ReadEntryData(2, data));
    EXPECT_EQ(data.size(), kMembers[2].text.size());
    // This entry was just read in full. With a limit of 1000 its 2004 bytes are refused, and the
    // vector must come back empty, with neither a part of the entry nor the earlier contents.
    EXPECT_FALSE(zip.ReadEntryData(2, data, 1000));
    EXPECT_TRUE(data.empty());
}

} // namespace
