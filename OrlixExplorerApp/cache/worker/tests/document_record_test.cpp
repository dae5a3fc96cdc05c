/*
 * These tests pin down the byte format of COrlixDocumentCache and how it behaves on good, odd and
 * damaged input. A record is a run of entries, each a 4-byte little-endian length, a 1-byte tag
 * and a payload; most tests serialize a filled record, sometimes append to it or cut it, then
 * parse it into a fresh one and compare. The sample image and fillFullRecord are shared so that
 * several tests work on the same content. The stream test goes through an in-memory IStream, and
 * the last test hands the stored PNG to external programs, so the encoder is not judged by its own
 * decoder alone.
 */
#include "DocumentRecord.h"

#include "TestSupport.h"
#include "orlix/com.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <cstring>
#include <vector>

namespace {

using namespace FileCacheStorage;

// Converts to unsigned bytes, so that a failed comparison prints byte values and the expected
// table can be written without casts.
std::vector<uint8_t> bytesOf(const QByteArray& a) { return {a.begin(), a.end()}; }

// The name entry takes 5 + 2 + 10 + 2 = 19 bytes: header, character count 5, five UTF-16 units and
// a terminating zero unit. Its length field says 12, because it leaves out the 2-byte count. The
// digest takes 5 + 16 = 21 bytes and the page count 5 + 4 = 9, which gives the 49 checked at the
// end.
TEST(DocumentRecord, MinimalRecordMatchesTheHandComputedBytes) {
    COrlixDocumentCache record;
    record.SetName(u"a.pdf");
    Digest d;
    for (int i = 0; i < 16; ++i) d[size_t(i)] = uint8_t(i);
    record.SetDigest(d);
    record.SetPageCount(3);
    const std::vector<uint8_t> expected = {
        0x0C, 0, 0, 0, 0, 5, 0, 'a', 0, '.', 0, 'p', 0, 'd', 0, 'f', 0,  0,  0,          // tag 0, L = 2n + 2
        16,   0, 0, 0, 1, 0, 1, 2,   3, 4,   5, 6,   7, 8,   9, 10,  11, 12, 13, 14, 15, // tag 1
        4,    0, 0, 0, 2, 3, 0, 0,   0};                                                 // tag 2
    EXPECT_EQ(bytesOf(record.Serialize()), expected);
    EXPECT_EQ(expected.size(), 49u);
}

// The largest samples are 49 * 5 = 245 and 69 * 3 = 207, so no channel wraps and each pixel has
// its own colour. The image depends on nothing else, so a test can call this again to get the
// expected pixels instead of keeping a copy.
QImage sampleThumbnail() {
    QImage image(50, 70, QImage::Format_BGR888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 5, y * 3, 200));
    return image;
}

// The name holds characters outside ASCII to exercise the UTF-16 text, and the subject is left
// empty on purpose: the round-trip test expects its entry to be missing. The page count 12 and the
// name are also relied on by the tests that cut or limit the stream.
void fillFullRecord(COrlixDocumentCache& r) {
    r.SetName(u"Report \u00e9t\u00e9.pdf");
    r.SetDigest(Digest{9, 8, 7});
    r.SetPageCount(12);
    r.SetTexts(u"Title", u"Author", u"", u"k1; k2");
    r.SetThumbnail(sampleThumbnail());
}

// Leaves the thumbnail out: a decoded image may come back in another pixel format, so callers
// compare it after converting both sides.
void expectSameTexts(const COrlixDocumentCache& a, const COrlixDocumentCache& b) {
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetDigest(), b.GetDigest());
    EXPECT_EQ(a.PageCount(), b.PageCount());
    EXPECT_EQ(a.GetTitle(), b.GetTitle());
    EXPECT_EQ(a.GetAuthor(), b.GetAuthor());
    EXPECT_EQ(a.GetSubject(), b.GetSubject());
    EXPECT_EQ(a.GetKeywords(), b.GetKeywords());
}

TEST(DocumentRecord, RoundTripsTextsAndThumbnailAndSkipsEmptyTexts) {
    COrlixDocumentCache original;
    fillFullRecord(original);
    const QByteArray bytes = original.Serialize();
    ASSERT_FALSE(bytes.isEmpty());
    // No Subject entry: the tags in order are 0, 1, 2, 3, 4, 6, 10.
    std::vector<int> tags;
    // The walk only goes on while a whole 5-byte header fits, so the copy of the length stays
    // inside the buffer.
    for (size_t pos = 0; pos + 5 <= size_t(bytes.size());) {
        uint32_t length;
        std::memcpy(&length, bytes.constData() + pos, 4);
        const int tag = uint8_t(bytes[qsizetype(pos + 4)]);
        tags.push_back(tag);
        // Text entries (tags 0 and 3 to 6) occupy two bytes more than their length says, for the
        // character count. Without that correction the walk would land two bytes early and read a
        // wrong tag from the first name onwards.
        pos += 5 + (tag == 0 || (tag >= 3 && tag <= 6) ? length + 2 : length);
    }
    EXPECT_EQ(tags, (std::vector<int>{0, 1, 2, 3, 4, 6, 10}));

    COrlixDocumentCache loaded;
    ASSERT_TRUE(loaded.Parse(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
    expectSameTexts(original, loaded);
    const QImage thumb = loaded.Thumbnail();
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.convertToFormat(QImage::Format_RGB32), sampleThumbnail().convertToFormat(QImage::Format_RGB32));
    // Re-saving a loaded record keeps its PNG as it is.
    EXPECT_EQ(loaded.Serialize(), bytes);
}

// The extra entries go after a valid record, so each of them is reached only if the parser steps
// over the one before by its exact length. The page count behind the unknown tag proves that the
// skip was right, and the real PNG behind the bogus thumbnail proves that the last one counts.
TEST(DocumentRecord, UnknownTagsAreSkippedAndALaterThumbnailWins) {
    COrlixDocumentCache base;
    base.SetName(u"x.djvu");
    QByteArray bytes = base.Serialize();
    bytes.append(QByteArray::fromHex("03000000"
                                     "07"
                                     "aabbcc")); // tag 7, L = 3
    bytes.append(QByteArray::fromHex("0400000002"
                                     "2a000000")); // page count 42
    // The two literals join to a header of length 3 and tag 10, followed by three bytes that are
    // no image.
    bytes.append(QByteArray::fromHex("0300000"
                                     "00a"
                                     "010203")); // a bogus thumbnail
    QByteArray png;
    {
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        QImage(4, 3, QImage::Format_RGB32).save(&b, "PNG");
    }
    QByteArray entry;
    const uint32_t n = uint32_t(png.size());
    entry.append(reinterpret_cast<const char*>(&n), 4).append(char(10)).append(png);
    bytes.append(entry);
    COrlixDocumentCache loaded;
    ASSERT_TRUE(loaded.Parse(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
    EXPECT_EQ(loaded.PageCount(), 42);
    EXPECT_EQ(loaded.Thumbnail().size(), QSize(4, 3));
}

TEST(DocumentRecord, HostileThumbnailsLeaveTheTextsIntact) {
    // The length is passed apart from the payload, so that a case can declare more bytes than it
    // supplies.
    auto withThumbnail = [](const QByteArray& payload, uint32_t length) {
        COrlixDocumentCache base;
        base.SetName(u"a.pdf");
        base.SetTexts(u"T", u"A", u"S", u"K");
        QByteArray bytes = base.Serialize();
        bytes.append(reinterpret_cast<const char*>(&length), 4).append(char(10)).append(payload);
        return bytes;
    };
    // A PNG that declares 65535 x 65535 pixels, with valid CRCs so that only
    // the size can refuse it.
    auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray c;
        const uint32_t n = uint32_t(data.size());
        // PNG stores its numbers with the high byte first, unlike the record's own lengths, so the
        // bytes are laid out by hand.
        const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        c.append(len, 4).append(type, 4).append(data);
        uint32_t crc = 0xFFFFFFFFu;
        // The checksum covers the chunk's type and data but not its length, hence the start at
        // index 4.
        for (qsizetype i = 4; i < c.size(); ++i) {
            crc ^= uint8_t(c[i]);
            // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
            // so the polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc = ~crc;
        const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
        return c.append(crcBytes, 4);
    };
    const QByteArray giant = QByteArray::fromHex("89504e470d0a1a0a") +
                             chunk("IHDR", QByteArray::fromHex("0000ffff0000ffff0806000000")) +
                             chunk("IDAT", QByteArray::fromHex("789c030000000001")) + chunk("IEND", {});
    struct Case {
        const char* name;
        QByteArray bytes;
        // What Parse is expected to return. An entry running past the end makes it false, while a
        // complete entry with an unusable image still counts as a complete record and merely
        // yields a null thumbnail.
        bool complete;
    } cases[] = {
        {"length past the end", withThumbnail("abc", 0xFFFFFFFFu), false},
        {"not a PNG", withThumbnail("GIF89a....", 10), true},
        {"giant PNG", withThumbnail(giant, uint32_t(giant.size())), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COrlixDocumentCache r;
        EXPECT_EQ(r.Parse(reinterpret_cast<const uint8_t*>(c.bytes.constData()), size_t(c.bytes.size())), c.complete);
        EXPECT_EQ(r.GetName(), u"a.pdf");
        EXPECT_EQ(r.GetKeywords(), u"K");
        EXPECT_TRUE(r.Thumbnail().isNull());
    }
}

TEST(DocumentRecord, AStreamCutAnywhereLoadsAPrefix) {
    COrlixDocumentCache original;
    fillFullRecord(original);
    const QByteArray bytes = original.Serialize();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    // Each cut gets a fresh record, so nothing read at one length can hide a loss at the next.
    for (size_t cut = 0; cut < size_t(bytes.size()); ++cut) {
        COrlixDocumentCache r;
        // Success alone is not an error here, since a cut may fall between two entries. A
        // thumbnail must not appear, though: its entry is the last, so every shorter stream lacks
        // at least its final byte.
        EXPECT_FALSE(r.Parse(p, cut) && cut > 0 && cut < size_t(bytes.size()) && r.HasThumbnail()) << cut;
        // Whatever was read is what the original holds (or still empty).
        if (!r.GetName().empty()) {
            EXPECT_EQ(original.GetName().substr(0, r.GetName().size()), r.GetName());
        }
        // The number is either absent or whole; a value built from some of its four bytes would
        // fail here.
        if (r.PageCount() != 0) {
            EXPECT_EQ(r.PageCount(), 12);
        }
    }
}

// An in-memory IStream with an optional limit on how much it accepts, to
// show that a short write is a failed save.
struct MemoryStream final : IStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    size_t limit = SIZE_MAX;
    HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
    // The object lives on the test's stack, so the reference count is a constant and Release frees
    // nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        // Reads move pos while writes append to the end of data without touching it. A stream just
        // written can therefore be read from its start without a Seek, which is not implemented.
        // At the end n is 0 and the call still returns S_OK, so the caller must look at the count.
        const size_t n = std::min<size_t>(cb, data.size() - pos);
        std::memcpy(pv, data.data() + pos, n);
        pos += n;
        if (read) *read = ULONG(n);
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        // Accepts only what still fits. With a limit of 30 and 20 bytes held, a write of 16 stores
        // 10 and reports a full medium. The inner minimum keeps the unsigned subtraction from
        // wrapping if the limit is set below the size already held.
        const size_t n = std::min<size_t>(cb, limit - std::min(limit, data.size()));
        data.insert(data.end(), static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + n);
        if (written) *written = ULONG(n);
        return n == cb ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* s, DWORD) override {
        std::memset(s, 0, sizeof *s);
        s->type = STGTY_STREAM;
        // Reports the total size, whatever has been read so far.
        s->cbSize.QuadPart = data.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(DocumentRecord, SaveAndLoadThroughAStream) {
    COrlixDocumentCache original;
    fillFullRecord(original);
    MemoryStream stream;
    ASSERT_TRUE(original.Save(&stream));
    COrlixDocumentCache loaded;
    ASSERT_TRUE(loaded.Load(&stream));
    expectSameTexts(original, loaded);
    EXPECT_FALSE(loaded.Thumbnail().isNull());

    MemoryStream full;
    // The name alone needs 37 bytes (5 for the header, 2 for the count, 28 for 14 characters, 2
    // for the terminator), so the stream fills up inside the first entry.
    full.limit = 30;
    EXPECT_FALSE(original.Save(&full));
    EXPECT_FALSE(original.Save(nullptr));
    EXPECT_FALSE(loaded.Load(nullptr));
}

// The thumbnail is encoded once, before the record is stored, with one row
// filter, as grey when every pixel is: ImageMagick reads back the exact
// pixels and every row of the inflated image data starts with the same
// filter byte.
TEST(DocumentRecord, EncodedThumbnailsDecodeElsewhereWithOneRowFilter) {
    ORLIX_REQUIRE_TOOL("convert", "imagemagick");
    ORLIX_REQUIRE_TOOL("python3", "python3");
    orlix::test::TempDir dir;
    // The format is not premultiplied, so colours under a low or zero alpha keep their exact
    // values and can be compared after the round trip.
    QImage withAlpha(33, 21, QImage::Format_ARGB32);
    for (int y = 0; y < withAlpha.height(); ++y)
        for (int x = 0; x < withAlpha.width(); ++x) withAlpha.setPixel(x, y, qRgba(x * 7, y * 11, 90, (x * y) % 256));
    // Rendered pages arrive as ARGB32, opaque.
    QImage grey(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) grey.setPixel(x, y, qRgb(x * 7, x * 7, x * 7) ^ (y % 2 ? 0 : 0x0F0F0F));
    QImage almostGrey = grey;
    // This is the last pixel of the 37 x 23 image, so a check for grey that stops early would miss
    // it.
    almostGrey.setPixel(36, 22, qRgb(10, 10, 11));       // one coloured pixel keeps the colour
    QImage indexedGrey(29, 17, QImage::Format_Indexed8); // as grey pages arrive
    QList<QRgb> greys;
    for (int i = 0; i < 256; ++i) greys.push_back(qRgb(i, i, i));
    indexedGrey.setColorTable(greys);
    for (int y = 0; y < indexedGrey.height(); ++y)
        for (int x = 0; x < indexedGrey.width(); ++x) indexedGrey.setPixel(x, y, uint(x * 9 + y) % 256);
    QImage indexedColour = indexedGrey;
    // Index 3 is in use, at x = 0, y = 3, so the changed palette entry puts real colour into the
    // image. The earlier image keeps its own table.
    greys[3] = qRgb(3, 4, 3);
    indexedColour.setColorTable(greys);
    QImage almostOpaque = grey;
    almostOpaque.setPixel(0, 0, qRgba(10, 10, 10, 254)); // one translucent pixel keeps the alpha
    // Photographs: hardly a sample repeats the one above it.
    QImage photo(61, 47, QImage::Format_RGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run. The
            // samples come from the upper three bytes, as the low bits of such a generator repeat
            // quickly.
            seed = seed * 1103515245u + 12345u;
            photo.setPixel(x, y, qRgb(int(seed >> 24), int(seed >> 16) & 0xFF, int(seed >> 8) & 0xFF));
        }
    const QImage greyPhoto = photo.convertToFormat(QImage::Format_Grayscale8);
    const struct {
        const char* name;
        QImage image;
        const char* map;
        // The samples per pixel that the stored PNG should have, not those of the source image:
        // grey pages that arrive as ARGB32 are expected to shrink to one.
        int bytesPerPixel;
    } cases[] = {{"rgb", sampleThumbnail(), "RGB", 3},
                 {"photo", photo, "RGB", 3},
                 {"grey-photo", greyPhoto, "GRAY", 1},
                 {"rgba", withAlpha, "RGBA", 4},
                 {"grey", grey, "GRAY", 1},
                 {"almost-grey", almostGrey, "RGB", 3},
                 {"almost-opaque", almostOpaque, "RGBA", 4},
                 {"indexed-grey", indexedGrey, "GRAY", 1},
                 {"indexed-colour", indexedColour, "RGB", 3}};
    for (const auto& c : cases) {
        COrlixDocumentCache record;
        record.SetName(u"a.pdf");
        record.SetThumbnail(c.image);
        // Taken before EncodeThumbnail, so the comparison below shows that encoding early or
        // during the save gives identical bytes.
        const QByteArray lazily = record.Serialize();
        ASSERT_TRUE(record.EncodeThumbnail()) << c.name;
        EXPECT_EQ(record.Serialize(), lazily) << c.name; // Save only copies the bytes now
        EXPECT_EQ(record.Thumbnail(), c.image) << c.name;

        COrlixDocumentCache loaded;
        ASSERT_TRUE(loaded.Parse(reinterpret_cast<const uint8_t*>(lazily.constData()), size_t(lazily.size())));
        const std::string png = (dir / (std::string(c.name) + ".png")).string();
        {
            // The PNG entry is the record's last: everything after its 5-byte header.
            const qsizetype at = lazily.indexOf("\x89PNG");
            ASSERT_GT(at, 0) << c.name;
            // The block ends the life of the file object, which flushes and closes it before the
            // tools below open the file.
            QFile f(QString::fromStdString(png));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(lazily.mid(at));
        }
        const auto pixels =
            orlix::test::run("/usr/bin/convert " + orlix::test::quote(png) + " -depth 8 " + c.map + ":-");
        ASSERT_EQ(pixels.exitCode, 0) << c.name;
        // Brings the source into the same sample layout that the converter was asked to print, so
        // the two can be compared byte by byte.
        const QImage expected = c.image.convertToFormat(c.bytesPerPixel == 4   ? QImage::Format_RGBA8888
                                                        : c.bytesPerPixel == 3 ? QImage::Format_RGB888
                                                                               : QImage::Format_Grayscale8);
        const int bpp = c.bytesPerPixel;
        std::string want;
        // Rows are copied one by one because QImage pads them to a multiple of four bytes: a
        // 50-pixel RGB row has 150 bytes of samples but takes 152.
        for (int y = 0; y < expected.height(); ++y)
            want.append(reinterpret_cast<const char*>(expected.constScanLine(y)), size_t(expected.width() * bpp));
        EXPECT_EQ(pixels.output, want) << c.name;

        // The script drops the 8-byte signature, joins the data of the IDAT chunks and inflates
        // it. A chunk takes 12 bytes beyond its data: length, type and checksum. Each inflated row
        // is one filter byte plus width times bytes per pixel, 151 for the 50-pixel RGB image. A
        // grey image stored as RGB would be walked with the wrong stride, so this also checks the
        // chosen channel count.
        const auto filters = orlix::test::run(
            "python3 -c 'import sys,zlib,struct\n"
            "d=open(sys.argv[1],\"rb\").read()[8:]\nidat=b\"\"\n"
            "while d:\n n,t=struct.unpack(\">I4s\",d[:8]);idat+=d[8:8+n] if t==b\"IDAT\" else b\"\";d=d[12+n:]\n"
            "w,h=int(sys.argv[2]),int(sys.argv[3]);raw=zlib.decompress(idat);row=1+w*int(sys.argv[4])\n"
            "print(sorted(set(raw[i*row] for i in range(h))))' " +
            orlix::test::quote(png) + " " + std::to_string(c.image.width()) + " " + std::to_string(c.image.height()) +
            " " + std::to_string(bpp));
        ASSERT_EQ(filters.exitCode, 0) << c.name;
        EXPECT_EQ(filters.output, "[2]\n") << c.name; // Up
        EXPECT_EQ(loaded.Thumbnail().convertToFormat(expected.format()), expected) << c.name;
    }
}

} // namespace
