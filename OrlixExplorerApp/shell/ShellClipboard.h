#pragma once
// Files on the clipboard and in drag and drop: text/uri-list for everyone,
// x-special/gnome-copied-files and application/x-kde-cutselection to tell
// cut from copy (the preferred drop effect: 2 cut, 1 copy). Built
// and parsed from raw bytes, so every path survives whatever its encoding.
// The drop decision table for the tree and the list lives here too.
#include <QByteArray>
#include <cstdint>
#include <vector>

class QClipboard;
class QMimeData;

namespace OrlixShell {

class CFileOperationEngine;

enum EDropEffect : uint32_t { kDropNone = 0, kDropCopy = 1, kDropMove = 2 };

extern const char kMimeUriList[];
extern const char kMimeGnomeCopiedFiles[];
extern const char kMimeKdeCutSelection[];

// file:// URIs of absolute paths, percent-encoded byte by byte.
QByteArray EncodeFileUri(const QByteArray& path);
// A local file URI (no host, or "localhost") to its path; false otherwise.
bool DecodeFileUri(const QByteArray& uri, QByteArray* path);

QByteArray BuildUriList(const std::vector<QByteArray>& paths);
QByteArray BuildGnomeCopiedFiles(const std::vector<QByteArray>& paths, bool cut);
std::vector<QByteArray> ParseUriList(const QByteArray& data);

struct SFileList {
    std::vector<QByteArray> paths;
    bool cut = false;       // a move was asked for
    bool hasEffect = false; // the data said copy or cut at all
    uint32_t PreferredDropEffect() const { return cut ? kDropMove : kDropCopy; }
};
// false when the data is not a gnome-copied-files block.
bool ParseGnomeCopiedFiles(const QByteArray& data, SFileList* out);

// The drop-file data of the given paths (caller owns); null for none.
QMimeData* CreateDropFiles(const std::vector<QByteArray>& paths, bool cut = false);
SFileList ParseFilesMimeData(const QMimeData* data);

// Null clipboard means the application's.
bool CopyFilesToClipboard(const std::vector<QByteArray>& paths, bool cut, QClipboard* clipboard = nullptr);
// The files on the clipboard for a paste into an existing folder; false
// when there is nothing to paste there.
bool ReadClipboardFiles(const QByteArray& destinationFolder, QClipboard* clipboard, SFileList* list);
// Runs the clipboard's files into an existing folder: a move when they were
// cut, else a copy. The clipboard stays as it is.
bool PasteFilesFromClipboard(const QByteArray& destinationFolder, CFileOperationEngine& engine,
                             QClipboard* clipboard = nullptr);
bool DoDropFilesOperation(bool copy, const QByteArray& destinationFolder, const std::vector<QByteArray>& paths,
                          CFileOperationEngine& engine);

// The drop decision table.
struct SDropQuery {
    std::vector<QByteArray> sources;
    QByteArray target;          // the folder that would receive; empty for none (the root)
    bool targetIsFolder = true; // false when the item under the cursor is a file
    uint32_t allowed = kDropCopy | kDropMove;
    bool ctrl = false;
};
enum class EDropMenuChoice { Copy, Move, Cancel };

// What a drag of these items offers: protected items drag as copy only.
uint32_t AllowedDragEffects(const std::vector<QByteArray>& paths);
// The answer while dragging over a target.
uint32_t DecideDragOver(const SDropQuery& query);
// The effect of the drop itself; a right-button drop follows the menu choice
// (whose default item is the answer without the menu).
uint32_t DecideDrop(const SDropQuery& query, bool rightButton, EDropMenuChoice choice = EDropMenuChoice::Cancel);

} // namespace OrlixShell
