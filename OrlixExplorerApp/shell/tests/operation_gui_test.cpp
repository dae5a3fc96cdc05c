// The program's own dialogs for a running operation, met as a user meets
// them: a shown window, the real progress dialog and message boxes, and
// mouse clicks that travel the window system's path (a click on a window
// blocked by a modal dialog is lost, as on the screen).
#define QTEST_QPA_MOUSE_HANDLING
#include "FileOperationRunner.h"
#include "OperationDialogs.h"
#include "ResponsivenessProbe.h"
#include "ShellManager.h"
#include "TestTree.h"
#include "Trash.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

QMessageBox* OpenQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

QProgressDialog* ShownProgress() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(w); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

QAbstractButton* ButtonLabelled(QWidget* box, const QString& label) {
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
        if (b->text().remove('&') == label && b->isVisible()) return b;
    return nullptr;
}

// Steps run one after the other from a timer while the operation waits in
// its own event loops; each step returns true when it is done. A step that
// cannot finish (a click that never lands) ends the operation instead of
// hanging the test: the open question is closed and the run cancelled.
class CUserScript {
public:
    using Step = std::function<bool()>;
    CUserScript(COrlixShellManager& manager, std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(10);
        m_stepClock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this, &manager] {
            if (m_next >= m_steps.size()) return;
            if (m_steps[m_next]()) {
                ++m_next;
                m_stepClock.restart();
            } else if (m_stepClock.elapsed() > 20000) {
                m_next = m_steps.size() + 1; // stuck
                if (manager.RunningOperation()) manager.RunningOperation()->Cancel();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->reject();
            }
        });
        m_timer.start();
    }
    // Steps finished, or more than there are when the script got stuck.
    size_t StepsDone() const { return m_next; }

private:
    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_stepClock;
};

struct SWindow {
    QWidget widget;
    SWindow() {
        widget.resize(640, 480);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
};

} // namespace

// Conflicts asked once the progress dialog is due or up are answered with
// the mouse: the dialog never covers the question, and each answer counts.
TEST(OperationGui, ConflictQuestionsAnswerWithTheProgressDialogUp) {
    CTempTree src, dst;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(src / name, QByteArray("new ") + name);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(dst / name, QByteArray("old ") + name);
    SWindow window;
    COrlixShellManager manager;
    QElapsedTimer clock;
    int progressShownAt = -1;
    auto answer = [&](const char* label) {
        return [&, label] {
            QMessageBox* box = OpenQuestion();
            if (!box || !box->isActiveWindow()) return false;
            if (ShownProgress() && progressShownAt < 0) progressShownAt = int(clock.elapsed());
            QAbstractButton* button = ButtonLabelled(box, QString::fromLatin1(label));
            EXPECT_NE(button, nullptr) << label;
            if (button) QTest::mouseClick(button, Qt::LeftButton);
            return !box->isVisible() || box != OpenQuestion();
        };
    };
    CUserScript user(manager,
                     {
                         // The first question waits until the progress dialog is long due.
                         [&] { return OpenQuestion() && clock.elapsed() > 3 * CProgressDialogSink::kShowDelayMs; },
                         answer("Replace"),
                         [&] { return OpenQuestion() && ShownProgress(); },
                         answer("Replace"),
                         [&] { return OpenQuestion() && ShownProgress(); },
                         answer("Skip"),
                     });
    clock.start();
    const SOperationResult r = manager.CopyOrMove(
        false, &window.widget, {src / "a.txt", src / "b.txt", src / "c.txt", src / "d.txt"}, dst.Root());
    EXPECT_EQ(user.StepsDone(), 6u);
    EXPECT_GE(progressShownAt, 0) << "the progress dialog never appeared";
    EXPECT_EQ(r.status, EOperationStatus::Ok);
    EXPECT_EQ(r.done, 3);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(ReadFile(dst / "a.txt"), "new a.txt");
    EXPECT_EQ(ReadFile(dst / "b.txt"), "new b.txt");
    EXPECT_EQ(ReadFile(dst / "c.txt"), "old c.txt");
    EXPECT_EQ(ReadFile(dst / "d.txt"), "new d.txt");
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
}

namespace {

// As many files as this machine's disk takes about `seconds` to trash (the
// trash syncs each info file), so that an operation is surely still running
// when its dialog is due; at least `least`.
int FilesToTrashFor(double seconds, int least) {
    CTempTree t;
    std::vector<QByteArray> sample;
    for (int i = 0; i < 200; ++i) {
        sample.push_back(t / ("s" + QByteArray::number(i)));
        WriteFile(sample.back(), "s");
    }
    QElapsedTimer clock;
    clock.start();
    CFileOperationEngine(nullptr, nullptr, CTrash(t / "Trash")).Delete(sample);
    const double perFile = std::max<double>(1, clock.nsecsElapsed()) / 1e9 / 200;
    return std::clamp(static_cast<int>(seconds / perFile), least, 60000);
}

std::vector<QByteArray> MakeFiles(const QByteArray& folder, int count) {
    std::vector<QByteArray> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder + "/f" + QByteArray::number(i) + ".pdf");
        WriteFile(paths.back(), "contents " + QByteArray::number(i));
    }
    return paths;
}

std::vector<QByteArray> NamesIn(const QByteArray& folder) {
    std::vector<QByteArray> names;
    for (const auto& [path, kind] : TakeManifest(folder, false))
        if (!path.contains('/')) names.push_back(path);
    return names;
}

} // namespace

// Delete runs on the worker like a copy: the window answers all along, the
// progress dialog's Cancel (a real click) stops it between two items, and
// every item is either untouched or whole in the trash.
TEST(OperationGui, DeleteKeepsTheWindowAliveAndCancelLeavesTheRest) {
    const int kFiles = FilesToTrashFor(3.0, 2000);
    CTempTree t;
    MakeDir(t / "docs");
    const std::vector<QByteArray> paths = MakeFiles(t / "docs", kFiles);
    SWindow window;
    COrlixShellManager manager;
    manager.SetTrash(CTrash(t / "Trash"));
    QObject loopProbeTarget;
    CResponsivenessProbe probe(&loopProbeTarget);
    QString progressText;
    CUserScript user(manager, {[&] {
                         QProgressDialog* dialog = ShownProgress();
                         if (!dialog || !dialog->isActiveWindow()) return false;
                         progressText = dialog->labelText();
                         QAbstractButton* cancel = ButtonLabelled(dialog, QStringLiteral("Cancel"));
                         EXPECT_NE(cancel, nullptr);
                         if (cancel) QTest::mouseClick(cancel, Qt::LeftButton);
                         return true;
                     }});
    SOperationResult r = manager.Delete(&window.widget, paths);
    EXPECT_EQ(user.StepsDone(), 1u);
    EXPECT_EQ(r.status, EOperationStatus::Cancelled);
    EXPECT_TRUE(progressText.contains(QStringLiteral(" of %1 items").arg(kFiles))) << progressText.toStdString();
    const std::vector<QByteArray> left = NamesIn(t / "docs");
    const std::vector<QByteArray> trashed = NamesIn(t / "Trash/files");
    EXPECT_GT(left.size(), 0u);
    EXPECT_EQ(static_cast<int>(trashed.size()), r.done);
    EXPECT_EQ(left.size() + trashed.size(), static_cast<size_t>(kFiles));
    for (const QByteArray& name : trashed) {
        EXPECT_EQ(ReadFile(t / ("Trash/files/" + name)), "contents " + name.mid(1, name.size() - 5));
        EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(t / ("Trash/info/" + name + ".trashinfo"))));
    }
    for (const QByteArray& name : left)
        EXPECT_EQ(ReadFile(t / ("docs/" + name)), "contents " + name.mid(1, name.size() - 5));

    // The rest, to the end.
    std::vector<QByteArray> rest;
    for (const QByteArray& name : left) rest.push_back(t / ("docs/" + name));
    probe.Reset();
    r = manager.Delete(&window.widget, rest);
    EXPECT_EQ(r.status, EOperationStatus::Ok);
    EXPECT_TRUE(NamesIn(t / "docs").empty());
    EXPECT_EQ(NamesIn(t / "Trash/files").size(), static_cast<size_t>(kFiles));
    QTest::qWait(50);
    std::printf("longest wait of the event loop while deleting %zu files: %.1f ms\n", rest.size(), probe.WorstMs());
    EXPECT_LT(probe.OwnWorstMs(), 400.0);
}

// While an operation runs the window still takes keys: a repeated Delete
// (or a second paste) is refused with a message, never run over the first.
TEST(OperationGui, ASecondOperationWhileOneRunsIsRefused) {
    CTempTree t;
    const std::vector<QByteArray> paths = MakeFiles(t.Root(), FilesToTrashFor(1.0, 300));
    SWindow window;
    COrlixShellManager manager;
    manager.SetTrash(CTrash(t / "Trash"));
    CScriptedUi ui;
    manager.SetOperationUi(&ui);
    SOperationResult second;
    CUserScript user(manager, {[&] {
                         if (!manager.RunningOperation()) return false;
                         second = manager.Delete(&window.widget, paths);
                         return true;
                     }});
    const SOperationResult first = manager.Delete(&window.widget, paths);
    EXPECT_EQ(user.StepsDone(), 1u);
    EXPECT_TRUE(first.Ok());
    EXPECT_EQ(first.done, static_cast<int>(paths.size()));
    EXPECT_EQ(second.status, EOperationStatus::Refused);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], QStringLiteral("Another file operation is still running; wait until it is finished."));
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(NamesIn(t / "Trash/files").size(), paths.size());
}

// The refusal is a message like any question: the running operation's
// progress dialog, due meanwhile, waits until it is answered with a click.
TEST(OperationGui, TheRefusalOfASecondOperationStaysAnswerable) {
    CTempTree t;
    const std::vector<QByteArray> paths = MakeFiles(t.Root(), FilesToTrashFor(3.0, 1000));
    SWindow window;
    COrlixShellManager manager;
    manager.SetTrash(CTrash(t / "Trash"));
    QElapsedTimer clock;
    SOperationResult second;
    bool secondReturned = false;
    QTimer::singleShot(0, [&] { // as a repeated Delete key would, before the dialog is up
        second = manager.Delete(&window.widget, paths);
        secondReturned = true;
    });
    CUserScript user(manager,
                     {
                         [&] { return OpenQuestion() && clock.elapsed() > 3 * CProgressDialogSink::kShowDelayMs; },
                         [&] {
                             QMessageBox* box = OpenQuestion();
                             if (!box || !box->isActiveWindow()) return false;
                             if (QAbstractButton* ok = ButtonLabelled(box, QStringLiteral("OK")))
                                 QTest::mouseClick(ok, Qt::LeftButton);
                             return !box->isVisible();
                         },
                     });
    clock.start();
    const SOperationResult first = manager.Delete(&window.widget, paths);
    EXPECT_EQ(user.StepsDone(), 2u);
    EXPECT_TRUE(secondReturned);
    EXPECT_EQ(second.status, EOperationStatus::Refused);
    EXPECT_TRUE(first.Ok());
    EXPECT_EQ(NamesIn(t / "Trash/files").size(), paths.size());
}
