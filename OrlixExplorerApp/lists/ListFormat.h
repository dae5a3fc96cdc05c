// Texts of the list's columns and the file facts behind them.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Attribute letters, as the Attributes column shows them.
enum EListAttribute : uint32_t {
    kListAttrReadOnly = 0x1,
    kListAttrHidden = 0x2,
    kListAttrSystem = 0x4,
    kListAttrDirectory = 0x10,
    kListAttrArchive = 0x20,
    kListAttrDevice = 0x40,
    kListAttrTemporary = 0x100,
    kListAttrCompressed = 0x800,
    kListAttrOffline = 0x1000,
    kListAttrEncrypted = 0x4000,
    kListAttrVirtual = 0x10000,
};

struct SFileFacts {
    bool directory = false;
    bool device = false; // anything but a regular file, a folder or a link
    int64_t size = 0;
    int64_t mtime = 0, atime = 0;
    int64_t btime = -1; // creation, -1 when the file system does not keep it
    uint32_t attributes = 0;
};

// stat of the path (links followed); false when it cannot be read.
bool ReadFileFacts(const QByteArray& path, SFileFacts* facts);
// "0 KB" for 0, else size / 1024 + 1 kilobytes with the locale's grouping.
QString FormatFileSize(int64_t size);
// Local date and time in the user's short format; nanoseconds since 1970.
QString FormatFileTime(int64_t nanoseconds);
// "R", "H", "S", "A", "C", "E", "V", "V", "T" for the bits set.
QString FormatAttributes(uint32_t attributes);
