#pragma once
// The freedesktop trash: the home trash ($XDG_DATA_HOME/Trash) for items on
// its file system, otherwise the volume's $topdir/.Trash/$uid (shared,
// sticky) or $topdir/.Trash-$uid. Each trashed item gets an info file with
// its percent-encoded original path and deletion date, written before the
// item moves, so any tool that reads the trash can restore it.
#include <QByteArray>
#include <ctime>

namespace OrlixShell {

class CTrash {
public:
    // Home trash from the environment ($XDG_DATA_HOME or ~/.local/share).
    CTrash();
    explicit CTrash(QByteArray homeTrashDir) : m_homeTrash(std::move(homeTrashDir)) {}

    enum class EStatus { Trashed, NoTrash, Failed };
    struct SResult {
        EStatus status = EStatus::Failed;
        int error = 0;        // errno of a failure
        QByteArray trashedAs; // path inside the trash's files/ folder
    };
    // The item (not followed if a link) moves into the trash of its file
    // system; NoTrash when that file system has no usable trash, is one of
    // the system's own mounts (/tmp, /run, ...) or a memory file system
    // (tmpfs, ramfs) outside the home trash's file system.
    SResult MoveToTrash(const QByteArray& absolutePath) const;

    const QByteArray& HomeTrashDir() const { return m_homeTrash; }

    // Percent-encoding of the info file's Path= (bytes kept: unreserved and '/').
    static QByteArray EncodePath(const QByteArray& path);
    static QByteArray DecodePath(const QByteArray& encoded);
    static QByteArray FormatDeletionDate(time_t when);
    static QByteArray InfoFileText(const QByteArray& pathValue, time_t when);

private:
    QByteArray m_homeTrash;
};

} // namespace OrlixShell
