/*
 * Shows one folder through a tree view and an icon view that share a model and a selection, so a
 * change of view keeps the chosen rows. DisplayFolder binds the folder, ShowBoundFolder stores it
 * and Populate hands the filling to m_rows, so rows may still be arriving after folderShown.
 * Sorting works out an order from the facts held in the rows and gives the model the finished
 * order. Init builds the views once and has to run before they are used. GetItemPath answers empty
 * and IsFolderItem -1 when the row, its record or the manager is absent.
 */
#include "ShellListCtrl.h"

#include "CommandIds.h"
#include "ListChanges.h"
#include "ListDragDrop.h"
#include "ListEditing.h"
#include "ListSelection.h"
#include "ListFormat.h"
#include "NaturalOrder.h"
#include "ShellListRows.h"
#include "ShellProperties.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

using namespace OrlixShell;

namespace {

// The views hand dragging to the list, which offers files, not rows.
template <typename View>
class CListView : public View {
public:
    CListView(COrlixShellListCtrl* list, QWidget* parent) : View(parent), m_list(list) {}

protected:
    void startDrag(Qt::DropActions) override { m_list->DragDrop()->StartDrag(this); }
    // A folder that cannot be read says why in the empty area.
    void paintEvent(QPaintEvent* event) override {
        View::paintEvent(event);
        // The text goes over the finished view, and with rows present it is left out, so it cannot
        // cover items.
        if (m_list->EmptyText().isEmpty() || (this->model() && this->model()->rowCount() > 0)) return;
        QPainter painter(this->viewport());
        painter.setPen(this->palette().color(QPalette::Text));
        painter.drawText(this->viewport()->rect().adjusted(8, 8, -8, -8),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_list->EmptyText());
    }

private:
    COrlixShellListCtrl* m_list;
};

void configureView(QAbstractItemView* view) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Double click is left out of the edit triggers because it opens the item; a click on a
    // selected row or the platform's edit key starts editing.
    view->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::MoveAction);
    view->setDragDropOverwriteMode(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
}

} // namespace

// Views and columns wait for Init: it calls the virtual InitColumns, which from this constructor
// would run the base version instead of a derived list's.
COrlixShellListCtrl::COrlixShellListCtrl(COrlixShellManager* manager, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_model(new CShellListModel(this)), m_rows(new CShellListRows(this)),
      m_selection(new CShellListSelection(this)), m_editing(new CShellListEditing(this)),
      m_dragDrop(new CShellListDragDrop(this)) {
    setObjectName(QStringLiteral("ShellList"));
}

COrlixShellListCtrl::~COrlixShellListCtrl() {
    m_rows->Stop();
    // Views go before the rows they show.
    delete m_stack;
    // A deleted widget leaves its parent's children, so it is not deleted twice; the null makes
    // ApplyView return early.
    m_stack = nullptr;
}

void COrlixShellListCtrl::Init() {
    // Populate calls this too, so a list has its views at the latest with its first folder. A
    // second pass would double the widgets and the connections.
    if (m_initialised) return;
    m_initialised = true;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    // The order matters: header, selection and columns all reach through m_details, which is made
    // here. ApplyView comes last and shows the page for the stored view type.
    CreateViews();
    SetUpHeader();
    m_selection->Attach();
    connect(m_model, &QAbstractItemModel::modelReset, this, &COrlixShellListCtrl::NotifyCounts);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &COrlixShellListCtrl::NotifyCounts);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &COrlixShellListCtrl::NotifyCounts);
    m_rows->Changes()->Attach();
    InitColumns();
    ApplyView();
}

void COrlixShellListCtrl::CreateViews() {
    m_details = new CListView<QTreeView>(this, m_stack);
    m_details->setObjectName(QStringLiteral("DetailsView"));
    m_details->setRootIsDecorated(false);
    m_details->setItemsExpandable(false);
    m_details->setUniformRowHeights(true);
    m_details->setAllColumnsShowFocus(true);
    m_details->setModel(m_model);
    m_icons = new CListView<QListView>(this, m_stack);
    m_icons->setObjectName(QStringLiteral("IconView"));
    m_icons->setModel(m_model);
    // setModel gives a view a new selection model, so the sharing has to follow both setModel
    // calls; a later setModel on either view would split the selection.
    m_icons->setSelectionModel(m_details->selectionModel());
    m_icons->setResizeMode(QListView::Adjust);
    m_icons->setMovement(QListView::Static);
    m_icons->setUniformItemSizes(true);
    QStyledItemDelegate* delegate = m_editing->NewDelegate();
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_details), static_cast<QAbstractItemView*>(m_icons)}) {
        configureView(view);
        view->setItemDelegate(delegate);
        view->installEventFilter(this);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& index) { OpenItem(index.row()); });
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { OnContextMenu(view, pos); });
        m_dragDrop->HandleDrags(view);
    }
    m_stack->addWidget(m_details);
    m_stack->addWidget(m_icons);
    setFocusProxy(m_details);
}

void COrlixShellListCtrl::SetUpHeader() {
    QHeaderView* header = m_details->header();
    header->setSectionsMovable(true);
    header->setMinimumSectionSize(1); // stored widths are kept as they are
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(true);
    // Section -1 shows no arrow, which matches m_sortColumn starting at -1.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSectionsClickable(true);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionClicked, this, [this](int logical) { SortByColumn(0, logical); });
    connect(header, &QWidget::customContextMenuRequested, this,
            [this, header](const QPoint& pos) { ShowHeaderMenu(header->mapToGlobal(pos)); });
}

void COrlixShellListCtrl::InitColumns() {
    m_model->SetColumns({{tr("Name"), Qt::AlignLeft}, {tr("Size"), Qt::AlignRight}, {tr("Modified"), Qt::AlignLeft}});
    for (int c = 0; c < 3; ++c) m_details->header()->resizeSection(c, 100);
}

QAbstractItemView* COrlixShellListCtrl::CurrentView() const {
    return m_viewType == kDetails ? static_cast<QAbstractItemView*>(m_details) : m_icons;
}

QItemSelectionModel* COrlixShellListCtrl::SelectionModel() const { return m_details->selectionModel(); }

// ---- folder and population ----

bool COrlixShellListCtrl::DisplayFolder(const SShellItemData* folder) {
    if (!m_manager || !m_manager->GetDesktopFolder()) return false;
    ShellFolderPtr bound;
    CShellItemId id;
    // No record, or one without a parent folder, means the root. If binding fails, the list keeps
    // the folder it had.
    if (folder && folder->parentFolder) {
        bound = folder->parentFolder->BindToObject(folder->relative);
        if (!bound) return false;
        id = folder->absolute;
    } else {
        bound = m_manager->GetDesktopFolder();
        id = m_manager->GetDesktopPidl();
    }
    ShowBoundFolder(std::move(bound), id);
    return true;
}

void COrlixShellListCtrl::ShowBoundFolder(ShellFolderPtr folder, const CShellItemId& id) {
    // Both are set before Populate, since NewRow builds its records from them.
    m_folder = std::move(folder);
    m_folderId = id;
    Populate();
    emit folderShown(GetFolderPath());
}

bool COrlixShellListCtrl::DisplayFolderId(const CShellItemId& absolute) {
    if (absolute.IsNull()) return false;
    if (absolute.IsRoot()) return DisplayFolder(nullptr);
    SShellItemData data;
    data.absolute = absolute;
    // DisplayFolder binds a folder through its parent, so the id is split into its last part and
    // the parent's id. The root has no parent and took the null route above.
    data.relative = GetLastItemPidl(absolute);
    const CShellItemId parent = GetParentPidl(absolute);
    data.parentFolder = std::make_shared<CShellFolder>(parent);
    return DisplayFolder(&data);
}

void COrlixShellListCtrl::Populate() {
    Init();
    m_rows->Fill();
}

bool COrlixShellListCtrl::IsFilling() const { return m_rows->IsFilling(); }

std::unique_ptr<SListRow> COrlixShellListCtrl::NewRow(const CShellItemId& relative) const {
    auto row = std::make_unique<SListRow>();
    row->data = m_manager->NewItemData(m_folder, m_folderId, relative);
    ReadRowFacts(*row);
    return row;
}

void COrlixShellListCtrl::ReadRowFacts(SListRow& row) const { ReadListRowFacts(row); }

bool COrlixShellListCtrl::IncludeItem(const SListRow&) const { return true; }

QString COrlixShellListCtrl::GetItemColumnText(int column, const SListRow& row) const {
    if (!row.data) return tr("Unknown");
    switch (column) {
    case 0:
        return row.name;
    case 1:
        return row.sizeText;
    case 2:
        return row.mtimeText;
    default:
        return {};
    }
}

void COrlixShellListCtrl::FillRowTexts(SListRow& row) {
    // row.texts needs an entry for each of the model's columns, so a list that adds columns must
    // have room for them.
    for (int c = 0; c < m_model->columnCount(); ++c) row.texts[size_t(c)] = GetItemColumnText(c, row);
}

void COrlixShellListCtrl::UpdateItemColumns(int row) {
    SListRow* r = m_model->Row(row);
    if (!r) return;
    // The texts are rewritten before the model and the signal tell others, so whoever reads them
    // then gets the new ones.
    FillRowTexts(*r);
    m_model->RowChanged(row);
    emit rowTextsChanged(row);
}

// ---- sorting ----

void COrlixShellListCtrl::SortByColumn(int reset, int column) {
    if (column != -1) {
        // Clicks on columns 1, 1 and 2 give ascending, descending, ascending. Reset -1 forces
        // ascending even on the same column. Column -1 keeps column and direction, and does
        // nothing while no sort has been chosen.
        m_ascending = (reset == -1 || column != m_sortColumn) ? true : !m_ascending;
        m_sortColumn = column;
    } else if (m_sortColumn == -1) {
        return;
    }
    if (m_details)
        m_details->header()->setSortIndicator(m_sortColumn, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // One snapshot of the rows' own facts; the comparison reads nothing else.
    std::vector<int> order(size_t(m_model->RowCount()));
    // Starts as 0, 1, 2 and is then sorted by what those rows hold: three files of 30, 10 and 20
    // bytes, ascending by size, give 1, 2, 0.
    std::iota(order.begin(), order.end(), 0);
    const int column0 = m_sortColumn;
    const bool ascending = m_ascending;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const SListRow& a = *m_model->Row(x);
        const SListRow& b = *m_model->Row(y);
        if (int c = CompareRows(a, b, column0, ascending)) return c < 0;
        // Ties are settled by bytes, ascending whichever way the sort runs. Rows equal there too
        // keep their present order, because the sort is stable.
        return a.bytes < b.bytes;
    });
    m_model->ApplyOrder(order);
    ++m_sortCount;
}

namespace {
template <typename T>
int cmp3(const T& a, const T& b) {
    // Compares instead of subtracting, so large sizes cannot overflow and the result can be
    // negated for a descending sort.
    return a < b ? -1 : (b < a ? 1 : 0);
}
int nameOrder(const SListRow& a, const SListRow& b) {
    if (int c = NaturalCompare(a.name, b.name)) return c;
    return cmp3(a.bytes, b.bytes);
}
int codeUnits(const QString& a, const QString& b) {
    // Order by code unit, not by language: "Z" comes before "a".
    return a.compare(b, Qt::CaseSensitive) < 0 ? -1 : (a == b ? 0 : 1);
}
} // namespace

// An answer wrapped in dir turns with the direction, one wrapped in fixed does not. An override
// has to stay consistent, as stable_sort requires: if a goes before b, b must not go before a.
int COrlixShellListCtrl::CompareRows(const SListRow& a, const SListRow& b, int column, bool ascending) const {
    const auto dir = [ascending](int c) { return ascending ? c : -c; };
    // Fixed answers keep their place whatever the direction.
    const auto fixed = [](bool aFirst) { return aFirst ? -1 : 1; };
    if (!a.data || !b.data) return 0;
    if (column == 0) {
        // Under the name column folders turn with the direction: first when ascending, last when
        // descending.
        if (a.folder != b.folder) return dir(a.folder ? -1 : 1);
        return dir(nameOrder(a, b));
    }
    if (column >= 1 && column <= 5) {
        if (a.folder != b.folder) return fixed(a.folder);
        // Folders stay on top both ways; within folders and within files, rows without attributes
        // come first. Two such rows have no values to compare, so they tie and the caller's bytes
        // decide.
        if (a.hasAttrs != b.hasAttrs) return fixed(!a.hasAttrs);
        if (!a.hasAttrs) return 0;
        switch (column) {
        case 1:
            // Folders keep ascending names under the size column while files turn. Descending,
            // folders B and A with files of 10 and 20 bytes come out as A, B, 20, 10.
            return a.folder ? nameOrder(a, b) : dir(cmp3(a.size, b.size));
        case 2:
            return dir(cmp3(a.mtime, b.mtime));
        case 3:
            return dir(cmp3(a.ctime, b.ctime));
        case 4:
            return dir(cmp3(a.atime, b.atime));
        default:
            return dir(codeUnits(a.attrText, b.attrText));
        }
    }
    if (column >= 6 && column <= 10) {
        // Folders lead both ways but turn by name among themselves, and files without a record
        // come before those with one. Column 6 compares pages as numbers, because as text 10 would
        // come before 9.
        if (a.folder && b.folder) return dir(nameOrder(a, b));
        if (a.folder != b.folder) return fixed(a.folder);
        if (a.hasRecord != b.hasRecord) return fixed(!a.hasRecord);
        if (!a.hasRecord) return 0;
        if (column == 6) return dir(cmp3(a.pages, b.pages));
        return dir(codeUnits(a.texts[size_t(column)], b.texts[size_t(column)]));
    }
    return 0;
}

// ---- views ----

void COrlixShellListCtrl::SetViewType(int viewType) {
    if (viewType == m_viewType) return;
    const int old = m_viewType;
    m_viewType = viewType;
    if (viewType < kIcons || viewType > kThumbnails) return; // stored, view unchanged
    QAbstractItemView* before = CurrentView();
    const bool hadFocus = before && before->hasFocus();
    ApplyView();
    OnViewTypeChanged(old);
    if (hadFocus) CurrentView()->setFocus();
}

int COrlixShellListCtrl::ThumbnailEdge() const { return 100; }

void COrlixShellListCtrl::ApplyView() {
    // Before Init there is no stack; the stored type takes effect when Init calls this.
    if (!m_stack) return;
    if (m_viewType == kDetails) {
        m_stack->setCurrentWidget(m_details);
        setFocusProxy(m_details);
        return;
    }
    switch (m_viewType) {
    case kList:
        m_icons->setViewMode(QListView::ListMode);
        m_icons->setFlow(QListView::TopToBottom);
        m_icons->setWrapping(true);
        m_icons->setIconSize(QSize(16, 16));
        // An empty size turns the grid off; without this the list would keep the cells of the icon
        // view shown before, such as 96 by 72.
        m_icons->setGridSize(QSize());
        break;
    case kTiles:
        m_icons->setViewMode(QListView::IconMode);
        m_icons->setFlow(QListView::LeftToRight);
        m_icons->setWrapping(true);
        m_icons->setIconSize(QSize(48, 48));
        m_icons->setGridSize(QSize(240, 72));
        break;
    case kThumbnails: {
        const int s = ThumbnailEdge();
        m_icons->setViewMode(QListView::IconMode);
        m_icons->setFlow(QListView::LeftToRight);
        m_icons->setWrapping(true);
        m_icons->setIconSize(QSize(s, s));
        // An edge of 100 gives cells of 124 by 144, which leaves room for the name beside the
        // picture's own space.
        m_icons->setGridSize(QSize(s + 24, s + 44));
        break;
    }
    default: // Icons
        m_icons->setViewMode(QListView::IconMode);
        m_icons->setFlow(QListView::LeftToRight);
        m_icons->setWrapping(true);
        m_icons->setIconSize(QSize(32, 32));
        m_icons->setGridSize(QSize(96, 72));
        break;
    }
    m_icons->setWordWrap(true);
    m_stack->setCurrentWidget(m_icons);
    setFocusProxy(m_icons);
    // ItemDecoration depends on the view type, so the items are painted again even when the same
    // widget stays on show, as from icons to thumbnails.
    m_icons->viewport()->update();
}

QVariant COrlixShellListCtrl::ItemDecoration(int row) {
    const SListRow* r = m_model->Row(row);
    if (!r || !r->data) return {};
    if (m_viewType == kThumbnails) {
        // A null pixmap is no failure: the row falls back to its ordinary icon, as it does in this
        // base list, whose GetItemThumbnail returns none.
        const QPixmap pixmap = GetItemThumbnail(row);
        if (!pixmap.isNull()) return pixmap;
    }
    return RowIcon(*r);
}

QIcon COrlixShellListCtrl::RowIcon(const SListRow& row) const {
    return CShellNamespace::KindIcon(row.data->absolute, row.folder, row.iconName);
}

QPixmap COrlixShellListCtrl::GetItemThumbnail(int) { return {}; }

// ---- queries ----

int COrlixShellListCtrl::FindItemIndexByPidl(const CShellItemId& absolute) const {
    return m_manager ? m_rows->FindByPidl(absolute) : -1;
}

int COrlixShellListCtrl::FindItemIndexByName(const QString& displayName) const {
    return m_rows->FindByName(displayName);
}

QByteArray COrlixShellListCtrl::GetItemPath(int row) const {
    const SListRow* r = m_model->Row(row);
    if (!m_manager || !r || !r->data) return {};
    return PidlToPath(r->data->absolute);
}

std::vector<int> COrlixShellListCtrl::SelectedRows() const { return m_selection->Rows(); }

int COrlixShellListCtrl::GetSelectedPaths(std::vector<QByteArray>& paths) const { return m_selection->Paths(paths); }

QByteArray COrlixShellListCtrl::GetFolderPath() const { return m_manager ? PidlToPath(m_folderId) : QByteArray(); }

// Answers 1 for a folder, 0 for another item and -1 when there is no such row, record or manager.
// A plain truth test counts -1 as a folder.
int COrlixShellListCtrl::IsFolderItem(int row) const {
    const SListRow* r = m_model->Row(row);
    if (!m_manager || !r || !r->data) return -1;
    return r->folder ? 1 : 0;
}

void COrlixShellListCtrl::ClearSelection() { m_selection->Clear(); }

int COrlixShellListCtrl::FocusedRow() const { return m_selection->Focused(); }

void COrlixShellListCtrl::SetFocusedRow(int row, bool select) { m_selection->SetFocused(row, select); }

void COrlixShellListCtrl::OpenItem(int row) {
    const SListRow* r = m_model->Row(row);
    if (!r || !r->data) return;
    if (r->folder) {
        emit openFolderRequested(r->data->absolute);
        return;
    }
    // Regular files only: pipes, devices and sockets are never opened.
    const QByteArray path = GetItemPath(row);
    if (path.isEmpty() || !r->hasAttrs || r->device) return;
    // The member OpenItem, which takes a row, hides the shell function of the same name, so that
    // call has to be qualified.
    if (m_opener)
        m_opener(path);
    else
        OrlixShell::OpenItem(path);
}

void COrlixShellListCtrl::NotifyCounts() {
    emit countsChanged(m_model->RowCount(), m_details ? int(SelectionModel()->selectedRows().size()) : 0);
}

// ---- keyboard and menus ----

bool COrlixShellListCtrl::eventFilter(QObject* watched, QEvent* event) {
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    // Keys for an open name editor are left to it.
    if (view && event->type() == QEvent::KeyPress && QApplication::focusWidget() == view)
        if (HandleKey(view, static_cast<QKeyEvent*>(event)->key())) return true;
    return QWidget::eventFilter(watched, event);
}

bool COrlixShellListCtrl::HandleKey(QAbstractItemView*, int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const int focused = FocusedRow();
        if (focused >= 0) OpenItem(focused);
        return true;
    }
    // The small list view is left out, so Left and Right keep Qt's own movement there.
    const bool iconViews = m_viewType == kIcons || m_viewType == kTiles || m_viewType == kThumbnails;
    if (!iconViews || (key != Qt::Key_Left && key != Qt::Key_Right)) return false;
    const int count = m_model->RowCount();
    if (count == 0) return true;
    const int focused = FocusedRow();
    // With 5 rows, Right from 4 wraps to 0 and Left from 0 wraps to 4. With no focus (-1), Right
    // gives 0 and Left gives -2, which also becomes 4.
    int next = key == Qt::Key_Left ? focused - 1 : focused + 1;
    if (next < 0) next = count - 1;
    if (next >= count) next = 0;
    // SetFocusedRow adds to the selection, so without this the rows passed by the arrow keys would
    // stay selected.
    ClearSelection();
    SetFocusedRow(next);
    return true;
}

void COrlixShellListCtrl::OnContextMenu(QAbstractItemView* view, const QPoint& pos) {
    // The position counts from the viewport, not the view; mapped from the view, it would be off
    // by the header's height in details.
    const QPoint global = view->viewport()->mapToGlobal(pos);
    if (!SelectedRows().empty())
        ShowSelectionContextMenu(global);
    else
        OnBackgroundContextMenu(global);
}

void COrlixShellListCtrl::OnBackgroundContextMenu(const QPoint&) {}

void COrlixShellListCtrl::ShowHeaderMenu(const QPoint& globalPos) {
    if (m_headerMenu) m_headerMenu->popup(globalPos);
}

bool COrlixShellListCtrl::TriggerMenuCommand(int id) {
    // The sink's answer is final and the checks below are skipped, so whoever sets it has to judge
    // whether the command can run.
    if (m_commandSink) return m_commandSink(id);
    if (!handlesCommand(id) || !isCommandEnabled(id)) return false;
    runCommand(id);
    return true;
}

void COrlixShellListCtrl::ShowSelectionContextMenu(const QPoint& globalPos) {
    if (!m_manager || SelectedRows().empty()) return;
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu has to outlive this call and deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const int focused = FocusedRow();
    QAction* open = menu->addAction(tr("&Open"));
    connect(open, &QAction::triggered, this, [this, focused] { OpenItem(focused); });
    open->setEnabled(focused >= 0);
    menu->addSeparator();
    const std::pair<const char*, int> items[] = {
        {"Cu&t", Cmd::EditCut},          {"&Copy", Cmd::EditCopy}, {nullptr, 0},
        {"&Delete", Cmd::EditDelete},    {"Rena&me", Cmd::Rename}, {nullptr, 0},
        {"P&roperties", Cmd::Properties}};
    for (const auto& [text, id] : items) {
        if (!text) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(tr(text));
        action->setEnabled(isCommandEnabled(id));
        // The id = id form copies the value, since a C++17 lambda cannot capture a structured
        // binding by name.
        connect(action, &QAction::triggered, this, [this, id = id] {
            // Asked again because the state can change while the menu is open.
            if (isCommandEnabled(id)) runCommand(id);
        });
    }
    menu->popup(globalPos);
    CurrentView()->setFocus();
}
