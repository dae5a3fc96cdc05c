#include "DocPreviewView.h"

#include "DocumentViewer.h"
#include "PageEditCtrl.h"
#include "PreviewCommands.h"

#include <QAction>
#include <QSizePolicy>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
struct ButtonInfo {
    int command;
    const char* text;
    QStyle::StandardPixmap icon;
};
constexpr ButtonInfo kButtons[] = {
    {PreviewCmd::FirstPage, "Go to first page", QStyle::SP_MediaSkipBackward},
    {PreviewCmd::PreviousPage, "Go to previous page", QStyle::SP_MediaSeekBackward},
    {PreviewCmd::NextPage, "Go to next page", QStyle::SP_MediaSeekForward},
    {PreviewCmd::LastPage, "Go to last page", QStyle::SP_MediaSkipForward},
};

QWidget* spacer(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return w;
}
} // namespace

CDocPreviewView::CDocPreviewView(QWidget* parent) : QWidget(parent) {
    setContextMenuPolicy(Qt::PreventContextMenu);
    m_viewer = new CDocumentViewer(this);
    m_toolBar = new QToolBar(this);
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(false);
    m_pageBox = new CMFCToolBarPageEditCtrl(m_toolBar);

    // Spacers on both sides keep the buttons centred as the pane resizes.
    m_toolBar->addWidget(spacer(m_toolBar));
    for (int i = 0; i < 4; ++i) {
        const ButtonInfo& b = kButtons[i];
        m_actions[i] = new QAction(style()->standardIcon(b.icon), tr(b.text), this);
        m_actions[i]->setToolTip(tr(b.text));
        connect(m_actions[i], &QAction::triggered, this, [this, id = b.command] { runCommand(id); });
        if (i == 2) m_toolBar->addWidget(m_pageBox);
        m_toolBar->addAction(m_actions[i]);
    }
    m_toolBar->addWidget(spacer(m_toolBar));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_viewer, 1);
    layout->addWidget(m_toolBar);

    connect(m_viewer, &CDocumentViewer::pageChanged, this, [this](int page, int) { OnPageChanged(page); });
    connect(m_pageBox, &CMFCToolBarPageEditCtrl::pageEntered, this, [this] { OnPageEntered(); });
    refreshStates();
}

CDocPreviewView::~CDocPreviewView() = default;

void CDocPreviewView::SetDocument(IOrlixFile* reader) {
    m_viewer->setDocument(reader);
    m_pageCount = reader ? m_viewer->pageCount() : -1;
    if (m_pageCount <= 0) m_pageCount = -1; // an empty document is shown as none
    m_pageBox->SetCurrentPage(1);
    m_pageBox->SetPageCount(m_pageCount);
    m_pageBox->RefreshText();
    refreshStates();
}

int32_t CDocPreviewView::CurrentPage() const { return m_viewer->currentPage(); }

void CDocPreviewView::OnGoToPage(int page) {
    if (page < 0) return;
    m_viewer->setCurrentPage(page); // the viewer ignores pages it does not have
}

void CDocPreviewView::OnPageChanged(int page) {
    m_pageBox->SetCurrentPage(page + 1);
    m_pageBox->RefreshText();
    refreshStates();
}

void CDocPreviewView::OnPageEntered() { m_viewer->setCurrentPage(m_pageBox->CurrentPage() - 1); }

QAction* CDocPreviewView::action(int command) const {
    for (int i = 0; i < 4; ++i)
        if (kButtons[i].command == command) return m_actions[i];
    return nullptr;
}

bool CDocPreviewView::handlesCommand(int id) const { return id >= PreviewCmd::FirstPage && id <= PreviewCmd::PageBox; }

void CDocPreviewView::runCommand(int id) {
    if (m_pageCount <= 0) return;
    const int32_t current = m_viewer->currentPage();
    switch (id) {
    case PreviewCmd::FirstPage: m_viewer->setCurrentPage(0); break;
    case PreviewCmd::PreviousPage:
        if (current > 0) m_viewer->setCurrentPage(current - 1);
        break;
    case PreviewCmd::NextPage:
        if (current < m_pageCount - 1) m_viewer->setCurrentPage(current + 1);
        break;
    case PreviewCmd::LastPage: m_viewer->setCurrentPage(m_pageCount - 1); break;
    case PreviewCmd::PageBox: m_pageBox->setFocus(Qt::OtherFocusReason); break;
    default: break;
    }
}

bool CDocPreviewView::isCommandEnabled(int id) const {
    if (m_pageCount <= 0) return false;
    const int32_t current = m_viewer->currentPage();
    switch (id) {
    case PreviewCmd::FirstPage: return current != 0;
    case PreviewCmd::PreviousPage: return current > 0;
    case PreviewCmd::NextPage: return current < m_pageCount - 1;
    case PreviewCmd::LastPage: return current + 1 != m_pageCount;
    case PreviewCmd::PageBox: return true;
    default: return false;
    }
}

void CDocPreviewView::refreshStates() {
    for (int i = 0; i < 4; ++i) m_actions[i]->setEnabled(isCommandEnabled(kButtons[i].command));
    m_pageBox->setEnabled(isCommandEnabled(PreviewCmd::PageBox));
}
