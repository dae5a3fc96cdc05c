// The responsiveness scenarios of the large-folder work, run on the whole
// assembled main window, shown: files made and deleted by the thousand in
// the shown folder, inside and outside the program, folders made under an
// expanded tree folder (alone, and shown in the list as well), a folder of
// 100,000 files opened and grown by one, and a 3 GB document focused, then
// left. The probe measures the window's own event loop until the window has
// settled; the memory of a row is measured on the large folder.
#include "WindowScenarios.h"

#include "Assembly.h"
#include "DocumentsListCtrl.h"
#include "ExplorerApp.h"
#include "MainFrame.h"
#include "ResponsivenessProbe.h"
#include "ShellFolderCtrl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace OrlixShell;

namespace {

constexpr int kWaitMs = 120000; // longer is reported as not shown
constexpr int kNavigateMs = 10000;
constexpr int kTailMs = 500;
// The words that pick one window scenario from the command line.
constexpr const char* kScenarioKeys = "made subfolders ctrl-a-delete outside large huge";

bool waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

void makeFiles(const QString& folder, const char* stem, int count) {
    const QByteArray base = QFile::encodeName(folder) + "/" + stem;
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((base + QByteArray::number(i) + ".txt").constData(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) ::close(fd);
    }
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

class CWindow {
public:
    CWindow(const QString& root, const QString& start) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/config");
        {
            QSettings s(QStringLiteral("Brennwick"), QStringLiteral("OrlixExplorerApp"));
            s.setValue("MainSection/CurrentFolderPath", start);
            s.setValue("MainSection/CacheFilePath", root + "/window-cache.bin");
        }
        m_app.SetAssembler(AssembleFrame);
        m_ok = m_app.InitInstance();
        if (!m_ok) return;
        m_frame = m_app.mainFrame();
        m_frame->resize(1280, 900);
        m_list = m_frame->findChild<COrlixDocumentsShellListCtrl*>();
        m_tree = m_frame->findChild<COrlixShellFolderCtrl*>();
        m_ok = QTest::qWaitForWindowExposed(m_frame);
        // Any question an operation raises is answered at once, and counted;
        // its progress dialog is left alone, as Escape would cancel it.
        m_dialogs.setInterval(50);
        QObject::connect(&m_dialogs, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && !qobject_cast<QProgressDialog*>(modal)) {
                ++m_dialogsSeen;
                QTest::keyClick(modal, Qt::Key_Escape);
            }
        });
        m_dialogs.start();
    }
    ~CWindow() {
        m_dialogs.stop();
        if (m_frame) m_frame->close();
        m_app.ExitInstance();
    }
    bool Ok() const { return m_ok && m_list && m_tree; }
    CMainFrame* Frame() const { return m_frame; }
    COrlixDocumentsShellListCtrl* List() const { return m_list; }
    COrlixShellFolderCtrl* Tree() const { return m_tree; }
    int Rows() const { return m_list->Model()->RowCount(); }
    // Shows the folder as the address bar would and waits for its rows.
    bool Show(const QString& folder) {
        const auto shown = [&] { return m_list->GetFolderPath() == QFile::encodeName(folder) && !m_list->IsFilling(); };
        m_frame->RequestFolder(folder);
        if (waitFor(shown, kNavigateMs)) return true;
        std::printf("(the frame did not show %s; the list is told directly)\n", qPrintable(folder));
        m_list->ShowFolder(QFile::encodeName(folder));
        return waitFor(shown, kWaitMs);
    }
    int DialogsSeen() const { return m_dialogsSeen; }

private:
    COrlixExplorerApp m_app;
    bool m_ok = false;
    CMainFrame* m_frame = nullptr;
    COrlixDocumentsShellListCtrl* m_list = nullptr;
    COrlixShellFolderCtrl* m_tree = nullptr;
    QTimer m_dialogs;
    int m_dialogsSeen = 0;
};

// The scenario's own work ends when its condition holds; what the window does
// after (texts, decorations, the cache's queue) is probed a while longer.
void settle(const CWindow& window) {
    waitFor([&] { return !window.List()->IsFilling(); }, kWaitMs);
    QTest::qWait(kTailMs);
}

void filesMade(CWindow& window, const QString& folder, int count, const FReport& report) {
    QDir().mkpath(folder);
    window.Show(folder);
    CResponsivenessProbe probe(window.Frame());
    std::thread maker([&] { makeFiles(folder, "f", count); });
    const bool all = waitFor([&] { return window.Rows() == count; }, kWaitMs);
    maker.join();
    settle(window);
    const QByteArray name = QByteArray::number(count) + " files made in the shown folder (window)";
    report(name.constData(), probe,
           all ? "" : QByteArray("(" + QByteArray::number(window.Rows()) + " shown)").constData());
}

// shown: the tree folder is the list's folder too, so both take the folders.
void foldersMadeInTree(CWindow& window, const QString& root, bool shown, const FReport& report) {
    const QByteArray parent = QFile::encodeName(root + (shown ? "/window-tree-shown" : "/window-tree"));
    QDir().mkpath(QFile::decodeName(parent) + "/first");
    if (shown) window.Show(QFile::decodeName(parent));
    // The tree reads its folders off the window's thread: the item comes a
    // moment later.
    QTreeWidgetItem* item = nullptr;
    waitFor([&] { return (item = window.Tree()->FindItemByPidl(CShellNamespace::ParseDisplayName(parent), true)); },
            kNavigateMs);
    if (!item) return void(std::printf("window tree: folder not found\n"));
    window.Tree()->ExpandItem(item);
    CResponsivenessProbe probe(window.Frame());
    std::thread maker([&] {
        for (int i = 0; i < 8000; ++i) ::mkdir((parent + "/d" + QByteArray::number(i)).constData(), 0700);
    });
    const bool all = waitFor([&] { return item->childCount() == 8001 && (!shown || window.Rows() == 8001); }, kWaitMs);
    maker.join();
    settle(window);
    report(shown ? "8,000 folders under an expanded tree folder, shown (window)"
                 : "8,000 folders made under an expanded tree folder (window)",
           probe, all ? "" : "(not all shown)");
}

void selectAllDelete(CWindow& window, const QString& folder, const FReport& report) {
    window.Show(folder);
    QAbstractItemView* view = window.List()->CurrentView();
    view->setFocus();
    QTest::qWait(100);
    CResponsivenessProbe probe(window.Frame());
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Delete);
    const bool all = waitFor([&] { return window.Rows() == 0; }, kWaitMs);
    settle(window);
    report("Ctrl+A, Delete of 20,000 shown files (window)", probe,
           all ? (window.DialogsSeen() ? "(a dialog was answered)" : "") : "(rows left)");
}

void deletedOutside(CWindow& window, const QString& folder, const FReport& report) {
    QDir().mkpath(folder);
    makeFiles(folder, "g", 20000);
    window.Show(folder);
    CResponsivenessProbe probe(window.Frame());
    std::thread remover([&] {
        const QByteArray base = QFile::encodeName(folder) + "/g";
        for (int i = 0; i < 20000; ++i) ::unlink((base + QByteArray::number(i) + ".txt").constData());
    });
    const bool all = waitFor([&] { return window.Rows() == 0; }, kWaitMs);
    remover.join();
    settle(window);
    report("20,000 files deleted outside the program (window)", probe, all ? "" : "(rows left)");
}

void largeFolder(CWindow& window, const QString& folder, const FReport& report) {
    QDir().mkpath(folder);
    makeFiles(folder, "h", 100000);
    const long before = residentKiB();
    CResponsivenessProbe probe(window.Frame());
    QElapsedTimer clock;
    clock.start();
    // The first rows are there to work with long before the last.
    qint64 firstRows = -1;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (firstRows < 0 && window.List()->GetFolderPath() == QFile::encodeName(folder) && window.Rows() > 0)
            firstRows = clock.elapsed();
    });
    watch.start();
    const bool shown = window.Show(folder);
    const qint64 usable = clock.elapsed();
    watch.stop();
    settle(window);
    const int rows = window.Rows();
    const long after = residentKiB();
    char note[200];
    std::snprintf(note, sizeof note, "(first rows after %lld ms, whole after %lld ms; %d rows, %.0f bytes per row)%s",
                  static_cast<long long>(firstRows), static_cast<long long>(usable), rows,
                  rows ? (after - before) * 1024.0 / rows : 0.0, shown ? "" : " NOT whole");
    report("opening a folder of 100,000 files (window)", probe, note);

    CResponsivenessProbe one(window.Frame());
    writeFileOnce(folder + "/new one.txt");
    const bool seen = waitFor([&] { return window.Rows() == rows + 1; }, 60000);
    settle(window);
    report("one new file in the folder of 100,000 (window)", one, seen ? "" : "(not shown)");
}

void focusHugeDocument(CWindow& window, const QString& folder, const FReport& report) {
    QDir().mkpath(folder);
    writeSparseFile(folder + "/huge.pdf", 3ll << 30);
    writeFileOnce(folder + "/small.txt");
    window.Show(folder);
    COrlixDocumentsShellListCtrl* list = window.List();
    CResponsivenessProbe probe(window.Frame());
    list->CurrentView()->setFocus();
    list->SetFocusedRow(list->FindItemIndexByName("huge.pdf"));
    QTest::qWait(1500);
    list->ClearSelection();
    list->SetFocusedRow(list->FindItemIndexByName("small.txt"));
    QTest::qWait(300);
    report("focusing a 3 GB document, then moving on (window)", probe, "");
}

} // namespace

void writeFileOnce(const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write("text\n");
}

void writeSparseFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write("%PDF-1.4\n");
    f.close();
    if (::truncate(QFile::encodeName(path).constData(), size) != 0) std::perror("truncate");
}

bool WantsWindowScenarios(const QString& only) {
    return only.isEmpty() || QString("window").contains(only) || QString(kScenarioKeys).contains(only);
}

void RunWindowScenarios(const QString& root, const QString& only, const FReport& report) {
    const auto wanted = [&](const char* key) {
        return only.isEmpty() || QString("window").contains(only) || QString(key).contains(only);
    };
    const QString start = root + "/window-start";
    QDir().mkpath(start);
    // The window's settings and trash stay in the scratch folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    // Every scenario's folder is there before the window reads its parent,
    // so that the tree finds it when the frame is asked to show it.
    for (const char* name : {"/window-files-20000", "/window-files-10000", "/window-tree/first",
                             "/window-tree-shown/first", "/window-outside", "/window-large", "/window-focus"})
        QDir().mkpath(root + name);
    CWindow window(root, start);
    if (!window.Ok()) return void(std::printf("the main window could not be assembled\n"));
    // Ctrl+A Delete takes the files the first scenario made.
    if (wanted("made") || wanted("ctrl-a-delete")) filesMade(window, root + "/window-files-20000", 20000, report);
    if (wanted("made")) filesMade(window, root + "/window-files-10000", 10000, report);
    if (wanted("subfolders")) {
        foldersMadeInTree(window, root, false, report);
        foldersMadeInTree(window, root, true, report);
    }
    if (wanted("ctrl-a-delete")) selectAllDelete(window, root + "/window-files-20000", report);
    if (wanted("outside")) deletedOutside(window, root + "/window-outside", report);
    if (wanted("large")) largeFolder(window, root + "/window-large", report);
    if (wanted("huge")) focusHugeDocument(window, root + "/window-focus", report);
}
