// The "Preview" pane: the viewer widget with the page toolbar under it
// (first, previous, the page box, next, last). The page box follows the
// viewer's page-changed signal; a typed page moves the viewer.
#pragma once

#include "CommandTarget.h"
#include "interfaces/OrlixFileInterfaces.h"

#include <QList>
#include <QWidget>

#include <cstdint>

class CDocumentViewer;
class CMFCToolBarPageEditCtrl;
class QAction;
class QLabel;
class QToolBar;

class CDocPreviewView : public QWidget, public ICommandTarget {
    Q_OBJECT
public:
    explicit CDocPreviewView(QWidget* parent = nullptr);
    ~CDocPreviewView() override;

    // Hands the open reader (or null) to the viewer, which keeps its own
    // reference; the pane keeps none. A count <= 0 counts as no document.
    void SetDocument(IOrlixFile* reader);
    // A one-line reason shown in place of the pages (a document that could
    // not be opened); the next document, or none, takes it away.
    void ShowMessage(const QString& text);
    QString Message() const;
    // An outline entry's target: a page and the offset from its top.
    void OnGoToPosition(int page, int offsetFromTop);
    // The go-to-page notification: a zero-based page; others are ignored.
    void OnGoToPage(int page);

    // -1 when no document is shown.
    int32_t PageCount() const { return m_pageCount; }
    int32_t CurrentPage() const;

    CDocumentViewer* viewer() const { return m_viewer; }
    CMFCToolBarPageEditCtrl* pageBox() const { return m_pageBox; }
    QToolBar* toolBar() const { return m_toolBar; }
    QAction* action(int command) const;
    // Fit width, fit page, 100 %.
    const QList<QAction*>& zoomActions() const { return m_zoomActions; }
    // The zoom in percent beside them ("125%"; empty without a document).
    QLabel* zoomLabel() const { return m_zoomLabel; }

    // ICommandTarget: the page commands.
    bool handlesCommand(int id) const override;
    void runCommand(int id) override;
    bool isCommandEnabled(int id) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void updatePageIcons();
    void addZoomButtons();
    void OnPageChanged(int page);
    void OnPageEntered();
    void refreshStates();

    CDocumentViewer* m_viewer = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QWidget* m_zoomBalance = nullptr;
    QList<QAction*> m_zoomActions;
    CMFCToolBarPageEditCtrl* m_pageBox = nullptr;
    QAction* m_actions[4] = {};
    int32_t m_pageCount = -1;
};
