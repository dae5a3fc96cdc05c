/*
 * Carries out the explorer's file operations and tells m_hub which folders to refresh afterwards,
 * whether or not the operation succeeded. Copy, move and delete pass through RunOperation, which
 * normally waits in a nested event loop while a runner works, and uses m_running to refuse a
 * second one meanwhile. Rename and NewFolder call an engine directly in the calling thread. UiFor
 * chooses who answers questions and shows errors for both routes. The remaining methods fill item
 * data, look up children and hand paths to the clipboard and the properties window.
 */
#include "ShellManager.h"

#include "FileOperation.h"
#include "FileOperationRunner.h"
#include "OperationDialogs.h"
#include "ShellClipboard.h"
#include "ShellProperties.h"
#include "Trash.h"

#include <QApplication>
#include <cerrno>
#include <QEventLoop>
#include <QProgressDialog>

namespace OrlixShell {

COrlixShellManager::COrlixShellManager()
    : m_desktop(OrlixShell::GetDesktopFolder()), m_trash(std::make_unique<CTrash>()) {}

COrlixShellManager::~COrlixShellManager() = default;

// Destroys the previous trash object and keeps a copy of the given one. Operations are handed
// *m_trash when they start, so call this between operations.
void COrlixShellManager::SetTrash(const CTrash& trash) { m_trash = std::make_unique<CTrash>(trash); }

// Two anchors share the root as parent and compare true. The root has no parent, so the result is
// false whenever it is one of the two.
bool COrlixShellManager::HaveSameParent(const CShellItemId& a, const CShellItemId& b) {
    const CShellItemId pa = OrlixShell::GetParentPidl(a), pb = OrlixShell::GetParentPidl(b);
    return !pa.IsNull() && !pb.IsNull() && pa == pb;
}

// Returns the folder's own identifier for the child, or null when it is not found. The flags
// filter the enumeration, so a hidden child is missed unless they include hidden items. A null
// folder means the desktop.
CShellItemId COrlixShellManager::FindChildPidl(const ShellFolderPtr& folder, const CShellItemId& relative,
                                               uint32_t flags) {
    const ShellFolderPtr f = folder ? folder : OrlixShell::GetDesktopFolder();
    std::vector<CShellItemId> children;
    if (relative.IsNull() || !f->EnumObjects(flags, &children)) return {};
    for (const CShellItemId& child : children)
        if (f->CompareIDs(kCompareCanonical, child, relative) == 0) return child;
    return {};
}

std::unique_ptr<SShellItemData> COrlixShellManager::NewItemData(const ShellFolderPtr& parent,
                                                                const CShellItemId& parentAbsolute,
                                                                const CShellItemId& relative) const {
    auto data = std::make_unique<SShellItemData>();
    InitItemData(*data, parent, parentAbsolute, relative);
    return data;
}

// Without a parent the item is the desktop root itself: the passed identifiers are ignored, and
// relative and absolute become the same. With one, parentAbsolute must belong to parent, as
// nothing here compares them.
void COrlixShellManager::InitItemData(SShellItemData& data, const ShellFolderPtr& parent,
                                      const CShellItemId& parentAbsolute, const CShellItemId& relative) const {
    if (parent) {
        data.parentFolder = parent;
        data.relative = relative;
        data.absolute = OrlixShell::ConcatPidls(parentAbsolute, relative);
    } else {
        data.parentFolder.reset();
        data.relative = GetDesktopPidl();
        data.absolute = data.relative;
    }
}

// Empties the fields but does not free the structure. The identifiers become null, which differs
// from the root that InitItemData sets for a parentless item.
void COrlixShellManager::FreeItemData(SShellItemData& data) {
    data.parentFolder.reset();
    data.relative = CShellItemId();
    data.absolute = CShellItemId();
}

// Collects the paths first and opens nothing if one entry is unusable. A single item may lack a
// parent folder, as the root does.
bool COrlixShellManager::ShowProperties(const std::vector<const SShellItemData*>& items, QWidget* owner) {
    if (items.empty() || !items.front()) return false;
    std::vector<QByteArray> paths;
    const ShellFolderPtr& first = items.front()->parentFolder;
    for (const SShellItemData* item : items) {
        if (!item) return false;
        // Several items must come from one folder. Folders are compared by identifier, since two
        // objects may stand for the same folder.
        if (items.size() > 1 && (!item->parentFolder || !first || item->parentFolder->Id() != first->Id()))
            return false;
        paths.push_back(PidlToPath(item->absolute));
    }
    CDefaultPropertiesBackend standard;
    return ShowPathProperties(paths, owner, m_propertiesOverride ? *m_propertiesOverride : standard);
}

bool COrlixShellManager::CopyFilesToClipboard(const std::vector<QByteArray>& paths, QWidget*, bool cut,
                                              QClipboard* clipboard) {
    // The namespace prefix is required: without it the name would resolve to this member instead
    // of the free function.
    return OrlixShell::CopyFilesToClipboard(paths, cut, clipboard);
}

QMimeData* COrlixShellManager::CreateDropFiles(const std::vector<QByteArray>& paths) {
    return OrlixShell::CreateDropFiles(paths, false);
}

// The holder is filled only when real dialogs are created, and callers test it to decide whether
// progress has to be attached. The returned pointer then lives no longer than the holder, so the
// holder must outlast the engine or runner using it.
IFileOperationUi* COrlixShellManager::UiFor(QWidget* owner, std::unique_ptr<CFileOperationDialogs>* holder) const {
    if (m_uiOverride) return m_uiOverride;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr; // no widgets: conflicts are skipped, nothing is deleted permanently
    *holder = std::make_unique<CFileOperationDialogs>(owner);
    return holder->get();
}

// Duplicates are not merged: copying three files from "/a" to "/b" notifies "/b" once and "/a"
// three times.
void COrlixShellManager::AfterOperation(const std::vector<QByteArray>& touched) {
    for (const QByteArray& path : touched) m_hub.NotifyFolderChanged(path);
}

// A cut list is moved and any other list copied. False means either that no files could be read or
// that the operation did not end well.
bool COrlixShellManager::PasteFilesFromClipboard(QWidget* owner, const QByteArray& destination, QClipboard* clipboard) {
    SFileList list;
    if (!ReadClipboardFiles(destination, clipboard, &list)) return false;
    return CopyOrMove(list.cut, owner, list.paths, destination).Ok();
}

// The flag is inverted here, because CopyOrMove asks for move where this method asks for copy.
bool COrlixShellManager::DoDropFilesOperation(bool copy, const QByteArray& destination, QWidget* owner,
                                              const std::vector<QByteArray>& paths) {
    return CopyOrMove(!copy, owner, paths, destination).Ok();
}

SOperationResult COrlixShellManager::CopyOrMove(bool move, QWidget* owner, const std::vector<QByteArray>& sources,
                                                const QByteArray& destination) {
    const SOperationResult r =
        RunOperation(move ? EOperationKind::Move : EOperationKind::Copy, owner, sources, destination);
    // The source parents are included for a copy as well, and also after a refusal or failure,
    // since part of the work may have been done.
    std::vector<QByteArray> touched{destination};
    for (const QByteArray& s : sources) touched.push_back(PathParent(s));
    AfterOperation(touched);
    return r;
}

// Returns after the operation has ended, but events are served meanwhile, so a caller must expect
// its own state to have changed by then. Destination is unused for Delete.
SOperationResult COrlixShellManager::RunOperation(EOperationKind kind, QWidget* owner,
                                                  const std::vector<QByteArray>& sources,
                                                  const QByteArray& destination) {
    using EKind = EOperationKind;
    // Declared before the runner so that it is destroyed after it: the runner holds a pointer to
    // these dialogs.
    std::unique_ptr<CFileOperationDialogs> holder;
    IFileOperationUi* ui = UiFor(owner, &holder);
    if (m_running) {
        // The window serves events while an operation runs: a repeated
        // Delete key or a second paste must not start another on the same
        // items meanwhile.
        SOperationResult refused;
        refused.status = EOperationStatus::Refused;
        refused.errors.push_back(
            {{}, EBUSY, QStringLiteral("Another file operation is still running; wait until it is finished.")});
        if (holder) holder->SetProgress(m_progress); // its dialog must not cover this message either
        if (ui) ui->ShowError(refused.errors.back());
        return refused;
    }
    // Here the engine runs in the calling thread. UiFor has no application to make dialogs for, so
    // ui is null unless an override is set.
    if (!QCoreApplication::instance()) { // no event loop to wait in
        CFileOperationEngine engine(ui, nullptr, *m_trash);
        if (kind == EKind::Delete) return engine.Delete(sources);
        const SOperationResult r =
            kind == EKind::Move ? engine.Move(sources, destination) : engine.Copy(sources, destination);
        if (ui && !OperationSummary(r).isEmpty()) ui->ShowSummary(OperationSummary(r));
        return r;
    }
    // The engine works on its own thread; the window keeps serving events
    // (and the progress dialog its Cancel button) while we wait here.
    std::unique_ptr<CProgressDialogSink> progress;
    CFileOperationRunner runner(ui, *m_trash);
    // An override gets no progress window; progress then stays null, and so does m_progress.
    if (holder) {
        const QString title = kind == EKind::Delete ? QStringLiteral("Deleting...")
                              : kind == EKind::Move ? QStringLiteral("Moving...")
                                                    : QStringLiteral("Copying...");
        progress = std::make_unique<CProgressDialogSink>(owner, title, kind == EKind::Delete);
        holder->SetProgress(progress.get());
        QObject::connect(progress->Dialog(), &QProgressDialog::canceled, &runner, &CFileOperationRunner::Cancel);
        // The runner is also the context object, so the lambda runs in the thread that created it.
        // Widgets may be touched only there, even when the signal comes from the worker.
        QObject::connect(&runner, &CFileOperationRunner::Progress, &runner,
                         [sink = progress.get()](quint64 done, quint64 total, const QByteArray& current) {
                             sink->Show(done, total, current);
                         });
    }
    QEventLoop loop;
    // Connected before Start, so that a worker finishing quickly already finds the loop wired to
    // its signal.
    QObject::connect(&runner, &CFileOperationRunner::Finished, &loop, &QEventLoop::quit);
    // Both are set before events are served again. A call arriving inside the loop sees m_running
    // and is refused, and borrows m_progress so that its message is not hidden.
    m_running = &runner;
    m_progress = progress.get();
    // The loop is entered only after a successful start; otherwise nothing would be there to end
    // it. The result is read below in both cases.
    if (runner.Start(kind, sources, destination)) loop.exec();
    // Cleared before the summary appears, so an operation requested while that is open is not
    // refused, and before progress is destroyed, so m_progress never dangles.
    m_running = nullptr;
    m_progress = nullptr;
    // The runner has finished: no question comes any more, and the summary
    // is shown on its own.
    if (holder) holder->SetProgress(nullptr);
    // Must follow the SetProgress(nullptr) above, or the dialogs would keep a pointer to a
    // destroyed progress window.
    progress.reset();
    const QString summary = OperationSummary(runner.Result());
    if (ui && !summary.isEmpty()) ui->ShowSummary(summary);
    return runner.Result();
}

// Runs without runner or progress window and returns when the engine is done. The parent folder is
// notified even if the rename failed.
SOperationResult COrlixShellManager::Rename(QWidget* owner, const QByteArray& path, const QByteArray& newName) {
    std::unique_ptr<CFileOperationDialogs> holder;
    CFileOperationEngine engine(UiFor(owner, &holder), nullptr, *m_trash);
    const SOperationResult r = engine.Rename(path, newName);
    AfterOperation({PathParent(path)});
    return r;
}

// Before and after are called as a pair around a real attempt, and after runs even when that
// attempt fails. They are not called for an unchanged or invalid name, so a caller can use them to
// suspend and restore something. False covers unchanged, refused and failed alike.
bool COrlixShellManager::RenameShown(QWidget* owner, const QByteArray& path, const QString& shownText,
                                     const std::function<void()>& before, const std::function<void()>& after) {
    const QByteArray oldName = PathFileName(path);
    // Turns the typed text back into bytes, so parts left as shown keep bytes that are not valid
    // UTF-8. The comparison below is therefore on bytes, not on text.
    const QByteArray name = NameFromDisplay(shownText, oldName);
    if (path.isEmpty() || name == oldName) return false;
    // "../x", "a/b", "" and over-long names never reach the disk: the engine
    // refuses them and tells the user why.
    if (!ValidateNewName(name).isEmpty()) {
        Rename(owner, path, name);
        return false;
    }
    before();
    const bool ok = Rename(owner, path, name).Ok();
    after();
    return ok;
}

SOperationResult COrlixShellManager::NewFolder(QWidget* owner, const QByteArray& parent, const QByteArray& name) {
    std::unique_ptr<CFileOperationDialogs> holder;
    CFileOperationEngine engine(UiFor(owner, &holder), nullptr, *m_trash);
    const SOperationResult r = engine.NewFolder(parent, name);
    AfterOperation({parent});
    return r;
}

// Only the parents are notified, not the deleted paths themselves.
SOperationResult COrlixShellManager::Delete(QWidget* owner, const std::vector<QByteArray>& paths) {
    const SOperationResult r = RunOperation(EOperationKind::Delete, owner, paths, QByteArray());
    std::vector<QByteArray> touched;
    for (const QByteArray& p : paths) touched.push_back(PathParent(p));
    AfterOperation(touched);
    return r;
}

bool IsFolderPidl(const CShellItemId& absolute) { return CShellNamespace::IsFolderPidl(absolute); }

bool ShellCopyOrMoveFiles(COrlixShellManager& manager, bool move, QWidget* owner,
                          const std::vector<QByteArray>& sources, const QByteArray& destination) {
    return manager.CopyOrMove(move, owner, sources, destination).Ok();
}

// A null window asks whether no widget has the focus. Focus on a child of the window does not
// count, as the widgets are compared directly.
bool IsWindowFocused(const QWidget* window) {
    const QWidget* focus = QApplication::focusWidget();
    return window ? focus == window : focus == nullptr;
}

} // namespace OrlixShell
