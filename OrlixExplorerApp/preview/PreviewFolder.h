// The private temporary folder that holds the copy of the previewed
// document. Each running instance (each preview loader) has a folder of its
// own, made with mkdtemp inside the user's base: $XDG_RUNTIME_DIR/
// orlixexplorer, else orlixexplorer-<uid> in the temporary directory, both
// mode 0700. Before every use the folder is checked to be our own directory
// and not a link; a folder that fails the check is never written to nor
// emptied.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>

class CPreviewFolder {
public:
    // The user's base folder for the instance folders.
    static QString BasePath();
    // A new folder for one instance inside the base, created now (empty when
    // it cannot be). A base that fails the check (a link, another user's,
    // open to others) is not used: a fresh private base is made with mkdtemp
    // instead, and a warning says so once. Folders left by instances whose
    // process is gone are removed first.
    static QString DefaultPath();
    // Removes the instance folders in base whose owner process is gone.
    static void RemoveStaleFolders(const QString& base);

    explicit CPreviewFolder(QString path = DefaultPath());
    // Empties and removes the folder (only when it passes the check).
    ~CPreviewFolder();
    CPreviewFolder(const CPreviewFolder&) = delete;
    CPreviewFolder& operator=(const CPreviewFolder&) = delete;

    const QString& Path() const { return m_path; }
    // Creates the folder when missing (its parents must exist); true when it
    // is usable: a directory, not a link, ours, no access for others.
    bool Prepare() const;
    // Deletes the folder's files whose names do not begin with '.';
    // sub-folders are left. Nothing happens to a folder that fails the check.
    void Clear() const;
    // Empties, then removes the folder when it is empty.
    void Remove() const;
    // Copies a regular file (path in bytes) into the folder under its own
    // name; a failed copy leaves nothing behind. Returns the copy's path, or
    // empty. A name that is not UTF-8 cannot cross the reader interface:
    // such a copy is named "preview" with the source's extension.
    QString CopyIn(const QByteArray& source) const;
    // The same into the folder at this path, from any thread: a clone first
    // where the file system shares blocks, else copied in 1 MiB pieces,
    // stopping (and leaving nothing) once *cancel is set.
    static QString CopyInto(const QString& folder, const QByteArray& source, const std::atomic<bool>* cancel);
    // From any thread: empties the folder and copies source in, as CopyInto.
    // Nothing is emptied or copied once *cancel is set: the source is opened
    // first (slow on a share), then, under the folder's lock, cancel is
    // checked before the folder is emptied, so a load that was overtaken
    // never deletes the copy of the load that overtook it.
    QString ReplaceWith(const QByteArray& source, const std::atomic<bool>* cancel) const;

private:
    QByteArray m_native;
    QString m_path;
    mutable std::mutex m_lock; // one emptying and naming at a time
};
