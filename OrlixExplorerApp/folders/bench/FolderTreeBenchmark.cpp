// Folder tree timings on a real folder of 20,000 subfolders: reading it on
// expansion, and a Refresh that finds every child already there (the
// children are looked up by name, so Refresh stays linear).
#include "ShellFolderCtrl.h"
#include "ShellManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include "QtFiles.h"
#include <benchmark/benchmark.h>
#include <sys/stat.h>

namespace {

constexpr int kFolders = 20000;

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

void BM_ExpandTwentyThousand(benchmark::State& state) {
    OrlixShell::COrlixShellManager manager;
    const auto id = OrlixShell::CShellNamespace::ParseDisplayName(Fixture().root);
    for (auto _ : state) {
        COrlixShellFolderCtrl tree(&manager);
        QTreeWidgetItem* item = tree.FindItemByPidl(id, true);
        tree.ExpandItem(item);
        if (!item || item->childCount() != kFolders) state.SkipWithError("folders missing");
    }
}
BENCHMARK(BM_ExpandTwentyThousand)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RefreshTwentyThousand(benchmark::State& state) {
    OrlixShell::COrlixShellManager manager;
    const auto id = OrlixShell::CShellNamespace::ParseDisplayName(Fixture().root);
    COrlixShellFolderCtrl tree(&manager);
    QTreeWidgetItem* item = tree.FindItemByPidl(id, true);
    tree.ExpandItem(item);
    for (auto _ : state) {
        tree.Refresh(item);
        if (item->childCount() != kFolders) state.SkipWithError("folders missing");
    }
}
BENCHMARK(BM_RefreshTwentyThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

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
