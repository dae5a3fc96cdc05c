/*
 * Reads a file's facts with one statx call plus an access check, and turns sizes, times and
 * attribute bits into column text. The functions share no state, so the row reader's threads can
 * call them side by side.
 */
#include "ListFormat.h"

#include <QDateTime>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadFileFacts(const QByteArray& path, SFileFacts* facts) {
    *facts = SFileFacts();
    if (path.isEmpty()) return false;
    struct statx sx {};
    if (::statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME, &sx) != 0)
        return false;
    // Times are kept as whole nanoseconds in one number; FormatFileTime divides them back to
    // milliseconds.
    const auto ns = [](const struct statx_timestamp& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    facts->directory = S_ISDIR(sx.stx_mode);
    facts->device = !facts->directory && !S_ISREG(sx.stx_mode);
    facts->size = int64_t(sx.stx_size);
    facts->mtime = ns(sx.stx_mtime);
    facts->atime = ns(sx.stx_atime);
    // The mask tells whether the file system supplied a creation time; without that bit the field
    // means nothing.
    facts->btime = (sx.stx_mask & STATX_BTIME) ? ns(sx.stx_btime) : -1;
    uint32_t a = 0;
    if (facts->directory) a |= kListAttrDirectory;
    if (facts->device) a |= kListAttrDevice | kListAttrSystem;
    // Read-only is judged for the current user, not from the mode bits alone.
    if (::access(path.constData(), W_OK) != 0) a |= kListAttrReadOnly;
    const qsizetype slash = path.lastIndexOf('/');
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path as the name.
    if (path.mid(slash + 1).startsWith('.')) a |= kListAttrHidden;
    facts->attributes = a;
    return true;
}

QString FormatFileSize(int64_t size) {
    if (size <= 0) return QStringLiteral("0 KB");
    QLocale locale;
    // The C locale leaves out grouping by default; this puts it back, so 1234567 bytes read "1,206
    // KB" there.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(qlonglong(size / 1024 + 1)) + QStringLiteral(" KB");
}

QString FormatFileTime(int64_t nanoseconds) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000).toLocalTime();
    return QLocale().toString(when, QLocale::ShortFormat);
}

QString FormatAttributes(uint32_t a) {
    // The table's order is the order of the letters. Folder and device bits have no letter.
    static const std::pair<uint32_t, char> kLetters[] = {
        {kListAttrReadOnly, 'R'}, {kListAttrHidden, 'H'},     {kListAttrSystem, 'S'},
        {kListAttrArchive, 'A'},  {kListAttrCompressed, 'C'}, {kListAttrEncrypted, 'E'},
        {kListAttrVirtual, 'V'},  {kListAttrOffline, 'V'},    {kListAttrTemporary, 'T'},
    };
    QString text;
    for (const auto& [bit, letter] : kLetters)
        if (a & bit) text += QLatin1Char(letter);
    return text;
}
