/*
 * Checks run from the file system inwards, and the first that fails gives the answer: stat, file
 * type, a reader for the path, open, size, opening bytes, then the PDF encryption mark. A file
 * that passes them all is called damaged, which presumes that the caller has already failed to
 * preview it. An empty result means there is nothing to say, as for a directory or a path without
 * a slash.
 */
#include "PreviewFailure.h"

#include "FileFormats.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kProbe = 64 * 1024;

QString tr(const char* text) { return QCoreApplication::translate("CDocPreviewView", text); }

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// How each type's files begin; a file that begins otherwise is not of its type.
struct Signature {
    const char* extensions; // "|"-separated, lower case
    const char* name;
    bool (*matches)(const QByteArray& head);
};

// The size is passed because a magic may hold zero bytes: the icon's begins with one, so measured
// as a C string it would be empty and match every file.
bool startsWith(const QByteArray& head, const char* magic, int size) {
    return head.startsWith(QByteArray(magic, size));
}

// The first row whose extension fits is used. Rows may share an opening, as .xps and .cbz do, so a
// match shows only that the content does not contradict the extension.
const Signature kSignatures[] = {
    {".pdf|.wwf", "PDF", [](const QByteArray& h) { return h.left(1024).contains("%PDF"); }},
    {".djvu|.djv", "DjVu", [](const QByteArray& h) { return startsWith(h, "AT&TFORM", 8); }},
    {".xps", "XPS", [](const QByteArray& h) { return startsWith(h, "PK\x03\x04", 4); }},
    {".cbz", "comic book", [](const QByteArray& h) { return startsWith(h, "PK\x03\x04", 4); }},
    {".cbr", "comic book",
     [](const QByteArray& h) { return startsWith(h, "Rar!", 4) || startsWith(h, "PK\x03\x04", 4); }},
    {".png", "PNG", [](const QByteArray& h) { return startsWith(h, "\x89PNG", 4); }},
    {".jpg|.jpeg|.jpe|.jfif", "JPEG", [](const QByteArray& h) { return startsWith(h, "\xFF\xD8\xFF", 3); }},
    {".gif", "GIF", [](const QByteArray& h) { return startsWith(h, "GIF8", 4); }},
    {".bmp", "BMP", [](const QByteArray& h) { return startsWith(h, "BM", 2); }},
    {".psd", "Photoshop", [](const QByteArray& h) { return startsWith(h, "8BPS", 4); }},
    {".ico", "icon", [](const QByteArray& h) { return startsWith(h, "\0\0\1\0", 4); }},
    {".tif|.tiff", "TIFF", [](const QByteArray& h) { return startsWith(h, "II*\0", 4) || startsWith(h, "MM\0*", 4); }},
    {".wmf", "WMF",
     [](const QByteArray& h) {
         return startsWith(h, "\xD7\xCD\xC6\x9A", 4) || startsWith(h, "\1\0\x09\0", 4) ||
                startsWith(h, "\2\0\x09\0", 4);
     }},
    {".emf", "EMF", [](const QByteArray& h) { return h.size() >= 44 && h.mid(40, 4) == " EMF"; }},
};

// Null for an extension outside the table, and the content check is then skipped. Lower-casing
// lets "A.PDF" match ".pdf".
const Signature* signatureOf(const QByteArray& path) {
    const QByteArray lower = path.toLower();
    for (const Signature& s : kSignatures)
        for (const QByteArray& ext : QByteArray(s.extensions).split('|'))
            if (lower.endsWith(ext)) return &s;
    return nullptr;
}

bool defaultHasReader(const std::u16string& path) {
    IOrlixFile* reader = nullptr;
    FileFormats::CreateFileReader(path, &reader);
    if (!reader) return false;
    // The reader was made only to see whether there is one; its reference is given back here.
    reader->Release();
    return true;
}

} // namespace

QString DescribePreviewFailure(const QByteArray& path, const std::function<bool(const std::u16string&)>& hasReader) {
    if (path.isEmpty() || !path.contains('/')) return {};
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return systemReason(errno);
    if (S_ISDIR(st.st_mode)) return {};
    if (!S_ISREG(st.st_mode)) return tr("This is not a regular file.");
    const std::u16string wide = QString::fromUtf8(path).toStdU16String();
    if (!(hasReader ? hasReader(wide) : defaultHasReader(wide)))
        return tr("No reader is installed for this type of file.");
    // The name may point to something else since the stat: without O_NONBLOCK, opening a FIFO
    // would wait for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemReason(errno);
    QFile file;
    // Once this succeeds QFile closes the descriptor; until then it is ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return tr("The file cannot be read.");
    }
    if (st.st_size == 0) return tr("The file is empty.");
    const QByteArray head = file.read(kProbe);
    // stat promised bytes but none came, so this counts as an input/output error, not as wrong
    // content.
    if (head.isEmpty() && st.st_size > 0) return systemReason(EIO);
    const Signature* signature = signatureOf(path);
    if (signature && !signature->matches(head)) return tr("This file is not a %1 document.").arg(tr(signature->name));
    if (signature && QByteArray(signature->name) == "PDF") {
        // The trailer that names the encryption dictionary is at the end.
        QByteArray tail;
        // A file of 100000 bytes is read again from 34464, overlapping the head; one of up to
        // 65536 bytes is already whole in head.
        if (st.st_size > kProbe && file.seek(st.st_size - kProbe)) tail = file.read(kProbe);
        if (head.contains("/Encrypt") || tail.contains("/Encrypt"))
            return tr("The document is protected by a password.");
    }
    return tr("The document is damaged or cannot be read.");
}
