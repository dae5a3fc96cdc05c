#include "MainFrame.h"

#include "AboutDialog.h"
#include "AddressBar.h"
#include "CommandIcons.h"
#include "CommandIds.h"
#include "Ribbon.h"
#include "VisualStyles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QAbstractItemView>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <tuple>
#include <vector>

namespace {

struct PaneSpec {
    CMainFrame::Pane id;
    const char* title;
};
// Creation order; the panes end up as one tabbed group on the left.
constexpr PaneSpec kPanes[] = {
    {CMainFrame::PreviewPane, "Preview"}, {CMainFrame::FoldersPane, "Folders"}, {CMainFrame::ContentPane, "Content"}};

int paneIndex(CMainFrame::Pane pane) {
    return pane == CMainFrame::FoldersPane ? 0 : pane == CMainFrame::PreviewPane ? 1 : 2;
}

// View type of each view command, and back.
int viewTypeOfCommand(int id) {
    switch (id) {
    case Cmd::ViewIcons:
        return CMainFrame::Icons;
    case Cmd::ViewDetails:
        return CMainFrame::Details;
    case Cmd::ViewList:
        return CMainFrame::List;
    case Cmd::ViewTiles:
        return CMainFrame::Tiles;
    default:
        return CMainFrame::Thumbnails;
    }
}
int commandOfViewType(int viewType) {
    switch (viewType) {
    case CMainFrame::Icons:
        return Cmd::ViewIcons;
    case CMainFrame::Details:
        return Cmd::ViewDetails;
    case CMainFrame::List:
        return Cmd::ViewList;
    case CMainFrame::Tiles:
        return Cmd::ViewTiles;
    default:
        return Cmd::ViewThumbnails;
    }
}

} // namespace

CMainFrame::CMainFrame(QSettings& settings, QWidget* parent)
    : QMainWindow(parent), m_settings(settings),
      m_router(
          nullptr,
          [this] {
              // The pane the focus is in, in the order the frame asks them.
              QWidget* w = focusedPaneWidget();
              std::vector<ICommandTarget*> targets;
              for (Pane p : {PreviewPane, FoldersPane})
                  if (w && m_docks[paneIndex(p)] && m_docks[paneIndex(p)]->isAncestorOf(w))
                      targets.push_back(m_paneTargets[paneIndex(p)]);
              if (targets.empty() && w && centralWidget() && (centralWidget() == w || centralWidget()->isAncestorOf(w)))
                  targets.push_back(m_listTarget);
              return targets;
          },
          this) {
    setObjectName("MainFrame");
    setWindowTitle(QStringLiteral("OrlixExplorerApp"));
    m_applicationLook = m_settings.value("Workspace/ApplicationLook", 216).toInt();
    m_viewType = m_settings.value("ListCtrl/ViewType", int(Details)).toInt();
    if (m_viewType < Icons || m_viewType > Thumbnails) m_viewType = Details;
    OnApplicationLook(m_applicationLook);

    auto* placeholder = new QLabel(tr("No folder is shown."), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);

    createRibbon();
    createStatusBar();
    createAddressBar();
    createDockingPanes();
    createAccelerators();

    resize(1200, 800);
    restoreGeometry(m_settings.value("Workspace/Geometry").toByteArray());

    // Command states follow the focus and are refreshed on idle.
    m_idle = new QTimer(this);
    m_idle->setInterval(250);
    connect(m_idle, &QTimer::timeout, this, &CMainFrame::refreshCommandStates);
    m_idle->start();
    connect(qApp, &QApplication::focusChanged, this, &CMainFrame::refreshCommandStates);
    refreshCommandStates();
}

CMainFrame::~CMainFrame() {
    // No command-state refresh while the panes are being torn down.
    disconnect(qApp, nullptr, this, nullptr);
    for (QDockWidget* d : m_docks) disconnect(d, nullptr, this, nullptr);
    m_ribbon = nullptr;
    // The panes go first: they use services that other children of the
    // frame own (the shared shell manager and its change hub).
    delete takeCentralWidget();
    for (QDockWidget* d : m_docks) delete d->widget();
}

void CMainFrame::createRibbon() {
    m_ribbon = new Ribbon(this);
    setMenuWidget(m_ribbon);
    connect(m_ribbon, &Ribbon::commandTriggered, this, &CMainFrame::OnCommand);
}

void CMainFrame::createStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    m_countPane = new QLabel(bar);
    m_countPane->setMinimumWidth(
        m_countPane->fontMetrics().horizontalAdvance(QStringLiteral("999999 objects selected")));
    bar->addWidget(m_countPane);
    m_messagePane = new QLabel(bar);
    m_messagePane->setObjectName("StatusMessage");
    bar->addWidget(m_messagePane, 1);
    m_zoomPane = new QLabel(QStringLiteral("100 px"), bar);
    m_zoomPane->setToolTip(tr("Zoom"));
    bar->addPermanentWidget(m_zoomPane);
    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setRange(100, 500);
    m_slider->setFixedWidth(150);
    m_slider->setToolTip(tr("Thumbnails size:"));
    m_slider->setFocusPolicy(Qt::NoFocus);
    // The size is only changed for this run: "ThumbnailsSize" is read, never written.
    m_slider->setValue(std::clamp(m_settings.value("ListCtrl/ThumbnailsSize", 100).toInt(), 100, 500));
    // The slider's zoom buttons step it by a tenth of its range.
    for (const auto& [button, names, step] :
         {std::tuple{&m_zoomOut, QStringList{"zoom-out"}, -40}, std::tuple{&m_zoomIn, QStringList{"zoom-in"}, 40}}) {
        *button = new QToolButton(bar);
        (*button)->setIcon(ThemedIcon(names));
        (*button)->setAutoRaise(true);
        (*button)->setFocusPolicy(Qt::NoFocus);
        (*button)->setToolTip(step < 0 ? tr("Zoom Out") : tr("Zoom In"));
        connect(*button, &QToolButton::clicked, this,
                [this, step = step] { m_slider->setValue(m_slider->value() + step); });
    }
    bar->addPermanentWidget(m_zoomOut);
    bar->addPermanentWidget(m_slider);
    bar->addPermanentWidget(m_zoomIn);
    connect(m_slider, &QSlider::valueChanged, this, &CMainFrame::OnThumbnailSizeChanged);
    ShowZoomElements();
    OnThumbnailSizeChanged();
}

void CMainFrame::createAddressBar() {
    m_addressBar = new COrlixNavComboBoxBar(m_settings, this);
    addToolBarBreak();
    addToolBar(Qt::TopToolBarArea, m_addressBar);
    m_addressBar->SetCurrentFilterIndex(m_settings.value("MainSection/CurrentFileFilter", 0).toInt());
    connect(m_addressBar, &COrlixNavComboBoxBar::goRequested, this, &CMainFrame::OnAddressBarGo);
    connect(m_addressBar, &COrlixNavComboBoxBar::filterChanged, this,
            [this] { emit filterChanged(m_addressBar->GetFilterExtensions()); });
}

void CMainFrame::createDockingPanes() {
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    for (const PaneSpec& spec : kPanes) {
        auto* dock = new QDockWidget(tr(spec.title), this);
        dock->setWindowIcon(CommandIcon(int(spec.id))); // shown on the pane's tab
        dock->setObjectName(QString::fromLatin1(spec.title) + "Pane");
        dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        auto* empty = new QWidget(dock);
        empty->setMinimumSize(200, 200);
        dock->setWidget(empty);
        m_docks[paneIndex(spec.id)] = dock;
        // A pane counts as shown only while it is the front tab of its group.
        connect(dock, &QDockWidget::visibilityChanged, this, [this, i = paneIndex(spec.id)](bool visible) {
            m_paneFront[i] = visible;
            refreshCommandStates();
        });
    }
    QDockWidget* folders = m_docks[0];
    addDockWidget(Qt::LeftDockWidgetArea, folders);
    tabifyDockWidget(folders, m_docks[1]);
    tabifyDockWidget(folders, m_docks[2]);
    m_docks[2]->raise(); // Content in front
    // The tab row of tabified docks shows their titles only: give each tab
    // its pane's icon whenever the window may have made or refilled a row.
    connect(this, &QMainWindow::tabifiedDockWidgetActivated, this, &CMainFrame::ScheduleDockTabIcons);
    for (QDockWidget* d : m_docks) {
        connect(d, &QDockWidget::dockLocationChanged, this, &CMainFrame::ScheduleDockTabIcons);
        connect(d, &QDockWidget::topLevelChanged, this, &CMainFrame::ScheduleDockTabIcons);
        connect(d, &QDockWidget::visibilityChanged, this, &CMainFrame::ScheduleDockTabIcons);
    }
    UpdateDockTabIcons();
}

void CMainFrame::ScheduleDockTabIcons() {
    if (m_tabIconsPending) return;
    m_tabIconsPending = true;
    QTimer::singleShot(0, this, [this] {
        m_tabIconsPending = false;
        UpdateDockTabIcons();
    });
}

// The window makes these rows itself (direct children of the frame); a tab
// is known by its pane's title.
void CMainFrame::UpdateDockTabIcons() {
    for (QTabBar* bar : findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
        for (int i = 0; i < bar->count(); ++i)
            for (QDockWidget* d : m_docks)
                if (d && d->windowTitle() == bar->tabText(i)) bar->setTabIcon(i, d->windowIcon());
    }
}

void CMainFrame::createAccelerators() {
    const std::pair<QKeySequence, int> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_C), Cmd::EditCopy},
        {QKeySequence(Qt::CTRL | Qt::Key_Insert), Cmd::EditCopy},
        {QKeySequence(Qt::CTRL | Qt::Key_X), Cmd::EditCut},
        {QKeySequence(Qt::CTRL | Qt::Key_V), Cmd::EditPaste},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), Cmd::EditPaste},
        {QKeySequence(Qt::ALT | Qt::Key_Return), Cmd::Properties},
        {QKeySequence(Qt::Key_F2), Cmd::Rename},
        {QKeySequence(Qt::CTRL | Qt::Key_A), Cmd::EditSelectAll},
        {QKeySequence(Qt::ALT | Qt::Key_Backspace), Cmd::EditUndo},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), Cmd::EditUndo},
        {QKeySequence(Qt::Key_F5), Cmd::Refresh},
        {QKeySequence(Qt::ALT | Qt::Key_Left), Cmd::Back},
        {QKeySequence(Qt::ALT | Qt::Key_Right), Cmd::Forward},
        {QKeySequence(Qt::ALT | Qt::Key_Up), Cmd::Up},
        // Text fields (the address, an item's name being edited) take
        // their own Backspace first: they accept the shortcut override.
        {QKeySequence(Qt::Key_Backspace), Cmd::Up},
        {QKeySequence(Qt::Key_Delete), Cmd::EditDelete},
    };
    // F6 and Shift+F6 (next and previous pane) have no handler and stay unbound.
    for (const auto& [key, id] : keys) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, id = id] {
            // Delete acts only in the tree or the list, never in the preview.
            if (id == Cmd::EditDelete && m_docks[1]->isAncestorOf(focusWidget())) return;
            OnCommand(id);
        });
    }
    auto* address = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    address->setContext(Qt::WindowShortcut);
    connect(address, &QShortcut::activated, this, [this] {
        QLineEdit* edit = m_addressBar->pathBox()->lineEdit();
        edit->setFocus(Qt::ShortcutFocusReason);
        edit->selectAll();
    });
}

QWidget* CMainFrame::focusedPaneWidget() const { return QApplication::focusWidget(); }

void CMainFrame::setPaneWidget(Pane pane, QWidget* widget, ICommandTarget* target) {
    QDockWidget* d = m_docks[paneIndex(pane)];
    delete d->widget();
    d->setWidget(widget);
    m_paneTargets[paneIndex(pane)] = target;
}

void CMainFrame::setDocumentsList(QWidget* widget, ICommandTarget* target) {
    setCentralWidget(widget);
    m_listTarget = target;
}

void CMainFrame::setHistoryTarget(ICommandTarget* target) {
    m_historyTarget = target;
    m_router.setHistoryTarget(target);
}

QDockWidget* CMainFrame::dock(Pane pane) const { return m_docks[paneIndex(pane)]; }

int CMainFrame::thumbnailSize() const { return m_slider->value(); }

QString CMainFrame::statusText() const { return m_countPane->text(); }

void CMainFrame::UpdateStatusText(int items, int selected) {
    m_countPane->setText(selected > 0 ? tr("%1 objects selected").arg(selected) : tr("%1 objects").arg(items));
}

bool CMainFrame::OnCommand(int id) {
    const bool done = m_router.run(id);
    refreshCommandStates();
    return done;
}

bool CMainFrame::handlesCommand(int id) const {
    switch (id) {
    case Cmd::ToggleFolders:
    case Cmd::TogglePreview:
    case Cmd::ToggleContent:
    case Cmd::ViewStatusBar:
    case Cmd::AppAbout:
        return true;
    default:
        return (id >= Cmd::ViewDetails && id <= Cmd::ViewThumbnails) ||
               (id >= Cmd::AppLookFirst && id <= Cmd::AppLookLast);
    }
}

bool CMainFrame::isCommandEnabled(int id) const { return handlesCommand(id); }

bool CMainFrame::isCommandChecked(int id) const {
    switch (id) {
    case Cmd::ToggleFolders:
    case Cmd::TogglePreview:
    case Cmd::ToggleContent:
        return isPaneInFront(Pane(id));
    case Cmd::ViewStatusBar:
        return statusBar()->isVisible();
    default:
        if (id >= Cmd::ViewDetails && id <= Cmd::ViewThumbnails) return id == commandOfViewType(m_viewType);
        if (id >= Cmd::AppLookFirst && id <= Cmd::AppLookLast) return id == m_applicationLook;
        return false;
    }
}

void CMainFrame::runCommand(int id) {
    switch (id) {
    case Cmd::ToggleFolders:
    case Cmd::TogglePreview:
    case Cmd::ToggleContent:
        OnTogglePane(Pane(id));
        return;
    case Cmd::ViewStatusBar:
        statusBar()->setVisible(!statusBar()->isVisible());
        return;
    case Cmd::AppAbout: {
        CAboutDlg about(this);
        about.exec();
        return;
    }
    default:
        if (id >= Cmd::ViewDetails && id <= Cmd::ViewThumbnails)
            SetView(viewTypeOfCommand(id));
        else if (id >= Cmd::AppLookFirst && id <= Cmd::AppLookLast)
            OnApplicationLook(id);
    }
}

bool CMainFrame::isPaneInFront(Pane pane) const {
    const int i = paneIndex(pane);
    return !m_docks[i]->isHidden() && m_paneFront[i];
}

// The button of the front pane hides it; that of a back tab brings the tab
// forward; that of a hidden pane shows it in front.
void CMainFrame::OnTogglePane(Pane pane) {
    QDockWidget* d = m_docks[paneIndex(pane)];
    if (isPaneInFront(pane)) {
        d->hide();
        return;
    }
    d->show();
    d->raise();
}

// The documents list takes the focus at start and when the frame is
// activated, unless the focus is in it already or in an open label editor.
void CMainFrame::FocusDocumentsList() {
    QWidget* list = centralWidget();
    if (!list) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == list || list->isAncestorOf(focus))) return;
    for (QWidget* w = focus; w; w = w->parentWidget())
        if (qobject_cast<QAbstractItemView*>(w) && w != focus) return; // an item editor is open
    list->setFocus(Qt::ActiveWindowFocusReason);
}

// The dock sizes hold only when restored with the real panes attached and
// the window laid out at its size: on the first show, before it is drawn.
void CMainFrame::RestoreWorkspace() {
    if (m_workspaceRestored) return;
    m_workspaceRestored = true;
    restoreState(m_settings.value("Workspace/State").toByteArray());
    UpdateDockTabIcons();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    RestoreWorkspace();
    FocusDocumentsList();
    if (!m_iconsDrawn) {
        m_iconsDrawn = true;
        DrawButtonIcons();
    }
}

// The buttons' icons are theme drawings, parsed and drawn on first use: done
// here, before the window is mapped, its first paint finds them drawn and
// the window answers at once instead of parsing them in front of the user.
void CMainFrame::DrawButtonIcons() {
    const qreal ratio = devicePixelRatioF();
    for (QToolButton* button : findChildren<QToolButton*>()) {
        if (button->icon().isNull() || !button->isVisibleTo(this)) continue;
        button->icon().pixmap(button->iconSize(), ratio, button->isEnabled() ? QIcon::Normal : QIcon::Disabled,
                              button->isChecked() ? QIcon::On : QIcon::Off);
    }
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FocusDocumentsList();
}

void CMainFrame::OnApplicationLook(int look) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_applicationLook = look;
    ApplyVisualStyle(look);
    // An unchanged look is not written again: each write is a synced file
    // replacement on this thread, which at every start held the window.
    if (m_settings.value("Workspace/ApplicationLook").toString() != QString::number(look))
        m_settings.setValue("Workspace/ApplicationLook", look);
    QApplication::restoreOverrideCursor();
}

void CMainFrame::SetView(int viewType) {
    if (m_viewType != viewType) {
        m_viewType = viewType;
        emit viewTypeChanged(viewType);
    }
    ShowZoomElements();
}

void CMainFrame::ShowZoomElements() {
    const bool thumbnails = m_viewType == Thumbnails;
    m_zoomPane->setVisible(thumbnails);
    m_slider->setVisible(thumbnails);
    m_zoomOut->setVisible(thumbnails);
    m_zoomIn->setVisible(thumbnails);
}

void CMainFrame::OnThumbnailSizeChanged() {
    m_zoomPane->setText(QStringLiteral("%1 px").arg(m_slider->value()));
    emit thumbnailSizeChanged(m_slider->value());
}

void CMainFrame::OnAddressBarGo() {
    QString text = m_addressBar->GetPathText().trimmed();
    if (text.isEmpty()) return;
    // Typed paths resolve as in a shell: "~" is the home folder, a relative
    // path is taken from the folder shown now (from home at the root).
    if (text == "~" || text.startsWith("~/")) text = QDir::homePath() + text.mid(1);
    if (QDir::isRelativePath(text))
        text = QDir(m_shownFolder.isEmpty() ? QDir::homePath() : m_shownFolder).filePath(text);
    // A folder that is there takes the user on to its contents; a wrong
    // path stays in the address to be corrected.
    RequestFolder(QDir::cleanPath(text), QString(), true);
}

void CMainFrame::RequestFolder(const QString& path, const QString& document, bool focusContents) {
    m_pendingDocument = document;
    if (path.isEmpty() || !QCoreApplication::instance()) return;
    // Whether the path is there is asked on a pool thread: on a slow share
    // the answer takes as long as the share, and the window must not wait.
    const uint64_t request = ++m_folderRequest;
    QPointer<CMainFrame> self(this);
    QThreadPool::globalInstance()->start([self, path, request, focusContents] {
        const bool exists = QFileInfo::exists(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, request, focusContents, exists] {
                if (self && self->m_folderRequest == request) self->FinishFolderRequest(path, exists, focusContents);
            },
            Qt::QueuedConnection);
    });
}

void CMainFrame::FinishFolderRequest(const QString& path, bool exists, bool focusContents) {
    if (!exists) {
        ShowStatusMessage(tr("Cannot find '%1'.").arg(path));
        m_addressBar->pathBox()->setEditText(m_shownFolder);
        return;
    }
    ShowStatusMessage(QString());
    emit folderRequested(path);
    if (focusContents && centralWidget()) centralWidget()->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::SetShownFolder(const QString& path) {
    m_shownFolder = path;
    m_addressBar->SetCurrentPath(path);
    setWindowFilePath(path);
    setWindowTitle(path.isEmpty() ? tr("Computer") : path);
    ShowStatusMessage(QString());
}

QString CMainFrame::statusMessage() const { return m_messagePane->text(); }

void CMainFrame::ShowStatusMessage(const QString& text) { m_messagePane->setText(text); }

void CMainFrame::refreshCommandStates() {
    if (!m_ribbon) return;
    m_ribbon->refreshStates([this](int id) { return m_router.isEnabled(id); },
                            [this](int id) { return m_router.isChecked(id); });
}

void CMainFrame::SaveSettings() {
    if (m_saved) return;
    m_saved = true;
    m_settings.setValue("ListCtrl/ViewType", m_viewType);
    m_settings.setValue("MainSection/CurrentFileFilter", m_addressBar->CurrentFilterIndex());
    m_settings.setValue("Workspace/Geometry", saveGeometry());
    m_settings.setValue("Workspace/State", saveState());
    m_addressBar->SaveHistory();
    m_settings.sync();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    SaveSettings();
    QMainWindow::closeEvent(event);
}
