#include "core/PdfReducedJpeg.h"

#include "budget/DecodeBudget.h"

#include <Object.h>
#include <Stream.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace {

// Compressed data larger than this is left to the engine.
constexpr size_t kMaxJpegBytes = size_t(64) << 20;

struct SErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) { std::longjmp(reinterpret_cast<SErrorTrap*>(info->err)->jump, 1); }
void onMessage(j_common_ptr) {}
void onWarning(j_common_ptr, int) {}

// Decode parameters (a colour transform, or parameters of another filter
// of the chain) are left to the engine.
bool hasDecodeParameters(Stream* str) {
    Dict* dict = str->getDict();
    if (!dict) return true;
    return !dict->lookup("DecodeParms").isNull() || !dict->lookup("DP").isNull();
}

// The stream's bytes before the DCT filter; empty when too many or none.
std::vector<unsigned char> compressedBytes(Stream* str) {
    std::vector<unsigned char> data;
    Stream* raw = str->getNextStream();
    if (!raw) return data;
    // Read straight into the buffer, sized by the stored length when the
    // bytes come from the file itself (the length only guides the size).
    constexpr size_t kChunk = size_t(1) << 18;
    size_t expected = kChunk;
    if (auto* base = dynamic_cast<BaseStream*>(raw); base && base->getLength() > 0)
        expected = size_t(std::min<Goffset>(base->getLength() + 1, Goffset(kMaxJpegBytes) + 1));
    raw->reset();
    data.resize(expected);
    size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (data.size() > kMaxJpegBytes) {
                used = 0;
                break;
            }
            data.resize(data.size() + kChunk);
        }
        const int n = raw->doGetChars(int(std::min(data.size() - used, kChunk)), data.data() + used);
        if (n <= 0) break;
        used += size_t(n);
    }
    raw->close();
    data.resize(used > kMaxJpegBytes ? 0 : used);
    return data;
}

// The engine's choice of colour transform for three components without
// decode parameters: the Adobe marker decides; else JFIF data are YCbCr,
// components named R, G, B are RGB, and anything else is YCbCr.
J_COLOR_SPACE sourceSpace(const jpeg_decompress_struct& info) {
    if (info.num_components == 1) return JCS_GRAYSCALE;
    bool transform = true;
    if (info.saw_Adobe_marker)
        transform = info.Adobe_transform != 0;
    else if (!info.saw_JFIF_marker)
        transform = !(info.comp_info[0].component_id == 'R' && info.comp_info[1].component_id == 'G' &&
                      info.comp_info[2].component_id == 'B');
    return transform ? JCS_YCbCr : JCS_RGB;
}

// The largest reduction (8, 4 or 2) that keeps the drawn size; 1 for none.
unsigned reduction(int width, int height, double drawnWidth, double drawnHeight) {
    for (unsigned d : {8u, 4u, 2u})
        if (double((width + d - 1) / d) >= drawnWidth && double((height + d - 1) / d) >= drawnHeight) return d;
    return 1;
}

// Runs the decoder over data; a libjpeg error lands at the setjmp.
EReducedJpeg decode(jpeg_decompress_struct& info, SErrorTrap& trap, const std::vector<unsigned char>& data, int width,
                    int height, int components, double drawnWidth, double drawnHeight,
                    const std::function<bool()>& stop, SReducedJpeg& out) {
    if (setjmp(trap.jump)) return EReducedJpeg::NotReduced;
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return EReducedJpeg::NotReduced;
    if (int(info.image_width) != width || int(info.image_height) != height || info.num_components != components ||
        info.data_precision != 8)
        return EReducedJpeg::NotReduced;
    const unsigned denominator = reduction(width, height, drawnWidth, drawnHeight);
    if (denominator < 2) return EReducedJpeg::NotReduced;
    info.jpeg_color_space = sourceSpace(info);
    info.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    if (info.output_components != components) return EReducedJpeg::NotReduced;
    const size_t stride = size_t(info.output_width) * size_t(components);
    out.samples.assign(stride * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        if (stop()) return EReducedJpeg::Stopped;
        JSAMPROW row = out.samples.data() + stride * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break; // data ended: the rest stays black
    }
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    out.components = components;
    return EReducedJpeg::Reduced;
}

} // namespace

EReducedJpeg DecodeReducedJpeg(Stream* str, int width, int height, int components, double drawnWidth,
                               double drawnHeight, const std::function<bool()>& stop, SReducedJpeg& out) {
    out = SReducedJpeg{};
    if (!str || str->getKind() != strDCT || (components != 1 && components != 3) || width <= 0 || height <= 0)
        return EReducedJpeg::NotReduced;
    // The engine would decode the whole image; the same bound holds here.
    if (!DecodeBudget::Fits(width, height, components)) return EReducedJpeg::NotReduced;
    if (reduction(width, height, drawnWidth, drawnHeight) < 2 || hasDecodeParameters(str))
        return EReducedJpeg::NotReduced;
    const std::vector<unsigned char> data = compressedBytes(str);
    if (data.empty()) return EReducedJpeg::NotReduced;
    jpeg_decompress_struct info{};
    SErrorTrap trap{};
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = onError;
    trap.manager.output_message = onMessage;
    trap.manager.emit_message = onWarning;
    jpeg_create_decompress(&info);
    const EReducedJpeg result = decode(info, trap, data, width, height, components, drawnWidth, drawnHeight, stop, out);
    jpeg_destroy_decompress(&info);
    if (result != EReducedJpeg::Reduced) out = SReducedJpeg{};
    return result;
}
