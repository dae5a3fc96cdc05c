// Clipboard and drag data from other programs: uri-lists and cut/copy
// blocks are parsed from untrusted bytes. Every decoded path must encode and
// decode back to itself, and the trash's path encoding must round-trip.
#include "ShellClipboard.h"
#include "Trash.h"

#include <QMimeData>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto check = [](const QByteArray& path) {
        QByteArray back;
        if (!OrlixShell::DecodeFileUri(OrlixShell::EncodeFileUri(path), &back) || back != path) std::abort();
    };
    for (const QByteArray& path : OrlixShell::ParseUriList(bytes)) check(path);
    OrlixShell::SFileList list;
    if (OrlixShell::ParseGnomeCopiedFiles(bytes, &list))
        for (const QByteArray& path : list.paths) check(path);
    QMimeData mime;
    mime.setData(QString::fromLatin1(OrlixShell::kMimeGnomeCopiedFiles), bytes);
    mime.setData(QString::fromLatin1(OrlixShell::kMimeUriList), bytes);
    mime.setData(QString::fromLatin1(OrlixShell::kMimeKdeCutSelection), bytes.left(2));
    for (const QByteArray& path : OrlixShell::ParseFilesMimeData(&mime).paths) check(path);
    if (OrlixShell::CTrash::DecodePath(OrlixShell::CTrash::EncodePath(bytes)) != bytes) std::abort();
    return 0;
}
