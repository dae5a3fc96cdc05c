#include "AttachPreview.h"

#include "DocContentView.h"
#include "DocPreviewView.h"
#include "MainFrame.h"
#include "PreviewFailure.h"
#include "PreviewLoader.h"

#include <QFile>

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
    // A document that could not be shown says why in the pane.
    QObject::connect(loader, &CPreviewLoader::previewLoaded, preview, [preview](const QString& path, bool shown) {
        if (!shown) preview->ShowMessage(DescribePreviewFailure(QFile::encodeName(path)));
    });
    return loader;
}

CPreviewLoader* FindPreviewLoader(CMainFrame& frame) {
    return frame.findChild<CPreviewLoader*>(QStringLiteral("PreviewLoader"), Qt::FindDirectChildrenOnly);
}
