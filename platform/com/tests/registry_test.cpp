// The class registry's key store: escaping, case rules, tree deletion,
// damaged files and parallel writers inside one process.
#include "TestSupport.h"
#include "orlix/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace reg = orlix::com::registry;

namespace {

// Returns a path at which no file exists. The directory is static and shared by the tests in this
// process, so each test has to use its own file name.
std::string tempFile(const std::string& name) {
    static const orlix::test::TempDir dir("orlix-com-test");
    const auto path = dir.path() / name;
    std::filesystem::remove(path);
    return path.string();
}

TEST(KeyStore, RoundTripKeepsAwkwardTextAndFoldsCase) {
    reg::KeyStore store;
    store.setDefault("CLSID\\{A}\\InprocServer32", "/path with spaces/lib=x%[1].so");
    store.setValue("CLSID\\{A}\\InprocServer32", "ThreadingModel", "apartment");
    // The name and value hold characters the text format itself uses, such as the equals sign,
    // brackets and line breaks. Unescaped, they would be read back as separate lines or keys.
    store.setValue("Odd", "na=me\n[x]", "line1\nline2\t\x01 \xC3\xA9");
    // In the file a bare @ marks the default value, so a value really named @ must stay distinct
    // from it. The check that Odd has no default covers this.
    store.setValue("Odd", "@", "a value named like the default");
    store.createKey("CLSID\\{A}\\Programmable");
    reg::KeyStore back;
    ASSERT_TRUE(back.parse(store.serialize()));
    // Lookups ignore case, while subkeys below returns the names as they were first written.
    EXPECT_EQ(back.getDefault("clsid\\{a}\\inprocserver32"), "/path with spaces/lib=x%[1].so");
    EXPECT_EQ(back.getValue("CLSID\\{A}\\InprocServer32", "threadingmodel"), "apartment");
    EXPECT_EQ(back.getValue("odd", "NA=ME\n[X]"), "line1\nline2\t\x01 \xC3\xA9");
    EXPECT_EQ(back.getValue("Odd", "@"), "a value named like the default");
    EXPECT_FALSE(back.getDefault("Odd").has_value());
    EXPECT_TRUE(back.hasKey("CLSID\\{A}\\Programmable"));
    EXPECT_FALSE(back.getDefault("CLSID\\{A}\\Programmable").has_value()) << "key without a default value";
    EXPECT_TRUE(back.hasKey("CLSID")) << "ancestors exist";
    EXPECT_EQ(back.subkeys("clsid\\{A}"), (std::vector<std::string>{"InprocServer32", "Programmable"}));
    // Writing the parsed store again must give identical text, so nothing was lost or reordered on
    // the way.
    EXPECT_EQ(back.serialize(), store.serialize());
}

TEST(KeyStore, DeleteTreeRemovesDescendantsOnly) {
    reg::KeyStore store;
    store.setDefault("CLSID\\{A}", "a");
    store.setDefault("CLSID\\{A}\\ProgID", "p");
    // Shares the text {A} with the deleted key but has no separator after it. Matching on the bare
    // prefix would delete it as well.
    store.setDefault("CLSID\\{A}B", "sibling with the same prefix");
    store.setDefault("AppID\\{A}", "kept");
    // The path is given in lower case, so deletion must fold case as lookups do.
    store.deleteTree("clsid\\{a}");
    EXPECT_FALSE(store.hasKey("CLSID\\{A}"));
    EXPECT_FALSE(store.hasKey("CLSID\\{A}\\ProgID"));
    EXPECT_TRUE(store.hasKey("CLSID\\{A}B"));
    EXPECT_TRUE(store.hasKey("AppID\\{A}"));
    EXPECT_EQ(store.subkeys("CLSID"), std::vector<std::string>{"{A}B"});
}

TEST(KeyStore, DamagedTextReadsAsEmpty) {
    // The smallest valid text. One case below only drops its final newline, and the last check
    // parses it whole, so the refusals can't come from a wrong header.
    const std::string good = "ORLIX-CLASSES 1\n[K]\n@=v\n";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"garbage", "garbage\n"},
        {"binary", std::string("\x00\xFF\x10\n", 4)},
        {"magic_without_newline", "ORLIX-CLASSES 1"},
        {"value_before_key", "ORLIX-CLASSES 1\n@=v\n"},
        {"bad_escape", "ORLIX-CLASSES 1\n[K]\n@=%G1\n"},
        {"cut_escape", "ORLIX-CLASSES 1\n[K]\n@=%4\n"},
        {"line_without_equals", "ORLIX-CLASSES 1\n[K]\nnothing\n"},
        {"empty_key", "ORLIX-CLASSES 1\n[]\n"},
        {"last_line_cut", good.substr(0, good.size() - 1)},
        {"path_too_long", "ORLIX-CLASSES 1\n[" + std::string(5000, 'k') + "]\n"},
        {"path_too_deep", "ORLIX-CLASSES 1\n[" +
                              [] {
                                  // Builds 70 levels and one more at the end, 71 in all. At about
                                  // 140 characters it is far shorter than the 5000 of the length
                                  // case, so it is refused for its depth.
                                  std::string p;
                                  for (int i = 0; i < 70; ++i) p += "k\\";
                                  return p + "k";
                              }() +
                              "]\n"},
    };
    for (const auto& [label, text] : cases) {
        reg::KeyStore store;
        // Old content is put in first: a refused parse must leave the store empty, with neither
        // the former keys nor those read before the bad line.
        store.setDefault("Stale", "x");
        EXPECT_FALSE(store.parse(text)) << label;
        EXPECT_EQ(store.keyCount(), 0u) << label;
    }
    reg::KeyStore store;
    EXPECT_TRUE(store.parse(good));
    EXPECT_EQ(store.getDefault("K"), "v");
}

TEST(KeyStore, FilesMissingDamagedOrDirectoriesLoadEmpty) {
    const std::string file = tempFile("damaged.reg");
    EXPECT_EQ(reg::load(file).keyCount(), 0u);
    std::ofstream(file) << "\x7F"
                           "ELF not a registry";
    EXPECT_EQ(reg::load(file).keyCount(), 0u);
    // Opening a directory as the registry must end like a missing file, with an empty store.
    EXPECT_EQ(reg::load(std::filesystem::path(file).parent_path().string()).keyCount(), 0u);
    // A damaged file is replaced by the next registration.
    ASSERT_EQ(reg::update(file, [](reg::KeyStore& s) { s.setDefault("New", "1"); }), S_OK);
    EXPECT_EQ(reg::load(file).getDefault("New"), "1");
}

TEST(KeyStore, ParallelWritersInOneProcessLoseNothing) {
    const std::string file = tempFile("threads.reg");
    constexpr int kThreads = 8, kKeys = 25;
    std::vector<std::thread> threads;
    // Each update is a full load, change and save of one file. With 8 threads writing 25 keys
    // each, 200 such cycles overlap, and any two that interleave would lose a key.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // t is captured by value because the loop goes on changing it while the threads run.
            for (int k = 0; k < kKeys; ++k)
                EXPECT_EQ(reg::update(file,
                                      [&](reg::KeyStore& s) {
                                          s.setDefault("T" + std::to_string(t) + "\\K" + std::to_string(k), "v");
                                      }),
                          S_OK);
        });
    for (auto& th : threads) th.join();
    const reg::KeyStore store = reg::load(file);
    // The threads use separate parent keys, so a count below 25 also tells whose writes were lost.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(store.subkeys("T" + std::to_string(t)).size(), size_t(kKeys));
}

} // namespace
