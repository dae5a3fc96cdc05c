#include "PreviewLoader.h"

#include "CommandIds.h"
#include "DocContentView.h"
#include "DocPreviewView.h"
#include "FileFormats.h"

#include <QFile>

namespace {
constexpr int kPreviewDelay = 300;

bool opensInPlace(const std::u16string& path) {
    const CLSID* cls = FileFormats::GetFormatClassId(FileFormats::GetFileFormatCode(path));
    return cls && *cls == CLSID_CDjVuFile;
}
} // namespace

CPreviewLoader::CPreviewLoader(CDocPreviewView* preview, CDocContentView* content, QObject* parent,
                               QString folderPath)
    : QObject(parent), m_preview(preview), m_content(content), m_folder(std::move(folderPath)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPreviewDelay);
    connect(&m_timer, &QTimer::timeout, this, &CPreviewLoader::LoadPreview);
    m_factory = [](const std::u16string& path, IOrlixFile** reader) { FileFormats::CreateFileReader(path, reader); };
    m_folder.Prepare();
}

CPreviewLoader::~CPreviewLoader() {
    m_timer.stop();
    DetachPreview();
    // m_folder's destructor empties and removes the folder.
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
    m_path = path;
    m_timer.start();
}

void CPreviewLoader::OnFocusDocument(const QString& path) { OnFocusDocument(QFile::encodeName(path)); }

void CPreviewLoader::OnFocusFolder() {
    m_timer.stop();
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
    DetachPreview();
}

void CPreviewLoader::OnFolderChanged() {
    m_timer.stop();
    m_path.clear();
    DetachPreview();
}

void CPreviewLoader::OnNotification(int message, int argument) {
    switch (message) {
    case Msg::TreeBeforeRename:
    case Msg::TreeBeforeDelete:
    case Msg::ListBeforeDelete:
    case Msg::ListBeforeRename: OnClearPreview(); break;
    case Msg::GoToPage: OnGoToPage(argument); break;
    default: break;
    }
}

void CPreviewLoader::OnGoToPage(int page) {
    if (m_preview) m_preview->OnGoToPage(page);
}

void CPreviewLoader::DetachPreview() {
    if (m_preview) m_preview->SetDocument(nullptr);
    if (m_content) m_content->FillContentTree(nullptr);
}

void CPreviewLoader::LoadPreview() {
    m_timer.stop();
    DetachPreview();
    const QByteArray source = m_path;
    bool shown = false;
    const auto finish = [&] { emit previewLoaded(QFile::decodeName(source), shown); };
    // The previous copy goes; the viewer has let go of it.
    m_folder.Clear();
    if (source.isEmpty() || !source.contains('/')) return finish();

    std::u16string path = QString::fromUtf8(source).toStdU16String();
    if (!opensInPlace(path)) {
        // Only a complete copy of a regular file reaches a reader.
        const QString copy = m_folder.Prepare() ? m_folder.CopyIn(source) : QString();
        if (copy.isEmpty()) return finish();
        path = copy.toStdU16String();
    }
    IOrlixFile* reader = nullptr;
    if (m_factory) m_factory(path, &reader);
    if (!reader) return finish();
    BSTR bstr = SysAllocStringLen(path.data(), UINT(path.size()));
    const HRESULT hr = bstr ? reader->OpenFile(bstr) : E_OUTOFMEMORY;
    SysFreeString(bstr);
    if (hr == S_OK) {
        // The outline first: once the viewer has the reader its render thread
        // may be calling it.
        if (m_content) m_content->FillContentTree(reader);
        if (m_preview) m_preview->SetDocument(reader);
        shown = true;
    }
    reader->Release();
    finish();
}
