// Every image that is neither PNG nor Photoshop, decoded with Qt's image
// readers: BMP, JPEG and ICO as one page, GIF one page per frame, TIFF one
// page per page; WMF and EMF as one page drawn from their SVG conversion. Frames are drawn on demand at the requested zoom (never
// enlarged) into a 24-bit bitmap, and the last rendering is kept so that
// asking again for the same page and size only copies it.
#include "ImageFileHandler.h"

#ifdef ORLIX_HAVE_METAFILES
#include "MetafileRenderer.h"

#include <QFile>
#include <QSvgRenderer>
#endif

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
    {"bmp", EKind::Single}, {"jpeg", EKind::Single}, {"jpg", EKind::Single}, {"png", EKind::Single},
    {"ico", EKind::Single}, {"cur", EKind::Single},  {"gif", EKind::Frames}, {"tiff", EKind::Pages},
    {"tif", EKind::Pages},
};

// Files with more frames than this are cut to it.
constexpr int kMaxFrames = 4096;
// Qt refuses to decode images above this many megabytes.
constexpr int kAllocationLimitMb = 1024;

struct SFrame {
    int32_t width = 0;
    int32_t height = 0;
    double dpiX = 0.0;
    double dpiY = 0.0;
};

class CGdiplusFileHandler final : public CImageFileHandler {
public:
    CGdiplusFileHandler() {
        static std::once_flag once;
        std::call_once(once, [] { QImageReader::setAllocationLimit(kAllocationLimitMb); });
    }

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
    double HorizontalDPI(int32_t index) override { return valid(index) ? m_frames[index].dpiX : 0.0; }
    double VerticalDPI(int32_t index) override { return valid(index) ? m_frames[index].dpiY : 0.0; }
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
        reader.setAutoTransform(false); // EXIF orientation is not applied
    }
    QImage readFrame(int32_t index) const;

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
    for (int i = 0; i < count; ++i) {
        if (m_kind == EKind::Pages && i > 0 && !reader.jumpToImage(i)) break;
        QImage image;
        if (!reader.read(&image)) break;
        m_frames.push_back(frameOf(image));
    }
    if (m_kind == EKind::Single && m_frames.empty()) {
        Close();
        return false;
    }
    return true;
}

bool CGdiplusFileHandler::openMetafile() {
#ifdef ORLIX_HAVE_METAFILES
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
#else
    return false;
#endif
}

bool CGdiplusFileHandler::draw(int32_t index, QImage& target) const {
    QPainter painter(&target);
#ifdef ORLIX_HAVE_METAFILES
    if (m_kind == EKind::Metafile) {
        // Vector pages are drawn at the requested size, not scaled.
        QSvgRenderer svg(m_svg);
        if (!svg.isValid()) return false;
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, target.width(), target.height()));
        return true;
    }
#endif
    const QImage frame = readFrame(index);
    if (frame.isNull()) return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, target.width(), target.height()), frame);
    return true;
}

QImage CGdiplusFileHandler::readFrame(int32_t index) const {
    QImageReader reader;
    openReader(reader);
    QImage image;
    if (m_kind == EKind::Pages) {
        if (index > 0 && !reader.jumpToImage(index)) return {};
        reader.read(&image);
        return image;
    }
    // Animation frames build on each other: read them in order.
    for (int32_t i = 0; i <= index; ++i)
        if (!reader.read(&image)) return {};
    return image;
}

std::shared_ptr<const CPageBitmap> CGdiplusFileHandler::GetPage(int32_t index, double zoom) {
    if (!valid(index)) return nullptr;
    const double z = zoom > 0.9999 ? 1.0 : zoom; // pages are never enlarged
    const double w = std::trunc(z * m_frames[index].width), h = std::trunc(z * m_frames[index].height);
    if (!(w >= 1.0 && h >= 1.0)) return nullptr;
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    if (m_rendered && m_renderedFrame == index && m_rendered->width == width && m_rendered->height == height)
        return std::make_shared<CPageBitmap>(*m_rendered);

    m_rendered.reset();
    m_renderedFrame = -1;
    auto page = std::make_shared<CPageBitmap>();
    if (!page->allocate(CPageBitmap::BGR, width, height)) return nullptr;
    // Cleared before every drawing: transparent parts show black, never an
    // earlier frame.
    QImage target(width, height, QImage::Format_RGB888);
    if (target.isNull()) return nullptr;
    target.fill(Qt::black);
    if (!draw(index, target)) return nullptr;
    for (int32_t y = 0; y < height; ++y) {
        const uchar* src = target.constScanLine(y);
        uint8_t* dst = page->row(y);
        for (int32_t x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    m_rendered = page;
    m_renderedFrame = index;
    return std::make_shared<CPageBitmap>(*page);
}

} // namespace

std::unique_ptr<CImageFileHandler> CreateGdiplusFileHandler() {
    return std::make_unique<CGdiplusFileHandler>();
}

double DpiFromDotsPerMeter(int dotsPerMeter) {
    const double dpi = dotsPerMeter * 0.0254;
    const double nearest = std::round(dpi);
    // Half a dot per metre is 0.0127 dots per inch.
    return std::abs(dpi - nearest) < 0.02 ? nearest : std::trunc(dpi);
}
