// Page markup: resource dictionaries, brushes, geometries and pens parsed from
// a FixedPage body and painted on a small image.
#include "../tests/test_util.h"

#include <QBuffer>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    xpstest::MemoryParts parts;
    // A tiny image and a remote dictionary for references to resolve to.
    static const std::string png = [] {
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(0xFF00FF00);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes.toStdString();
    }();
    parts.parts["/Documents/1/Pages/a.png"] = png;
    parts.parts["/Documents/1/Pages/r.dict"] =
        "<ResourceDictionary xmlns='http://schemas.microsoft.com/xps/2005/06' "
        "xmlns:x='http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key'>"
        "<SolidColorBrush x:Key='R' Color='#FF0000FF'/></ResourceDictionary>";
    const std::string body(reinterpret_cast<const char*>(data), size);
    xpstest::RenderPage(body, 48, 48, &parts);
    return 0;
}
