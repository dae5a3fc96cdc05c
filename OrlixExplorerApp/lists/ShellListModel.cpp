/*
 * Holds the file list's rows and presents them to Qt's views, asking the list control for icons,
 * dimming, renames and drops. The model owns the records in display order, and two maps point to
 * them by byte name and by display name, so rows enter the maps on insertion and leave them before
 * they are destroyed. Bulk changes weigh separate insertions or removals against a single
 * reordering, which also moves the persistent indexes. Merging and fast position lookups rely on
 * the rows being sorted by the comparison in use.
 */
#include "ShellListModel.h"

#include "ShellClipboard.h"
#include "ShellListCtrl.h"

#include <QApplication>
#include <QMimeData>
#include <QPalette>

#include <algorithm>

using namespace OrlixShell;

CShellListModel::CShellListModel(COrlixShellListCtrl* list) : QAbstractTableModel(list), m_list(list) {}

void CShellListModel::SetColumns(std::vector<SColumn> columns) {
    beginResetModel();
    m_columns = std::move(columns);
    endResetModel();
}

// A valid parent is a row, and rows have no children; the same holds for columns.
int CShellListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int CShellListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

// Row() yields null for a row that does not exist, which gives an empty value. A row's texts must
// cover the set columns, as they are read here by column number.
QVariant CShellListModel::data(const QModelIndex& index, int role) const {
    const SListRow* row = Row(index.row());
    const int column = index.column();
    if (!row || column < 0 || column >= int(m_columns.size())) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row->texts[size_t(column)];
    case Qt::EditRole:
        return column == 0 ? row->name : QVariant();
    case Qt::DecorationRole:
        return column == 0 ? m_list->ItemDecoration(index.row()) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(m_columns[size_t(column)].align | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (m_list->IsDimmed(*row)) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    default:
        return {};
    }
}

QVariant CShellListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_columns.size())) return {};
    if (role == Qt::DisplayRole) return m_columns[size_t(section)].title;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(m_columns[size_t(section)].align | Qt::AlignVCenter);
    return {};
}

// The invalid index stands for the background, which accepts drops for the shown folder. On rows,
// drops are accepted by folders and editing is limited to the first column.
Qt::ItemFlags CShellListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled; // the background: the shown folder
    const SListRow* row = Row(index.row());
    if (!row) return Qt::NoItemFlags;
    // A flat list: the tree view's layout of many rows asks nothing more.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == 0 && row->canRename) f |= Qt::ItemIsEditable;
    if (row->folder) f |= Qt::ItemIsDropEnabled;
    return f;
}

// Passes the edit on to the list as a rename; the row itself is not changed here, and the list's
// answer tells the view whether it was accepted.
bool CShellListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != 0 || !Row(index.row())) return false;
    return m_list->RenameRow(index.row(), value.toString());
}

QStringList CShellListModel::mimeTypes() const {
    return {QString::fromLatin1(kMimeUriList), QString::fromLatin1(kMimeGnomeCopiedFiles)};
}

QMimeData* CShellListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<QByteArray> paths;
    std::vector<int> seen;
    for (const QModelIndex& index : indexes) {
        // A selection has an index per cell, so two selected rows with five columns arrive as ten
        // indexes and must give two paths.
        if (std::find(seen.begin(), seen.end(), index.row()) != seen.end()) continue;
        seen.push_back(index.row());
        const QByteArray path = m_list->GetItemPath(index.row());
        if (!path.isEmpty()) paths.push_back(path);
    }
    // Without data the view starts no drag, which covers rows that have no path.
    return paths.empty() ? nullptr : CreateDropFiles(paths);
}

Qt::DropActions CShellListModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }
Qt::DropActions CShellListModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

namespace {
// A drop between rows goes to the shown folder, as one on the background.
int dropRow(int row, const QModelIndex& parent) {
    (void)row;
    // A drop on an item comes with that item as parent; without one the target is -1, whatever row
    // number Qt passed.
    return parent.isValid() ? parent.row() : -1;
}
} // namespace

bool CShellListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                      const QModelIndex& parent) const {
    return m_list->DragOverEffect(data, dropRow(row, parent), action == Qt::CopyAction) != kDropNone;
}

bool CShellListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
    // The files are copied or moved by the engine; the rows change through
    // the change notifications, so the view must not remove any itself.
    m_list->DropFiles(data, dropRow(row, parent), action == Qt::CopyAction);
    return false;
}

// An empty model is left alone, which spares the views a needless reset.
void CShellListModel::Clear() {
    if (m_rows.empty()) return;
    beginResetModel();
    m_rows.clear();
    // The maps hold plain pointers to the records just destroyed, so they are emptied within the
    // same reset.
    m_byBytes.clear();
    m_byName.clear();
    endResetModel();
}

int CShellListModel::Insert(std::unique_ptr<SListRow> row, int at) {
    // An impossible place means the end; the place really used is returned.
    if (at < 0 || at > RowCount()) at = RowCount();
    beginInsertRows({}, at, at);
    // Indexed before the move, after which the local pointer is null.
    Index(row.get());
    m_rows.insert(m_rows.begin() + at, std::move(row));
    endInsertRows();
    return at;
}

void CShellListModel::Remove(int row) {
    if (!Row(row)) return;
    beginRemoveRows({}, row, row);
    // Must come before the erase, because Unindex reads the names from the record.
    Unindex(m_rows[size_t(row)].get());
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void CShellListModel::Append(std::vector<std::unique_ptr<SListRow>> rows) {
    if (rows.empty()) return;
    const int first = RowCount();
    // Qt takes inclusive ranges: three rows added to ten are announced as 10 to 12. An empty list
    // has no such range and returned above.
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (const auto& row : rows) Index(row.get());
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

// Removes rows given in any order; duplicates and positions that do not exist are dropped first.
// Neighbouring rows form runs, and the number of runs decides between separate removals and one
// pass over the list.
void CShellListModel::RemoveRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int i) { return !Row(i); }), rows.end());
    if (rows.empty()) return;
    size_t runs = 0;
    // Counts a run at the first entry and after each gap: 2, 3, 4, 9 gives two runs.
    for (size_t k = 0; k < rows.size(); ++k) runs += k == 0 || rows[k] != rows[k - 1] + 1;
    // Each erase moves every row behind it: a few are cheap, many scattered
    // ones would cost their count times the rows.
    constexpr size_t kFewRuns = 8;
    if (runs <= kFewRuns) {
        // From the back, so the indexes of the runs still to go stay valid.
        for (size_t end = rows.size(); end > 0;) {
            // Walks back to the start of the run. For 2, 3, 4, 9 the first round removes 9 alone,
            // the second 2 to 4.
            size_t begin = end - 1;
            while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
            const int first = rows[begin], last = rows[end - 1];
            beginRemoveRows({}, first, last);
            for (int i = first; i <= last; ++i) Unindex(m_rows[size_t(i)].get());
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
            endRemoveRows();
            end = begin;
        }
        return;
    }
    // The rows that stay close up in one pass, the gone ones go behind them
    // and are removed there with one removal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Maps old positions to new ones, for the persistent indexes held by views and selections.
    std::vector<int> newPos(m_rows.size());
    std::vector<std::unique_ptr<SListRow>> kept;
    kept.reserve(m_rows.size());
    size_t k = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (k < rows.size() && rows[k] == int(i)) {
            ++k;
            continue;
        }
        newPos[i] = int(kept.size());
        kept.push_back(std::move(m_rows[i]));
    }
    // Scaled down: removing 1 and 3 from five rows sends 0, 2, 4 to 0, 1, 2 and the removed ones
    // to 3 and 4, with stay at 3.
    const int stay = int(kept.size());
    for (int i : rows) {
        newPos[size_t(i)] = int(kept.size());
        kept.push_back(std::move(m_rows[size_t(i)]));
    }
    m_rows = std::move(kept);
    // The removed rows still exist at this point, so their persistent indexes follow them to the
    // tail, and the removal below invalidates exactly those.
    MovePersistent(newPos);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    beginRemoveRows({}, stay, RowCount() - 1);
    // The maps let go of the records before resize destroys them.
    for (size_t i = size_t(stay); i < m_rows.size(); ++i) Unindex(m_rows[i].get());
    m_rows.resize(size_t(stay));
    endRemoveRows();
}

// Replaces the whole content with a reset. The order given is kept, and the first row of a
// repeated name is the one the maps find.
void CShellListModel::SetRows(std::vector<std::unique_ptr<SListRow>> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    m_byBytes.clear();
    m_byName.clear();
    for (const auto& row : m_rows) Index(row.get());
    endResetModel();
}

void CShellListModel::Replace(int row, std::unique_ptr<SListRow> record) {
    if (!Row(row)) return;
    // The old record leaves the maps first: Index does not overwrite an entry, so with an
    // unchanged name the map would go on pointing to the record destroyed below.
    Unindex(m_rows[size_t(row)].get());
    Index(record.get());
    m_rows[size_t(row)] = std::move(record);
    RowChanged(row);
}

void CShellListModel::RowChanged(int row) {
    // Without columns the last index would be column -1, so nothing is announced.
    if (!Row(row) || m_columns.empty()) return;
    emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
}

void CShellListModel::AllChanged() {
    if (m_rows.empty() || m_columns.empty()) return;
    emit dataChanged(index(0, 0), index(RowCount() - 1, int(m_columns.size()) - 1));
}

// Only the first row of a name is found, as a search from the top would.
void CShellListModel::Index(SListRow* row) {
    m_byBytes.try_emplace(row->bytes, row);
    m_byName.try_emplace(row->name, row);
}

// Compares the pointer as well as the name: a second row of the same name is not in the map, and
// removing it must not drop the first row's entry.
void CShellListModel::Unindex(const SListRow* row) {
    const auto bytes = m_byBytes.find(row->bytes);
    if (bytes != m_byBytes.end() && bytes->second == row) m_byBytes.erase(bytes);
    const auto name = m_byName.find(row->name);
    if (name != m_byName.end() && name->second == row) m_byName.erase(name);
}

SListRow* CShellListModel::FindBytes(const QByteArray& bytes) const {
    const auto found = m_byBytes.find(bytes);
    return found == m_byBytes.end() ? nullptr : found->second;
}

SListRow* CShellListModel::FindName(const QString& name) const {
    const auto found = m_byName.find(name);
    return found == m_byName.end() ? nullptr : found->second;
}

// Finds a row's position by binary search, then compares addresses among its equals. It needs the
// rows sorted by less; -1 can also mean that they are not, so callers follow it with a full scan.
int CShellListModel::SearchPlace(const SListRow* row, const RowLess& less) const {
    if (!less) return -1;
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                               [&](const std::unique_ptr<SListRow>& a, const SListRow* b) { return less(*a, *b); });
    // Names are unique, so the rows that tie with it are few.
    for (; at != m_rows.end() && !less(*row, **at); ++at)
        if (at->get() == row) return int(at - m_rows.begin());
    return -1;
}

int CShellListModel::IndexOf(const SListRow* row) const {
    if (!row) return -1;
    // The order function may be unset or may return no comparison; both lead to the scan below.
    if (const int at = SearchPlace(row, m_order ? m_order() : RowLess()); at >= 0) return at;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].get() == row) return int(i);
    return -1;
}

// Finds many rows at once. Null entries are left out, repeated ones are searched once, and rows
// not in the model keep -1.
std::unordered_map<const SListRow*, int> CShellListModel::IndexesOf(const std::vector<const SListRow*>& rows) const {
    std::unordered_map<const SListRow*, int> out;
    const RowLess less = m_order ? m_order() : RowLess();
    size_t missed = 0;
    for (const SListRow* row : rows) {
        if (!row) continue;
        const auto [at, isNew] = out.emplace(row, -1);
        if (!isNew) continue;
        at->second = SearchPlace(row, less);
        missed += at->second < 0;
    }
    // Rows out of order (or no order) are looked for in one pass.
    if (!missed) return out;
    // This pass costs the same for one miss as for many, where calling IndexOf for each would scan
    // once per miss.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const auto found = out.find(m_rows[i].get());
        if (found != out.end()) found->second = int(i);
    }
    return out;
}

// Merges new rows into the sorted ones. Both sides must already be ordered by less; on a tie the
// new row goes behind the old ones.
void CShellListModel::MergeSorted(std::vector<std::unique_ptr<SListRow>> rows, const RowLess& less) {
    // Few gaps between the old rows take the new ones (a listing comes in
    // order): each run goes in with one insertion; else one reordering.
    constexpr size_t kMaxRuns = 64;
    const auto rowLess = [&](const auto& a, const auto& b) { return less(*a, *b); };
    std::vector<int> places(rows.size());
    auto from = m_rows.begin();
    size_t runs = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        // The search resumes at the last place. With old keys 10, 20, 30 and new 20, 25, 40 the
        // places are 2, 2, 3, which makes two runs.
        from = std::upper_bound(from, m_rows.end(), rows[k], rowLess);
        places[k] = int(from - m_rows.begin());
        runs += k == 0 || places[k] != places[k - 1];
    }
    if (runs <= kMaxRuns) return InsertRuns(std::move(rows), places);
    const int old = RowCount();
    const int added = int(rows.size());
    Append(std::move(rows));
    // The places found tell the merged order; the old rows go first among
    // equals, and nothing is compared again.
    std::vector<int> order;
    order.reserve(m_rows.size());
    int k = 0;
    // Runs up to and including old, so that rows placed behind the last old one are taken too. For
    // places 2, 2, 3 and three old rows the order is 0, 1, 3, 4, 2, 5.
    for (int i = 0; i <= old; ++i) {
        while (k < added && places[size_t(k)] == i) order.push_back(old + k++);
        if (i < old) order.push_back(i);
    }
    ApplyOrder(order);
}

// Makes room in the two maps so that they need not rehash while rows arrive; the row vector itself
// is not touched.
void CShellListModel::Reserve(size_t rows) {
    if (rows <= m_byBytes.size()) return;
    m_byBytes.reserve(rows);
    m_byName.reserve(rows);
}

void CShellListModel::InsertRuns(std::vector<std::unique_ptr<SListRow>> rows, const std::vector<int>& places) {
    // From the back, so the places still to fill stay where they were found.
    for (size_t end = rows.size(); end > 0;) {
        // New rows that share a place form one run and go in with one insertion, keeping their
        // order among themselves.
        size_t begin = end - 1;
        while (begin > 0 && places[begin - 1] == places[end - 1]) --begin;
        const int at = places[end - 1];
        beginInsertRows({}, at, at + int(end - begin) - 1);
        // The pointers are read before the records are moved out of the source list.
        for (size_t k = begin; k < end; ++k) Index(rows[k].get());
        m_rows.insert(m_rows.begin() + at, std::make_move_iterator(rows.begin() + qsizetype(begin)),
                      std::make_move_iterator(rows.begin() + qsizetype(end)));
        endInsertRows();
        end = begin;
    }
}

// Reorders the rows so that place i gets the old row order[i]. A list of the wrong length is
// ignored; one of the right length must name each old row exactly once, since a repeated number
// would leave a null record.
void CShellListModel::ApplyOrder(const std::vector<int>& order) {
    if (order.size() != m_rows.size()) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newPos(order.size());
    // The inverse of order: for 2, 0, 1 old row 2 goes to 0, row 0 to 1 and row 1 to 2.
    for (size_t i = 0; i < order.size(); ++i) newPos[size_t(order[i])] = int(i);
    std::vector<std::unique_ptr<SListRow>> rows(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i) rows[i] = std::move(m_rows[size_t(order[i])]);
    // The maps need no change, as they point to records and not to positions.
    m_rows = std::move(rows);
    MovePersistent(newPos);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Moves the persistent indexes to their rows' new positions, so selection and current item stay
// with their files. It belongs between the two layout signals, once m_rows has its new order.
void CShellListModel::MovePersistent(const std::vector<int>& newPos) {
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // An index beyond the table becomes invalid; the column is kept for the others.
    for (const QModelIndex& index : from)
        to.push_back(index.row() < int(newPos.size()) ? this->index(newPos[size_t(index.row())], index.column())
                                                      : QModelIndex());
    changePersistentIndexList(from, to);
}
