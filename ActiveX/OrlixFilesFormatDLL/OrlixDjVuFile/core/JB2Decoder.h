// Decoder of JB2 streams: Sjbz page masks and Djbz shape dictionaries. One
// decoder per job; it never fails loudly: a bad record stops the loop and
// what was decoded so far is kept.
#pragma once

#include "base/BaseObject.h"
#include "core/DjVuBitmap.h"
#include "core/JB2Image.h"
#include "core/ZPDecoder.h"

#include <cstdint>
#include <string>
#include <vector>

class CJB2Decoder {
public:
    // Why the record loop ended.
    enum class EStop {
        None,
        EndOfData, // the END_OF_DATA record
        BadRecord, // a record that cannot be honoured (index, size, mode)
        NeedsDictionary,
        Filler, // the data ran out
        RecordLimit,
        NodeLimit,
        PixelLimit,
        MemoryLimit,
        ShapeLimit,
        NoMemory
    };

    static constexpr int32_t kBigPositive = 262142;
    static constexpr int32_t kBigNegative = -262143;
    static constexpr uint32_t kMaxFiller = 32;
    static constexpr uint32_t kMaxRecords = 1u << 22;
    static constexpr uint32_t kMaxNodes = 1u << 22;
    static constexpr int32_t kMaxDictionaryShapeSide = 32767;
    // Shape pixels a stream may decode: what its length can code (cjb2
    // codes a 4000 x 4000 black shape in 153 bytes, so a byte of skewed ZP
    // decisions stands for up to about 2^17 pixels), never less than a
    // small page. There is no fixed ceiling: dense cpaldjvu pages decode 16
    // to 40 times their area.
    static constexpr int64_t kPixelsPerCodedByte = int64_t(1) << 17;
    static constexpr int64_t kMinPixelBudget = int64_t(1) << 22;
    static int64_t PixelBudget(int64_t codedBytes);
    // Every shape costs this much of the budget besides its pixels (about
    // what making and keeping a shape costs in time), so that streams of
    // tiny or empty shapes are bounded too.
    static constexpr int64_t kShapeOverhead = 1024;
    static constexpr int64_t kHeldPageBudgets = 2;
    // Memory: the packed shapes a stream keeps, with the one-byte-a-pixel
    // buffers of the shape being decoded, stay within this many of the
    // kit's page budgets (MemoryLimit): a dense cpaldjvu page at 600 dpi
    // keeps 200 MB of sparse shapes, more than its page image. Pixels decoded and then thrown away (white margins,
    // empty shapes; real encoders crop every shape to its ink) may not
    // exceed kMinPixelBudget plus the pixels kept, so a stream spends its
    // time on what it holds (PixelLimit).
    static constexpr size_t kMaxLibraryShapes = size_t(1) << 20;

    // A page mask (Sjbz) with the dictionary that record 9 may call for.
    // None only when no start record was decoded.
    static CRefPtr<CJB2Image> DecodePage(const uint8_t* data, uint32_t size, CJB2Dictionary* inherited,
                                         EStop* stop = nullptr);
    // A shape dictionary (Djbz); never none unless memory runs out.
    static CRefPtr<CJB2Dictionary> DecodeDictionary(const uint8_t* data, uint32_t size,
                                                    CJB2Dictionary* inherited = nullptr, EStop* stop = nullptr);

    // The same decoding driven by a list of decisions (one byte 0 or 1 per
    // decision) instead of the ZP coder, so that tests can state a stream
    // field by field; past the end every decision is 0 and counts as filler
    // (eight decisions per byte).
    static CRefPtr<CJB2Image> DecodeScriptedPage(const std::vector<uint8_t>& decisions, CJB2Dictionary* inherited,
                                                 EStop* stop = nullptr);
    static CRefPtr<CJB2Dictionary> DecodeScriptedDictionary(const std::vector<uint8_t>& decisions,
                                                            CJB2Dictionary* inherited = nullptr, EStop* stop = nullptr);
};
