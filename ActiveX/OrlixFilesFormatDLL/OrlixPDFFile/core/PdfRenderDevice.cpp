/*
 * Gates the Splash device's image calls, so that an image is passed on only while the render has
 * time left and its data can fill it. Arm sets the limits for one render; expired() checks them
 * and latches the answer in m_stopped, which the engine's abort callback, the read-through and the
 * reduced JPEG decode all share. A plain image first tries the reduced JPEG path and falls back to
 * the full one. Image masks and masked images go straight to the read-through, and whatever fails
 * it is left out of the page without an error.
 */
#include "core/PdfRenderDevice.h"

#include "core/PdfReducedJpeg.h"

#include <GfxState.h>
#include <Stream.h>

#include <cmath>
#include <vector>

CPdfRenderDevice::CPdfRenderDevice(SplashColor paper) : SplashOutputDev(splashModeBGR8, 1, false, paper, true) {}

// Call it before each render: m_stopped stays set once a render has ended early, and every later
// image would then be skipped. The cancel flag is not owned and must outlive the render; null
// means that only the deadline counts.
void CPdfRenderDevice::Arm(Clock::time_point deadline, const std::atomic<bool>* cancel) {
    m_deadline = deadline;
    m_cancel = cancel;
    m_stopped = false;
}

bool CPdfRenderDevice::expired() {
    // Once stopped, the answer stays true even if the cancel flag is cleared again. Relaxed order
    // is enough, because the flag announces no other data.
    if (!m_stopped && ((m_cancel && m_cancel->load(std::memory_order_relaxed)) || Clock::now() >= m_deadline))
        m_stopped = true;
    return m_stopped;
}

bool CPdfRenderDevice::AbortCheck(void* data) { return static_cast<CPdfRenderDevice*>(data)->expired(); }

bool CPdfRenderDevice::fillable(Stream* str, int width, int height, int64_t bitsPerPixel, bool inlineImg) {
    if (expired()) return false;
    if (!str || width <= 0 || height <= 0 || bitsPerPixel <= 0) return true; // the engine refuses those itself
    // Rows are padded to whole bytes, in 64 bits to avoid int overflow. 100000 x 100000 samples of
    // 1 bit need 12500 x 100000 = 1250000000 bytes, well over kProbeBytes, so they are read
    // through.
    const int64_t needed = int64_t(height) * ((int64_t(width) * bitsPerPixel + 7) / 8);
    if (needed <= kProbeBytes) return true;
    // An inline image cannot be read twice; one this large is not drawn.
    if (inlineImg) return false;
    // The samples read here are thrown away and the drawing decodes the stream again. That costs a
    // second decode, but memory stays at one 64 KB chunk.
    str->reset();
    std::vector<unsigned char> chunk(size_t(1) << 16);
    int64_t read = 0;
    while (read < needed) {
        const int n = str->doGetChars(int(chunk.size()), chunk.data());
        if (n <= 0 || expired()) break;
        read += n;
    }
    str->close();
    return read >= needed && !m_stopped;
}

void CPdfRenderDevice::drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                                     bool interpolate, bool inlineImg) {
    if (fillable(str, width, height, 1, inlineImg))
        SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
}

// A JPEG image drawn at a fraction of its size is decoded reduced; the
// device then scales the smaller image as it would have the full one.
bool CPdfRenderDevice::drawReduced(GfxState* state, Object* ref, Stream* str, int width, int height,
                                   GfxImageColorMap* colorMap, bool interpolate) {
    // The reduced samples are whole bytes and go through this same colour map, so only 8-bit maps
    // fit.
    if (!state || !colorMap || colorMap->getBits() != 8) return false;
    const double* ctm = state->getCTM();
    SReducedJpeg reduced;
    // The matrix maps the unit square to the drawn image, so the lengths of its two column vectors
    // are the drawn size, also under rotation: (0, 200) and (-100, 0) give 200 x 100.
    switch (DecodeReducedJpeg(
        str, width, height, colorMap->getNumPixelComps(), std::hypot(ctm[0], ctm[1]), std::hypot(ctm[2], ctm[3]),
        [this] { return expired(); }, reduced)) {
    case EReducedJpeg::NotReduced:
        return false;
    case EReducedJpeg::Stopped:
        // Counts as handled, or drawImage would go on to the full image.
        return true;
    case EReducedJpeg::Reduced:
        break;
    }
    // The stream only borrows the samples, so reduced has to live until the drawing returns.
    MemStream samples(reinterpret_cast<const char*>(reduced.samples.data()), 0, Goffset(reduced.samples.size()),
                      str->getDictObject()->copy());
    SplashOutputDev::drawImage(state, ref, &samples, reduced.width, reduced.height, colorMap, interpolate, nullptr,
                               false);
    ++m_reduced;
    return true;
}

void CPdfRenderDevice::drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                 GfxImageColorMap* colorMap, bool interpolate, const int* maskColors, bool inlineImg) {
    // Colour-key masks compare exact sample values, which a reduction would blend, and an inline
    // image could not be read again after a NotReduced answer.
    if (!inlineImg && !maskColors && !expired() && drawReduced(state, ref, str, width, height, colorMap, interpolate))
        return;
    const int64_t bits = colorMap ? int64_t(colorMap->getNumPixelComps()) * colorMap->getBits() : 8;
    if (fillable(str, width, height, bits, inlineImg))
        SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
}

void CPdfRenderDevice::drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                       GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                                       int maskHeight, bool maskInvert, bool maskInterpolate) {
    const int64_t bits = colorMap ? int64_t(colorMap->getNumPixelComps()) * colorMap->getBits() : 8;
    // The mask is probed only after the image passes. If either falls short nothing is drawn,
    // rather than the image without its mask.
    if (fillable(str, width, height, bits, false) && fillable(maskStr, maskWidth, maskHeight, 1, false))
        SplashOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth,
                                         maskHeight, maskInvert, maskInterpolate);
}

void CPdfRenderDevice::drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                           GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                                           int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate) {
    const int64_t bits = colorMap ? int64_t(colorMap->getNumPixelComps()) * colorMap->getBits() : 8;
    const int64_t maskBits = maskColorMap ? int64_t(maskColorMap->getNumPixelComps()) * maskColorMap->getBits() : 8;
    if (fillable(str, width, height, bits, false) && fillable(maskStr, maskWidth, maskHeight, maskBits, false))
        SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth,
                                             maskHeight, maskColorMap, maskInterpolate);
}
