/*
 * Shows one document in a viewer with a toolbar below it for paging and zoom, or a message in the
 * viewer's place. SetDocument hands the reader to the viewer and takes the page count that the
 * commands and their enabled states depend on. Buttons, page box and outline requests all end in
 * calls to the viewer; its pageChanged signal then updates the page box and the buttons, so the
 * viewer holds the one current page. The viewer counts pages from zero, the page box from one.
 */
#include "DocPreviewView.h"

#include "CommandIcons.h"
#include "DocumentViewer.h"
#include "PageEditCtrl.h"
#include "PreviewCommands.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QSizePolicy>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
struct ButtonInfo {
    int command;
    const char* text;
};
// The position in this table is also the index into m_actions and the glyph number for pageGlyph,
// and the page box goes in before entry 2, so reordering affects all three.
constexpr ButtonInfo kButtons[] = {
    {PreviewCmd::FirstPage, "Go to first page"},
    {PreviewCmd::PreviousPage, "Go to previous page"},
    {PreviewCmd::NextPage, "Go to next page"},
    {PreviewCmd::LastPage, "Go to last page"},
};

// The four page glyphs (a bar and a triangle for first and last, a triangle
// for previous and next) in one colour, 16 x 15 as the toolbar's buttons.
QPixmap pageGlyph(int index, const QColor& colour, qreal ratio) {
    // Made in device pixels and then marked with the ratio, so the drawing below stays in 16 x 15
    // units: at a ratio of 2 the pixmap is 32 x 30.
    QPixmap pixmap(QSize(16, 15) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const bool left = index < 2;
    QPolygonF triangle =
        left ? QPolygonF{{11.5, 2.5}, {11.5, 12.5}, {4.5, 7.5}} : QPolygonF{{4.5, 2.5}, {4.5, 12.5}, {11.5, 7.5}};
    // The bar needs room, so the triangle moves away from it by 1.5. For the first page the bar
    // covers 2 to 4 and the triangle 6 to 13; for the last page the triangle covers 3 to 10 and
    // the bar 12 to 14.
    if (index == 0 || index == 3) {
        painter.drawRect(left ? QRectF(2, 2.5, 2, 10) : QRectF(12, 2.5, 2, 10));
        triangle.translate(left ? 1.5 : -1.5, 0);
    }
    painter.drawPolygon(triangle);
    return pixmap;
}

// The expanding policy makes it take up free width; two of them share that width between both
// sides of the page buttons.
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

    // Spacers on both sides keep the buttons centred as the pane resizes;
    // a blank as wide as the zoom buttons balances them.
    m_zoomBalance = new QWidget(m_toolBar);
    m_toolBar->addWidget(m_zoomBalance);
    m_toolBar->addWidget(spacer(m_toolBar));
    for (int i = 0; i < 4; ++i) {
        const ButtonInfo& b = kButtons[i];
        m_actions[i] = new QAction(tr(b.text), this);
        m_actions[i]->setToolTip(tr(b.text));
        connect(m_actions[i], &QAction::triggered, this, [this, id = b.command] { runCommand(id); });
        // Puts the page box in the middle, after the first and previous buttons and before next
        // and last.
        if (i == 2) m_toolBar->addWidget(m_pageBox);
        m_toolBar->addAction(m_actions[i]);
    }
    m_toolBar->addWidget(spacer(m_toolBar));
    addZoomButtons();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_viewer, 1);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("PreviewMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMargin(12);
    m_message->hide();
    // Has the same stretch as the viewer. As ShowMessage shows one and hides the other, the
    // message fills the viewer's space and the toolbar stays where it is.
    layout->addWidget(m_message, 1);
    layout->addWidget(m_toolBar);

    updatePageIcons();
    connect(m_viewer, &CDocumentViewer::pageChanged, this, [this](int page, int) { OnPageChanged(page); });
    connect(m_pageBox, &CMFCToolBarPageEditCtrl::pageEntered, this, [this] { OnPageEntered(); });
    // Runs last, as it needs the actions, the page box and the viewer to exist.
    refreshStates();
}

CDocPreviewView::~CDocPreviewView() = default;

// Fit width, fit page and 100 % at the right end of the toolbar.
void CDocPreviewView::addZoomButtons() {
    const struct {
        const char* text;
        const char* icon;
        void (*apply)(CDocumentViewer*);
    } zooms[] = {
        {"Fit width", "zoom-fit-width",
         [](CDocumentViewer* v) { v->setZoomMode(CDocumentViewer::ZoomMode::FitWidth); }},
        {"Fit page", "zoom-fit-best", [](CDocumentViewer* v) { v->setZoomMode(CDocumentViewer::ZoomMode::FitPage); }},
        {"Actual size (100 %)", "zoom-original", [](CDocumentViewer* v) { v->setActualSize(); }},
    };
    int width = 0;
    for (const auto& z : zooms) {
        QAction* action = m_toolBar->addAction(ThemedIcon({QString::fromLatin1(z.icon)}), tr(z.text));
        action->setToolTip(tr(z.text));
        action->setObjectName(QString::fromLatin1(z.icon));
        // The function pointer is copied into the lambda, because the table is local and gone by
        // the time a button is pressed.
        connect(action, &QAction::triggered, this, [this, apply = z.apply] { apply(m_viewer); });
        m_zoomActions.append(action);
        // Sums the widths the buttons ask for. With three buttons of 24 the blank on the left
        // becomes 72 wide.
        width += m_toolBar->widgetForAction(action)->sizeHint().width();
    }
    m_zoomLabel = new QLabel(m_toolBar);
    m_zoomLabel->setObjectName(QStringLiteral("ZoomPercent"));
    m_zoomLabel->setToolTip(tr("Zoom"));
    m_zoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for the widest text expected, so that the toolbar does not shift as the percentage
    // changes.
    m_zoomLabel->setMinimumWidth(m_zoomLabel->fontMetrics().horizontalAdvance(QStringLiteral(" 1000%")));
    // Left out of the balance: the pane's first width follows the toolbar's.
    m_toolBar->addWidget(m_zoomLabel);
    m_zoomBalance->setFixedWidth(width);
    connect(m_viewer, &CDocumentViewer::zoomChanged, this, [this](int percent) {
        // A percentage of zero or less clears the label.
        m_zoomLabel->setText(percent > 0 ? QStringLiteral("%1%").arg(percent) : QString());
    });
}

// Drawn in the palette's own button text so that they keep their contrast
// in every visual style, disabled ones included.
void CDocPreviewView::updatePageIcons() {
    // The glyphs are drawn for the pane's current pixel ratio, with a separate pixmap for the
    // disabled state instead of one derived by the style.
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < 4; ++i) {
        QIcon icon;
        icon.addPixmap(pageGlyph(i, palette().color(QPalette::Active, QPalette::ButtonText), ratio), QIcon::Normal);
        icon.addPixmap(pageGlyph(i, palette().color(QPalette::Disabled, QPalette::ButtonText), ratio), QIcon::Disabled);
        m_actions[i]->setIcon(icon);
    }
}

// The colours are baked into the pixmaps, so a new palette or style needs them drawn again.
void CDocPreviewView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updatePageIcons();
}

// Exactly one of message and viewer is left unhidden; an empty text brings the viewer back.
void CDocPreviewView::ShowMessage(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
    m_viewer->setVisible(text.isEmpty());
}

QString CDocPreviewView::Message() const { return m_message->text(); }

// The order matters: the old message is cleared first so that the viewer is back, the count is
// read after the viewer has its document, and the button states come last because they use both
// the count and the current page. A null reader leaves the pane without pages.
void CDocPreviewView::SetDocument(IOrlixFile* reader) {
    ShowMessage(QString());
    m_pageBox->HideBalloon(); // it spoke of the document before
    m_viewer->setDocument(reader);
    m_pageCount = reader ? m_viewer->pageCount() : -1;
    // Zero and negative counts become -1, so the page box is given a single value for having no
    // pages.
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

void CDocPreviewView::OnGoToPosition(int page, int offsetFromTop) {
    if (page < 0) return;
    m_viewer->setCurrentPosition(page, offsetFromTop);
}

// The viewer's page 0 is shown as 1. The button states are worked out again because reaching
// either end disables two of them.
void CDocPreviewView::OnPageChanged(int page) {
    m_pageBox->SetCurrentPage(page + 1);
    m_pageBox->RefreshText();
    refreshStates();
}

// An entry of 5 asks the viewer for page 4. The box is not changed here; that follows from
// pageChanged.
void CDocPreviewView::OnPageEntered() { m_viewer->setCurrentPage(m_pageBox->CurrentPage() - 1); }

// Gives null for the page box's command too, as that one has a widget instead of an action.
QAction* CDocPreviewView::action(int command) const {
    for (int i = 0; i < 4; ++i)
        if (kButtons[i].command == command) return m_actions[i];
    return nullptr;
}

// A range check, so an id placed between these two commands counts as handled here.
bool CDocPreviewView::handlesCommand(int id) const { return id >= PreviewCmd::FirstPage && id <= PreviewCmd::PageBox; }

// Checks the limits itself instead of relying on a disabled button, since a command can be run
// without one. Without pages it does nothing.
void CDocPreviewView::runCommand(int id) {
    if (m_pageCount <= 0) return;
    const int32_t current = m_viewer->currentPage();
    switch (id) {
    case PreviewCmd::FirstPage:
        m_viewer->setCurrentPage(0);
        break;
    case PreviewCmd::PreviousPage:
        if (current > 0) m_viewer->setCurrentPage(current - 1);
        break;
    case PreviewCmd::NextPage:
        if (current < m_pageCount - 1) m_viewer->setCurrentPage(current + 1);
        break;
    case PreviewCmd::LastPage:
        m_viewer->setCurrentPage(m_pageCount - 1);
        break;
    case PreviewCmd::PageBox:
        // The page box command only moves the focus there; the page changes once a number is
        // entered.
        m_pageBox->setFocus(Qt::OtherFocusReason);
        break;
    default:
        break;
    }
}

// With three pages and the last one current, current is 2: next fails because 2 is not below 2,
// and last because 2 + 1 equals the count. With a single page all four buttons are off and the
// page box stays on.
bool CDocPreviewView::isCommandEnabled(int id) const {
    if (m_pageCount <= 0) return false;
    const int32_t current = m_viewer->currentPage();
    switch (id) {
    case PreviewCmd::FirstPage:
        return current != 0;
    case PreviewCmd::PreviousPage:
        return current > 0;
    case PreviewCmd::NextPage:
        return current < m_pageCount - 1;
    case PreviewCmd::LastPage:
        return current + 1 != m_pageCount;
    case PreviewCmd::PageBox:
        return true;
    default:
        return false;
    }
}

// Has to run after each change of page or page count, since the states are not worked out anywhere
// else.
void CDocPreviewView::refreshStates() {
    for (int i = 0; i < 4; ++i) m_actions[i]->setEnabled(isCommandEnabled(kButtons[i].command));
    m_pageBox->setEnabled(isCommandEnabled(PreviewCmd::PageBox));
}
