#pragma once
// What the clipboard holds, cached: read once per change of the clipboard
// (QClipboard::dataChanged), so that enabling Paste never asks the X server
// on every update. It also tells the panes when the files they marked as
// cut have left the clipboard, so the dimmed marks can be cleared.
#include "ShellClipboard.h"

#include <QObject>
#include <QPointer>

class QClipboard;

namespace OrlixShell {

class CClipboardWatcher : public QObject {
    Q_OBJECT
public:
    // Null means the application's clipboard.
    explicit CClipboardWatcher(QClipboard* clipboard = nullptr, QObject* parent = nullptr);
    bool HasFiles() const { return !m_files.paths.empty(); }
    const SFileList& Files() const { return m_files; }
    // The files currently on the clipboard as cut (empty when copied).
    std::vector<QByteArray> CutPaths() const { return m_files.cut ? m_files.paths : std::vector<QByteArray>(); }
    void Refresh();

signals:
    void Changed();
    // These paths were on the clipboard as cut and no longer are.
    void CutCleared(const std::vector<QByteArray>& paths);

private:
    QPointer<QClipboard> m_clipboard;
    SFileList m_files;
};

} // namespace OrlixShell
