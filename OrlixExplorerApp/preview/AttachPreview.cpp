#include "AttachPreview.h"

#include "DocContentView.h"
#include "DocPreviewView.h"
#include "MainFrame.h"
#include "PreviewLoader.h"

CPreviewLoader* AttachPreview(CMainFrame& frame, COrlixExplorerApp&) {
    auto* preview = new CDocPreviewView;
    auto* content = new CDocContentView;
    frame.setPaneWidget(CMainFrame::PreviewPane, preview, preview);
    frame.setPaneWidget(CMainFrame::ContentPane, content, nullptr);
    auto* loader = new CPreviewLoader(preview, content, &frame);
    loader->setObjectName(QStringLiteral("PreviewLoader"));
    QObject::connect(content, &CDocContentView::goToPage, loader, &CPreviewLoader::OnGoToPage);
    return loader;
}

CPreviewLoader* FindPreviewLoader(CMainFrame& frame) {
    return frame.findChild<CPreviewLoader*>(QStringLiteral("PreviewLoader"), Qt::FindDirectChildrenOnly);
}
