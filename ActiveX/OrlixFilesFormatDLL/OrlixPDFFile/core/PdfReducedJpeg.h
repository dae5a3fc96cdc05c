// A JPEG image drawn much smaller than it is stored (a 300-dpi scan or a
// photograph on a thumbnail) is decoded at 1/2, 1/4 or 1/8 of its size by
// the inverse DCT itself, instead of in full and then scaled down sample
// by sample: the engine's own stream offers no reduced decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class Stream;

enum class EReducedJpeg {
    Reduced,    // out holds the reduced samples
    NotReduced, // not a case for it (or the data did not decode): draw the usual way
    Stopped,    // stop() answered true while decoding
};

struct SReducedJpeg {
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> samples; // rows of width x components bytes
};

// str: the image's DCT stream, width x height samples of 1 (grey) or 3
// (RGB) components of 8 bits. The reduction keeps at least drawnWidth x
// drawnHeight samples. Only baseline and progressive 8-bit JPEG without
// decode parameters are taken; everything else answers NotReduced.
EReducedJpeg DecodeReducedJpeg(Stream* str, int width, int height, int components, double drawnWidth,
                               double drawnHeight, const std::function<bool()>& stop, SReducedJpeg& out);
