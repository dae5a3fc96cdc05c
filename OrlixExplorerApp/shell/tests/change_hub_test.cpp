// Snapshot comparison turns bare directory changes into item events.
#include "ShellChangeHub.h"
#include "ShellFolder.h"
#include "TestTree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

// One ShellChange signal as received. Events about a single item leave second empty; renames carry
// the old id in first and the new one in second.
struct SEvent {
    uint32_t event;
    CShellItemId first, second;
    bool operator==(const SEvent& o) const { return event == o.event && first == o.first && second == o.second; }
};

class CRecorder {
public:
    // Records what the hub emits from now on. The tests create it after WatchNow, so the events
    // they compare come from changes made after the first snapshot.
    explicit CRecorder(CShellChangeHub& hub) {
        QObject::connect(&hub, &CShellChangeHub::ShellChange, &m_context,
                         [this](uint32_t e, const CShellItemId& a, const CShellItemId& b) {
                             events.push_back({e, a, b});
                         });
        QObject::connect(&hub, &CShellChangeHub::BatchDone, &m_context, [this](const CShellItemId&) { ++batches; });
    }
    // Spins the event loop until the batch count grows (5 s at most).
    bool WaitForBatch() {
        // Only a batch delivered after this point counts, so a change has to be followed by this
        // call without spinning the event loop in between.
        const int before = batches;
        QElapsedTimer timer;
        timer.start();
        while (batches == before && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return batches > before;
    }
    std::vector<SEvent> events;
    int batches = 0;

private:
    // Receiver of both connections. As the last member it is destroyed first, which cuts the
    // connections before the vector and the counter they write to are gone.
    QObject m_context;
};

// Watches the folder and waits for its first snapshot, taken on the hub's
// thread; true when the folder could be read.
bool WatchNow(CShellChangeHub& hub, const CShellItemId& folder) {
    bool started = false, readable = false;
    QObject context;
    // Connected before Watch is called, so the answer cannot be missed. The context object ends
    // the connection on return, when the captured locals die.
    QObject::connect(&hub, &CShellChangeHub::WatchStarted, &context, [&](const CShellItemId& id, bool ok) {
        // The comma joins both assignments into the one statement under the if; answers for other
        // folders are ignored.
        if (id == folder) started = true, readable = ok;
    });
    if (!hub.Watch(folder)) return false;
    QElapsedTimer timer;
    timer.start();
    while (!started && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return started && readable;
}

CShellItemId Child(const CShellItemId& folder, const QByteArray& name) {
    return ConcatPidls(folder, CShellItemId::Single(name));
}

} // namespace

// The items to be renamed, deleted or touched exist before WatchNow, so they are part of the first
// snapshot and each row's change is the only difference. The rows share one folder and run in
// order.
TEST(ShellChangeHub, TurnsDirectoryChangesIntoItemEventsTable) {
    CTempTree t;
    WriteFile(t / "old.pdf", "x");
    WriteFile(t / "touch.pdf", "x");
    MakeDir(t / "olddir");
    WriteFile(t / "gone.pdf", "x");
    MakeDir(t / "gonedir");
    const CShellItemId folder = CShellNamespace::ParseDisplayName(t.Root());
    CShellChangeHub hub;
    hub.SetSettleInterval(20);
    ASSERT_TRUE(WatchNow(hub, folder));
    CRecorder rec(hub);
    struct Row {
        const char* what;
        std::function<void()> change;
        std::vector<SEvent> expected;
    };
    // A rename must arrive as one event with both ids, not as a delete and a create. The delete
    // and rmdir rows need the type of an item that is already gone from disk, and the update row
    // sets a time stamp of 12345 seconds, far from the one the file was created with.
    const Row rows[] = {
        {"create", [&] { WriteFile(t / "new.pdf", "n"); }, {{kEventCreate, Child(folder, "new.pdf"), {}}}},
        {"create non-UTF-8", [&] { WriteFile(t / "\xff.pdf", "n"); }, {{kEventCreate, Child(folder, "\xff.pdf"), {}}}},
        {"mkdir", [&] { MakeDir(t / "made"); }, {{kEventMkDir, Child(folder, "made"), {}}}},
        {"rename file",
         [&] { ::rename((t / "old.pdf").constData(), (t / "renamed.pdf").constData()); },
         {{kEventRenameItem, Child(folder, "old.pdf"), Child(folder, "renamed.pdf")}}},
        {"rename folder",
         [&] { ::rename((t / "olddir").constData(), (t / "newdir").constData()); },
         {{kEventRenameFolder, Child(folder, "olddir"), Child(folder, "newdir")}}},
        {"delete", [&] { ::unlink((t / "gone.pdf").constData()); }, {{kEventDelete, Child(folder, "gone.pdf"), {}}}},
        {"rmdir", [&] { ::rmdir((t / "gonedir").constData()); }, {{kEventRmDir, Child(folder, "gonedir"), {}}}},
        {"update", [&] { SetMTime(t / "touch.pdf", 12345); }, {{kEventUpdateItem, Child(folder, "touch.pdf"), {}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Emptied before the change is made, so the comparison below sees this row's events alone.
        rec.events.clear();
        row.change();
        ASSERT_TRUE(rec.WaitForBatch());
        EXPECT_TRUE(rec.events == row.expected)
            << rec.events.size() << " events, first code " << (rec.events.empty() ? 0 : rec.events[0].event);
    }
}

// A burst of 300 new files must be reported in full, one event each, without a batch for every
// file.
TEST(ShellChangeHub, ManyChangesComeAsFewBatches) {
    CTempTree t;
    const CShellItemId folder = CShellNamespace::ParseDisplayName(t.Root());
    CShellChangeHub hub;
    hub.SetSettleInterval(300);
    ASSERT_TRUE(WatchNow(hub, folder));
    CRecorder rec(hub);
    for (int i = 0; i < 300; ++i) WriteFile(t / ("f" + QByteArray::number(i)), "x");
    ASSERT_TRUE(rec.WaitForBatch());
    // The burst may be split over several batches, so up to 20 more waits collect the rest; the
    // loop ends as soon as all 300 events are in.
    for (int i = 0; i < 20 && rec.events.size() < 300; ++i) rec.WaitForBatch();
    EXPECT_EQ(rec.events.size(), 300u);
    EXPECT_LE(rec.batches, 10); // far fewer batches than events, even on a busy machine
}

TEST(ShellChangeHub, WatchesAreCountedAndAVanishedFolderIsReported) {
    CTempTree t;
    MakeDir(t / "w");
    const CShellItemId folder = CShellNamespace::ParseDisplayName(t / "w");
    CShellChangeHub hub;
    hub.SetSettleInterval(10);
    EXPECT_TRUE(WatchNow(hub, folder));
    // Second watch on the same folder: the count is now two, so the first Unwatch leaves it
    // watched and only the second one releases it.
    EXPECT_TRUE(hub.Watch(folder));
    hub.Unwatch(folder);
    EXPECT_TRUE(hub.IsWatched(folder));
    CRecorder rec(hub);
    ::rmdir((t / "w").constData());
    ASSERT_TRUE(rec.WaitForBatch());
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].event, kEventRmDir);
    // The event names the watched folder itself, not a child of it.
    EXPECT_EQ(rec.events[0].first, folder);
    hub.Unwatch(folder);
    EXPECT_FALSE(hub.IsWatched(folder));
    // WatchNow gives false whether Watch refuses the folder or WatchStarted reports it as
    // unreadable.
    EXPECT_FALSE(WatchNow(hub, CShellNamespace::ParseDisplayName(t / "missing")));
}

// Neither the folder name nor the file name is valid UTF-8, so a detour through QString would
// change the bytes. The id in the event must still match the raw name.
TEST(ShellChangeHub, AFolderWhoseNameIsNotUtf8IsStillFollowed) {
    CTempTree t;
    MakeDir(t / "\xff\xfe");
    const CShellItemId folder = CShellNamespace::ParseDisplayName(t / "\xff\xfe");
    CShellChangeHub hub;
    hub.SetPollInterval(30);
    ASSERT_TRUE(WatchNow(hub, folder));
    CRecorder rec(hub);
    WriteFile(t / "\xff\xfe/\xfd.pdf", "x");
    ASSERT_TRUE(rec.WaitForBatch());
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].event, kEventCreate);
    EXPECT_EQ(rec.events[0].first, Child(folder, "\xfd.pdf"));
}
