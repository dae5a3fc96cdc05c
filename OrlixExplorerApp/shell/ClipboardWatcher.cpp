/*
 * Keeps a cached file list in step with the clipboard: each dataChanged signal runs Refresh, which
 * replaces the list and then reports the cut paths that dropped out of it.
 */
#include "ClipboardWatcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>

namespace OrlixShell {

CClipboardWatcher::CClipboardWatcher(QClipboard* clipboard, QObject* parent) : QObject(parent), m_clipboard(clipboard) {
    if (!m_clipboard && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_clipboard = QGuiApplication::clipboard();
    if (m_clipboard) connect(m_clipboard, &QClipboard::dataChanged, this, &CClipboardWatcher::Refresh);
    Refresh();
}

void CClipboardWatcher::Refresh() {
    // Taken before m_files is replaced, since CutPaths reads it. Going from cut {a, b} to cut {b}
    // reports {a}.
    const std::vector<QByteArray> cutBefore = CutPaths();
    m_files = m_clipboard ? ParseFilesMimeData(m_clipboard->mimeData()) : SFileList();
    const std::vector<QByteArray> cutNow = CutPaths();
    std::vector<QByteArray> left;
    for (const QByteArray& path : cutBefore)
        if (std::find(cutNow.begin(), cutNow.end(), path) == cutNow.end()) left.push_back(path);
    emit Changed();
    if (!left.empty()) emit CutCleared(left);
}

} // namespace OrlixShell
