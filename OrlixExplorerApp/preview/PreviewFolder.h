// The private temporary folder that holds the copy of the previewed
// document. It belongs to the user alone: $XDG_RUNTIME_DIR/orlixexplorer,
// else orlixexplorer-<uid> in the temporary directory, mode 0700. Before
// every use it is checked to be our own directory and not a link; a folder
// that fails the check is never written to nor emptied.
#pragma once

#include <QByteArray>
#include <QString>

class CPreviewFolder {
public:
    // The default location for this user.
    static QString DefaultPath();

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

private:
    QByteArray m_native;
    QString m_path;
};
