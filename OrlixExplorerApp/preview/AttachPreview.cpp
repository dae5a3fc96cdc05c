#include "AttachPreview.h"

#include "DocContentView.h"
#include "DocPreviewView.h"
#include "MainFrame.h"
#include "PreviewFailure.h"
#include "PreviewLoader.h"
#include "orlix/com_thread.h"
#include "OwnThreadPool.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <memory>

namespace {

// Finding out why a document failed reads the file: on a slow share that
// takes as long as the share, so it runs on threads of its own (a hung file
// holds one of them, never the window nor the loads).
QThreadPool& describePool() {
    static QThreadPool* pool = NewOwnThreadPool(2);
    return *pool;
}

// Shows why path failed once that is known, if it is still the document
// the loader last tried and nothing else has started since.
void describeLater(QPointer<CDocPreviewView> pane, QPointer<CPreviewLoader> loader,
                   const std::shared_ptr<uint64_t>& attempt, uint64_t ticket, const QString& path) {
    // The default reader check makes a reader, so the thread needs COM.
    describePool().start(orlix::com::WithCom([pane, loader, attempt, ticket, path] {
        const QString reason = DescribePreviewFailure(QFile::encodeName(path));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pane, loader, attempt, ticket, path, reason] {
                if (pane && loader && *attempt == ticket && loader->PreviewedPath() == path && !loader->IsPending() &&
                    !loader->IsLoading())
                    pane->ShowMessage(reason);
            },
            Qt::QueuedConnection);
    }));
}

} // namespace

CPreviewLoader* AttachPreview(CMainFrame& frame, COrlixExplorerApp&) {
    auto* preview = new CDocPreviewView;
    auto* content = new CDocContentView;
    frame.setPaneWidget(CMainFrame::PreviewPane, preview, preview);
    frame.setPaneWidget(CMainFrame::ContentPane, content, nullptr);
    auto* loader = new CPreviewLoader(preview, content, &frame);
    loader->setObjectName(QStringLiteral("PreviewLoader"));
    QObject::connect(content, &CDocContentView::goToPage, loader, &CPreviewLoader::OnGoToPage);
    // An outline entry's place within its page, after the page itself.
    QObject::connect(content, &CDocContentView::goToPosition, preview, &CDocPreviewView::OnGoToPosition);
    // A document that could not be shown says why in the pane, unless the
    // focus has moved on by the time the reason is known.
    auto attempt = std::make_shared<uint64_t>(0); // touched on the window's thread only
    QObject::connect(loader, &CPreviewLoader::previewLoaded, preview,
                     [preview, loader, attempt](const QString& path, bool shown) {
                         const uint64_t ticket = ++*attempt;
                         if (!shown) describeLater(preview, loader, attempt, ticket, path);
                     });
    return loader;
}

CPreviewLoader* FindPreviewLoader(CMainFrame& frame) {
    return frame.findChild<CPreviewLoader*>(QStringLiteral("PreviewLoader"), Qt::FindDirectChildrenOnly);
}
