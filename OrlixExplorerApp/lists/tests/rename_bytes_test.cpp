// Renaming a name that is not valid UTF-8 in the list's own editor, typed
// as a user types it: the bytes the user did not touch stay as they were.
#include "CommandIds.h"
#include "ListTestSupport.h"
#include "ShellItemId.h"
#include "ShellListCtrl.h"
#include "TestSupport.h"
#include "Trash.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLineEdit>
#include <QWindow>

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <unistd.h>

using namespace OrlixShell;

namespace {

std::set<QByteArray> NamesOnDisk(const QByteArray& folder) {
    std::set<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir))
            if (QByteArray(entry->d_name) != "." && QByteArray(entry->d_name) != "..") names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

} // namespace

TEST(ListRename, AnInvalidUtf8NameKeepsItsBytesWhenEditedInPlace) {
    testApp();
    const orlix::test::TempDir dir("orlix-rename"); // removes names Qt cannot spell
    const QByteArray root = QByteArray::fromStdString(dir.str());
    const QByteArray original = "a\xe9.txt";
    ::close(::open((root + "/" + original).constData(), O_CREAT | O_WRONLY, 0644));
    COrlixShellManager manager;
    SkippingUi ui;
    manager.SetOperationUi(&ui);
    manager.SetTrash(CTrash(root + "/.trash"));
    COrlixShellListCtrl list(&manager);
    list.Init();
    list.resize(800, 600);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ASSERT_TRUE(list.DisplayFolderId(CShellNamespace::ParseDisplayName(root)));
    ASSERT_TRUE(waitFilled(list));
    const int row = list.FindItemIndexByName(QStringLiteral("a\\xe9.txt"));
    ASSERT_GE(row, 0);
    list.ClearSelection();
    list.SetFocusedRow(row);

    list.runCommand(Cmd::Rename); // what F2 does
    auto* edit = qobject_cast<QLineEdit*>(list.CurrentView()->indexWidget(list.Model()->index(row, 0)));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
    QTest::qWait(1); // the delegate selects again once the view is done
    EXPECT_EQ(edit->selectedText(), QStringLiteral("a\\xe9"));
    QWindow* window = list.window()->windowHandle();
    QTest::keyClick(window, Qt::Key_End);
    for (int i = 0; i < 4; ++i) QTest::keyClick(window, Qt::Key_Left); // before ".txt"
    QTest::keyClick(window, '-');
    QTest::keyClick(window, '2');
    QTest::keyClick(window, Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&] { return NamesOnDisk(root).count("a\xe9-2.txt") == 1; })) << "on disk: " << [&] {
        std::string names;
        for (const QByteArray& n : NamesOnDisk(root)) names += QString(DisplayBytes(n)).toStdString() + " ";
        return names;
    }();
    EXPECT_EQ(NamesOnDisk(root), std::set<QByteArray>{"a\xe9-2.txt"}); // no literal backslash name
    EXPECT_TRUE(ui.shown.empty());
}
