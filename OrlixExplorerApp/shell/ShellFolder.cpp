/*
 * Translates between file-system paths and item identifiers, and answers for them with names,
 * attributes, child lists and a sort order. An identifier begins with an anchor (home, "/" or a
 * mounted volume) and continues with one item per path component; above the anchors stands a root
 * that lists them. The namespace functions work on full identifiers, while a folder object joins
 * its own identifier with a relative one and passes the result on. The anchor list is built anew
 * on each request, so it must not be assumed equal between two calls.
 */
#include "ShellFolder.h"

#include "FsUtil.h"
#include "NaturalOrder.h"

#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace OrlixShell {
namespace {

// The closing slash matters: /mnt itself is not a volume, /mnt/usb is.
bool IsVolumeMount(const QByteArray& path) {
    return path.startsWith("/media/") || path.startsWith("/run/media/") || path.startsWith("/mnt/");
}

// A directory with at least one sub-folder (links to folders count).
bool HasSubFolder(const QByteArray& path) {
    CFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    // closedir also closes the descriptor, so the wrapper has to give it up first or it would be
    // closed twice.
    DIR* dir = ::fdopendir(fd.Release());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR) {
            found = true;
            break;
        }
        // Some file systems do not report a type, and a link's type says nothing of its target.
        // Flag 0 makes fstatat follow the link; a dangling one fails the call and does not count.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
                found = true;
                break;
            }
        }
    }
    ::closedir(dir);
    return found;
}

bool IsDirectoryFollow(const QByteArray& path) {
    struct stat st {};
    return Stat(path, &st) && S_ISDIR(st.st_mode);
}

// Declared early because CompareIDs uses it before its definition at the end.
int AnchorOrder(const CShellItemId& a, const CShellItemId& b);

} // namespace

std::vector<QByteArray> CShellNamespace::Anchors() {
    // This order is also the display order: AnchorOrder ranks by position in this list.
    std::vector<QByteArray> anchors{HomePath(), QByteArray("/")};
    std::vector<QByteArray> volumes;
    // A path mounted more than once appears more than once among the mount points but must give
    // one anchor.
    for (const QByteArray& point : MountPoints())
        if (IsVolumeMount(point) && std::find(volumes.begin(), volumes.end(), point) == volumes.end())
            volumes.push_back(point);
    std::sort(volumes.begin(), volumes.end());
    anchors.insert(anchors.end(), volumes.begin(), volumes.end());
    return anchors;
}

bool CShellNamespace::IsAnchor(const QByteArray& path) {
    const std::vector<QByteArray> anchors = Anchors();
    return std::find(anchors.begin(), anchors.end(), path) != anchors.end();
}

CShellItemId CShellNamespace::ParseDisplayName(const QByteArray& raw) {
    struct stat st {};
    const QByteArray path = NormalizeAbsolutePath(raw);
    // LStat looks at the link itself, so a dangling link still gets an identifier, while a path
    // that does not exist gives a null one.
    return path.isEmpty() || !LStat(path, &st) ? CShellItemId() : IdOfPath(path);
}

CShellItemId CShellNamespace::IdOfPath(const QByteArray& raw) {
    const QByteArray path = NormalizeAbsolutePath(raw);
    if (path.isEmpty()) return {};
    QByteArray best;
    // The longest matching anchor wins. With home /home/u, the path /home/u/docs/a matches "/" and
    // /home/u; the second is taken, the rest starts at byte 8, and the items are /home/u, docs, a.
    // For /etc/fstab only "/" fits and the items are "/", etc, fstab.
    for (const QByteArray& anchor : Anchors())
        if (PathIsSameOrBelow(path, anchor) && anchor.size() > best.size()) best = anchor;
    std::vector<QByteArray> items{best};
    const QByteArray rest = path.mid(best == "/" ? 1 : best.size() + 1);
    // A path that is itself an anchor leaves an empty rest, which splits into one empty part;
    // skipping it leaves the anchor alone.
    for (const QByteArray& part : rest.split('/'))
        if (!part.isEmpty()) items.push_back(part);
    return CShellItemId::FromItems(std::move(items));
}

QString CShellNamespace::DisplayName(const CShellItemId& id) {
    if (id.IsNull()) return {};
    if (id.IsRoot()) return QStringLiteral("Computer");
    // A lone item is an anchor holding a whole path, so its last component is shown: /media/u/USB
    // appears as USB.
    if (id.Count() == 1) {
        const QByteArray& anchor = id.Item(0);
        if (anchor == "/") return QStringLiteral("File System");
        if (anchor == HomePath()) return QStringLiteral("Home");
        return DisplayBytes(PathFileName(anchor));
    }
    return DisplayBytes(id.Items().back());
}

// The mask goes in as the question and comes out as the subset that holds. True with an empty mask
// is a valid answer (the item exists but has none of them); on false the mask is unchanged.
bool CShellNamespace::Attributes(const CShellItemId& id, uint32_t* attributes) {
    if (id.IsNull()) return false;
    if (id.IsRoot()) {
        *attributes &= kAttrFolder | kAttrHasSubFolder | kAttrValidate;
        return true;
    }
    const QByteArray path = id.Path();
    struct stat lst {};
    if (path.isEmpty() || !LStat(path, &lst)) return false;
    // Two results are kept: lst tells whether the item is a link, st what it leads to. A link to a
    // folder is thus both folder and link.
    struct stat st = lst;
    if (S_ISLNK(lst.st_mode) && !Stat(path, &st)) st = lst; // dangling link: a plain item
    const uint32_t asked = *attributes;
    uint32_t a = kAttrFileSystem | kAttrValidate;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        a |= kAttrFolder;
        // This opens and reads the directory, so it is done only when asked for.
        if ((asked & kAttrHasSubFolder) && HasSubFolder(path)) a |= kAttrHasSubFolder;
    }
    if (S_ISLNK(lst.st_mode)) a |= kAttrLink;
    if (id.Count() > 1 && id.Items().back().startsWith('.')) a |= kAttrGhosted;
    // Renaming or deleting changes the parent directory, so the parent's write and search rights
    // decide, not the item's own. Anchors have a count of 1 and never get these bits.
    if ((asked & (kAttrCanRename | kAttrCanDelete)) && id.Count() > 1 && !IsProtectedPath(path) &&
        ::access(PathParent(path).constData(), W_OK | X_OK) == 0)
        a |= kAttrCanRename | kAttrCanDelete;
    *attributes = asked & a;
    return true;
}

bool CShellNamespace::IsFolderPidl(const CShellItemId& id) {
    if (id.IsNull()) return false;
    if (id.IsRoot() || id.Path().isEmpty()) return true;
    return IsDirectoryFollow(id.Path());
}

bool CShellNamespace::IsProtectedPath(const QByteArray& raw) {
    const QByteArray normal = NormalizeAbsolutePath(raw);
    // A path that cannot be normalized counts as protected, so callers refuse to move it.
    if (normal.isEmpty() || normal == "/") return true;
    struct stat st {};
    if (!LStat(normal, &st)) return false; // a missing item protects nothing
    if (!S_ISDIR(st.st_mode)) {
        // Home and anchors are folders; a file is protected only when
        // something is mounted on it.
        const std::vector<QByteArray> points = MountPoints();
        return std::find(points.begin(), points.end(), normal) != points.end();
    }
    const QByteArray path = ResolveParent(normal);
    if (path.isEmpty()) return false;
    // IsAnchor would find "/" and home as well; testing them first avoids building the anchor
    // list.
    if (path == "/" || path == HomePath() || IsAnchor(path)) return true;
    return IsMountPoint(path);
}

bool CShellFolder::EnumObjects(uint32_t flags, std::vector<CShellItemId>* out) const {
    out->clear();
    if (m_id.IsNull()) return false;
    // Anchors are all folders, so asking the root for files alone succeeds with an empty list.
    if (m_id.IsRoot()) {
        if (flags & kEnumFolders)
            for (const QByteArray& anchor : CShellNamespace::Anchors()) out->push_back(CShellItemId::Single(anchor));
        return true;
    }
    CFd fd(::open(m_id.Path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<QByteArray> names;
    if (!fd.Valid() || !ListNames(fd.Get(), &names)) return false;
    const bool both = (flags & kEnumFolders) && (flags & kEnumNonFolders);
    for (const QByteArray& name : names) {
        if (name.startsWith('.') && !(flags & kEnumIncludeHidden)) continue;
        if (both) { // every kind is wanted: no call per child
            out->push_back(CShellItemId::Single(name));
            continue;
        }
        // With one kind wanted, each child is looked up through its link. A link to a folder is
        // listed as a folder; a dangling link fails the lookup and is listed as a non-folder.
        struct stat st {};
        bool folder = false;
        if (::fstatat(fd.Get(), name.constData(), &st, 0) == 0) folder = S_ISDIR(st.st_mode);
        if ((folder && (flags & kEnumFolders)) || (!folder && (flags & kEnumNonFolders)))
            out->push_back(CShellItemId::Single(name));
    }
    return true;
}

bool CShellFolder::GetAttributesOf(const CShellItemId& relative, uint32_t* attributes) const {
    return CShellNamespace::Attributes(ConcatPidls(m_id, relative), attributes);
}

int CShellFolder::CompareIDs(uint32_t column, const CShellItemId& a, const CShellItemId& b) const {
    auto bytes = [](const CShellItemId& x, const CShellItemId& y) {
        // Equal item lists may still belong to a null and a non-null identifier; null goes first
        // so that the two do not compare as equal.
        if (x.Items() == y.Items()) return x.IsNull() == y.IsNull() ? 0 : (x.IsNull() ? -1 : 1);
        return x.Items() < y.Items() ? -1 : 1;
    };
    // Only column 0 has a display order. Any other column in the low 16 bits, or the canonical
    // flag, compares item bytes and needs no file system access.
    if ((column & kCompareCanonical) || (column & 0xFFFF) != 0) return bytes(a, b);
    if (m_id.IsRoot()) { // anchors keep their fixed order
        // AnchorOrder reads the first item of both sides, so neither may be empty.
        if (a.Count() && b.Count()) return AnchorOrder(a, b);
        return bytes(a, b);
    }
    // Both keys are built on every call, with a file lookup each. For a long list, take SortKeyOf
    // once per item and sort with CompareSortKeys.
    return CompareSortKeys(SortKeyOf(a), SortKeyOf(b));
}

SShellSortKey CShellFolder::SortKeyOf(const CShellItemId& relative) const {
    const CShellItemId full = ConcatPidls(m_id, relative);
    SShellSortKey key;
    key.folder = CShellNamespace::IsFolderPidl(full);
    key.name = CShellNamespace::DisplayName(full);
    // The slash after each item keeps the borders visible: a, bc gives "a/bc/" and ab, c gives
    // "ab/c/".
    for (const QByteArray& item : relative.Items()) key.bytes += item + '/';
    return key;
}

int CompareSortKeys(const SShellSortKey& a, const SShellSortKey& b) {
    if (a.folder != b.folder) return a.folder ? -1 : 1;
    if (int c = NaturalCompare(a.name, b.name)) return c;
    // Different bytes can compare equal as displayed names; the bytes break the tie, so distinct
    // items never compare as 0 and keep a fixed order.
    return a.bytes == b.bytes ? 0 : (a.bytes < b.bytes ? -1 : 1);
}

QString CShellFolder::GetDisplayNameOf(const CShellItemId& relative) const {
    return CShellNamespace::DisplayName(ConcatPidls(m_id, relative));
}

ShellFolderPtr CShellFolder::BindToObject(const CShellItemId& relative) const {
    const CShellItemId child = ConcatPidls(m_id, relative);
    if (child.IsNull()) return {};
    // The folder must exist now, but it is not held open: EnumObjects opens it again and can still
    // fail later.
    if (!child.IsRoot() && !IsDirectoryFollow(child.Path())) return {};
    return std::make_shared<CShellFolder>(child);
}

namespace {

// Anchors keep the order of the root's enumeration; unknown ones go last.
int AnchorOrder(const CShellItemId& a, const CShellItemId& b) {
    const std::vector<QByteArray> anchors = CShellNamespace::Anchors();
    // An anchor not found ranks at the list's size, behind all known ones. With home, "/" and one
    // volume the ranks are 0, 1 and 2, and a volume unmounted meanwhile gets 3; two such volumes
    // are then ordered by their bytes.
    auto rank = [&](const QByteArray& x) { return std::find(anchors.begin(), anchors.end(), x) - anchors.begin(); };
    const auto ra = rank(a.Item(0)), rb = rank(b.Item(0));
    if (ra != rb) return ra < rb ? -1 : 1;
    return a.Items() < b.Items() ? -1 : (a.Items() == b.Items() ? 0 : 1);
}

} // namespace

// Each call makes a new object, so compare folders by identifier, not by pointer.
ShellFolderPtr GetDesktopFolder() { return std::make_shared<CShellFolder>(CShellItemId::Root()); }

} // namespace OrlixShell
