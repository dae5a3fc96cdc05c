// Building a record through the document's reader, on the worker thread.
#include "DocumentRecord.h"

#include "Digest.h"
#include "FileFormats.h"
#include "ThumbnailBitmap.h"
#include "interfaces/OrlixFileInterfaces.h"
#include "interfaces/PageImage.h"

#include <QString>

#include <algorithm>

namespace FileCacheStorage {
namespace {

// Reads one BSTR property; a NULL answer or a failure gives the empty text.
template <class Getter>
std::u16string readText(Getter get) {
    BSTR text = nullptr;
    try {
        // A failing or throwing getter counts as no text: the pointer is nulled, so whatever it
        // left there is neither read nor freed. SysFreeString accepts null.
        if (FAILED(get(&text))) text = nullptr;
    } catch (...) {
        text = nullptr;
    }
    // The length comes from the BSTR itself, so a text with embedded zeros is kept whole.
    std::u16string result = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return result;
}

} // namespace

bool COrlixDocumentCache::BuildDocumentRecord(const std::string& path, const Digest* knownDigest) {
    Digest digest{};
    if (knownDigest)
        digest = *knownDigest;
    else
        HashFileContents(path, digest); // stays all zero for an unreadable file
    // The digest is settled before this reset because knownDigest may point at this record's own
    // m_digest, which the reset clears.
    reset();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    m_name = QString::fromStdString(path.substr(slash + 1)).toStdU16String();
    m_digest = digest;

    const std::u16string widePath = QString::fromStdString(path).toStdU16String();
    IOrlixFile* reader = nullptr;
    FileFormats::CreateFileReader(widePath, &reader);
    if (!reader) return false;
    BSTR bpath = SysAllocStringLen(widePath.data(), static_cast<UINT>(widePath.size()));
    HRESULT hr = E_FAIL;
    try {
        hr = reader->OpenFile(bpath);
    } catch (...) {
        hr = E_UNEXPECTED; // a reader that throws is a file that did not open
    }
    SysFreeString(bpath);
    // Only S_OK counts as open; another success code such as S_FALSE is refused too. The record
    // then keeps just its name and digest.
    if (hr != S_OK) {
        reader->Release();
        return false;
    }
    try {
        LONG count = 0;
        // On failure the count stays 0 from the reset, so no thumbnail is tried.
        if (SUCCEEDED(reader->get_PageCount(&count))) m_pageCount = count;
        if (m_pageCount > 0) MakeThumbnail(reader);
    } catch (...) {
        // Keep what was read; the record is still worth storing.
    }
    IOrlixFileDocumentInfo* info = nullptr;
    if (FAILED(reader->QueryInterface(IID_IOrlixFileDocumentInfo, reinterpret_cast<void**>(&info)))) info = nullptr;
    // info holds its own reference, so the reader can be released before the texts are read.
    reader->Release();
    if (!info) return true;
    m_author = readText([info](BSTR* t) { return info->get_Author(t); });
    m_title = readText([info](BSTR* t) { return info->get_Title(t); });
    m_subject = readText([info](BSTR* t) { return info->get_Subject(t); });
    m_keywords = readText([info](BSTR* t) { return info->get_Keywords(t); });
    info->Release();
    return true;
}

bool COrlixDocumentCache::MakeThumbnail(IOrlixFile* reader) {
    LONG width = 0, height = 0;
    reader->get_PageWidth(0, &width);
    reader->get_PageHeight(0, &height);
    if (width <= 0 || height <= 0) return false;
    // The smaller ratio makes both sides fit: a 1000 x 1400 page gives min(0.5, 0.357) = 0.357,
    // about 357 x 500. A page smaller than the square gets a zoom above 1.
    const double zoom = std::min(double(kThumbnailSide) / width, double(kThumbnailSide) / height);
    IUnknown* page = nullptr;
    if (reader->GetPage(0, zoom, &page) != S_OK || !page) {
        if (page) page->Release();
        return false;
    }
    IPageImage* image = nullptr;
    LONG imageWidth = 0, imageHeight = 0;
    if (SUCCEEDED(page->QueryInterface(IID_IPageImage, reinterpret_cast<void**>(&image))) && image) {
        image->get_Width(&imageWidth);
        image->get_Height(&imageHeight);
        image->Release();
    }
    QImage bitmap;
    if (imageWidth > 0 && imageHeight > 0) {
        // Scaled again from the size actually delivered, since a reader may ignore the zoom: a
        // full 1000 x 1400 image gets 0.357 here, one already 357 x 500 gets 1.
        const double factor = std::min(double(kThumbnailSide) / imageWidth, double(kThumbnailSide) / imageHeight);
        Thumbnails::PageImageToBitmap(page, bitmap, factor);
    }
    page->Release();
    if (bitmap.isNull()) return false;
    SetThumbnail(bitmap);
    return true;
}

} // namespace FileCacheStorage
