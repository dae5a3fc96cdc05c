#pragma once
// The namespace the explorer shows: the virtual root "Computer" holding the
// anchors (Home, the file system root and mounted volumes), and below them
// the folders and files of the file system. CShellFolder plays the folder
// object of the tree and the list: enumeration, attributes, display names, comparison
// and binding, all on byte paths. Any thread; no state beyond the path.
#include "ShellItemId.h"

#include <QIcon>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace OrlixShell {

// Attribute bits (the classic shell values the panes test against).
enum EShellAttribute : uint32_t {
    kAttrCanRename = 0x10,
    kAttrCanDelete = 0x20,
    kAttrGhosted = 0x8000,
    kAttrLink = 0x10000,
    kAttrShare = 0x20000,
    kAttrValidate = 0x1000000,
    kAttrFolder = 0x20000000,
    kAttrFileSystem = 0x40000000,
    kAttrHasSubFolder = 0x80000000,
};

// Enumeration flags.
enum EShellEnum : uint32_t {
    kEnumFolders = 0x20,
    kEnumNonFolders = 0x40,
    kEnumIncludeHidden = 0x80,
};

// Comparison: column in the low 16 bits, or the canonical flag.
constexpr uint32_t kCompareCanonical = 0x10000000;

// The name order of column 0 as a key computed once per item: sorting a
// large folder then needs no file-system call per comparison.
struct SShellSortKey {
    bool folder = false;
    QString name;
    QByteArray bytes;
};
int CompareSortKeys(const SShellSortKey& a, const SShellSortKey& b);

class CShellFolder;
using ShellFolderPtr = std::shared_ptr<CShellFolder>;

class CShellFolder {
public:
    explicit CShellFolder(CShellItemId absolute) : m_id(std::move(absolute)) {}
    const CShellItemId& Id() const { return m_id; }
    bool IsRoot() const { return m_id.IsRoot(); }
    QByteArray Path() const { return m_id.Path(); }

    // Relative one-item identifiers of the children; false when the folder
    // cannot be read. Children come in byte order of their names.
    bool EnumObjects(uint32_t flags, std::vector<CShellItemId>* out) const;
    // Answers the asked attribute bits of a child; false when the child is
    // gone (then kAttrValidate callers drop it).
    bool GetAttributesOf(const CShellItemId& relative, uint32_t* attributes) const;
    // <0, 0, >0. Canonical: identity of the byte names. Column 0: folders
    // first, then natural name order, then bytes.
    int CompareIDs(uint32_t column, const CShellItemId& a, const CShellItemId& b) const;
    QString GetDisplayNameOf(const CShellItemId& relative) const;
    SShellSortKey SortKeyOf(const CShellItemId& relative) const;
    // The child as a folder; null when it is not a directory.
    ShellFolderPtr BindToObject(const CShellItemId& relative) const;

private:
    CShellItemId m_id;
};

// Namespace-wide helpers.
struct CShellNamespace {
    // Home, "/", then mounted volumes under /media, /run/media and /mnt.
    static std::vector<QByteArray> Anchors();
    static bool IsAnchor(const QByteArray& path);
    // The absolute identifier of an existing path under its longest anchor;
    // null for a relative or missing path.
    static CShellItemId ParseDisplayName(const QByteArray& path);
    // The same from the path alone, without asking the file system (which
    // may wait on a slow share); null for a relative path.
    static CShellItemId IdOfPath(const QByteArray& path);
    static QString DisplayName(const CShellItemId& absolute);
    static bool Attributes(const CShellItemId& absolute, uint32_t* attributes);
    // Root, anchors and directories (links to directories included).
    static bool IsFolderPidl(const CShellItemId& absolute);
    // "/", Home, anchors and mount points: never moved, renamed or deleted.
    static bool IsProtectedPath(const QByteArray& path);
    static QIcon Icon(const CShellItemId& absolute, bool open);
    // The icon of an item whose kind and type icon name are known already:
    // no file-system call (painting uses it).
    static QIcon KindIcon(const CShellItemId& absolute, bool folder, const QString& iconName);
};

ShellFolderPtr GetDesktopFolder();

} // namespace OrlixShell
