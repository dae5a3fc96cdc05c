/*
 * Decides which rows a file list admits, what their cells say and how its columns are laid out.
 * FillRowTexts fills an admitted row: the first six texts come from the row's own facts through
 * GetItemColumnText, the others from one cache record, and they stay in the row. The logical
 * column number ties the code together, as it indexes kColumnSpecs, the header sections, the
 * header menu's actions and the row's texts. InitColumns therefore has to build the columns and
 * the menu before a layout is loaded or a column is toggled.
 */
#include "DocumentsListCtrl.h"

#include "CommandIds.h"
#include "ListFormat.h"

#include <QActionGroup>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QTreeView>

#include <algorithm>

using namespace OrlixShell;

// ---- the extension filter ----

void COrlixFilteredByExtShellListCtrl::AddExtension(const QString& extension) {
    // IncludeItem looks up lower-cased suffixes that begin with a dot. ".PDF" is stored as ".pdf"
    // and matches; the dot is not added here, so the caller has to pass it.
    m_extensions.insert(extension.toLower());
}

void COrlixFilteredByExtShellListCtrl::SetFilterText(const QString& extensions) {
    m_extensions.clear();
    // Returning here leaves the set empty, which admits everything. Splitting an empty text would
    // yield one empty piece, and the set would no longer count as empty.
    if (extensions.isEmpty()) return;
    for (const QString& piece : extensions.split('|')) AddExtension(piece);
}

bool COrlixFilteredByExtShellListCtrl::IncludeItem(const SListRow& row) const {
    // Tested before anything else, so without a filter even a row that has no data is admitted.
    // With a filter such a row is refused, folder or not.
    if (m_extensions.empty()) return true;
    if (!m_manager || !row.data) return false;
    if (row.folder) return true;
    const QByteArray path = PidlToPath(row.data->absolute);
    if (path.isEmpty()) return true; // not a file-system object
    // Each suffix from the last dot backwards: "a.fb2.zip" tries ".zip", then ".fb2.zip".
    QString rest = QFile::decodeName(path);
    // A dot in a folder name must not count as the start of an extension: in "/a.pdf/notes" the
    // last slash stands after the last dot, so the loop does not run and the file is refused.
    const qsizetype slash = rest.lastIndexOf('/');
    QString key;
    qsizetype dot = rest.lastIndexOf('.');
    while (dot >= 0 && slash < dot) {
        key = rest.mid(dot).toLower() + key;
        if (m_extensions.count(key)) return true;
        // Cutting at the dot lets the next search find the one before it. The slash index stays
        // valid, since only text behind it is cut off.
        rest.truncate(dot);
        dot = rest.lastIndexOf('.');
    }
    return false;
}

// ---- columns ----

namespace {

struct SColumnSpec {
    const char* title;
    Qt::Alignment align;
};
// Listed by logical column number. A new order here has to be followed in FillRowTexts and
// GetItemColumnText, and it changes which column a stored ColumnInfo entry belongs to.
constexpr SColumnSpec kColumnSpecs[COrlixDocumentsShellListCtrl::kColumns] = {
    {"Name", Qt::AlignLeft},         {"Size", Qt::AlignRight},         {"Date Modified", Qt::AlignLeft},
    {"Date Created", Qt::AlignLeft}, {"Date Accessed", Qt::AlignLeft}, {"Attributes", Qt::AlignLeft},
    {"Pages Count", Qt::AlignRight}, {"Author", Qt::AlignLeft},        {"Title", Qt::AlignLeft},
    {"Subject", Qt::AlignLeft},      {"Keywords", Qt::AlignLeft},
};
constexpr int kToggleFirst = 330;
constexpr int kDefaultWidth = kLayoutDefaultWidth;
static_assert(COrlixDocumentsShellListCtrl::kColumns == kLayoutColumns);

} // namespace

COrlixDocumentsShellListCtrl::COrlixDocumentsShellListCtrl(COrlixShellManager* manager, QWidget* parent)
    : COrlixFilteredByExtShellListCtrl(manager, parent) {
    setObjectName(QStringLiteral("DocumentsList"));
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &COrlixDocumentsShellListCtrl::OnTimer);
    // Called here and not from a base constructor, so that virtual calls made during it reach this
    // class's overrides.
    Init();
}

COrlixDocumentsShellListCtrl::~COrlixDocumentsShellListCtrl() {
    // This body runs before the members are destroyed, so the cache is still whole when its worker
    // is told to stop.
    m_timer.stop();
    m_cache.StopWorker();
}

void COrlixDocumentsShellListCtrl::SetCacheFile(FileCacheStorage::CFileCacheStorage* file) {
    m_cache.SetCacheFile(file);
}

void COrlixDocumentsShellListCtrl::InitColumns() {
    std::vector<CShellListModel::SColumn> columns;
    for (const SColumnSpec& spec : kColumnSpecs) columns.push_back({tr(spec.title), spec.align});
    m_model->SetColumns(std::move(columns));
    auto* menu = new QMenu(this);
    // The actions go in by logical number with nothing between them, because ToggleColumn and
    // LoadColumnInfo find a column's action by its place in the menu.
    for (int k = 0; k < kColumns; ++k) {
        DetailsView()->header()->resizeSection(k, kDefaultWidth);
        QAction* action = menu->addAction(tr(kColumnSpecs[k].title));
        action->setCheckable(true);
        action->setChecked(true);
        action->setData(kToggleFirst + k);
        action->setEnabled(k != 0); // Name cannot be hidden
        // Qt sends triggered for a user's click but not for setChecked, so correcting a check mark
        // from code does not toggle the column again.
        connect(action, &QAction::triggered, this, [this, k] { ToggleColumn(k); });
    }
    SetHeaderMenu(menu);
}

bool COrlixDocumentsShellListCtrl::IsColumnShown(int logical) const {
    return logical >= 0 && logical < kColumns && !DetailsView()->header()->isSectionHidden(logical);
}

std::vector<int> COrlixDocumentsShellListCtrl::ShownColumnsInOrder() const {
    const QHeaderView* header = DetailsView()->header();
    std::vector<int> shown;
    // Walks the places on screen and translates each to its logical number, which a section keeps
    // when it is moved. If Name, Date Modified and Size are shown in that order, the result is {0,
    // 2, 1}.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical)) shown.push_back(logical);
    }
    return shown;
}

void COrlixDocumentsShellListCtrl::ToggleColumn(int k) {
    // Refusing 0 keeps Name on show, and the sort can fall back on it when the sorted column is
    // hidden.
    if (k <= 0 || k >= kColumns) return;
    QHeaderView* header = DetailsView()->header();
    QAction* action = HeaderMenu()->actions().value(k);
    if (IsColumnShown(k)) {
        if (k == m_sortColumn) SortByColumn(0, 0); // hiding the sorted column sorts by Name
        header->hideSection(k);
    } else {
        header->showSection(k);
        // A column shown again starts at the default width, not at the one it had when it was
        // hidden.
        header->resizeSection(k, kDefaultWidth);
    }
    // The mark is read back from the header: a click has already flipped the action, a call from
    // code has not.
    if (action) action->setChecked(IsColumnShown(k));
    emit columnsChanged();
}

void COrlixDocumentsShellListCtrl::LoadColumnInfo(QSettings& settings) {
    std::array<SColumnInfo, kLayoutColumns> entries;
    for (int k = 0; k < kColumns; ++k)
        ParseColumnInfo(settings.value(QStringLiteral("ListCtrl/ColumnInfo%1").arg(k)).toString(), &entries[size_t(k)]);
    const SColumnLayoutPlan plan = PlanColumnLayout(entries);
    // The header stays as it is and columnsChanged is not sent when the plan is not to be applied.
    if (!plan.apply) return;
    QHeaderView* header = DetailsView()->header();
    for (int k = 0; k < kColumns; ++k) {
        const bool visible = plan.widths[size_t(k)] > 0;
        if (visible) {
            header->showSection(k);
            header->resizeSection(k, plan.widths[size_t(k)]);
        } else {
            header->hideSection(k);
        }
        if (QAction* action = HeaderMenu()->actions().value(k)) action->setChecked(visible);
    }
    // Columns the plan does not place are appended by logical number. For a sequence {0, 7},
    // columns 1 to 6 and then 8 to 10 follow.
    std::vector<int> sequence = plan.sequence;
    for (int k = 0; k < kColumns; ++k)
        if (std::find(sequence.begin(), sequence.end(), k) == sequence.end()) sequence.push_back(k);
    // Places are filled from the left, and the section's present place is looked up at each step
    // because earlier moves shift it. From the natural order, a sequence starting 0, 7 moves
    // column 7 from place 7 to place 1, and columns 1 to 6 slide one to the right.
    for (int position = 0; position < int(sequence.size()); ++position)
        header->moveSection(header->visualIndex(sequence[size_t(position)]), position);
    emit columnsChanged();
}

void COrlixDocumentsShellListCtrl::SaveColumnInfo(QSettings& settings) const {
    const QHeaderView* header = DetailsView()->header();
    const std::vector<int> shown = ShownColumnsInOrder();
    for (int k = 0; k < kColumns; ++k) {
        const auto at = std::find(shown.begin(), shown.end(), k);
        // The numbers are the width, a shown flag and the place among the shown columns. A column
        // 120 wide that stands third is stored as "120,1,2"; hidden ones are not counted in the
        // place.
        QString text = QStringLiteral("0,0,0");
        if (at != shown.end())
            text = QStringLiteral("%1,1,%2").arg(header->sectionSize(k)).arg(int(at - shown.begin()));
        settings.setValue(QStringLiteral("ListCtrl/ColumnInfo%1").arg(k), text);
    }
}

// ---- texts ----

// The worker opens the file by its own name bytes, not by the display name.
FileCacheStorage::COrlixDocumentCache* COrlixDocumentsShellListCtrl::GetDocument(const SListRow& row) {
    ++m_getDocumentCalls;
    // The row's facts tell a regular file: no look at the file here.
    const std::optional<bool> regular = row.hasAttrs ? std::optional<bool>(!row.folder && !row.device) : std::nullopt;
    // The last argument has three states: true for a row that is neither folder nor device, false
    // for one that is either, and empty when the row's attributes are not known.
    return m_cache.GetDocument(row.name.toStdU16String(), row.bytes.toStdString(), regular);
}

void COrlixDocumentsShellListCtrl::FillRowTexts(SListRow& row) {
    for (int c = 0; c <= 5; ++c) row.texts[size_t(c)] = GetItemColumnText(c, row);
    // Cleared before the early returns below, so that a row filled before does not keep old
    // document texts when it now has no record.
    for (int c = 6; c < kColumns; ++c) row.texts[size_t(c)].clear();
    row.hasRecord = false;
    row.pages = 0;
    if (row.folder || !row.data) return;
    // One record per row write: the texts stay with the row for drawing and sorting.
    CRefPtr<FileCacheStorage::COrlixDocumentCache> record(GetDocument(row));
    if (!record) return;
    // GetItemThumbnail asks the cache for a picture only when this is set; otherwise it draws the
    // placeholder.
    row.hasRecord = true;
    row.pages = record->PageCount();
    row.texts[6] = tr("%1 page(s)").arg(record->PageCount());
    row.texts[7] = QString::fromStdU16String(record->GetAuthor());
    row.texts[8] = QString::fromStdU16String(record->GetTitle());
    row.texts[9] = QString::fromStdU16String(record->GetSubject());
    row.texts[10] = QString::fromStdU16String(record->GetKeywords());
}

QString COrlixDocumentsShellListCtrl::GetItemColumnText(int column, const SListRow& row) const {
    if (!row.data || !m_manager) return tr("Unknown");
    switch (column) {
    case 0:
    case 1:
    case 2:
        return COrlixShellListCtrl::GetItemColumnText(column, row); // name, size, date modified
    case 3:
        return row.ctimeText;
    case 4:
        return row.atimeText;
    case 5:
        return row.attrText;
    default:
        // Hands back what FillRowTexts stored, so it cannot be the source for filling columns 6 to
        // 10. The column has to be a valid index into texts.
        return row.texts[size_t(column)]; // the document columns come from the record
    }
}

// ---- menus ----

void COrlixDocumentsShellListCtrl::FillSortMenu(QMenu* menu) {
    menu->clear();
    // A QActionGroup is exclusive by default, so one sort column at most carries the mark.
    auto* group = new QActionGroup(menu);
    for (int k : ShownColumnsInOrder()) {
        QAction* action = menu->addAction(tr(kColumnSpecs[k].title));
        action->setCheckable(true);
        action->setChecked(k == m_sortColumn);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, k] { SortByColumn(-1, k); });
    }
}

QMenu* COrlixDocumentsShellListCtrl::BuildBackgroundMenu() {
    auto* menu = new QMenu(this);
    // The menu deletes itself when it closes, so a caller must not keep the pointer beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto addCommand = [this](QMenu* m, const QString& text, int id) {
        QAction* action = m->addAction(text);
        connect(action, &QAction::triggered, this, [this, id] { TriggerMenuCommand(id); });
        return action;
    };
    QMenu* view = menu->addMenu(tr("&View"));
    const std::pair<const char*, int> views[] = {{"&Details", Cmd::ViewDetails},
                                                 {"&List", Cmd::ViewList},
                                                 {"&Icons", Cmd::ViewIcons},
                                                 {"&Tiles", Cmd::ViewTiles},
                                                 {"T&humbnails", Cmd::ViewThumbnails}};
    // Indexed by m_viewType, whose order differs from the menu's: type 1 gives ViewDetails, so the
    // first menu entry is checked. The range test below guards this index.
    const int current[] = {Cmd::ViewIcons, Cmd::ViewDetails, Cmd::ViewList, Cmd::ViewTiles, Cmd::ViewThumbnails};
    for (const auto& [text, id] : views) {
        QAction* action = addCommand(view, tr(text), id);
        action->setCheckable(true);
        action->setChecked(m_viewType >= 0 && m_viewType <= 4 && current[m_viewType] == id);
    }
    menu->addSeparator();
    addCommand(menu, tr("&Refresh\tF5"), Cmd::Refresh);
    FillSortMenu(menu->addMenu(tr("&Arrange Items by")));
    menu->addSeparator();
    addCommand(menu, tr("&New folder"), Cmd::NewFolder);
    menu->addSeparator();
    addCommand(menu, tr("&Properties"), Cmd::FolderProperties);
    return menu;
}

void COrlixDocumentsShellListCtrl::OnBackgroundContextMenu(const QPoint& globalPos) {
    // popup returns at once while the menu is still open, which is why the menu lives on the heap
    // and frees itself.
    BuildBackgroundMenu()->popup(globalPos);
}

// ---- folders ----

void COrlixDocumentsShellListCtrl::ShowFolder(const QByteArray& path) {
    if (path.isEmpty()) { // the root "Computer"
        // Without a bound m_folder nothing is on display yet, so the root is shown even if
        // m_folderId already reads as the root.
        if (!m_folder || !m_folderId.IsRoot()) DisplayFolder(nullptr);
        return;
    }
    const QByteArray normal = NormalizeAbsolutePath(path);
    if (normal.isEmpty()) return;
    // Compared in normalised form, since another spelling of the shown folder's path would
    // otherwise load it again.
    if (m_folder && normal == GetFolderPath()) return;
    // A folder the tree or the frame has found: no file-system call here (it
    // may wait on a slow share); the list's threads read it and say in the
    // list when it cannot be read.
    const CShellItemId id = CShellNamespace::IdOfPath(normal);
    if (!id.IsNull() && m_manager && m_manager->GetDesktopFolder())
        ShowBoundFolder(std::make_shared<CShellFolder>(id), id);
}

void COrlixDocumentsShellListCtrl::ShowFolderId(const CShellItemId& folder) {
    if (m_folder && folder == m_folderId) return;
    DisplayFolderId(folder);
}
