// The engine on a worker thread: questions and progress come back to the
// user-interface thread, cancel and early destruction lose nothing.
#include "FileOperationRunner.h"
#include "TestTree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

class CThreadCheckingUi : public CScriptedUi {
public:
    // Turns false at the first question asked on another thread and stays false, so one check at
    // the end covers every question.
    bool onMainThread = true;
    EConflictAnswer AskReplace(const SConflict& c, bool* all) override {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        return CScriptedUi::AskReplace(c, all);
    }
};

// Questions, progress and the finish signal reach this thread through its event loop, so waiting
// has to process events. The condition is checked once more on return, which counts a change made
// in the last round before the 20 s ran out.
bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(FileOperationRunner, AsksAndReportsOnTheUserInterfaceThread) {
    CTempTree src, dst;
    // 24 MiB, so the copy has enough data to report progress on.
    WriteFile(src / "big.bin", Pattern(24u << 20, 1));
    WriteFile(src / "f.txt", "new");
    WriteFile(dst / "f.txt", "old");
    CThreadCheckingUi ui;
    ui.replaceAnswers = {EConflictAnswer::Replace};
    CFileOperationRunner runner(&ui);
    int progress = 0, finished = 0;
    bool progressOnMain = true;
    QObject::connect(
        &runner, &CFileOperationRunner::Progress, &runner, [&](quint64 done, quint64 total, const QByteArray&) {
            ++progress;
            progressOnMain = progressOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
            EXPECT_LE(done, total);
        });
    QObject::connect(&runner, &CFileOperationRunner::Finished, [&] { ++finished; });
    ASSERT_TRUE(runner.Start(CFileOperationRunner::EKind::Copy, {src / "big.bin", src / "f.txt"}, dst.Root()));
    // A second Start during a running operation is refused and must not disturb the first one.
    EXPECT_FALSE(runner.Start(CFileOperationRunner::EKind::Copy, {src / "f.txt"}, dst.Root()));
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_TRUE(runner.Result().Ok());
    EXPECT_EQ(ReadFile(dst / "f.txt"), "new");
    EXPECT_EQ(ReadFile(dst / "big.bin"), Pattern(24u << 20, 1));
    // f.txt is the only name already present in the target, so exactly one question is expected.
    EXPECT_EQ(ui.conflicts.size(), 1u);
    EXPECT_TRUE(ui.onMainThread);
    EXPECT_GE(progress, 1);
    EXPECT_TRUE(progressOnMain);
}

TEST(FileOperationRunner, CancelKeepsCompletedItemsAndDropsThePartialOne) {
    // /dev/shm is normally another file system than /tmp, so the move has to copy the data and
    // then delete the source instead of just renaming.
    CTempTree src, dst("/dev/shm");
    std::vector<QByteArray> sources;
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "f" + QByteArray::number(100 + i) + ".bin";
        // A different seed per file gives each its own content, so mixed-up files would show in
        // the manifest.
        WriteFile(src / name, Pattern(1u << 20, static_cast<unsigned>(i)));
        sources.push_back(src / name);
    }
    const Manifest before = TakeManifest(src.Root());
    CFileOperationRunner runner(nullptr);
    bool finished = false;
    QObject::connect(&runner, &CFileOperationRunner::Finished, [&] { finished = true; });
    ASSERT_TRUE(runner.Start(CFileOperationRunner::EKind::Move, sources, dst.Root()));
    // How many files are through by now depends on timing; the checks below hold for any number of
    // them.
    runner.Cancel();
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_EQ(runner.Result().status, EOperationStatus::Cancelled);
    // Every file is whole on exactly one side.
    Manifest now = TakeManifest(src.Root());
    for (const auto& [rel, entry] : TakeManifest(dst.Root())) {
        // A name on both sides means a source was not removed after its copy. Merging the two
        // sides must then give the old manifest, modification times included, so nothing is
        // missing or cut short.
        EXPECT_EQ(now.count(rel), 0u) << rel.toStdString();
        now[rel] = entry;
    }
    EXPECT_EQ(now, before);
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
}

TEST(FileOperationRunner, DestroyedWhileAQuestionIsPendingLosesNothing) {
    CTempTree src, dst;
    WriteFile(src / "f.txt", "new");
    WriteFile(dst / "f.txt", "old");
    CScriptedUi ui;
    // Were this answer ever used, the target would read "new"; finding "old" at the end shows that
    // the question was dropped.
    ui.replaceAnswers = {EConflictAnswer::Replace};
    {
        auto runner = std::make_unique<CFileOperationRunner>(&ui);
        ASSERT_TRUE(runner->Start(CFileOperationRunner::EKind::Copy, {src / "f.txt"}, dst.Root()));
        // Polled without running the event loop, which would answer the question.
        QDeadlineTimer deadline(10000);
        while (!runner->IsWaitingForAnswer() && !deadline.hasExpired()) QThread::yieldCurrentThread();
        // The worker is now blocked on its question, and leaving the block destroys the runner in
        // exactly that state.
        ASSERT_TRUE(runner->IsWaitingForAnswer());
    }
    EXPECT_TRUE(ui.conflicts.empty()); // no dialog after the cancel
    EXPECT_EQ(ReadFile(dst / "f.txt"), "old");
    EXPECT_EQ(ReadFile(src / "f.txt"), "new");
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
}
