// Attribute and abbreviated-geometry syntax: the first byte picks the
// grammar, the rest is the attribute text.
#include "XpsGeometry.h"
#include "XpsPathSyntax.h"
#include "XpsPen.h"
#include "XpsBrush.h"
#include "XpsSyntax.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The view leaves out the selector byte, so a one-byte input tests its grammar with empty
    // text.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Remainders 0 to 6 have their own case and 7 falls to default: byte 10 gives 2 (matrix,
    // rectangle, point), byte 15 gives 7 (numbers).
    switch (data[0] % 8) {
    case 0: {
        CXPSPathGeometry geometry;
        // Outlines are built only from text the parser accepted.
        if (geometry.AddAbbreviatedFigure(text)) {
            geometry.GetFillPath().boundingRect();
            CXPSStrokePen pen;
            // Dashes with two different caps take one short stroke through dash splitting and both
            // cap shapes.
            pen.dashes = {2, 1};
            pen.startCap = XPS::LineCap::Round;
            pen.endCap = XPS::LineCap::Triangle;
            XPS::BuildStrokeOutline(geometry.GetStrokeSource(), pen).boundingRect();
        }
        break;
    }
    case 1:
        XPS::ParseColor(text);
        break;
    case 2:
        XPS::ParseMatrix(text);
        XPS::ParseRect(text);
        XPS::ParsePoint(text);
        break;
    case 3:
        XPS::ParseDashArray(text);
        break;
    case 4:
        // The fixed page name is the base, the input is the reference.
        XPS::ResolveReference("/Documents/1/Pages/1.fpage", text);
        break;
    case 5:
        XPS::ParsePointList(text);
        break;
    case 6: {
        // Small render: the geometry filled and stroked on a 32x32 image.
        CXPSPathGeometry geometry;
        if (!geometry.AddAbbreviatedFigure(text)) break;
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.fillPath(geometry.GetFillPath(), Qt::black);
        CXPSStrokePen pen;
        pen.width = 3;
        pen.join = XPS::LineJoin::Round;
        // The stroke is turned into an outline and filled, so the project's own stroke code is
        // drawn, not QPainter's pen.
        painter.fillPath(geometry.BuildStrokeOutline(pen), Qt::red);
        break;
    }
    default:
        XPS::ParseNumber(text);
        XPS::ParseInteger(text);
        break;
    }
    return 0;
}
