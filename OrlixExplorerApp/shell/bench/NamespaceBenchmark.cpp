// Listing a large folder the way the file list does: enumerate, then ask
// each item's attributes and display name, then sort by name.
#include "ShellFolder.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Fills the scratch folder with empty documents and answers its path.
QByteArray FillFolder(const orlix::test::TempDir& dir, int files) {
    const QByteArray root = QByteArray::fromStdString(dir.str());
    for (int i = 0; i < files; ++i) {
        const QByteArray path = root + "/file" + QByteArray::number(i) + ".pdf";
        ::close(::open(path.constData(), O_WRONLY | O_CREAT, 0644));
    }
    return root;
}

// The folder is filled once, before the loop, so creating the files is not timed. Each iteration
// then does the whole listing again from an empty vector, which puts the growth of the vector into
// the measured cost as well.
void BM_ListFolder(benchmark::State& state) {
    const orlix::test::TempDir dir("orlix-bench");
    const QByteArray root = FillFolder(dir, static_cast<int>(state.range(0)));
    const OrlixShell::CShellItemId id = OrlixShell::CShellNamespace::ParseDisplayName(root);
    OrlixShell::CShellFolder folder(id);
    for (auto _ : state) {
        std::vector<OrlixShell::CShellItemId> items;
        folder.EnumObjects(OrlixShell::kEnumFolders | OrlixShell::kEnumNonFolders | OrlixShell::kEnumIncludeHidden,
                           &items);
        for (const auto& item : items) {
            // The mask goes in by pointer, so it is set afresh for each item; what one call leaves
            // in it must not become the question for the next.
            uint32_t a = OrlixShell::kAttrCanRename | OrlixShell::kAttrCanDelete | OrlixShell::kAttrFolder;
            folder.GetAttributesOf(item, &a);
            benchmark::DoNotOptimize(folder.GetDisplayNameOf(item));
        }
        // Each key is built once per item and carries the item's index, so the sort moves only the
        // pairs and leaves items in place. The comparison looks at the key alone: items with equal
        // keys may come out in either order.
        std::vector<std::pair<OrlixShell::SShellSortKey, size_t>> keys;
        for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(folder.SortKeyOf(items[i]), i);
        std::sort(keys.begin(), keys.end(),
                  [](const auto& a, const auto& b) { return OrlixShell::CompareSortKeys(a.first, b.first) < 0; });
        benchmark::DoNotOptimize(keys.data());
    }
    // Iterations times files, so the runs with 1000 and 10000 files can be compared by their rate
    // per item.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_EnumerateOnly(benchmark::State& state) {
    const orlix::test::TempDir dir("orlix-bench");
    const QByteArray root = FillFolder(dir, static_cast<int>(state.range(0)));
    OrlixShell::CShellFolder folder(OrlixShell::CShellNamespace::ParseDisplayName(root));
    for (auto _ : state) {
        std::vector<OrlixShell::CShellItemId> items;
        folder.EnumObjects(OrlixShell::kEnumFolders | OrlixShell::kEnumNonFolders, &items);
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(BM_EnumerateOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

// Enumeration is done once before the loop and only the attribute calls are timed. Every iteration
// asks the same folder object about the same items.
void BM_AttributesOnly(benchmark::State& state) {
    const orlix::test::TempDir dir("orlix-bench");
    const QByteArray root = FillFolder(dir, static_cast<int>(state.range(0)));
    OrlixShell::CShellFolder folder(OrlixShell::CShellNamespace::ParseDisplayName(root));
    std::vector<OrlixShell::CShellItemId> items;
    folder.EnumObjects(OrlixShell::kEnumFolders | OrlixShell::kEnumNonFolders, &items);
    for (auto _ : state) {
        for (const auto& item : items) {
            uint32_t a = OrlixShell::kAttrCanRename | OrlixShell::kAttrCanDelete | OrlixShell::kAttrFolder;
            folder.GetAttributesOf(item, &a);
        }
    }
}
BENCHMARK(BM_AttributesOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
