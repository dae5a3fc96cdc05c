#pragma once
// Item identifiers of the explorer's namespace: a chain of items below the
// virtual root "Computer". The first item of an absolute identifier is an
// anchor (Home, "/", a mounted volume) held as its absolute path; every
// further item is one file name. Names are raw bytes, so names that are not
// valid UTF-8 survive every operation. The empty chain is the root itself;
// a null identifier is "no list" at all.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <cstddef>
#include <vector>

namespace OrlixShell {

class CShellItemId {
public:
    CShellItemId() = default; // null
    static CShellItemId Root();
    static CShellItemId FromItems(std::vector<QByteArray> items);
    static CShellItemId Single(const QByteArray& item);

    bool IsNull() const { return !m_valid; }
    bool IsRoot() const { return m_valid && m_items.empty(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    const QByteArray& Item(int i) const { return m_items[static_cast<size_t>(i)]; }
    const std::vector<QByteArray>& Items() const { return m_items; }

    // The file-system path of an absolute identifier; empty for the root,
    // null or an identifier whose first item is not an absolute path.
    QByteArray Path() const;
    // Byte size as identifier lists count it: 2 per item plus its bytes, plus 2 for
    // the terminator; 0 for null.
    size_t Size() const;

    friend bool operator==(const CShellItemId& a, const CShellItemId& b) {
        return a.m_valid == b.m_valid && a.m_items == b.m_items;
    }
    friend bool operator!=(const CShellItemId& a, const CShellItemId& b) { return !(a == b); }

private:
    bool m_valid = false;
    std::vector<QByteArray> m_items;
};

// Identifier arithmetic: no list and the root are neutral in a
// concatenation; the parent of one item is the root, of the root none.
CShellItemId ConcatPidls(const CShellItemId& first, const CShellItemId& second);
CShellItemId GetParentPidl(const CShellItemId& id);
CShellItemId GetLastItemPidl(const CShellItemId& id);
inline CShellItemId CopyPidl(const CShellItemId& id) { return id; }
inline size_t GetPidlSize(const CShellItemId& id) { return id.Size(); }
QByteArray PidlToPath(const CShellItemId& id);

// Lexical clean-up of an absolute path: repeated and trailing '/' and "."
// components go, ".." removes its predecessor. Empty for a relative path.
QByteArray NormalizeAbsolutePath(const QByteArray& path);
// The last component of a path, and everything before it ("/" for "/x").
QByteArray PathFileName(const QByteArray& path);
QByteArray PathParent(const QByteArray& path);
QByteArray PathJoin(const QByteArray& dir, const QByteArray& name);
// True when child equals dir or lies below it (component-wise).
bool PathIsSameOrBelow(const QByteArray& child, const QByteArray& dir);
// Bytes of a name or path for display: valid UTF-8 as it is, every byte of
// an invalid sequence as "\\xNN", so two different names never look alike.
QString DisplayBytes(const QByteArray& bytes);
// The name an edited display text stands for: the original bytes when the
// text was left as displayed, otherwise the text in the file-name encoding.
QByteArray NameFromDisplay(const QString& text, const QByteArray& originalName);

} // namespace OrlixShell

Q_DECLARE_METATYPE(OrlixShell::CShellItemId)
