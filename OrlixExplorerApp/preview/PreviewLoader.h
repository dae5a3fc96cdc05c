// Loads the preview of the focused document: a short delay after each focus
// move, then the panes are detached, the private folder is emptied, the
// document is copied into it, a reader is created for the copy and opened,
// and the open reader goes to the content pane (which walks its outline and
// keeps nothing) and to the preview pane (whose viewer keeps a reference).
// The loader keeps no reader. DjVu documents open from their own path: an
// indirect document's pages are files beside it. The document is copied
// (the previous copy deleted) and opened on a pool thread while the window
// goes on, whatever its size: on a slow share even a small file takes
// seconds. Moving the focus cancels the copy and drops whatever that thread
// still delivers.
#pragma once

#include "PreviewFolder.h"
#include "interfaces/OrlixFileInterfaces.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CDocPreviewView;
class CDocContentView;

class CPreviewLoader : public QObject {
    Q_OBJECT
public:
    // Creates a reader (not opened) for a path; *reader is null when none.
    using ReaderFactory = std::function<void(const std::u16string& path, IOrlixFile** reader)>;

    CPreviewLoader(CDocPreviewView* preview, CDocContentView* content, QObject* parent = nullptr,
                   QString folderPath = CPreviewFolder::DefaultPath());
    // Detaches the panes, then empties and removes the private folder.
    ~CPreviewLoader() override;

    void SetReaderFactory(ReaderFactory factory) { m_factory = std::move(factory); }
    void SetDelay(int milliseconds) { m_timer.setInterval(milliseconds); }
    int Delay() const { return m_timer.interval(); }
    const CPreviewFolder& Folder() const { return *m_folder; }
    QString PreviewedPath() const;
    bool IsPending() const { return m_timer.isActive(); }
    // True while a document is being copied or opened in the background.
    bool IsLoading() const { return m_job != nullptr; }

public slots:
    // The focus moved onto a row: a folder (or an item without a path)
    // detaches, a document is previewed after the delay. Paths are bytes as
    // the file system has them.
    void OnFocusItem(const QByteArray& path, bool folder);
    // The focus moved onto a document row: preview it after the delay.
    void OnFocusDocument(const QByteArray& path);
    void OnFocusDocument(const QString& path);
    // The focus moved onto a folder row (or a row of unknown kind).
    void OnFocusFolder();
    // The focused document's row was rewritten: preview it again at once.
    void OnFocusedDocumentChanged(const QByteArray& path);
    void OnFocusedDocumentChanged(const QString& path);
    // Before a rename or delete in the tree or the list, and when the folder
    // changes: stop the delay and detach.
    void OnClearPreview();
    void OnFolderChanged();
    // A private notification number; the "before" ones detach, go-to-page
    // moves the viewer (page = the notification's argument).
    void OnNotification(int message, int argument = 0);
    void OnGoToPage(int page);

    // Starts loading the previewed path now (the timer's slot).
    void LoadPreview();
    void DetachPreview();

signals:
    // After every load attempt; shown = a reader was opened and attached.
    void previewLoaded(const QString& path, bool shown);

private:
    struct SJob;
    // Stops a background load; what it still delivers is released unseen.
    void CancelJob();
    void Attach(IOrlixFile* reader, const QByteArray& source);

    QPointer<CDocPreviewView> m_preview;
    QPointer<CDocContentView> m_content;
    std::shared_ptr<const CPreviewFolder> m_folder; // shared with the loads still running
    QTimer m_timer;
    QByteArray m_path;
    ReaderFactory m_factory;
    std::shared_ptr<SJob> m_job;
};
