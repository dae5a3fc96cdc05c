// Interoperability with independent compound-file tools: files we write are
// listed and read byte for byte by olefile and gsf (libgsf), and files that
// gsf writes open and read back in ours.
#include "StorageTestUtil.h"
#include "TestSupport.h"

#include <map>
#include <sstream>

using namespace storage_test;

namespace {

const char* kPython = "/usr/bin/python3";
const char* kGsf = "/usr/bin/gsf";

std::string scriptPath() { return (orlix::test::sourceDir() / "platform/storage/tests/cfb_check.py").string(); }

// A missing tool fails the test and names its package.
#define REQUIRE_TOOLS()                                                                                                \
    ORLIX_REQUIRE_TOOL(kPython, "python3-olefile");                                                                    \
    ORLIX_REQUIRE_TOOL(kGsf, "libgsf-bin")

// The contents we put into a file: path (with '/') -> bytes.
using Tree = std::map<std::string, std::vector<uint8_t>>;

Tree sampleTree() {
    Tree tree;
    // Sizes just below, at and above 64, 512 and 4096 bytes: the format's mini sector, its common
    // sector size and the limit below which streams live in the mini stream. The last one needs a
    // long sector chain.
    const size_t sizes[] = {0, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 2 * 1024 * 1024 + 3};
    for (size_t size : sizes) tree["s" + std::to_string(size)] = pattern(size);
    tree["folder/InfoStream"] = pattern(40, 3);
    tree["folder/inner/deep"] = pattern(5000, 9);
    tree["folder/inner/small"] = pattern(10, 1);
    // 37 and 100 share no factor, so the 30 names are all different, starting e0, e37, e74, e11.
    // Sizes run from 0 to 2900 bytes, which fills one folder with many small streams.
    for (int i = 0; i < 30; ++i) tree["many/e" + std::to_string(i * 37 % 100)] = pattern(i * 100, i);
    return tree;
}

// Writes each stream through its folders, creating those that are missing. A failed ASSERT leaves
// only this function, so the caller goes on and its later checks fail too.
void writeTree(IStorage* root, const Tree& tree) {
    for (const auto& [path, bytes] : tree) {
        std::vector<std::string> parts;
        std::stringstream ss(path);
        for (std::string part; std::getline(ss, part, '/');) parts.push_back(part);
        StoragePtr level;
        // The smart pointer will release what it holds, but root is only borrowed, so it needs a
        // reference of its own.
        root->AddRef();
        *level.out() = root;
        // Walks all parts but the last, which names the stream. For folder/inner/deep it steps
        // into folder, then inner.
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            StoragePtr next;
            // Opening comes first so that a folder made for an earlier path is reused:
            // folder/inner/small must join folder/inner/deep in the same storage.
            if (level->OpenStorage(u16(parts[i]).c_str(), nullptr, kOpenRW, nullptr, 0, next.out()) != S_OK) {
                ASSERT_EQ(S_OK, level->CreateStorage(u16(parts[i]).c_str(), kCreate, 0, 0, next.out()));
            }
            // Releases the parent level. The child stays usable because it holds the file itself.
            level.moveFrom(next);
        }
        StreamPtr stream;
        ASSERT_EQ(S_OK, level->CreateStream(u16(parts.back()).c_str(), kCreate, 0, 0, stream.out()));
        ASSERT_TRUE(writeAll(stream.get(), bytes));
    }
}

// The failure results are marker bytes, one set for a missing folder and another for a missing
// stream. No stream in these trees is three bytes long, so they cannot pass for real contents, and
// the failure message shows which step went wrong.
std::vector<uint8_t> readPath(IStorage* root, const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string part; std::getline(ss, part, '/');) parts.push_back(part);
    StoragePtr level;
    root->AddRef();
    *level.out() = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        StoragePtr next;
        if (level->OpenStorage(u16(parts[i]).c_str(), nullptr, kOpenRead, nullptr, 0, next.out()) != S_OK)
            return {1, 2, 3};
        level.moveFrom(next);
    }
    StreamPtr stream;
    if (level->OpenStream(u16(parts.back()).c_str(), nullptr, kOpenRead, 0, stream.out()) != S_OK) return {4, 5, 6};
    return readAll(stream.get());
}

// Lists the streams olefile sees and checks each one's bytes.
void expectOlefileReads(const std::string& file, const Tree& tree, const orlix::test::TempDir& dir,
                        bool rootTreeOnly = false) {
    const auto out = dir.path() / "ole-out";
    std::filesystem::create_directories(out);
    const orlix::test::CommandResult listed = orlix::test::run(
        std::string(kPython) + " " + orlix::test::quote(scriptPath()) + " " + orlix::test::quote(file) + " " +
        orlix::test::quote(out.string()) + (rootTreeOnly ? " --root-tree-only" : "") + " 2>&1");
    ASSERT_EQ(0, listed.exitCode) << listed.output;
    const std::string& listing = listed.output;
    size_t streams = 0;
    std::stringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("stream\t", 0) == 0) ++streams;
    // The count catches streams that should not be there, such as destroyed ones still listed. The
    // loop below looks only at expected paths and would miss them.
    EXPECT_EQ(tree.size(), streams) << listing;
    for (const auto& [path, bytes] : tree) {
        std::string flat = path;
        // The files to compare lie flat in one folder, with each slash turned into two
        // underscores: folder/inner/deep is looked up as folder__inner__deep.
        for (size_t p; (p = flat.find('/')) != std::string::npos;) flat.replace(p, 1, "__");
        EXPECT_EQ(bytes, fileBytes((out / flat).string())) << path;
    }
}

void expectGsfReads(const std::string& file, const Tree& tree, const orlix::test::TempDir& dir) {
    const orlix::test::CommandResult listed =
        orlix::test::run(std::string(kGsf) + " list " + orlix::test::quote(file) + " 2>&1");
    ASSERT_EQ(0, listed.exitCode) << listed.output;
    const std::string& listing = listed.output;
    for (const auto& [path, bytes] : tree) {
        // The leading space and the newline make this a match of the whole path. Without the
        // newline, f1 would also be found inside f1048577.
        EXPECT_NE(std::string::npos, listing.find(" " + path + "\n")) << path << "\n" << listing;
        const std::string out = (dir / "gsf-cat.bin").string();
        // Error output is not merged here as it is for the listing, since it would mix with the
        // stream's bytes. The redirection truncates the file, so one name serves for each stream
        // in turn.
        ASSERT_EQ(0, orlix::test::run(std::string(kGsf) + " cat " + orlix::test::quote(file) + " " +
                                      orlix::test::quote(path) + " > " + orlix::test::quote(out))
                         .exitCode);
        EXPECT_EQ(bytes, fileBytes(out)) << path;
    }
}

} // namespace

TEST(CompoundFileInterop, OurFilesReadInOlefileAndGsf) {
    REQUIRE_TOOLS();
    orlix::test::TempDir dir("orlix-stg");
    const std::string file = (dir / "ours.cfb").string();
    const Tree tree = sampleTree();
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgCreateStorageEx(file.c_str(), kCreate, root.out()));
        writeTree(root.get(), tree);
    }
    expectOlefileReads(file, tree, dir);
    expectGsfReads(file, tree, dir);
}

// After replacing, shrinking, growing and destroying, the file is still
// read the same way by both tools.
TEST(CompoundFileInterop, ChangedFilesStillReadInOlefileAndGsf) {
    REQUIRE_TOOLS();
    orlix::test::TempDir dir("orlix-stg");
    const std::string file = (dir / "changed.cfb").string();
    Tree tree = sampleTree();
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgCreateStorageEx(file.c_str(), kCreate, root.out()));
        writeTree(root.get(), tree);
    }
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgOpenStorage(file.c_str(), kOpenRW, root.out()));
        // Removes a whole folder with its 30 streams in one call, which frees many entries and
        // sectors for the steps that follow.
        ASSERT_EQ(S_OK, root->DestroyElement(u"many"));
        ASSERT_EQ(S_OK, root->DestroyElement(u"s4097"));
        StreamPtr s;
        ASSERT_EQ(S_OK, root->OpenStream(u"s2097155", nullptr, kOpenRW, 0, s.out()));
        // The stream shrinks from 2097155 to 3000 bytes and so crosses the 4096-byte limit: its
        // data has to move from ordinary sectors to the mini stream.
        ASSERT_EQ(S_OK, s->SetSize(ULARGE_INTEGER{3000}));
        // Reusing s releases the shortened stream first, which commits it. This stream then grows
        // the other way, from 65 to 8065 bytes, out of the mini stream.
        ASSERT_EQ(S_OK, root->OpenStream(u"s65", nullptr, kOpenRW, 0, s.out()));
        LARGE_INTEGER end{};
        ASSERT_EQ(S_OK, s->Seek(end, STREAM_SEEK_END, nullptr));
        // Starting the pattern at 65 continues the bytes already there, so the whole stream can be
        // compared with pattern(8065).
        ASSERT_TRUE(writeAll(s.get(), pattern(8000, 65)));
    }
    // The expected tree gets the same changes as the file. erase returns the following element, so
    // the loop never steps from an iterator that is no longer valid.
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first.rfind("many/", 0) == 0 ? tree.erase(it) : std::next(it);
    tree.erase("s4097");
    tree["s2097155"] = pattern(3000);
    tree["s65"] = pattern(8065);
    expectOlefileReads(file, tree, dir);
    expectGsfReads(file, tree, dir);
}

TEST(CompoundFileInterop, GsfFilesOpenInOurs) {
    REQUIRE_TOOLS();
    orlix::test::TempDir dir("orlix-stg");
    const auto src = dir.path() / "src";
    Tree tree;
    const size_t sizes[] = {1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 1024 * 1024 + 1};
    // Size and start value are the same number, so streams differ in content as well as in length.
    for (size_t size : sizes) tree["f" + std::to_string(size)] = pattern(size, size);
    tree["sub/inner/x"] = pattern(777, 5);
    tree["sub/y"] = pattern(6000, 2);
    std::string names;
    for (const auto& [path, bytes] : tree) {
        std::filesystem::create_directories((src / path).parent_path());
        writeFile((src / path).string(), bytes);
    }
    // Only top-level names are passed. The folder sub goes in as one argument, and its contents
    // are expected to come along with it.
    for (const auto& entry : std::filesystem::directory_iterator(src))
        names += " " + orlix::test::quote(entry.path().filename().string());
    const std::string file = (dir / "theirs.ole").string();
    const orlix::test::CommandResult made =
        orlix::test::run("cd " + orlix::test::quote(src.string()) + " && " + kGsf + " createole " +
                         orlix::test::quote(file) + names + " 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.output;
    StoragePtr root;
    ASSERT_EQ(S_OK, StgOpenStorage(file.c_str(), kOpenRW, root.out()));
    for (const auto& [path, bytes] : tree) EXPECT_EQ(bytes, readPath(root.get(), path)) << path;
    // Our changes keep their file readable by them.
    StreamPtr s;
    ASSERT_EQ(S_OK, root->CreateStream(u"added", kCreate, 0, 0, s.out()));
    ASSERT_TRUE(writeAll(s.get(), pattern(5000, 1)));
    // The stream is released before the root so that its contents are committed. Releasing the
    // root afterwards closes our side before the tools read the file.
    s.reset();
    ASSERT_EQ(S_OK, root->DestroyElement(u"f4097"));
    root.reset();
    tree.erase("f4097");
    tree["added"] = pattern(5000, 1);
    expectGsfReads(file, tree, dir);
    // gsf's own trees are plain search trees, so only the root is checked.
    expectOlefileReads(file, tree, dir, true);
}

// Past 109 FAT sectors both sides need DIFAT sectors.
TEST(CompoundFileInterop, FilesWithDifatBothWays) {
    REQUIRE_TOOLS();
    orlix::test::TempDir dir("orlix-stg");
    Tree tree;
    // With 512-byte sectors one FAT sector maps 128 sectors, or 64 KiB, so 109 of them cover about
    // 6.8 MiB. Four streams of 2 MiB need 16387 sectors and thus at least 129 FAT sectors.
    for (int i = 0; i < 4; ++i) tree["big" + std::to_string(i)] = pattern(2 * 1024 * 1024 + i, i);
    tree["small"] = pattern(100);
    const std::string ours = (dir / "ours-difat.cfb").string();
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgCreateStorageEx(ours.c_str(), kCreate, root.out()));
        writeTree(root.get(), tree);
    }
    expectOlefileReads(ours, tree, dir);
    expectGsfReads(ours, tree, dir);

    const auto src = dir.path() / "src";
    std::filesystem::create_directories(src);
    std::string names;
    for (const auto& [path, bytes] : tree) {
        writeFile((src / path).string(), bytes);
        names += " " + orlix::test::quote(path);
    }
    const std::string theirs = (dir / "theirs-difat.ole").string();
    const orlix::test::CommandResult made =
        orlix::test::run("cd " + orlix::test::quote(src.string()) + " && " + kGsf + " createole " +
                         orlix::test::quote(theirs) + names + " 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.output;
    const std::vector<uint8_t> head = fileBytes(theirs);
    ASSERT_GE(head.size(), 76u);
    // The header counts its DIFAT sectors in the four bytes from offset 72, low byte first, and
    // the two low bytes are enough here. Without this check the test could pass on a file that
    // never used the feature.
    EXPECT_NE(0, head[72] | head[73]) << "gsf wrote no DIFAT sector";
    StoragePtr root;
    ASSERT_EQ(S_OK, StgOpenStorage(theirs.c_str(), kOpenRead, root.out()));
    for (const auto& [path, bytes] : tree) EXPECT_EQ(bytes, readPath(root.get(), path)) << path;
}

// A long random history of creating, rewriting, resizing and destroying
// (freed sectors and directory entries reused, tables growing) still gives
// a file that olefile and gsf read exactly as we expect.
TEST(CompoundFileInterop, RandomHistoryReadsInOlefileAndGsf) {
    REQUIRE_TOOLS();
    orlix::test::TempDir dir("orlix-stg");
    const std::string file = (dir / "history.cfb").string();
    Tree model;
    // The seed is fixed, so a failing history can be repeated.
    uint32_t state = 20261217;
    auto next = [&state](uint32_t bound) {
        // Unsigned arithmetic wraps at 32 bits, which serves as the modulus of this generator. The
        // lowest bits of such a sequence repeat quickly, so eight are shifted away before the
        // remainder is taken.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const char* folders[] = {"", "a/", "a/b/", "c/"};
    // Each round releases the root and the next one opens the file again, so later changes build
    // on what was loaded from disk and not on tables kept in memory.
    for (int round = 0; round < 6; ++round) {
        StoragePtr root;
        if (round == 0) {
            ASSERT_EQ(S_OK, StgCreateStorageEx(file.c_str(), kCreate, root.out()));
        } else {
            ASSERT_EQ(S_OK, StgOpenStorage(file.c_str(), kOpenRW, root.out()));
        }
        for (int op = 0; op < 60; ++op) {
            // Four folders with twelve names each give 48 paths for 360 operations, so names come
            // up again often and streams get replaced.
            const std::string path = std::string(folders[next(4)]) + "s" + std::to_string(next(12));
            const uint32_t kind = next(10);
            // Seven times in ten a stream is written, and also whenever the chosen path does not
            // exist. Only existing streams are destroyed.
            if (kind < 7 || !model.count(path)) {
                const size_t sizes[] = {0, 10, 64, 700, 4095, 4096, 5000, 20000, 70000};
                std::vector<uint8_t> bytes = pattern(sizes[next(9)], next(256));
                Tree one{{path, bytes}};
                writeTree(root.get(), one);
                model[path] = bytes;
            } else {
                // Destroy the stream through its own storage.
                const size_t slash = path.rfind('/');
                // Checks the contents just before they disappear, since the final comparison sees
                // only the streams that survive.
                std::vector<uint8_t> got = readPath(root.get(), path);
                EXPECT_EQ(model[path], got) << path;
                StoragePtr level;
                root->AddRef();
                *level.out() = root.get();
                // For a stream in the root the string is empty, the loop does not run and level
                // stays at the root. For a/b/s3 it walks a and b and then destroys s3.
                std::stringstream ss(slash == std::string::npos ? "" : path.substr(0, slash));
                for (std::string part; std::getline(ss, part, '/');) {
                    StoragePtr child;
                    ASSERT_EQ(S_OK, level->OpenStorage(u16(part).c_str(), nullptr, kOpenRW, nullptr, 0, child.out()));
                    level.moveFrom(child);
                }
                const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
                ASSERT_EQ(S_OK, level->DestroyElement(u16(leaf).c_str()));
                // Folders left empty stay in the file but not in the model, which holds streams
                // only. The olefile check counts only stream lines, so they do no harm.
                model.erase(path);
            }
        }
    }
    expectOlefileReads(file, model, dir);
    expectGsfReads(file, model, dir);
}
