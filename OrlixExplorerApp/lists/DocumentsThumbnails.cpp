// The documents list's traffic with the cache worker and its Thumbnails
// view: the cache follows the shown folder, finished documents come back
// through the done queue on a timer, and each row's picture is drawn once
// per fill and size from its record's thumbnail.
#include "DocumentsListCtrl.h"

#include "FileCacheStorage.h"

#include <QFile>
#include <QListView>
#include <QPainter>

using namespace OrlixShell;

namespace {
constexpr QRgb kThumbnailFrame = 0xFF808080;
constexpr QRgb kPlaceholderFrame = 0xFFA9A9A9;
constexpr int kPlaceholderIcon = 48;
} // namespace

QPixmap COrlixDocumentsShellListCtrl::DrawThumbnail(const QImage& source, int s) {
    const int w = source.width(), h = source.height();
    if (s <= 0 || w <= 0 || h <= 0) return {};
    const double scale = double(s) / std::max(w, h);
    const int dw = int(w * scale), dh = int(h * scale);
    if (dw < 1 || dh < 1) return {}; // nothing left to draw
    const int x = (s - dw) / 2, y = (s - dh) / 2;
    // Alpha instead of a mask colour: magenta pixels of a page stay opaque.
    QImage out(s, s, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(x, y, dw, dh), source);
    painter.setPen(QPen(QColor::fromRgba(kThumbnailFrame), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(x, y, dw - 1, dh - 1));
    painter.end();
    return QPixmap::fromImage(out);
}

QPixmap COrlixDocumentsShellListCtrl::DrawPlaceholder(const QIcon& icon, int s) {
    if (s <= 0) return {};
    // Transparent inside a grey frame, the item's icon in the middle.
    QImage out(s, s, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setPen(QPen(QColor::fromRgba(kPlaceholderFrame), 1));
    painter.drawRect(QRect(0, 0, s - 1, s - 1));
    const int side = std::min(kPlaceholderIcon, s - 2);
    if (side > 0 && !icon.isNull()) {
        const QPixmap pixmap = icon.pixmap(side, side);
        const QSize size = pixmap.deviceIndependentSize().toSize();
        painter.drawPixmap((s - size.width()) / 2, (s - size.height()) / 2, pixmap);
    }
    painter.end();
    return QPixmap::fromImage(out);
}

bool COrlixDocumentsShellListCtrl::IsPlaceholder(const QPixmap& pixmap) const {
    for (const auto& [key, placeholder] : m_placeholders)
        if (placeholder.cacheKey() == pixmap.cacheKey()) return true;
    return false;
}

QPixmap COrlixDocumentsShellListCtrl::Placeholder(const SListRow& row) {
    const QIcon icon = RowIcon(row);
    const qint64 key = icon.cacheKey();
    auto found = m_placeholders.find(key);
    if (found != m_placeholders.end()) return found->second;
    const QPixmap pixmap = DrawPlaceholder(icon, m_thumbnailSize);
    m_placeholders.emplace(key, pixmap);
    return pixmap;
}

QPixmap COrlixDocumentsShellListCtrl::GetItemThumbnail(int index) {
    const SListRow* row = m_model->Row(index);
    if (!row || !row->data) return {};
    const auto memo = m_thumbnails.find(row->name);
    if (memo != m_thumbnails.end()) return memo->second;
    // A row without a record shows its placeholder until the worker's
    // answer rewrites it: painting never asks the cache again.
    if (row->folder || !row->hasRecord) return Placeholder(*row);
    QPixmap pixmap;
    if (CRefPtr<FileCacheStorage::COrlixDocumentCache> record{GetDocument(*row)})
        pixmap = DrawThumbnail(record->Thumbnail(), m_thumbnailSize);
    if (pixmap.isNull()) pixmap = Placeholder(*row);
    m_thumbnails.emplace(row->name, pixmap);
    return pixmap;
}

void COrlixDocumentsShellListCtrl::ClearThumbnails() {
    m_thumbnails.clear();
    m_placeholders.clear();
}

void COrlixDocumentsShellListCtrl::SetThumbnailSize(int size) {
    if (size == m_thumbnailSize || size <= 0) return;
    m_thumbnailSize = size;
    ClearThumbnails();
    if (m_viewType == kThumbnails) {
        IconView()->setIconSize(QSize(size, size));
        IconView()->setGridSize(QSize(size + 24, size + 44));
    }
    m_model->AllChanged();
}

void COrlixDocumentsShellListCtrl::OnBeforePopulate() {
    m_timer.stop();
    ClearThumbnails();
    // The old folder's work is dropped (never waited for) and both queues empty.
    m_cache.SetFolder(QFile::decodeName(GetFolderPath()).toStdU16String(), GetFolderPath().toStdString());
    // Every record asked for during the fill is checked once against its file.
    m_cache.SetRecheck(true);
}

void COrlixDocumentsShellListCtrl::OnAfterPopulate() {
    m_cache.SetRecheck(false);
    m_cache.StartWorker();
    m_timer.start();
}

void COrlixDocumentsShellListCtrl::OnTimer() {
    std::vector<std::u16string> names;
    m_cache.DoneQueue().TakeAll(names);
    for (const std::u16string& name : names) UpdateFinishedDocument(QString::fromStdU16String(name));
    if (!names.empty() && m_viewType == kThumbnails) IconView()->viewport()->update();
}

void COrlixDocumentsShellListCtrl::UpdateFinishedDocument(const QString& displayName) {
    const int row = FindItemIndexByName(displayName); // the first exact match only
    if (row < 0) return;
    m_thumbnails.erase(displayName);
    UpdateItemColumns(row); // one dataChanged for the whole row
}

void COrlixDocumentsShellListCtrl::OnItemUpdated(int index) {
    // A file changed on disk: the worker checks its digest and rebuilds it.
    const SListRow* row = m_model->Row(index);
    if (row && !row->folder) m_cache.Requeue(row->name.toStdU16String(), row->bytes.toStdString());
}
