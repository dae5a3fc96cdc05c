// The program's only top-level window: ribbon, address bar, documents list
// as the central widget, the docking panes "Folders", "Preview" and
// "Content", and the status bar with the object count and the
// thumbnail-size slider. Owns command routing and the settings it saves.
#pragma once

#include <cstdint>

#include "CommandRouter.h"
#include "CommandTarget.h"

#include <QMainWindow>
#include <QPointer>
#include <QSettings>

class QDockWidget;
class QLabel;
class QSlider;
class QTimer;
class QToolButton;
class Ribbon;
class COrlixNavComboBoxBar;

class CMainFrame : public QMainWindow, public ICommandTarget {
    Q_OBJECT
public:
    enum Pane { FoldersPane = 133, PreviewPane = 134, ContentPane = 135 };
    enum ViewType { Icons = 0, Details = 1, List = 2, Tiles = 3, Thumbnails = 4 };

    explicit CMainFrame(QSettings& settings, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Installs the widget of a pane or of the central documents list, with
    // the command target that answers for it while it has the focus.
    void setPaneWidget(Pane pane, QWidget* widget, ICommandTarget* target);
    void setDocumentsList(QWidget* widget, ICommandTarget* target);
    // The folders pane answers the history commands before anyone else.
    void setHistoryTarget(ICommandTarget* target);

    Ribbon* ribbon() const { return m_ribbon; }
    COrlixNavComboBoxBar* addressBar() const { return m_addressBar; }
    QDockWidget* dock(Pane pane) const;
    const CommandRouter& router() const { return m_router; }

    int applicationLook() const { return m_applicationLook; }
    int viewType() const { return m_viewType; }
    int thumbnailSize() const;
    QString statusText() const;
    // The one-line message beside the count (a typed or start path that
    // does not exist); empty when there is none.
    QString statusMessage() const;
    void ShowStatusMessage(const QString& text);
    // The count shown in the status bar: "%d objects selected" or "%d objects".
    void UpdateStatusText(int items, int selected);
    // Asks the panes to show a folder (a typed path, the start folder). A
    // path that does not exist is not requested: the status bar says so and
    // the address shows the folder displayed. A document of that folder
    // (the one the program was started with) is to take the focus in the
    // list once the list shows it; any later request forgets it.
    // Asks for the folder to be shown once it is known to be there (looked at
    // off this thread); focusContents hands the focus on to the list then.
    void RequestFolder(const QString& path, const QString& document = QString(), bool focusContents = false);
    QString pendingDocument() const { return m_pendingDocument; }
    void clearPendingDocument() { m_pendingDocument.clear(); }
    // The folder the documents list shows now (empty for the root
    // "Computer"): the address, the title and the base of typed relative
    // paths follow it.
    void SetShownFolder(const QString& path);
    QString shownFolder() const { return m_shownFolder; }
    // The pane is the front tab of its group (or alone) and shown.
    bool isPaneInFront(Pane pane) const;
    // Runs a command through the router (ribbon, accelerators, menus).
    bool OnCommand(int id);

    // ICommandTarget: what the frame itself handles.
    bool handlesCommand(int id) const override;
    void runCommand(int id) override;
    bool isCommandEnabled(int id) const override;
    bool isCommandChecked(int id) const override;

signals:
    void viewTypeChanged(int viewType);
    void thumbnailSizeChanged(int size);
    void filterChanged(const QString& extensions);
    void folderRequested(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FinishFolderRequest(const QString& path, bool exists, bool focusContents);
    void createRibbon();
    void createStatusBar();
    void createAddressBar();
    void createDockingPanes();
    void createAccelerators();
    // Puts the panes' icons on the tabs of tabified docks (now, or once the
    // window has laid them out).
    void UpdateDockTabIcons();
    void ScheduleDockTabIcons();
    // Puts the docks back as they were saved (on the first show).
    void RestoreWorkspace();
    void DrawButtonIcons();
    void OnApplicationLook(int look);
    void OnTogglePane(Pane pane);
    void FocusDocumentsList();
    void SetView(int viewType);
    void ShowZoomElements();
    void OnThumbnailSizeChanged();
    void OnAddressBarGo();
    void refreshCommandStates();
    void SaveSettings();
    QWidget* focusedPaneWidget() const;

    QSettings& m_settings;
    Ribbon* m_ribbon = nullptr;
    COrlixNavComboBoxBar* m_addressBar = nullptr;
    QDockWidget* m_docks[3] = {};
    ICommandTarget* m_paneTargets[3] = {};
    ICommandTarget* m_listTarget = nullptr;
    ICommandTarget* m_historyTarget = nullptr;
    QLabel* m_countPane = nullptr;
    QLabel* m_messagePane = nullptr;
    QLabel* m_zoomPane = nullptr;
    QSlider* m_slider = nullptr;
    QToolButton* m_zoomOut = nullptr;
    QToolButton* m_zoomIn = nullptr;
    QTimer* m_idle = nullptr;
    CommandRouter m_router;
    int m_applicationLook = 216;
    int m_viewType = Details;
    bool m_paneFront[3] = {};
    QString m_shownFolder;
    uint64_t m_folderRequest = 0; // the last request; older answers are dropped
    QString m_pendingDocument;
    bool m_saved = false;
    bool m_workspaceRestored = false;
    bool m_iconsDrawn = false;
    bool m_tabIconsPending = false;
};
