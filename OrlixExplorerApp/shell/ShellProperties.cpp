/*
 * Shows the properties of one or several paths and opens single items through the desktop. A
 * properties request first goes over the session bus to the file manager, and only when that fails
 * is a dialog built here. The dialog reads the file facts once, while it is constructed, gathers
 * them as label and value rows, then turns the rows into widgets, so later changes on disk do not
 * appear in it. Opening is a separate path that looks at the file type before handing anything
 * over.
 */
#include "ShellProperties.h"

#include "FsUtil.h"
#include "ShellClipboard.h"
#include "ShellItemId.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrlixShell {
namespace {

// Character and block devices match none of the tests and fall through to the last line.
QString KindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return QStringLiteral("Folder");
    if (S_ISREG(st.st_mode)) return QStringLiteral("File");
    if (S_ISLNK(st.st_mode)) return QStringLiteral("Link");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("Pipe");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("Socket");
    return QStringLiteral("Device");
}

// The mask 0400 moves right one bit per letter, from owner read to others execute. Mode 0644 gives
// "rw-r--r-- (0644)". Set-id and sticky bits show only in the octal part: 04755 gives "rwxr-xr-x
// (4755)".
QString PermissionText(mode_t mode) {
    const char* flags = "rwxrwxrwx";
    QString out;
    for (int i = 0; i < 9; ++i) out += (mode & (0400 >> i)) ? QLatin1Char(flags[i]) : QLatin1Char('-');
    return out + QStringLiteral(" (%1)").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

QString TimeText(const timespec& t) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(t.tv_sec), QLocale::LongFormat);
}

// An id without an account or group entry yields null, and its number is shown instead.
QString OwnerText(const struct stat& st) {
    const passwd* pw = ::getpwuid(st.st_uid);
    const group* gr = ::getgrgid(st.st_gid);
    return QStringLiteral("%1:%2").arg(pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid),
                                       gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid));
}

} // namespace

// In an English locale 1572864 becomes "1.5 MB (1,572,864 bytes)", with units in steps of 1024;
// below 1024 the exact count stands alone.
QString FormatByteSize(qint64 bytes) {
    const QString exact = QStringLiteral("%1 bytes").arg(QLocale().toString(bytes));
    if (bytes < 1024) return exact;
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat) +
           QStringLiteral(" (%1)").arg(exact);
}

bool CDefaultPropertiesBackend::ShowViaFileManager(const std::vector<QByteArray>& paths) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QStringList uris;
    for (const QByteArray& path : paths) uris << QString::fromLatin1(EncodeFileUri(path));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItemProperties"));
    call << uris << QString();
    // Blocks the caller for up to three seconds. A timeout or a missing service comes back as an
    // error message, which counts as not shown.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool CDefaultPropertiesBackend::ShowDialog(const std::vector<QByteArray>& paths, QWidget* owner) {
    // On the heap because show() returns at once and the dialog must outlive this call.
    auto* dialog = new CPropertiesDialog(paths, owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return true;
}

bool ShowPathProperties(const std::vector<QByteArray>& paths, QWidget* owner, IPropertiesBackend& backend) {
    if (paths.empty()) return false;
    // One empty path refuses the whole request before either backend is asked.
    for (const QByteArray& path : paths)
        if (path.isEmpty()) return false;
    return backend.ShowViaFileManager(paths) || backend.ShowDialog(paths, owner);
}

// The list must not be empty, since the branch for several items reads paths.front().
CPropertiesDialog::CPropertiesDialog(const std::vector<QByteArray>& paths, QWidget* owner) : QDialog(owner) {
    auto* form = new QFormLayout;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (paths.size() == 1) {
        const QByteArray& path = paths.front();
        setWindowTitle(QStringLiteral("%1 Properties").arg(DisplayBytes(PathFileName(path))));
        struct stat st {};
        AddRow(QStringLiteral("Name:"), DisplayBytes(PathFileName(path)));
        AddRow(QStringLiteral("Location:"), DisplayBytes(PathParent(path)));
        if (LStat(path, &st)) {
            AddRow(QStringLiteral("Type:"), KindOf(st));
            if (S_ISLNK(st.st_mode)) {
                // readlink() adds no terminator, so the returned length cuts the buffer; a failure
                // (-1) leaves the target empty.
                QByteArray target(4096, '\0');
                const ssize_t n = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
                AddRow(QStringLiteral("Link target:"), DisplayBytes(target.left(n > 0 ? n : 0)));
            }
            if (S_ISREG(st.st_mode)) AddRow(QStringLiteral("Size:"), FormatByteSize(st.st_size));
            AddRow(QStringLiteral("Modified:"), TimeText(st.st_mtim));
            AddRow(QStringLiteral("Accessed:"), TimeText(st.st_atim));
            AddRow(QStringLiteral("Permissions:"), PermissionText(st.st_mode));
            AddRow(QStringLiteral("Owner:"), OwnerText(st));
        } else {
            AddRow(QStringLiteral("Type:"), QStringLiteral("(no longer exists)"));
        }
    } else {
        setWindowTitle(QStringLiteral("Properties"));
        qint64 total = 0;
        int files = 0, folders = 0;
        for (const QByteArray& path : paths) {
            struct stat st {};
            // Items that have vanished are left out, so the counts can be lower than the
            // selection.
            if (!LStat(path, &st)) continue;
            if (S_ISDIR(st.st_mode))
                ++folders;
            else
                ++files;
            // Links and devices count as files but add no size: a folder, a link and a 10-byte
            // file give "2 files, 1 folders" and 10 bytes.
            if (S_ISREG(st.st_mode)) total += st.st_size;
        }
        AddRow(QStringLiteral("Items:"), QStringLiteral("%1 files, %2 folders").arg(files).arg(folders));
        AddRow(QStringLiteral("Location:"), DisplayBytes(PathParent(paths.front())));
        AddRow(QStringLiteral("Size of files:"), FormatByteSize(total));
    }
    for (const auto& [label, value] : m_rows) {
        auto* text = new QLabel(value, this);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Without this, QLabel could interpret a file name containing markup as rich text.
        text->setTextFormat(Qt::PlainText);
        form->addRow(label, text);
    }
}

void CPropertiesDialog::AddRow(const QString& label, const QString& value) { m_rows.emplace_back(label, value); }

EOpenResult OpenItem(const QByteArray& path) {
    struct stat st {};
    if (path.isEmpty() || !Stat(path, &st)) return EOpenResult::Failed;
    if (S_ISDIR(st.st_mode)) return EOpenResult::IsFolder;
    if (!S_ISREG(st.st_mode)) return EOpenResult::Refused;
    // Opened means the desktop accepted the request, not that the program succeeded in loading the
    // file.
    return QDesktopServices::openUrl(QUrl::fromEncoded(EncodeFileUri(path))) ? EOpenResult::Opened
                                                                             : EOpenResult::Failed;
}

} // namespace OrlixShell
