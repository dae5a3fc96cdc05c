#include "PreviewLoader.h"

#include "CommandIds.h"
#include "DocContentView.h"
#include "DocPreviewView.h"
#include "FileFormats.h"
#include "orlix/com_thread.h"
#include "OwnThreadPool.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

namespace {
constexpr int kPreviewDelay = 300;

bool opensInPlace(const std::u16string& path) {
    const CLSID* cls = FileFormats::GetFormatClassId(FileFormats::GetFileFormatCode(path));
    return cls && *cls == CLSID_CDjVuFile;
}

// Creates and opens a reader for path; null unless it opened with S_OK.
IOrlixFile* openReader(const CPreviewLoader::ReaderFactory& factory, const std::u16string& path) {
    IOrlixFile* reader = nullptr;
    if (factory) factory(path, &reader);
    if (!reader) return nullptr;
    BSTR bstr = SysAllocStringLen(path.data(), UINT(path.size()));
    const HRESULT hr = bstr ? reader->OpenFile(bstr) : E_OUTOFMEMORY;
    SysFreeString(bstr);
    if (hr == S_OK) return reader;
    reader->Release();
    return nullptr;
}

// The reader for the preview of source, made on a pool thread: DjVu in
// place, the rest from a fresh copy in the private folder.
IOrlixFile* openInBackground(const CPreviewLoader::ReaderFactory& factory, const CPreviewFolder& folder,
                             const QByteArray& source, const std::u16string& original,
                             const std::atomic<bool>& cancel) {
    if (cancel) return nullptr;
    std::u16string path = original;
    if (!opensInPlace(original)) {
        // Only a complete copy of a regular file reaches a reader.
        const QString copy = folder.Prepare() ? folder.ReplaceWith(source, &cancel) : QString();
        path = copy.toStdU16String();
    }
    return path.empty() || cancel ? nullptr : openReader(factory, path);
}

// Loads run on threads of their own: a document that hangs on a dead share
// holds one of them, never the file operations' pool nor the window.
QThreadPool& previewPool() {
    static QThreadPool* pool = NewOwnThreadPool(8);
    return *pool;
}
} // namespace

// One background load. The pool thread touches only this; the loader is
// reached through the user-interface thread alone.
struct CPreviewLoader::SJob {
    std::atomic<bool> cancel{false};
    QPointer<CPreviewLoader> loader;
};

CPreviewLoader::CPreviewLoader(CDocPreviewView* preview, CDocContentView* content, QObject* parent, QString folderPath)
    : QObject(parent), m_preview(preview), m_content(content),
      m_folder(std::make_shared<CPreviewFolder>(std::move(folderPath))) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPreviewDelay);
    connect(&m_timer, &QTimer::timeout, this, &CPreviewLoader::LoadPreview);
    m_factory = [](const std::u16string& path, IOrlixFile** reader) { FileFormats::CreateFileReader(path, reader); };
    m_folder->Prepare();
}

CPreviewLoader::~CPreviewLoader() {
    m_timer.stop();
    CancelJob();
    DetachPreview();
    // The folder is emptied and removed when the last load using it is done.
}

QString CPreviewLoader::PreviewedPath() const { return QFile::decodeName(m_path); }

void CPreviewLoader::OnFocusItem(const QByteArray& path, bool folder) {
    if (folder)
        OnFocusFolder();
    else
        OnFocusDocument(path);
}

void CPreviewLoader::OnFocusDocument(const QByteArray& path) {
    m_timer.stop();
    CancelJob();
    m_path = path;
    m_timer.start();
}

void CPreviewLoader::OnFocusDocument(const QString& path) { OnFocusDocument(QFile::encodeName(path)); }

void CPreviewLoader::OnFocusFolder() {
    m_timer.stop();
    CancelJob();
    m_path.clear();
    DetachPreview();
}

void CPreviewLoader::OnFocusedDocumentChanged(const QByteArray& path) {
    m_timer.stop();
    m_path = path;
    LoadPreview();
}

void CPreviewLoader::OnFocusedDocumentChanged(const QString& path) {
    OnFocusedDocumentChanged(QFile::encodeName(path));
}

void CPreviewLoader::OnClearPreview() {
    m_timer.stop();
    CancelJob();
    DetachPreview();
}

void CPreviewLoader::OnFolderChanged() {
    m_timer.stop();
    CancelJob();
    m_path.clear();
    DetachPreview();
}

void CPreviewLoader::OnNotification(int message, int argument) {
    switch (message) {
    case Msg::TreeBeforeRename:
    case Msg::TreeBeforeDelete:
    case Msg::ListBeforeDelete:
    case Msg::ListBeforeRename:
        OnClearPreview();
        break;
    case Msg::GoToPage:
        OnGoToPage(argument);
        break;
    default:
        break;
    }
}

void CPreviewLoader::OnGoToPage(int page) {
    if (m_preview) m_preview->OnGoToPage(page);
}

void CPreviewLoader::DetachPreview() {
    if (m_preview) m_preview->SetDocument(nullptr);
    if (m_content) m_content->FillContentTree(nullptr);
}

void CPreviewLoader::CancelJob() {
    if (!m_job) return;
    m_job->cancel = true;
    m_job.reset();
}

void CPreviewLoader::Attach(IOrlixFile* reader, const QByteArray& source) {
    if (reader) {
        // The outline first: once the viewer has the reader its render thread
        // may be calling it.
        if (m_content) m_content->FillContentTree(reader);
        if (m_preview) m_preview->SetDocument(reader);
        reader->Release();
    }
    emit previewLoaded(QFile::decodeName(source), reader != nullptr);
}

void CPreviewLoader::LoadPreview() {
    m_timer.stop();
    CancelJob();
    DetachPreview();
    const QByteArray source = m_path;
    if (source.isEmpty() || !source.contains('/')) return Attach(nullptr, source);
    // Every look at the document (it may sit on a slow share) happens on a
    // pool thread, and so does deleting the previous copy, which may be huge.
    auto job = std::make_shared<SJob>();
    job->loader = this;
    m_job = job;
    const std::u16string original = QString::fromUtf8(source).toStdU16String();
    std::shared_ptr<const CPreviewFolder> folder = m_folder;
    previewPool().start(orlix::com::WithCom([job, source, original, folder, factory = m_factory] {
        IOrlixFile* reader = openInBackground(factory, *folder, source, original, job->cancel);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            if (reader) reader->Release();
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [job, reader, source] {
                CPreviewLoader* loader = job->loader;
                if (job->cancel || !loader || loader->m_job != job) {
                    if (reader) reader->Release(); // the focus moved on
                    return;
                }
                loader->m_job.reset();
                loader->Attach(reader, source);
            },
            Qt::QueuedConnection);
    }));
}
