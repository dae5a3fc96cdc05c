// Folder tree timings on a real folder of 20,000 subfolders: reading it on
// expansion, and a Refresh that finds every child already there (the
// children are looked up by name, so Refresh stays linear). The tree reads
// on its own threads and applies results when they land, so each timing
// runs until the folders are in the shown tree, as a user would see them.
// The reference is find(1) listing the same folders and their contents: the
// file-system work any such read must do.
#include "ShellFolderCtrl.h"
#include "ShellManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include "QtFiles.h"
#include "TestSupport.h"
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr int kFolders = 20000;
// A read that has not landed by then is a fault, not a slow run.
constexpr std::chrono::seconds kReadLimit{120};

struct SFixture {
    orlix::test::QtTempDir dir{"orlix-folders-bench"};
    QByteArray root;
    SFixture() {
        root = QFile::encodeName(QDir(dir.path()).canonicalPath());
        for (int i = 0; i < kFolders; ++i) ::mkdir((root + "/folder" + QByteArray::number(i)).constData(), 0700);
    }
};

SFixture& Fixture() {
    static SFixture fixture;
    return fixture;
}

// Runs the event loop until the tree has no read under way; false when
// that takes longer than the limit.
bool WaitForReads(const COrlixShellFolderCtrl& tree) {
    bool late = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&late] { late = true; });
    limit.start(std::chrono::duration_cast<std::chrono::milliseconds>(kReadLimit));
    // Blocks until something is posted: a landed read or the limit.
    while (tree.IsReading() && !late) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Lets the tree lay out and paint what landed.
    QCoreApplication::processEvents();
    return !tree.IsReading();
}

// The item for the folder, its parents read and expanded on the way; null
// when it cannot be found, with the reason in why.
QTreeWidgetItem* FindShown(COrlixShellFolderCtrl& tree, const OrlixShell::CShellItemId& id, const char** why) {
    for (;;) {
        if (QTreeWidgetItem* item = tree.FindItemByPidl(id, true)) return item;
        if (!tree.IsReading()) {
            *why = "the benchmark folder is not in the tree";
            return nullptr;
        }
        if (!WaitForReads(tree)) {
            *why = "the folders above the benchmark folder were not read in time";
            return nullptr;
        }
    }
}

std::unique_ptr<COrlixShellFolderCtrl> ShownTree(OrlixShell::COrlixShellManager* manager) {
    auto tree = std::make_unique<COrlixShellFolderCtrl>(manager);
    tree->resize(400, 600);
    tree->show();
    QCoreApplication::processEvents();
    return tree;
}

void BM_ExpandTwentyThousand(benchmark::State& state) {
    OrlixShell::COrlixShellManager manager;
    const auto id = OrlixShell::CShellNamespace::ParseDisplayName(Fixture().root);
    if (id.IsNull()) return state.SkipWithError("the benchmark folder has no identifier");
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = ShownTree(&manager);
        const char* why = nullptr;
        QTreeWidgetItem* item = FindShown(*tree, id, &why);
        if (!item) {
            state.SkipWithError(why);
            break;
        }
        if (item->childCount() != 0) {
            state.SkipWithError("the benchmark folder was read before its expansion");
            break;
        }
        state.ResumeTiming();
        tree->ExpandItem(item);
        const bool landed = WaitForReads(*tree);
        state.PauseTiming();
        if (!landed) {
            state.SkipWithError("the expansion's read did not land in time");
            break;
        }
        if (item->childCount() != kFolders) {
            state.SkipWithError("folders missing after the expansion");
            break;
        }
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["folders"] = kFolders;
}
BENCHMARK(BM_ExpandTwentyThousand)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RefreshTwentyThousand(benchmark::State& state) {
    OrlixShell::COrlixShellManager manager;
    const auto id = OrlixShell::CShellNamespace::ParseDisplayName(Fixture().root);
    if (id.IsNull()) return state.SkipWithError("the benchmark folder has no identifier");
    auto tree = ShownTree(&manager);
    const char* why = nullptr;
    QTreeWidgetItem* item = FindShown(*tree, id, &why);
    if (!item) return state.SkipWithError(why);
    tree->ExpandItem(item);
    if (!WaitForReads(*tree)) return state.SkipWithError("the expansion's read did not land in time");
    if (item->childCount() != kFolders) return state.SkipWithError("folders missing after the expansion");
    for (auto _ : state) {
        tree->Refresh(item);
        // The refresh re-reads every child's button on the tree's threads.
        if (!WaitForReads(*tree)) {
            state.SkipWithError("the refresh's reads did not land in time");
            break;
        }
        if (tree->FindItemByPidl(id, false) != item) {
            state.SkipWithError("the benchmark folder left the tree on refresh");
            break;
        }
        if (item->childCount() != kFolders) {
            state.SkipWithError("folders missing after the refresh");
            break;
        }
    }
    state.counters["folders"] = kFolders;
}
BENCHMARK(BM_RefreshTwentyThousand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// find(1) lists the folder and opens every subfolder, as the tree does to
// know each one's expand button.
void BM_FindReference(benchmark::State& state) {
    const std::string command =
        "find " + orlix::test::quote(Fixture().root.toStdString()) + " -mindepth 1 -maxdepth 2 -type d | wc -l";
    for (auto _ : state) {
        const auto result = orlix::test::run(command);
        if (result.exitCode != 0 || std::stoi("0" + result.output) != kFolders) {
            state.SkipWithError("find did not list the folders (findutils)");
            break;
        }
    }
    state.counters["folders"] = kFolders;
}
BENCHMARK(BM_FindReference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* app = new QApplication(argc, argv);
    (void)app;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
