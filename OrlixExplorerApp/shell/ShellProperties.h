#pragma once
// Properties and opening. Properties go to the desktop's file manager over
// D-Bus (org.freedesktop.FileManager1.ShowItemProperties); without one, a
// read-only dialog of ours shows them. Opening hands regular files to the
// desktop (QDesktopServices) and reports folders back for navigation;
// anything else (pipes, devices, sockets) is never opened.
#include <QByteArray>
#include <QDialog>
#include <vector>

class QWidget;

namespace OrlixShell {

class IPropertiesBackend {
public:
    virtual ~IPropertiesBackend() = default;
    virtual bool ShowViaFileManager(const std::vector<QByteArray>& paths) = 0;
    virtual bool ShowDialog(const std::vector<QByteArray>& paths, QWidget* owner) = 0;
};

// D-Bus first, then our dialog (non-modal, deletes itself on close).
class CDefaultPropertiesBackend : public IPropertiesBackend {
public:
    bool ShowViaFileManager(const std::vector<QByteArray>& paths) override;
    bool ShowDialog(const std::vector<QByteArray>& paths, QWidget* owner) override;
};

// True when either way showed the items.
bool ShowPathProperties(const std::vector<QByteArray>& paths, QWidget* owner, IPropertiesBackend& backend);

// Read-only facts about one or several items.
class CPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    CPropertiesDialog(const std::vector<QByteArray>& paths, QWidget* owner = nullptr);
    // The rows shown, label and value, for tests and accessibility.
    const std::vector<std::pair<QString, QString>>& Rows() const { return m_rows; }

private:
    void AddRow(const QString& label, const QString& value);
    std::vector<std::pair<QString, QString>> m_rows;
};

enum class EOpenResult { Opened, IsFolder, Refused, Failed };
// A folder is reported (the caller shows it); a regular file is opened with
// its associated program; anything else is refused without being touched.
EOpenResult OpenItem(const QByteArray& path);

// "1.5 MB"-style size text for the dialog.
QString FormatByteSize(qint64 bytes);

} // namespace OrlixShell
