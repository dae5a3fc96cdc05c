#pragma once
// Shared pieces of the folder tests: the one QApplication, real temporary
// trees under /tmp, a shell manager whose dialogs, trash and properties are
// stand-ins, and a tree wrapped in the model tester.
#include "FileOperation.h"
#include "ShellFolderCtrl.h"
#include "ShellManager.h"
#include "QtFiles.h"
#include "ShellProperties.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

// Waits for a condition while events run; a gtest failure when it never holds.
#define FOLDERS_WAIT_TRUE(cond) EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, 5000)) << #cond
#define FOLDERS_WAIT_EQ(a, b)                                                                                          \
    do {                                                                                                               \
        (void)QTest::qWaitFor([&] { return (a) == (b); }, 5000);                                                       \
        EXPECT_EQ(a, b);                                                                                               \
    } while (0)

namespace FolderTest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "folders_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down during static destruction crashes.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

inline bool Exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Byte paths: names that are not UTF-8 are made as they are.
inline void MakeDirs(const QByteArray& path) {
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const QByteArray part = path.left(at);
        if (::mkdir(part.constData(), 0700) != 0) {
            ASSERT_EQ(errno, EEXIST) << part.constData();
        }
    }
}

// Answers every question with "skip" and never confirms a permanent delete.
struct CQuietUi : OrlixShell::IFileOperationUi {
    int errors = 0;
    OrlixShell::EConflictAnswer AskReplace(const OrlixShell::SConflict&, bool*) override {
        return OrlixShell::EConflictAnswer::Skip;
    }
    OrlixShell::EConflictAnswer AskMerge(const OrlixShell::SConflict&, bool*) override {
        return OrlixShell::EConflictAnswer::Skip;
    }
    OrlixShell::EErrorAnswer AskError(const OrlixShell::SOperationError&) override {
        ++errors;
        return OrlixShell::EErrorAnswer::Skip;
    }
    bool ConfirmPermanentDelete(const std::vector<QByteArray>&, bool) override { return false; }
    void ShowError(const OrlixShell::SOperationError& e) override {
        shown.push_back(OrlixShell::OperationErrorText(e));
    }
    std::vector<QString> shown; // messages of refusals and failed renames
};

struct CPropertiesStub : OrlixShell::IPropertiesBackend {
    std::vector<std::vector<QByteArray>> shown;
    bool ShowViaFileManager(const std::vector<QByteArray>& paths) override {
        shown.push_back(paths);
        return true;
    }
    bool ShowDialog(const std::vector<QByteArray>&, QWidget*) override { return false; }
};

// The label editor that is open now (closed ones wait for deletion).
inline QLineEdit* OpenEditor(QTreeWidget* tree) {
    for (QLineEdit* edit : tree->viewport()->findChildren<QLineEdit*>())
        if (edit->isVisible()) return edit;
    return nullptr;
}

// A tree with its model tester; the tester goes first, so it never sees
// the model being torn down with the view.
class CTreeHolder {
public:
    explicit CTreeHolder(OrlixShell::COrlixShellManager* manager)
        : m_tree(std::make_unique<COrlixShellFolderCtrl>(manager)),
          m_tester(std::make_unique<QAbstractItemModelTester>(m_tree->model(),
                                                              QAbstractItemModelTester::FailureReportingMode::Fatal)) {}
    ~CTreeHolder() { m_tester.reset(); }
    COrlixShellFolderCtrl* operator->() const { return m_tree.get(); }
    COrlixShellFolderCtrl& operator*() const { return *m_tree; }
    COrlixShellFolderCtrl* get() const { return m_tree.get(); }

private:
    std::unique_ptr<COrlixShellFolderCtrl> m_tree;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

class CFolderFixture : public testing::Test {
protected:
    void SetUp() override {
        App();
        // Below the test's own Home: the way down reads only our folders,
        // whatever else the shared /tmp holds.
        m_dir = std::make_unique<orlix::test::QtTempDir>("t", QFile::decodeName(qgetenv("HOME")));
        ASSERT_TRUE(m_dir->isValid());
        m_root = QFile::encodeName(QDir(m_dir->path()).canonicalPath());
        m_manager = std::make_unique<OrlixShell::COrlixShellManager>();
        m_manager->SetOperationUi(&m_ui);
        m_manager->SetPropertiesBackend(&m_properties);
        m_manager->SetTrash(OrlixShell::CTrash(m_root + "/.trash"));
        m_manager->ChangeHub().SetSettleInterval(10);
        m_manager->ChangeHub().SetPollInterval(100);
    }
    // Paths below the temporary root.
    QByteArray P(const QByteArray& relative) const { return m_root + "/" + relative; }
    std::unique_ptr<CTreeHolder> NewTree() { return std::make_unique<CTreeHolder>(m_manager.get()); }
    QTreeWidgetItem* Find(COrlixShellFolderCtrl& tree, const QByteArray& path, bool expand) {
        return tree.FindItemByPidl(OrlixShell::CShellNamespace::ParseDisplayName(path), expand);
    }
    static std::vector<QString> Labels(const QTreeWidgetItem* item) {
        std::vector<QString> out;
        for (int i = 0; item && i < item->childCount(); ++i) out.push_back(item->child(i)->text(0));
        return out;
    }

    std::unique_ptr<orlix::test::QtTempDir> m_dir;
    QByteArray m_root;
    CQuietUi m_ui;
    CPropertiesStub m_properties;
    std::unique_ptr<OrlixShell::COrlixShellManager> m_manager;
};

} // namespace FolderTest
