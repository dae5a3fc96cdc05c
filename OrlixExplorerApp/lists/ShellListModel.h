// The rows of the file list: one per item of the shown folder, each with
// its item record and the texts of every column, read once when the row is
// written. Views draw from these texts and sorting compares them, so
// neither goes back to the file system or the cache per paint or per
// comparison. Decorations are asked of the list lazily.
#pragma once

#include "ShellManager.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class COrlixShellListCtrl;

constexpr int kMaxListColumns = 11;

struct SListRow {
    std::unique_ptr<OrlixShell::SShellItemData> data;
    QString name;     // display name, the cache key
    QByteArray bytes; // the item's own name bytes
    bool folder = false;
    bool hasAttrs = false;
    bool device = false;
    bool canRename = false;
    bool ghosted = false;
    bool cut = false;
    int64_t size = 0;
    int64_t mtime = 0, ctime = -1, atime = 0; // nanoseconds; ctime -1 when unknown
    int64_t readAt = 0;                       // steady clock when the facts were read
    QString attrText;
    // Texts of the facts and the type's icon, made with them off the window's thread.
    QString sizeText, mtimeText, ctimeText, atimeText;
    QString iconName;
    bool hasRecord = false;
    int32_t pages = 0;
    std::array<QString, kMaxListColumns> texts;
};

class CShellListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CShellListModel(COrlixShellListCtrl* list);

    struct SColumn {
        QString title;
        Qt::Alignment align;
    };
    void SetColumns(std::vector<SColumn> columns);
    const std::vector<SColumn>& Columns() const { return m_columns; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    SListRow* Row(int i) const { return i >= 0 && i < int(m_rows.size()) ? m_rows[size_t(i)].get() : nullptr; }
    int RowCount() const { return int(m_rows.size()); }
    void Clear();
    // Appends (or inserts at row) and answers the index.
    int Insert(std::unique_ptr<SListRow> row, int at = -1);
    void Remove(int row);
    // Appends many rows with one insertion.
    void Append(std::vector<std::unique_ptr<SListRow>> rows);
    // Removes these rows (any order): a few runs one by one, many scattered
    // rows moved behind the rest in one pass and removed at once.
    void RemoveRows(std::vector<int> rows);
    // Replaces every row at once (a fill).
    void SetRows(std::vector<std::unique_ptr<SListRow>> rows);
    // A new record for a row in place (a rename).
    void Replace(int row, std::unique_ptr<SListRow> record);
    // One dataChanged for the whole row.
    void RowChanged(int row);
    void AllChanged();
    // Puts rows already in the order of less among the sorted rows: a few
    // one by one at their places, many appended and moved into place at once.
    using RowLess = std::function<bool(const SListRow&, const SListRow&)>;
    void MergeSorted(std::vector<std::unique_ptr<SListRow>> rows, const RowLess& less);
    // The row of a name (its own bytes or its display name); none: null.
    SListRow* FindBytes(const QByteArray& bytes) const;
    SListRow* FindName(const QString& name) const;
    // Room in the name index for this many rows, made once when a fill
    // learns the folder's size, so that it never grows in one long step.
    void Reserve(size_t rows);
    // The order the rows are kept in now; empty when they are not sorted.
    using OrderOf = std::function<RowLess()>;
    void SetOrder(OrderOf order) { m_order = std::move(order); }
    // Where a row is (-1: not a row): by binary search in the sorted rows;
    // those not found so (unsorted rows) in one pass for all of them.
    int IndexOf(const SListRow* row) const;
    std::unordered_map<const SListRow*, int> IndexesOf(const std::vector<const SListRow*>& rows) const;
    // Reorders the rows; persistent indexes (selection, focus) follow.
    void ApplyOrder(const std::vector<int>& order);

private:
    COrlixShellListCtrl* m_list;
    std::vector<SColumn> m_columns;
    // Puts each run of rows at its place (places in rising order).
    void InsertRuns(std::vector<std::unique_ptr<SListRow>> rows, const std::vector<int>& places);
    void Index(SListRow* row);
    void Unindex(const SListRow* row);
    // The place of a row in the sorted rows; -1 when not found by search.
    int SearchPlace(const SListRow* row, const RowLess& less) const;
    // Persistent indexes (selection, focus) follow rows to new places.
    void MovePersistent(const std::vector<int>& newPos);

    std::vector<std::unique_ptr<SListRow>> m_rows;
    // The rows by name, kept with every insertion and removal.
    std::unordered_map<QByteArray, SListRow*> m_byBytes;
    std::unordered_map<QString, SListRow*> m_byName;
    OrderOf m_order;
};
