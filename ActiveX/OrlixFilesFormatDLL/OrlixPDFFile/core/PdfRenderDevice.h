// The reader's rasteriser: the engine's Splash device with a deadline. The
// engine asks AbortCheck between content operators, so a render past its
// deadline (or one the reader's closing cancels) ends early; and a large
// image is read through before it is drawn, so that one whose data cannot
// fill it (a few bytes declaring 100000 x 100000 samples) is skipped
// instead of being scaled sample by sample for half a minute. A JPEG image
// drawn at a fraction of its size is decoded reduced.
// Used under the reader's lock, like the rest of the document.
#pragma once

#include <SplashOutputDev.h>

#include <atomic>
#include <chrono>
#include <cstdint>

class CPdfRenderDevice final : public SplashOutputDev {
public:
    using Clock = std::chrono::steady_clock;
    // Images of more raw bytes than this are read through before drawing.
    static constexpr int64_t kProbeBytes = int64_t(64) << 20;

    explicit CPdfRenderDevice(SplashColor paper);

    // Starts a render that stops at deadline, or once *cancel is set.
    void Arm(Clock::time_point deadline, const std::atomic<bool>* cancel);
    // Whether the last render was stopped.
    bool Stopped() const { return m_stopped; }
    // Images drawn from a reduced decode so far (tests).
    int ReducedImages() const { return m_reduced; }
    // The engine's abort callback; data is the device.
    static bool AbortCheck(void* data);

    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate,
                       bool inlineImg) override;
    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                   bool interpolate, const int* maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                         bool interpolate, Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                             int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate) override;

private:
    bool expired();
    // Whether an image of width x height samples of bitsPerPixel can be
    // drawn: small ones always; large ones only when their stream delivers
    // every byte before the deadline.
    bool fillable(Stream* str, int width, int height, int64_t bitsPerPixel, bool inlineImg);
    // Draws a JPEG image decoded at a reduced size when it is drawn that
    // small; false when it is not a case for it. True also when the render
    // was stopped while decoding.
    bool drawReduced(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                     bool interpolate);

    Clock::time_point m_deadline = Clock::time_point::max();
    const std::atomic<bool>* m_cancel = nullptr;
    bool m_stopped = false;
    int m_reduced = 0;
};
