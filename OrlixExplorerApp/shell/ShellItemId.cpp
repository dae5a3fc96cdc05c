#include "ShellItemId.h"

namespace OrlixShell {

CShellItemId CShellItemId::Root()
{
    CShellItemId id;
    id.m_valid = true;
    return id;
}

CShellItemId CShellItemId::FromItems(std::vector<QByteArray> items)
{
    CShellItemId id;
    id.m_valid = true;
    id.m_items = std::move(items);
    return id;
}

CShellItemId CShellItemId::Single(const QByteArray& item)
{
    return FromItems({item});
}

QByteArray CShellItemId::Path() const
{
    if (!m_valid || m_items.empty() || !m_items.front().startsWith('/'))
        return {};
    QByteArray path = m_items.front();
    for (size_t i = 1; i < m_items.size(); ++i)
        path = PathJoin(path, m_items[i]);
    return path;
}

size_t CShellItemId::Size() const
{
    if (!m_valid)
        return 0;
    size_t size = 2;
    for (const QByteArray& item : m_items)
        size += 2 + static_cast<size_t>(item.size());
    return size;
}

CShellItemId ConcatPidls(const CShellItemId& first, const CShellItemId& second)
{
    if (second.IsNull())
        return first;
    if (first.IsNull())
        return second;
    std::vector<QByteArray> items = first.Items();
    items.insert(items.end(), second.Items().begin(), second.Items().end());
    return CShellItemId::FromItems(std::move(items));
}

CShellItemId GetParentPidl(const CShellItemId& id)
{
    if (id.IsNull() || id.IsRoot())
        return {};
    std::vector<QByteArray> items = id.Items();
    items.pop_back();
    return CShellItemId::FromItems(std::move(items));
}

CShellItemId GetLastItemPidl(const CShellItemId& id)
{
    if (id.IsNull() || id.IsRoot())
        return {};
    return CShellItemId::Single(id.Items().back());
}

QByteArray PidlToPath(const CShellItemId& id)
{
    return id.Path();
}

QByteArray NormalizeAbsolutePath(const QByteArray& path)
{
    if (!path.startsWith('/'))
        return {};
    std::vector<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    QByteArray out;
    for (const QByteArray& part : parts)
        out += '/' + part;
    return out.isEmpty() ? QByteArray("/") : out;
}

QByteArray PathFileName(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QByteArray PathParent(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray PathJoin(const QByteArray& dir, const QByteArray& name)
{
    if (dir.endsWith('/'))
        return dir + name;
    return dir + '/' + name;
}

bool PathIsSameOrBelow(const QByteArray& child, const QByteArray& dir)
{
    if (child == dir)
        return true;
    if (dir == "/")
        return child.startsWith('/');
    return child.startsWith(dir) && child.size() > dir.size() && child[dir.size()] == '/';
}

}  // namespace OrlixShell
