/*
 * Builds and splits item identifiers, turns them into byte paths, and converts names between raw
 * bytes and shown text. The functions work on their arguments alone and never ask the disk, so
 * ".." is resolved by text without following links. A missing result is a null identifier or an
 * empty byte array, not an error. DisplayBytes and NameFromDisplay both rest on ShownPieces, and
 * the edit logic holds only while they agree on how long each piece is in the text.
 */
#include "ShellItemId.h"

#include "text/Utf.h"

#include <algorithm>

#include <QFile>

namespace OrlixShell {

// The valid flag is what separates the root from a null identifier, since both have a Count of 0.
CShellItemId CShellItemId::Root() {
    CShellItemId id;
    id.m_valid = true;
    return id;
}

// An empty vector gives the root, which GetParentPidl relies on when it removes the last remaining
// item.
CShellItemId CShellItemId::FromItems(std::vector<QByteArray> items) {
    CShellItemId id;
    id.m_valid = true;
    id.m_items = std::move(items);
    return id;
}

CShellItemId CShellItemId::Single(const QByteArray& item) { return FromItems({item}); }

// A relative identifier starts with a plain file name, so it yields an empty path. The items "/",
// "usr" and "bin" give "/usr/bin".
QByteArray CShellItemId::Path() const {
    if (!m_valid || m_items.empty() || !m_items.front().startsWith('/')) return {};
    QByteArray path = m_items.front();
    for (size_t i = 1; i < m_items.size(); ++i) path = PathJoin(path, m_items[i]);
    return path;
}

// For the items "/" and "usr" this is 2 + (2 + 1) + (2 + 3) = 10; the root alone gives 2.
size_t CShellItemId::Size() const {
    if (!m_valid) return 0;
    size_t size = 2;
    for (const QByteArray& item : m_items) size += 2 + static_cast<size_t>(item.size());
    return size;
}

// The caller must pass a relative identifier as second: an absolute one would put its anchor path
// in the middle of the chain unnoticed.
CShellItemId ConcatPidls(const CShellItemId& first, const CShellItemId& second) {
    if (second.IsNull()) return first;
    if (first.IsNull()) return second;
    std::vector<QByteArray> items = first.Items();
    items.insert(items.end(), second.Items().begin(), second.Items().end());
    return CShellItemId::FromItems(std::move(items));
}

// Works on items, not on path text: the parent of a volume anchor such as "/media/x" is the root,
// not "/media".
CShellItemId GetParentPidl(const CShellItemId& id) {
    if (id.IsNull() || id.IsRoot()) return {};
    std::vector<QByteArray> items = id.Items();
    items.pop_back();
    return CShellItemId::FromItems(std::move(items));
}

// For an anchor the result is its whole absolute path, not just the last component.
CShellItemId GetLastItemPidl(const CShellItemId& id) {
    if (id.IsNull() || id.IsRoot()) return {};
    return CShellItemId::Single(id.Items().back());
}

QByteArray PidlToPath(const CShellItemId& id) { return id.Path(); }

// "/a//b/../c/" becomes "/a/c". A ".." with nothing left to remove is ignored, so "/../x" becomes
// "/x".
QByteArray NormalizeAbsolutePath(const QByteArray& path) {
    if (!path.startsWith('/')) return {};
    std::vector<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    QByteArray out;
    for (const QByteArray& part : parts) out += '/' + part;
    return out.isEmpty() ? QByteArray("/") : out;
}

// A trailing slash gives an empty name, so normalize the path first.
QByteArray PathFileName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QByteArray PathParent(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return {};
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// The root already ends with a slash; adding another would turn "/usr" into "//usr".
QByteArray PathJoin(const QByteArray& dir, const QByteArray& name) {
    if (dir.endsWith('/')) return dir + name;
    return dir + '/' + name;
}

// The byte after the prefix must be a slash, so "/a/bc" is not below "/a/b". The root needs its
// own branch because its slash is already part of the prefix. Any other dir must come without a
// trailing slash.
bool PathIsSameOrBelow(const QByteArray& child, const QByteArray& dir) {
    if (child == dir) return true;
    if (dir == "/") return child.startsWith('/');
    return child.startsWith(dir) && child.size() > dir.size() && child[dir.size()] == '/';
}

namespace {

// One piece of a displayed name: a valid UTF-8 character as it is, or one
// byte of an invalid sequence as "\xNN"; shown = its length in the text.
struct SShownPiece {
    qsizetype offset; // in the bytes
    int length;       // bytes
    // Counted in UTF-16 units because NameFromDisplay compares positions in a QString.
    qsizetype shown;  // UTF-16 units in the displayed text
    bool escaped;
};

// The pieces cover the bytes in order and without gaps. The bytes 'a', 0xFF give {0, 1, 1, false}
// and {1, 1, 4, true}.
std::vector<SShownPiece> ShownPieces(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    std::vector<SShownPiece> pieces;
    for (qsizetype i = 0; i < size;) {
        char32_t cp = 0;
        // A NUL byte cannot be in a name; shown escaped all the same.
        const int len = data[i] ? int(Utf::DecodeOne(data + i, size_t(size - i), cp)) : 0;
        if (len > 0) {
            // Four-byte characters lie above U+FFFF and take a surrogate pair, hence 2 units.
            pieces.push_back({i, len, len == 4 ? 2 : 1, false});
            i += len;
        } else {
            // Steps over one byte only, so a valid character right after a bad byte is still
            // recognised.
            pieces.push_back({i, 1, 4, true});
            ++i;
        }
    }
    return pieces;
}

} // namespace

QString DisplayBytes(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    QByteArray valid;
    valid.reserve(bytes.size());
    bool escaped = false;
    for (const SShownPiece& piece : ShownPieces(bytes)) {
        if (!piece.escaped) {
            valid.append(bytes.constData() + piece.offset, piece.length);
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        valid += "\\x";
        // High half first: the byte 0xE9 is shown as "\xe9", 4 units as ShownPieces counts it.
        valid += hex[data[piece.offset] >> 4];
        valid += hex[data[piece.offset] & 15];
        escaped = true;
    }
    return escaped ? QString::fromUtf8(valid) : QFile::decodeName(bytes);
}

// The text before and after the edit (the longest common start and end)
// keeps the original bytes, escaped ones included; only the edited middle
// is taken as typed. A piece the edit cuts into counts as edited.
QByteArray NameFromDisplay(const QString& text, const QByteArray& originalName) {
    const QString shown = DisplayBytes(originalName);
    if (text == shown) return originalName;
    const std::vector<SShownPiece> pieces = ShownPieces(originalName);
    const bool anyEscaped = std::any_of(pieces.begin(), pieces.end(), [](const SShownPiece& p) { return p.escaped; });
    if (!anyEscaped) return QFile::encodeName(text);
    // Limiting the tail to what the head leaves keeps the two from overlapping: for "aa" edited to
    // "a", head is 1 and tail 0.
    const qsizetype room = std::min(text.size(), shown.size());
    qsizetype head = 0, tail = 0;
    while (head < room && text[head] == shown[head]) ++head;
    while (tail < room - head && text[text.size() - 1 - tail] == shown[shown.size() - 1 - tail]) ++tail;
    // Take the bytes 'a', 0xFF, 'b', shown as "a\xffb", with the last letter changed to 'c'. Head
    // is 5 and tail 0, so two pieces (1 + 4 units) are kept, and the result is the first 2
    // original bytes plus "c".
    size_t first = 0, last = pieces.size(); // pieces [first, last) are edited
    qsizetype keptHead = 0, keptTail = 0;
    while (first < pieces.size() && keptHead + pieces[first].shown <= head) keptHead += pieces[first++].shown;
    while (last > first && keptTail + pieces[last - 1].shown <= tail) keptTail += pieces[--last].shown;
    QByteArray name = originalName.left(first < pieces.size() ? pieces[first].offset : originalName.size());
    name += QFile::encodeName(text.mid(keptHead, text.size() - keptHead - keptTail));
    if (last < pieces.size()) name += originalName.mid(pieces[last].offset);
    return name;
}

} // namespace OrlixShell
