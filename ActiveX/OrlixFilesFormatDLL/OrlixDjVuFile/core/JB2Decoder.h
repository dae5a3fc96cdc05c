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
        EndOfData,     // the END_OF_DATA record
        BadRecord,     // a record that cannot be honoured (index, size, mode)
        NeedsDictionary,
        Filler,        // the data ran out
        RecordLimit,
        NodeLimit,
        PixelLimit,
        NoMemory
    };

    static constexpr int32_t kBigPositive = 262142;
    static constexpr int32_t kBigNegative = -262143;
    static constexpr uint32_t kMaxFiller = 32;
    static constexpr uint32_t kMaxRecords = 1u << 22;
    static constexpr uint32_t kMaxNodes = 1u << 22;
    static constexpr int32_t kMaxDictionaryShapeSide = 32767;
    static constexpr int64_t kMinPixelBudget = int64_t(1) << 22;
    static constexpr int64_t kMaxPixelBudget = int64_t(1) << 27;

    // A page mask (Sjbz) with the dictionary that record 9 may call for.
    // None only when no start record was decoded.
    static CRefPtr<CJB2Image> DecodePage(const uint8_t* data, uint32_t size, CJB2Dictionary* inherited,
                                         EStop* stop = nullptr);
    // A shape dictionary (Djbz); never none unless memory runs out.
    static CRefPtr<CJB2Dictionary> DecodeDictionary(const uint8_t* data, uint32_t size, CJB2Dictionary* inherited = nullptr,
                                                    EStop* stop = nullptr);

private:
    CJB2Decoder(const uint8_t* data, uint32_t size, bool dictionaryMode, CJB2Dictionary* inherited);
    void run();
    bool record(int type);
    bool startRecord();
    bool newMark(int type);
    bool matchedRefine(int type);
    bool matchedCopy();
    bool nonMark();
    bool requiredDictOrReset();
    bool comment();

    int32_t decodeNumber(int32_t low, int32_t high, uint32_t& context);
    uint32_t newNode();
    bool checkShapeSize(int64_t w, int64_t h);
    CRefPtr<CDjVuBitmap> decodeDirect(int32_t w, int32_t h);
    CRefPtr<CDjVuBitmap> decodeRefined(int32_t w, int32_t h, const CDjVuBitmap& reference);
    CRefPtr<CDjVuBitmap> finishShape(int32_t w, int32_t h);
    void locate(int64_t w, int64_t h, int64_t& x, int64_t& y);
    void placeBlit(const CRefPtr<CDjVuBitmap>& shape, int64_t x, int64_t y);
    void addToLibrary(const CRefPtr<CDjVuBitmap>& cropped);
    bool stop(EStop reason) {
        m_stop = reason;
        return false;
    }

    enum ENumber {
        kRecordType, kImageSize, kInheritedCount, kCommentLength, kCommentByte, kMatchIndex,
        kAbsSizeX, kAbsSizeY, kRelSizeX, kRelSizeY, kAbsLocX, kAbsLocY,
        kRowLocX, kRowLocY, kSameRowLocX, kSameRowLocY, kNumberContexts
    };

    CZPDecoder m_zp;
    bool m_dictionaryMode;
    CRefPtr<CJB2Dictionary> m_inherited;
    bool m_inheritedAdded = false;
    bool m_started = false;
    EStop m_stop = EStop::None;
    uint32_t m_records = 0;
    int64_t m_pixelBudget = kMaxPixelBudget;

    uint32_t m_numbers[kNumberContexts] = {};
    std::vector<uint8_t> m_nodeBit{0};
    std::vector<uint32_t> m_nodeLeft{0};
    std::vector<uint32_t> m_nodeRight{0};
    uint8_t m_refinementFlag = 0;
    uint8_t m_offsetType = 0;
    uint8_t m_direct[1024] = {};
    uint8_t m_refine[2048] = {};

    CRefPtr<CJB2Dictionary> m_library;
    std::vector<CDjVuBitmap*> m_shapes; // flat index over the library
    CRefPtr<CJB2Image> m_image;
    std::vector<uint8_t> m_work;      // padded rows of the shape being decoded
    std::vector<uint8_t> m_reference; // padded, aligned rows of a refinement reference
    int32_t m_workStride = 0;

    // Layout state in 64 bits: deltas add up over millions of records.
    int64_t m_lastRowLeft = 0;
    int64_t m_lastRowBottom = 0;
    int64_t m_lastRight = 0;
    int64_t m_lastBottom = 0;
    int64_t m_bottoms[3] = {0, 0, 0};
    int m_bottomIndex = 0;
    std::string m_comment;
};
