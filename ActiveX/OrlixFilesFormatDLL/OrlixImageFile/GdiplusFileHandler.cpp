// Every image that is neither PNG nor Photoshop, decoded with Qt's image
// readers: BMP, JPEG and ICO as one page, GIF one page per frame, TIFF one
// page per page; WMF and EMF as one page drawn from their SVG conversion.
// Sizes of JPEG, BMP and TIFF pages come from their headers at open, and
// their resolutions from a small reduced decode (at open for the first
// page, which must decode for the file to open; when first asked for the
// others). Frames
// are drawn on demand at the requested zoom (never enlarged; reduced
// further when the page budget asks for it) into a 24-bit bitmap, decoded
// near that size where the format allows it, and the last rendering is kept
// so that asking again for the same page and size only copies it.
#include "ImageFileHandler.h"

#include "budget/DecodeBudget.h"
#include "imaging/ImageBridge.h"

#include "MetafileRenderer.h"

#include <QFile>
#include <QSvgRenderer>

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <mutex>
#include <vector>

namespace {

enum class EKind { Single, Frames, Pages, Metafile };

// Raster formats the reader accepts and how their frames are counted.
struct SFormat {
    const char* name;
    EKind kind;
};
constexpr SFormat kFormats[] = {
    {"bmp", EKind::Single}, {"jpeg", EKind::Single}, {"jpg", EKind::Single},
    {"png", EKind::Single}, {"ico", EKind::Single},  {"cur", EKind::Single},
    {"gif", EKind::Frames}, {"tiff", EKind::Pages},  {"tif", EKind::Pages},
};

// Files with more frames than this are cut to it.
constexpr int kMaxFrames = 4096;
// Formats whose headers give each page's size without decoding.
bool sizedByHeader(const QByteArray& format) {
    return format == "jpeg" || format == "jpg" || format == "bmp" || format == "tiff" || format == "tif";
}
// The longest side of the decode that finds a page's resolution.
constexpr int kProbeSide = 16;

struct SFrame {
    int32_t width = 0;
    int32_t height = 0;
    double dpiX = 0.0;
    double dpiY = 0.0;
    bool dpiKnown = true; // false until the resolution has been read
};

class CGdiplusFileHandler final : public CImageFileHandler {
public:
    bool Open(const std::string& path) override;
    void Close() override {
        m_path.clear();
        m_svg.clear();
        m_frames.clear();
        m_rendered.reset();
        m_renderedFrame = -1;
    }
    int32_t PageCount() override { return static_cast<int32_t>(m_frames.size()); }
    int32_t PageFormat(int32_t) override { return CPageBitmap::BGR; }
    int32_t PageWidth(int32_t index) override { return valid(index) ? m_frames[index].width : 0; }
    int32_t PageHeight(int32_t index) override { return valid(index) ? m_frames[index].height : 0; }
    double HorizontalDPI(int32_t index) override { return valid(index) ? resolved(index).dpiX : 0.0; }
    double VerticalDPI(int32_t index) override { return valid(index) ? resolved(index).dpiY : 0.0; }
    int32_t HasInternalZoom() override { return 1; }
    std::shared_ptr<const CPageBitmap> GetPage(int32_t index, double zoom) override;

private:
    bool valid(int32_t index) const { return index >= 0 && size_t(index) < m_frames.size(); }
    bool openMetafile();
    // Draws the page into the cleared target.
    bool draw(int32_t index, QImage& target) const;
    void openReader(QImageReader& reader) const {
        reader.setFileName(m_path);
        reader.setDecideFormatFromContent(true);
        // Photos stand as their EXIF orientation says (JPEG, TIFF).
        reader.setAutoTransform(true);
    }
    // Decodes the frame, reduced towards wanted when given and always to the
    // page budget; null when it cannot or must not be decoded.
    QImage readFrame(int32_t index, QSize wanted = {}) const;
    // Reads the frame's resolution by a small reduced decode; false when
    // the frame does not decode.
    bool probe(int32_t index);
    // The frame with its resolution read.
    const SFrame& resolved(int32_t index);
    int64_t m_fileBytes = 0;

    QString m_path;
    EKind m_kind = EKind::Single;
    QByteArray m_svg; // metafiles
    std::vector<SFrame> m_frames;
    std::shared_ptr<CPageBitmap> m_rendered;
    int32_t m_renderedFrame = -1;
};

// Images that store no resolution (GIF, ICO, a JPEG without density, a
// bitmap with 0 pixels per metre) report 96 dots per inch. Qt gives them
// its own default instead, which depends on the screen (or its absence).
constexpr double kDefaultDpi = 96.0;

double dpiOf(int dotsPerMeter) {
    static const int qtDefault = QImage(1, 1, QImage::Format_RGB32).dotsPerMeterX();
    return dotsPerMeter <= 0 || dotsPerMeter == qtDefault ? kDefaultDpi : DpiFromDotsPerMeter(dotsPerMeter);
}

SFrame frameOf(const QImage& image) {
    return {image.width(), image.height(), dpiOf(image.dotsPerMeterX()), dpiOf(image.dotsPerMeterY())};
}

bool CGdiplusFileHandler::Open(const std::string& path) {
    Close();
    m_path = QString::fromStdString(path);
    m_fileBytes = QFileInfo(m_path).size();
    QImageReader reader;
    openReader(reader);
    const QByteArray format = reader.format().toLower();
    const SFormat* known = nullptr;
    for (const SFormat& f : kFormats)
        if (format == f.name) known = &f;
    if (!known) {
        if (openMetafile()) return true;
        Close();
        return false;
    }
    m_kind = known->kind;
    if (m_kind == EKind::Frames) {
        // Every frame of an animation has the size of its logical screen.
        const int count = std::min(reader.imageCount(), kMaxFrames);
        // Animations store no resolution.
        const QSize size = reader.size();
        for (int i = 0; i < count; ++i) m_frames.push_back({size.width(), size.height(), kDefaultDpi, kDefaultDpi});
        return true;
    }
    // Single images and TIFF pages: each page's own size and resolution.
    const int count = m_kind == EKind::Pages ? std::min(reader.imageCount(), kMaxFrames) : 1;
    const bool headers = sizedByHeader(format);
    for (int i = 0; i < count; ++i) {
        if (m_kind == EKind::Pages && i > 0 && !reader.jumpToImage(i)) break;
        if (headers) {
            const QSize size = ImageBridge::OrientedSize(reader);
            if (!size.isValid() || size.isEmpty()) break;
            m_frames.push_back({size.width(), size.height(), 0.0, 0.0, false});
            continue;
        }
        QImage image;
        if (!ImageBridge::PrepareReader(reader, m_fileBytes) || !reader.read(&image)) break;
        m_frames.push_back(frameOf(image));
    }
    // A file whose (first) page does not decode does not open.
    if ((m_kind == EKind::Single && m_frames.empty()) || (headers && !m_frames.empty() && !probe(0))) {
        Close();
        return false;
    }
    return true;
}

bool CGdiplusFileHandler::openMetafile() {
    QFile file(m_path);
    constexpr qint64 kMaxBytes = 64 << 20;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return false;
    const QByteArray raw = file.readAll();
    const std::string bytes(raw.constData(), size_t(raw.size()));
    SMetafile metafile;
    const EMetafileKind kind = DetectMetafile(bytes);
    if (kind == EMetafileKind::None || !ConvertMetafile(bytes, kind, metafile)) return false;
    m_kind = EKind::Metafile;
    m_svg = QByteArray(metafile.svg.data(), qsizetype(metafile.svg.size()));
    m_frames.push_back({metafile.width, metafile.height, metafile.dpiX, metafile.dpiY});
    return true;
}

bool CGdiplusFileHandler::draw(int32_t index, QImage& target) const {
    QPainter painter(&target);
    if (m_kind == EKind::Metafile) {
        // Vector pages are drawn at the requested size, not scaled.
        QSvgRenderer svg(m_svg);
        if (!svg.isValid()) return false;
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, target.width(), target.height()));
        return true;
    }
    const QImage frame = readFrame(index, target.size());
    if (frame.isNull()) return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, target.width(), target.height()), frame);
    return true;
}

bool CGdiplusFileHandler::probe(int32_t index) {
    SFrame& frame = m_frames[size_t(index)];
    frame.dpiKnown = true;
    // A decode reduced to a few pixels carries the file's resolution (JPEG
    // decodes only an eighth of its samples for it).
    const int32_t longest = std::max(frame.width, frame.height);
    const double f = longest > kProbeSide ? double(kProbeSide) / longest : 1.0;
    const QImage image = readFrame(index, QSize(std::max(1, int(frame.width * f)), std::max(1, int(frame.height * f))));
    frame.dpiX = dpiOf(image.isNull() ? 0 : image.dotsPerMeterX());
    frame.dpiY = dpiOf(image.isNull() ? 0 : image.dotsPerMeterY());
    return !image.isNull();
}

const SFrame& CGdiplusFileHandler::resolved(int32_t index) {
    if (!m_frames[size_t(index)].dpiKnown) probe(index);
    return m_frames[size_t(index)];
}

QImage CGdiplusFileHandler::readFrame(int32_t index, QSize wanted) const {
    QImageReader reader;
    openReader(reader);
    QImage image;
    if (m_kind == EKind::Pages || m_kind == EKind::Single) {
        if (index > 0 && !reader.jumpToImage(index)) return {};
        // A decode that fails part-way may leave an allocated image behind.
        if (!ImageBridge::PrepareReader(reader, m_fileBytes, wanted) || !reader.read(&image)) return {};
        return image;
    }
    // Animation frames build on each other: read them in order.
    if (!ImageBridge::PrepareReader(reader, m_fileBytes)) return {};
    for (int32_t i = 0; i <= index; ++i)
        if (!reader.read(&image)) return {};
    return image;
}

std::shared_ptr<const CPageBitmap> CGdiplusFileHandler::GetPage(int32_t index, double zoom) {
    if (!valid(index)) return nullptr;
    const double z = zoom > 0.9999 ? 1.0 : zoom; // pages are never enlarged
    double w = std::trunc(z * m_frames[index].width), h = std::trunc(z * m_frames[index].height);
    if (!(w >= 1.0 && h >= 1.0)) return nullptr;
    // A page above the budget is shown reduced, not refused.
    const int32_t k =
        DecodeBudget::ReductionToFit(int64_t(w), int64_t(h), CPageBitmap::bytesPerPixel(CPageBitmap::BGR));
    if (k <= 0) return nullptr;
    w = std::max(1.0, std::trunc(w / k));
    h = std::max(1.0, std::trunc(h / k));
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    if (m_rendered && m_renderedFrame == index && m_rendered->width == width && m_rendered->height == height)
        return m_rendered; // the caller copies it into its page image

    m_rendered.reset();
    m_renderedFrame = -1;
    auto page = std::make_shared<CPageBitmap>();
    if (!page->allocate(CPageBitmap::BGR, width, height)) return nullptr;
    // Drawn straight into the page's rows (B, G, R in memory), cleared
    // before every drawing: transparent parts show white, as a viewer shows
    // them, never an earlier frame.
    QImage target(page->pixels.data(), width, height, page->stride, QImage::Format_BGR888);
    if (target.isNull()) return nullptr;
    target.fill(Qt::white);
    if (!draw(index, target)) return nullptr;
    m_rendered = page;
    m_renderedFrame = index;
    return m_rendered;
}

} // namespace

std::unique_ptr<CImageFileHandler> CreateGdiplusFileHandler() { return std::make_unique<CGdiplusFileHandler>(); }

double DpiFromDotsPerMeter(int dotsPerMeter) {
    const double dpi = dotsPerMeter * 0.0254;
    const double nearest = std::round(dpi);
    // Half a dot per metre is 0.0127 dots per inch.
    return std::abs(dpi - nearest) < 0.02 ? nearest : std::trunc(dpi);
}
