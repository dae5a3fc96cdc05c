#include "ImageFileHandler.h"
#include "PngDecoder.h"
#include "PsdDecoder.h"

#include "base/MemoryBlock.h"

namespace {

// One page from the own PNG decoder: parsed at Open, decoded on the first
// GetPage, the same bitmap for every index and zoom.
class CPngFileHandler final : public CImageFileHandler {
public:
    bool Open(const std::string& path) override {
        Close();
        // Read-only mapping: a read-only file must open, and the file is
        // never written.
        CRefPtr<MemoryWork::CMappedFileMemoryBlock> block(new MemoryWork::CMappedFileMemoryBlock(path));
        m_opened = block->IsValid() && m_decoder.Open(block.get());
        return m_opened;
    }
    void Close() override {
        m_opened = false;
        m_decoder.Reset();
    }
    int32_t PageCount() override { return 1; }
    int32_t PageFormat(int32_t) override { return m_decoder.PageKind(); }
    int32_t PageWidth(int32_t) override { return m_opened ? static_cast<int32_t>(m_decoder.Width()) : 0; }
    int32_t PageHeight(int32_t) override { return m_opened ? static_cast<int32_t>(m_decoder.Height()) : 0; }
    double HorizontalDPI(int32_t) override { return 72.0; }
    double VerticalDPI(int32_t) override { return 72.0; }
    int32_t HasInternalZoom() override { return 0; }
    std::shared_ptr<const CPageBitmap> GetPage(int32_t, double) override {
        return m_opened ? m_decoder.GetSharedImage() : nullptr;
    }
    bool KeepsPage() const override { return true; }

private:
    CPngDecoder m_decoder;
    bool m_opened = false;
};

// One page from the own Photoshop decoder, decoded completely at Open.
class CPsdFileHandler final : public CImageFileHandler {
public:
    bool Open(const std::string& path) override {
        Close();
        CPsdDecoder decoder;
        if (decoder.Load(path) != CPsdDecoder::Ok) return false;
        m_image = decoder.TakeImage(); // may be none
        return true;
    }
    void Close() override { m_image.reset(); }
    int32_t PageCount() override { return 1; }
    // The kind of the page really produced (grey documents give grey pages).
    int32_t PageFormat(int32_t) override { return m_image ? m_image->kind : CPageBitmap::BGR; }
    int32_t PageWidth(int32_t index) override { return index == 0 && m_image ? m_image->width : 0; }
    int32_t PageHeight(int32_t index) override { return index == 0 && m_image ? m_image->height : 0; }
    double HorizontalDPI(int32_t index) override { return index == 0 && m_image ? 72.0 : 0.0; }
    double VerticalDPI(int32_t index) override { return index == 0 && m_image ? 72.0 : 0.0; }
    int32_t HasInternalZoom() override { return 1; }
    std::shared_ptr<const CPageBitmap> GetPage(int32_t index, double) override {
        return index == 0 ? m_image : nullptr;
    }
    bool KeepsPage() const override { return true; }

private:
    std::shared_ptr<const CPageBitmap> m_image;
};

} // namespace

std::unique_ptr<CImageFileHandler> CreateGdiplusFileHandler();

namespace {

// The handler the extension names, and when its decoder refuses the file
// (a JPEG named .png), Qt's readers, which go by the content.
class CContentFallbackHandler final : public CImageFileHandler {
public:
    explicit CContentFallbackHandler(std::unique_ptr<CImageFileHandler> byName) : m_byName(std::move(byName)) {}
    bool Open(const std::string& path) override {
        Close();
        if (m_byName->Open(path)) {
            m_active = m_byName.get();
            return true;
        }
        m_byContent = CreateGdiplusFileHandler();
        if (!m_byContent->Open(path)) {
            m_byContent.reset();
            return false;
        }
        m_active = m_byContent.get();
        return true;
    }
    void Close() override {
        m_byName->Close();
        m_byContent.reset();
        m_active = m_byName.get();
    }
    int32_t PageCount() override { return m_active->PageCount(); }
    int32_t PageFormat(int32_t index) override { return m_active->PageFormat(index); }
    int32_t PageWidth(int32_t index) override { return m_active->PageWidth(index); }
    int32_t PageHeight(int32_t index) override { return m_active->PageHeight(index); }
    double HorizontalDPI(int32_t index) override { return m_active->HorizontalDPI(index); }
    double VerticalDPI(int32_t index) override { return m_active->VerticalDPI(index); }
    int32_t HasInternalZoom() override { return m_active->HasInternalZoom(); }
    std::shared_ptr<const CPageBitmap> GetPage(int32_t index, double zoom) override {
        return m_active->GetPage(index, zoom);
    }
    bool KeepsPage() const override { return m_active->KeepsPage(); }

private:
    std::unique_ptr<CImageFileHandler> m_byName;
    std::unique_ptr<CImageFileHandler> m_byContent;
    CImageFileHandler* m_active = m_byName.get();
};

} // namespace

std::unique_ptr<CImageFileHandler> CreateImageFileHandler(const std::string& path) {
    // The extension of the file name itself, not of a folder on its path.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (ext == "psd") return std::make_unique<CContentFallbackHandler>(std::make_unique<CPsdFileHandler>());
    if (ext == "png") return std::make_unique<CContentFallbackHandler>(std::make_unique<CPngFileHandler>());
    return CreateGdiplusFileHandler();
}
