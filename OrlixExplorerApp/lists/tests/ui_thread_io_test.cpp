// The list never touches the file system on the window's thread while it
// paints or handles keys: on a slow share each such call froze the window.
// The file calls of the C library are wrapped in this test program and
// counted when the window's thread makes them.
#include "ListTestSupport.h"
#include "ShellListCtrl.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QListView>
#include <QSignalSpy>
#include "QtFiles.h"
#include <QTreeView>

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace OrlixShell;

namespace {

// Raised only around the keystrokes and paints under test. It is atomic because note() reads it on
// whichever thread makes a wrapped call.
std::atomic<bool> g_counting{false};
// Set in SetUp before counting starts, so note() has a thread to compare with by then.
pthread_t g_window;
std::mutex g_lock;
// One entry per recorded call, the function's name and then the path, in the order made; g_lock
// guards it.
std::vector<std::string> g_calls;

// Calls from other threads return before the lock is taken, so background loading may use files
// without failing a test. A null path gets a placeholder, because building a string from a null
// pointer is undefined.
void note(const char* call, const char* path) {
    if (!g_counting || !pthread_equal(pthread_self(), g_window)) return;
    std::scoped_lock guard(g_lock);
    g_calls.push_back(std::string(call) + " " + (path ? path : "(fd)"));
}

// RTLD_NEXT searches the objects loaded after this one, which finds the C library's function
// instead of the wrapper. F must match that function's signature exactly, as the cast checks
// nothing.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The wrapped calls: every way the list, the shell layer or Qt reach a file
// by its name.
extern "C" {
// A definition in the program is found before the C library's, so calls made inside shared
// libraries land here too. The call is noted first and then passed on unchanged; the static keeps
// the address from the first call, so the lookup is not repeated.
int stat(const char* path, struct stat* st) {
    note("stat", path);
    static auto real = next<int (*)(const char*, struct stat*)>("stat");
    return real(path, st);
}
int lstat(const char* path, struct stat* st) {
    note("lstat", path);
    static auto real = next<int (*)(const char*, struct stat*)>("lstat");
    return real(path, st);
}
int fstatat(int dir, const char* path, struct stat* st, int flags) {
    note("fstatat", path);
    static auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dir, path, st, flags);
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
    note("statx", path);
    static auto real = next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    return real(dir, path, flags, mask, st);
}
int access(const char* path, int mode) {
    note("access", path);
    static auto real = next<int (*)(const char*, int)>("access");
    return real(path, mode);
}
int open(const char* path, int flags, ...) {
    note("open", path);
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
// Code built for large file offsets calls this name instead of open, so it needs a wrapper of its
// own.
int open64(const char* path, int flags, ...) {
    note("open64", path);
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    note("openat", path);
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
}

namespace {

// Hands over the record and leaves it empty, so the same call serves to read the result and to
// discard what came before.
std::vector<std::string> takeCalls() {
    std::scoped_lock guard(g_lock);
    return std::exchange(g_calls, {});
}

class UiThreadIo : public testing::Test {
protected:
    // The folder holds one of each kind a row has to tell apart: folders, files with and without
    // an extension, a hidden file, a link to a folder and a link to nothing. Counting stays off
    // throughout, as filling the list may well read files.
    void SetUp() override {
        testApp();
        g_window = pthread_self();
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("root");
        QDir().mkpath(root + "/sub folder");
        QDir().mkpath(root + "/zeta");
        writeFile(root + "/notes.txt", "plain text\n");
        writeFile(root + "/paper.pdf", "%PDF-1.4\n%%EOF\n");
        writeFile(root + "/picture.png", QByteArray::fromHex("89504e470d0a1a0a"));
        writeFile(root + "/no-extension", "#!/bin/sh\necho hi\n");
        writeFile(root + "/.hidden", "h");
        // Sizes run from 0 to 5900 bytes in steps of 100; the sixty rows give the paging keys some
        // distance to cover.
        for (int i = 0; i < 60; ++i) writeFile(root + QString("/file%1.dat").arg(i), QByteArray(i * 100, 'x'));
        ::symlink("sub folder", QFile::encodeName(root + "/link to folder").constData());
        ::symlink("missing", QFile::encodeName(root + "/dangling").constData());
        manager = std::make_unique<COrlixShellManager>();
        list = std::make_unique<COrlixShellListCtrl>(manager.get());
        list->Init();
        list->resize(700, 500);
        // Attached before the folder is shown, so the model's signals are checked while the rows
        // arrive as well.
        tester = std::make_unique<QAbstractItemModelTester>(list->Model());
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        ASSERT_TRUE(list->DisplayFolderId(CShellNamespace::ParseDisplayName(QFile::encodeName(root))));
        // The tests count row by row, so the fill has to be over before they begin.
        ASSERT_TRUE(waitUntil([&] { return !list->IsFilling(); }));
        list->SortByColumn(-1, 0);
        list->CurrentView()->setFocus();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list->CurrentView(); }));
    }
    void TearDown() override {
        // Comes first so that closing the widgets is not recorded. The tester goes before the list
        // whose model it watches, and the list before the manager it was made with.
        g_counting = false;
        tester.reset();
        list.reset();
    }
    // Paints every view once so the icons are looked up before counting.
    void warmUp() {
        for (int view : {COrlixShellListCtrl::kIcons, COrlixShellListCtrl::kDetails}) {
            list->SetViewType(view);
            list->CurrentView()->viewport()->repaint();
        }
        // Runs the event loop for a while so that work queued by the paints can finish. The record
        // is a global shared by the tests, so it is emptied here.
        QTest::qWait(50);
        takeCalls();
    }

    // Declared first and so destroyed last, after the list and the manager that work on its files.
    orlix::test::QtTempDir dir;
    QString root;
    std::unique_ptr<COrlixShellManager> manager;
    std::unique_ptr<COrlixShellListCtrl> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

std::string joined(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& c : calls) out += c + "\n";
    return out;
}

// Moves the focus by single rows, pages and jumps, then extends the selection with Shift+Down once
// per row. The key clicks and repaint() run at once on this thread, so what they cause directly
// falls inside the counted stretch.
TEST_F(UiThreadIo, ArrowKeysFocusAndPaintingAskTheRowsOnly) {
    warmUp();
    QSignalSpy focused(list.get(), &COrlixShellListCtrl::focusedItemChanged);
    g_counting = true;
    QWidget* view = list->CurrentView();
    const int keys[] = {Qt::Key_Home, Qt::Key_Down, Qt::Key_Down,   Qt::Key_PageDown, Qt::Key_Down,
                        Qt::Key_End,  Qt::Key_Up,   Qt::Key_PageUp, Qt::Key_Home};
    for (int key : keys) {
        QTest::keyClick(view, Qt::Key(key));
        list->CurrentView()->viewport()->repaint();
    }
    for (int i = 0; i < list->Model()->RowCount(); ++i) {
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        list->CurrentView()->viewport()->repaint();
    }
    // Counting stops before the lookup by name below, which is not part of what is measured.
    g_counting = false;
    EXPECT_GT(focused.size(), 5);
    // The focus tells folders from files by the row, links to folders too.
    list->SetFocusedRow(list->FindItemIndexByName("link to folder"));
    // The second argument of the last signal is the folder flag; it must be true for the link,
    // although the link itself is not a directory.
    EXPECT_TRUE(focused.back().at(1).toBool());
    const std::vector<std::string> calls = takeCalls();
    EXPECT_TRUE(calls.empty()) << joined(calls);
}

// Each view type gets an uncounted first paint and 20 ms of event loop, because switching the view
// may load icons; just the moves and repaints after that must be free of file calls.
TEST_F(UiThreadIo, IconViewsPaintAndMoveWithoutFileCalls) {
    for (int view : {COrlixShellListCtrl::kIcons, COrlixShellListCtrl::kTiles, COrlixShellListCtrl::kList}) {
        SCOPED_TRACE(view);
        list->SetViewType(view);
        list->CurrentView()->setFocus();
        list->CurrentView()->viewport()->repaint();
        QTest::qWait(20);
        takeCalls();
        g_counting = true;
        for (int key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_End, Qt::Key_Home}) {
            QTest::keyClick(list->CurrentView(), Qt::Key(key));
            list->CurrentView()->viewport()->repaint();
        }
        g_counting = false;
        const std::vector<std::string> calls = takeCalls();
        EXPECT_TRUE(calls.empty()) << joined(calls);
    }
}

} // namespace
