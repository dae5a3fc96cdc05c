// The documents list: the file list limited to the chosen document types,
// with the document columns (pages, Author, Title, Subject, Keywords) read
// from the document cache, the stored column layout, and the Thumbnails
// view whose pictures the cache worker builds in the background.
#pragma once

#include "ShellListCtrl.h"

#include "CacheWorker.h"
#include "ColumnLayout.h"

#include <QTimer>

#include <map>
#include <set>
#include <unordered_map>

class QSettings;

namespace FileCacheStorage {
class CFileCacheStorage;
}

// Keeps folders and the files whose extension (or double extension, as
// ".fb2.zip") is in the set; an empty set keeps everything.
class COrlixFilteredByExtShellListCtrl : public COrlixShellListCtrl {
    Q_OBJECT
public:
    using COrlixShellListCtrl::COrlixShellListCtrl;
    // Lower-cased, with its leading dot.
    void AddExtension(const QString& extension);
    void ClearExtensions() { m_extensions.clear(); }
    // Empties the set and adds each "|"-separated piece of the filter text.
    void SetFilterText(const QString& extensions);

protected:
    bool IncludeItem(const SListRow& row) const override;

private:
    std::set<QString> m_extensions;
};

class COrlixDocumentsShellListCtrl : public COrlixFilteredByExtShellListCtrl {
    Q_OBJECT
public:
    static constexpr int kColumns = 11;
    static constexpr int kTimerMs = 100;

    explicit COrlixDocumentsShellListCtrl(OrlixShell::COrlixShellManager* manager, QWidget* parent = nullptr);
    ~COrlixDocumentsShellListCtrl() override;

    void SetCacheFile(FileCacheStorage::CFileCacheStorage* file);
    FileCacheStorage::COrlixCacheStorage& Cache() { return m_cache; }

    void LoadColumnInfo(QSettings& settings);
    void SaveColumnInfo(QSettings& settings) const;
    bool IsColumnShown(int logical) const;
    void ToggleColumn(int logical);
    // Logical columns in display order, shown ones only.
    std::vector<int> ShownColumnsInOrder() const;

    void SetThumbnailSize(int size);
    int ThumbnailSize() const { return m_thumbnailSize; }
    // Drains the done queue and rewrites the finished rows.
    void OnTimer();
    void UpdateFinishedDocument(const QString& displayName);
    QTimer& Timer() { return m_timer; }
    // How often the cache was asked for a record (sorting must not).
    int GetDocumentCalls() const { return m_getDocumentCalls; }
    // The picture of a row in the Thumbnails view (for tests and drawing).
    QPixmap ThumbnailOf(int row) { return GetItemThumbnail(row); }
    bool IsPlaceholder(const QPixmap& pixmap) const;

    // s x s: the picture fitted and centred, with a grey frame; null for an
    // empty or degenerate picture.
    static QPixmap DrawThumbnail(const QImage& source, int size);
    static QPixmap DrawPlaceholder(const QIcon& icon, int size);

    QMenu* ColumnMenu() const { return HeaderMenu(); }
    QMenu* BuildBackgroundMenu();

public slots:
    // Shows the folder at this path (the folders pane calls it), the root
    // "Computer" for an empty path; the folder shown already is kept as it is.
    void ShowFolder(const QByteArray& path);
    void ShowFolderId(const OrlixShell::CShellItemId& folder);

signals:
    void columnsChanged();

protected:
    void InitColumns() override;
    void FillRowTexts(SListRow& row) override;
    QString GetItemColumnText(int column, const SListRow& row) const override;
    void OnBeforePopulate() override;
    void OnAfterPopulate() override;
    QPixmap GetItemThumbnail(int row) override;
    void OnBackgroundContextMenu(const QPoint& globalPos) override;
    void OnItemUpdated(int row) override;
    int ThumbnailEdge() const override { return m_thumbnailSize; }

private:
    FileCacheStorage::COrlixDocumentCache* GetDocument(const SListRow& row);
    void ClearThumbnails();
    QPixmap Placeholder(const SListRow& row);
    void FillSortMenu(QMenu* menu);

    int m_thumbnailSize = 100;
    FileCacheStorage::COrlixCacheStorage m_cache;
    std::unordered_map<QString, QPixmap> m_thumbnails; // display name -> picture
    std::map<qint64, QPixmap> m_placeholders;          // icon -> placeholder
    QTimer m_timer;
    int m_getDocumentCalls = 0;
};
