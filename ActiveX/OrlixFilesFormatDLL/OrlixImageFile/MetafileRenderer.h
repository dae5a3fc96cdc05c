// Windows metafiles (WMF through libwmf) and enhanced metafiles (EMF through
// libemf2svg) turned into SVG documents that Qt SVG draws at any size. The
// documents hold exact colours and no text elements: text comes as glyph
// outlines from FreeType, so drawing them needs no font database and works
// the same in any host, with or without a GUI application.
// No Qt here: libwmf's headers define macros that clash with Qt's.
#pragma once

#include <cstdint>
#include <string>

enum class EMetafileKind { None, Wmf, Emf };

struct SMetafile {
    std::string svg;
    int32_t width = 0; // pixels at the resolution below
    int32_t height = 0;
    double dpiX = 96.0;
    double dpiY = 96.0;
};

// Which metafile the bytes hold, by their signatures.
EMetafileKind DetectMetafile(const std::string& bytes);

// False when the metafile cannot be converted or has no area.
bool ConvertMetafile(const std::string& bytes, EMetafileKind kind, SMetafile& out);
