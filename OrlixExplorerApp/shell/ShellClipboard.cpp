/*
 * Turns lists of byte paths into clipboard and drag data and back, and decides what a drop may do.
 * Writing stores one list in several formats at once; reading prefers the format that holds both
 * the paths and the cut or copy word, then falls back to the URI list with its separate cut flag.
 * A paste reads that list and hands it to the file operation engine. The drop decisions first
 * refuse impossible targets, then narrow the wanted effect to what the source offers and the
 * items' protection and location permit.
 */
#include "ShellClipboard.h"

#include "FileOperation.h"
#include "FsUtil.h"
#include "ShellFolder.h"
#include "ShellItemId.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <sys/stat.h>

namespace OrlixShell {

const char kMimeUriList[] = "text/uri-list";
const char kMimeGnomeCopiedFiles[] = "x-special/gnome-copied-files";
const char kMimeKdeCutSelection[] = "application/x-kde-cutselection";

QByteArray EncodeFileUri(const QByteArray& path) { return "file://" + PercentEncodePath(path); }

bool DecodeFileUri(const QByteArray& uri, QByteArray* path) {
    QByteArray rest;
    if (uri.startsWith("file:///"))
        rest = uri.mid(7);
    else if (uri.startsWith("file://localhost/"))
        rest = uri.mid(16);
    else if (uri.startsWith("file:/") && !uri.startsWith("file://"))
        rest = uri.mid(5);
    else
        return false;
    // The fragment is cut before decoding, because a '#' that belongs to the name arrives as %23
    // and would otherwise end the path there.
    const qsizetype cut = rest.indexOf('#');
    if (cut >= 0) rest.truncate(cut);
    const QByteArray decoded = QByteArray::fromPercentEncoding(rest);
    // A path passed on as a C string would end at a NUL, so "%00" would name another file. On
    // failure the output is left untouched.
    if (decoded.isEmpty() || decoded.contains('\0')) return false;
    *path = decoded;
    return true;
}

QByteArray BuildUriList(const std::vector<QByteArray>& paths) {
    QByteArray out;
    for (const QByteArray& path : paths) out += EncodeFileUri(path) + "\r\n";
    return out;
}

QByteArray BuildGnomeCopiedFiles(const std::vector<QByteArray>& paths, bool cut) {
    QByteArray out(cut ? "cut" : "copy");
    for (const QByteArray& path : paths) out += "\n" + EncodeFileUri(path);
    return out;
}

std::vector<QByteArray> ParseUriList(const QByteArray& data) {
    std::vector<QByteArray> paths;
    for (QByteArray line : data.split('\n')) {
        // Trimming drops the '\r' that splitting at '\n' leaves behind. Comment lines and URIs
        // that are not local files are skipped, so the result can be shorter than the input, or
        // empty.
        line = line.trimmed();
        QByteArray path;
        if (!line.isEmpty() && !line.startsWith('#') && DecodeFileUri(line, &path)) paths.push_back(path);
    }
    return paths;
}

bool ParseGnomeCopiedFiles(const QByteArray& data, SFileList* out) {
    QList<QByteArray> lines = data.split('\n');
    if (lines.isEmpty()) return false;
    // The first line alone decides success. A block with a valid action but no usable URI still
    // returns true with empty paths, so callers must check the paths themselves.
    const QByteArray action = lines.takeFirst().trimmed();
    if (action != "cut" && action != "copy") return false;
    out->cut = action == "cut";
    out->hasEffect = true;
    out->paths.clear();
    for (const QByteArray& line : lines) {
        QByteArray path;
        if (DecodeFileUri(line.trimmed(), &path)) out->paths.push_back(path);
    }
    return true;
}

QMimeData* CreateDropFiles(const std::vector<QByteArray>& paths, bool cut) {
    if (paths.empty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kMimeUriList), BuildUriList(paths));
    data->setData(QString::fromLatin1(kMimeGnomeCopiedFiles), BuildGnomeCopiedFiles(paths, cut));
    data->setData(QString::fromLatin1(kMimeKdeCutSelection), cut ? "1" : "0");
    QStringList text;
    for (const QByteArray& path : paths) text << QFile::decodeName(path);
    data->setText(text.join(QLatin1Char('\n')));
    return data;
}

SFileList ParseFilesMimeData(const QMimeData* data) {
    SFileList list;
    if (!data) return list;
    const QString gnome = QString::fromLatin1(kMimeGnomeCopiedFiles);
    if (data->hasFormat(gnome) && ParseGnomeCopiedFiles(data->data(gnome), &list) && !list.paths.empty()) return list;
    // A block without usable paths may already have set cut and hasEffect; the reset keeps them
    // from leaking into the fallback.
    list = SFileList();
    list.paths = ParseUriList(data->data(QString::fromLatin1(kMimeUriList)));
    const QString kde = QString::fromLatin1(kMimeKdeCutSelection);
    if (data->hasFormat(kde)) {
        list.hasEffect = true;
        list.cut = data->data(kde).trimmed() == "1";
    }
    return list;
}

namespace {

QClipboard* ClipboardOrDefault(QClipboard* clipboard) {
    if (clipboard) return clipboard;
    // Qt's clipboard needs a GUI application; under a console application, or none, the result is
    // null and callers report failure.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

bool IsDirectory(const QByteArray& path) {
    struct stat st {};
    return !path.isEmpty() && Stat(path, &st) && S_ISDIR(st.st_mode);
}

} // namespace

bool CopyFilesToClipboard(const std::vector<QByteArray>& paths, bool cut, QClipboard* clipboard) {
    QClipboard* cb = ClipboardOrDefault(clipboard);
    QMimeData* data = CreateDropFiles(paths, cut);
    // An empty path list gives null data, so the clipboard keeps what it had.
    if (!cb || !data) {
        delete data;
        return false;
    }
    // The clipboard takes ownership here, so the data is deleted only on the failure way above.
    cb->setMimeData(data);
    return true;
}

bool ReadClipboardFiles(const QByteArray& destinationFolder, QClipboard* clipboard, SFileList* list) {
    QClipboard* cb = ClipboardOrDefault(clipboard);
    if (!cb || !IsDirectory(destinationFolder)) return false;
    *list = ParseFilesMimeData(cb->mimeData());
    return !list->paths.empty();
}

bool PasteFilesFromClipboard(const QByteArray& destinationFolder, CFileOperationEngine& engine, QClipboard* clipboard) {
    SFileList list;
    if (!ReadClipboardFiles(destinationFolder, clipboard, &list)) return false;
    // A list without any effect information has cut false, so it is pasted as a copy and the
    // sources stay.
    return DoDropFilesOperation(!(list.PreferredDropEffect() & kDropMove), destinationFolder, list.paths, engine);
}

bool DoDropFilesOperation(bool copy, const QByteArray& destinationFolder, const std::vector<QByteArray>& paths,
                          CFileOperationEngine& engine) {
    if (paths.empty() || destinationFolder.isEmpty()) return false;
    const SOperationResult r = copy ? engine.Copy(paths, destinationFolder) : engine.Move(paths, destinationFolder);
    return r.Ok();
}

namespace {

// Nothing goes onto itself or into its own descendants; a move onto the
// folder the items are in changes nothing.
bool TargetAcceptsAnything(const SDropQuery& q) {
    if (q.sources.empty() || q.target.isEmpty() || !q.targetIsFolder) return false;
    const QByteArray target = RealPath(q.target);
    if (target.isEmpty()) return false;
    // One bad source refuses the whole drop: /a/b cannot go onto /a/b or /a/b/c. Dropping it on
    // its parent /a passes here and is left to MoveIsNoOp, since a copy there is still possible.
    for (const QByteArray& source : q.sources) {
        const QByteArray real = ResolveParent(NormalizeAbsolutePath(source));
        if (!real.isEmpty() && PathIsSameOrBelow(target, real)) return false;
    }
    return true;
}

bool AnyProtected(const SDropQuery& q) {
    for (const QByteArray& source : q.sources)
        if (CShellNamespace::IsProtectedPath(source)) return true;
    return false;
}

// True only when every source already lies in the target. With target /a, the sources /a/x and
// /b/y still count as a move because /b/y would change place.
bool MoveIsNoOp(const SDropQuery& q) {
    const QByteArray target = RealPath(q.target);
    for (const QByteArray& source : q.sources)
        if (RealPath(PathParent(NormalizeAbsolutePath(source))) != target) return false;
    return true;
}

uint32_t Settle(const SDropQuery& q, uint32_t wanted) {
    uint32_t allowed = q.allowed & (kDropCopy | kDropMove);
    if (AnyProtected(q)) allowed &= ~kDropMove; // protected items drag as copy only
    if ((allowed & kDropMove) && MoveIsNoOp(q)) allowed &= ~kDropMove;
    if (wanted & allowed) return wanted;
    // This reads the source's own offer, not the narrowed mask, so a move ruled out above does not
    // silently become a copy. With both effects offered and the items already in the target,
    // allowed drops to copy and a wanted move gives none; when the source offered copy alone, the
    // same wish gives copy.
    if (wanted == kDropMove && !(q.allowed & kDropMove) && (allowed & kDropCopy))
        return kDropCopy; // a source that offers only copy is copied
    return kDropNone;
}

} // namespace

uint32_t AllowedDragEffects(const std::vector<QByteArray>& paths) {
    SDropQuery q;
    q.sources = paths;
    return AnyProtected(q) ? kDropCopy : (kDropCopy | kDropMove);
}

uint32_t DecideDragOver(const SDropQuery& query) {
    if (!TargetAcceptsAnything(query)) return kDropNone;
    return Settle(query, query.ctrl ? kDropCopy : kDropMove);
}

// The Ctrl key counts only for a left-button drop; with the right button the menu choice replaces
// it. The choice is still settled like any other, so Move can end as none.
uint32_t DecideDrop(const SDropQuery& query, bool rightButton, EDropMenuChoice choice) {
    if (!TargetAcceptsAnything(query)) return kDropNone;
    if (!rightButton) return Settle(query, (query.allowed & kDropMove) && !query.ctrl ? kDropMove : kDropCopy);
    switch (choice) {
    case EDropMenuChoice::Copy:
        return Settle(query, kDropCopy);
    case EDropMenuChoice::Move:
        return Settle(query, kDropMove);
    case EDropMenuChoice::Cancel:
        break;
    }
    return kDropNone;
}

} // namespace OrlixShell
