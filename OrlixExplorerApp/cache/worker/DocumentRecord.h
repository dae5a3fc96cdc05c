// One document's cache record: file name, content digest, page count, the
// four document-information texts and a PNG thumbnail of the first page.
// Built by the cache worker through the document's reader, stored as one
// stream of the folder's sub-storage, loaded by the document list.
//
// Stream format (little-endian), a sequence of entries: u32 L, u8 tag,
// payload. Tags 0 and 3-6 are counted texts (u16 n, n UTF-16 units, one 0
// unit; L = 2n + 2 as stored files have it), 1 the 16-byte digest, 2 the
// page count (i32), 10 the PNG bytes (L of them). Unknown tags are skipped
// by L.
#pragma once

#include "FileCache.h"

#include "base/BaseObject.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <string>

struct IStream;
struct IOrlixFile;

namespace FileCacheStorage {

enum RecordTag : uint8_t {
    TagName = 0,
    TagDigest = 1,
    TagPageCount = 2,
    TagTitle = 3,
    TagAuthor = 4,
    TagSubject = 5,
    TagKeywords = 6,
    TagThumbnail = 10,
};

// Side of the square a thumbnail fits in.
constexpr int kThumbnailSide = 500;
// A record stream larger than this is not read (a thumbnail PNG is far smaller).
constexpr uint64_t kMaxRecordBytes = 64ull << 20;

using Digest = std::array<uint8_t, 16>;

class COrlixDocumentCache : public CBaseObject, public IFileCache {
public:
    COrlixDocumentCache() = default;

    std::u16string GetName() const override { return m_name; }
    std::u16string GetTitle() const { return m_title; }
    std::u16string GetAuthor() const { return m_author; }
    std::u16string GetSubject() const { return m_subject; }
    std::u16string GetKeywords() const { return m_keywords; }
    int32_t PageCount() const { return m_pageCount; }
    const Digest& GetDigest() const { return m_digest; }
    bool HasThumbnail() const { return !m_thumbnail.isNull() || !m_png.isEmpty(); }
    // The thumbnail bitmap, decoded from the stored PNG on first use (PNG
    // only, under an allocation limit); null when there is none or it does
    // not decode.
    QImage Thumbnail() const;

    // Serialises the record. False (and possibly a partial stream, which
    // the caller destroys) on a short write or a thumbnail that does not
    // encode.
    bool Save(IStream* stream) const override;
    // Loads entries up to the stream's end; a stream that ends inside an
    // entry keeps what was read. False without a stream, or when the stream
    // did not load to its end.
    bool Load(IStream* stream) override;

    // Encoded form, as Save writes it; empty when the thumbnail does not
    // encode.
    QByteArray Serialize() const;
    // Parses the encoded form; true when every entry was complete.
    bool Parse(const uint8_t* data, size_t size);

    // Fills the record from the document at path (a regular file): digest
    // (or the one the caller already computed), reader (by extension), page
    // count, thumbnail and information texts. False when no reader opens the
    // document.
    bool BuildDocumentRecord(const std::string& path, const Digest* knownDigest = nullptr);
    // Renders page 0 of an open reader to fit the thumbnail square.
    bool MakeThumbnail(IOrlixFile* reader);

    // For tests and the worker.
    void SetName(const std::u16string& name) { m_name = name; }
    void SetDigest(const Digest& digest) { m_digest = digest; }
    void SetPageCount(int32_t count) { m_pageCount = count; }
    void SetTexts(std::u16string title, std::u16string author, std::u16string subject, std::u16string keywords);
    void SetThumbnail(const QImage& image);
    // Encodes a built thumbnail to its PNG now, so that Save only copies
    // bytes; the picture stays readable. False when it does not encode.
    bool EncodeThumbnail();

private:
    void reset();

    std::u16string m_name;
    Digest m_digest{};
    int32_t m_pageCount = 0;
    std::u16string m_title, m_author, m_subject, m_keywords;
    QImage m_thumbnail;       // built here; encoded by Save
    QByteArray m_png;         // loaded; decoded on demand
    mutable QImage m_decoded; // cache of the decoded m_png
};

} // namespace FileCacheStorage
