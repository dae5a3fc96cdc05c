// Icons of the namespace: the desktop theme's where it has them, else small
// pictures drawn here, so the tree and list never show blank items (a bare
// session has no icon theme).
#include "ShellFolder.h"

#include "FsUtil.h"

#include <QAbstractFileIconProvider>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <map>

namespace OrlixShell {
namespace {

// Picture kinds for Draw, which also serve as the cache key in Fallback. A new value needs its own
// case in Draw's switch, or its icon stays fully transparent.
enum class EKind { Computer, Home, Drive, Folder, OpenFolder, File };

// Paints with the pen and antialiasing that Draw has already set and changes just the brush. The
// tab spans y 7 to 13 and the body starts at y 10, so the tab has to be painted first for the body
// to cover its lower part.
void DrawFolder(QPainter& p, bool open) {
    QPainterPath tab;
    tab.addRoundedRect(QRectF(3, 7, 12, 6), 1.5, 1.5);
    p.setBrush(QColor(0xD9, 0xA4, 0x2B));
    p.drawPath(tab);
    if (open) { // the back of the folder, then its front tilted open
        // Still uses the darker tab brush, so the back stands out from the lighter front painted
        // over it.
        p.drawRoundedRect(QRectF(3, 10, 24, 17), 2, 2);
        p.setBrush(QColor(0xF4, 0xC4, 0x4E));
        p.drawPolygon(QPolygonF({QPointF(3, 27), QPointF(7, 15), QPointF(30, 15), QPointF(26, 27)}));
        return;
    }
    p.setBrush(QColor(0xF4, 0xC4, 0x4E));
    p.drawRoundedRect(QRectF(3, 10, 26, 17), 2, 2);
}

// The coordinates in the cases are pixels of this 32 by 32 canvas. Later shapes cover earlier
// ones, so the order of the calls within a case matters. QPixmap needs a running Gui application,
// which Icon and KindIcon check before they get here.
QPixmap Draw(EKind kind) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
    switch (kind) {
    case EKind::Computer:
        p.setBrush(QColor(0x6A, 0x9F, 0xD8));
        p.drawRoundedRect(QRectF(3, 4, 26, 18), 2, 2);
        p.setBrush(QColor(0x90, 0x90, 0x90));
        p.drawRect(QRectF(12, 22, 8, 4));
        p.drawRect(QRectF(8, 26, 16, 2));
        break;
    case EKind::Home:
        p.setBrush(QColor(0xE8, 0xE8, 0xE8));
        p.drawRect(QRectF(7, 14, 18, 14));
        p.setBrush(QColor(0xC0, 0x45, 0x3A));
        p.drawPolygon(QPolygonF({QPointF(3, 15), QPointF(16, 4), QPointF(29, 15)}));
        p.setBrush(QColor(0x8A, 0x5A, 0x2B));
        p.drawRect(QRectF(14, 20, 5, 8));
        break;
    case EKind::Drive:
        p.setBrush(QColor(0xB8, 0xB8, 0xB8));
        p.drawRoundedRect(QRectF(3, 10, 26, 13), 2, 2);
        p.setBrush(QColor(0x3C, 0xB0, 0x4A));
        p.drawEllipse(QRectF(23, 18, 3, 3));
        break;
    case EKind::Folder:
    case EKind::OpenFolder:
        DrawFolder(p, kind == EKind::OpenFolder);
        break;
    case EKind::File:
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(7, 3), QPointF(20, 3), QPointF(26, 9), QPointF(26, 29), QPointF(7, 29)}));
        p.drawPolyline(QPolygonF({QPointF(20, 3), QPointF(20, 9), QPointF(26, 9)}));
        break;
    }
    return pixmap;
}

// Draws a kind on its first request and hands out the stored icon afterwards. The map has no lock,
// so calls have to stay on one thread.
QIcon Fallback(EKind kind) {
    static std::map<EKind, QIcon> cache;
    auto it = cache.find(kind);
    if (it == cache.end()) it = cache.emplace(kind, QIcon(Draw(kind))).first;
    return it->second;
}

// Draws nothing unless the themed icon is null.
QIcon ThemeOr(const QIcon& themed, EKind kind) { return themed.isNull() ? Fallback(kind) : themed; }

// The provider is asked once per process and the result is kept, because KindIcon calls this for
// each folder row it paints.
QIcon FolderIcon() {
    static const QIcon icon = [] {
        QAbstractFileIconProvider provider;
        return ThemeOr(provider.icon(QAbstractFileIconProvider::Folder), EKind::Folder);
    }();
    return icon;
}

} // namespace

QIcon CShellNamespace::Icon(const CShellItemId& id, bool open) {
    // Gui only: no widget style is needed, so any Gui application will do.
    if (id.IsNull() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    // Created on the first call that passes the check above, so it is not constructed before a Gui
    // application exists.
    static QAbstractFileIconProvider provider;
    if (id.IsRoot()) return ThemeOr(provider.icon(QAbstractFileIconProvider::Computer), EKind::Computer);
    // A single item is an anchor. The root has no items and was answered above, so what remains
    // below has at least two.
    if (id.Count() == 1) {
        if (id.Item(0) == HomePath()) return ThemeOr(QIcon::fromTheme(QStringLiteral("user-home")), EKind::Home);
        return ThemeOr(provider.icon(QAbstractFileIconProvider::Drive), EKind::Drive);
    }
    // This test may go to the disk, which is why painting code with a known kind uses KindIcon
    // instead.
    if (IsFolderPidl(id)) {
        if (open) return ThemeOr(QIcon::fromTheme(QStringLiteral("folder-open")), EKind::OpenFolder);
        return FolderIcon();
    }
    return ThemeOr(provider.icon(QFileInfo(QFile::decodeName(id.Path()))), EKind::File);
}

QIcon CShellNamespace::KindIcon(const CShellItemId& id, bool folder, const QString& iconName) {
    if (id.IsNull() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    if (id.Count() <= 1) return Icon(id, false); // the root and the anchors: known without asking the disk
    if (folder) return FolderIcon();
    // One lookup per type name: a theme search per painted row would be slow.
    static std::map<QString, QIcon> byName;
    // A name the theme lacks is stored too, with the drawn file picture, so a failed search is not
    // repeated for the next row of that type. An empty name skips the search and shares one entry.
    auto it = byName.find(iconName);
    if (it == byName.end()) {
        const QIcon themed = iconName.isEmpty() ? QIcon() : QIcon::fromTheme(iconName);
        it = byName.emplace(iconName, ThemeOr(themed, EKind::File)).first;
    }
    return it->second;
}

} // namespace OrlixShell
