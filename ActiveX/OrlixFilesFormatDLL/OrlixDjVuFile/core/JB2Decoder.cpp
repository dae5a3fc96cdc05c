#include "core/JB2Decoder.h"

#include "budget/DecodeBudget.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

enum ERecord {
    kStartOfData = 0,
    kNewMark = 1,
    kNewMarkLibraryOnly = 2,
    kNewMarkImageOnly = 3,
    kMatchedRefine = 4,
    kMatchedRefineLibraryOnly = 5,
    kMatchedRefineImageOnly = 6,
    kMatchedCopy = 7,
    kNonMarkData = 8,
    kRequiredDictOrReset = 9,
    kPreservedComment = 10,
    kEndOfData = 11
};

// Shape rows are decoded into a buffer with two zero columns on the left,
// three on the right and two zero rows above, so that the templates never
// test edges.
constexpr int32_t kPadLeft = 2;
constexpr int32_t kPadRight = 3;
constexpr int32_t kPadTop = 2;

} // namespace

// The record loop over any source of decisions (the ZP coder, or a script).
template <class TSource>
class CJB2Engine {
public:
    using EStop = CJB2Decoder::EStop;
    static constexpr int32_t kBigPositive = CJB2Decoder::kBigPositive;
    static constexpr int32_t kBigNegative = CJB2Decoder::kBigNegative;
    static constexpr uint32_t kMaxFiller = CJB2Decoder::kMaxFiller;
    static constexpr uint32_t kMaxRecords = CJB2Decoder::kMaxRecords;
    static constexpr uint32_t kMaxNodes = CJB2Decoder::kMaxNodes;
    static constexpr int32_t kMaxDictionaryShapeSide = CJB2Decoder::kMaxDictionaryShapeSide;
    static constexpr int64_t kMinPixelBudget = CJB2Decoder::kMinPixelBudget;
    static constexpr int64_t kShapeOverhead = CJB2Decoder::kShapeOverhead;
    static constexpr size_t kMaxLibraryShapes = CJB2Decoder::kMaxLibraryShapes;

    CJB2Engine(TSource& source, bool dictionaryMode, CJB2Dictionary* inherited, int64_t codedBytes);
    void run();
    EStop GetStop() const { return m_stop; }
    CRefPtr<CJB2Image> TakeImage() { return m_image; }
    CRefPtr<CJB2Dictionary> TakeLibrary() { return m_library; }

private:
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
    // A decoded shape cropped to its ink and packed to a bit per pixel, with
    // the box's offset inside the decoded bitmap; no shape when memory runs out.
    struct SInk {
        CRefPtr<CDjVuBitmap> shape;
        int32_t left = 0, bottom = 0;
    };
    SInk inkOf(const CRefPtr<CDjVuBitmap>& decoded);
    bool account(int64_t w, int64_t h, const SInk& ink);
    void placeBlit(const SInk& ink, int64_t x, int64_t y);
    void addToLibrary(const SInk& ink);
    bool stop(EStop reason) {
        m_stop = reason;
        return false;
    }

    enum ENumber {
        kRecordType,
        kImageSize,
        kInheritedCount,
        kCommentLength,
        kCommentByte,
        kMatchIndex,
        kAbsSizeX,
        kAbsSizeY,
        kRelSizeX,
        kRelSizeY,
        kAbsLocX,
        kAbsLocY,
        kRowLocX,
        kRowLocY,
        kSameRowLocX,
        kSameRowLocY,
        kNumberContexts
    };

    TSource& m_zp;
    bool m_dictionaryMode;
    CRefPtr<CJB2Dictionary> m_inherited;
    bool m_inheritedAdded = false;
    bool m_started = false;
    EStop m_stop = EStop::None;
    uint32_t m_records = 0;
    int64_t m_pixelBudget;
    int64_t m_heldBytes = 0;      // packed shapes made by this stream
    int64_t m_keptPixels = 0;     // their ink boxes
    int64_t m_thrownPixels = 0;   // decoded outside every ink box
    CRefPtr<CDjVuBitmap> m_empty; // shared by every empty shape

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

// Decisions stated one per byte; past the end they read as 0 and count as
// filler, one byte per eight decisions, like the coder's 0xFF padding.
class CDecisionScript {
public:
    explicit CDecisionScript(const std::vector<uint8_t>& decisions) : m_decisions(decisions) {}
    int Decode(uint8_t&) { return next(); }
    int DecodeRaw() { return next(); }
    uint32_t FillerCount() const { return m_past / 8; }

private:
    int next() {
        if (m_position < m_decisions.size()) return m_decisions[m_position++] != 0;
        ++m_past;
        return 0;
    }
    const std::vector<uint8_t>& m_decisions;
    size_t m_position = 0;
    uint32_t m_past = 0;
};

template <class TSource>
CJB2Engine<TSource>::CJB2Engine(TSource& source, bool dictionaryMode, CJB2Dictionary* inherited, int64_t codedBytes)
    : m_zp(source), m_dictionaryMode(dictionaryMode), m_inherited(CRefPtr<CJB2Dictionary>::share(inherited)),
      m_pixelBudget(CJB2Decoder::PixelBudget(codedBytes)) {
    m_library = CRefPtr<CJB2Dictionary>(new (std::nothrow) CJB2Dictionary);
    m_empty = CDjVuBitmap::Create(CDjVuBitmap::Bilevel, 0, 0);
}

namespace {

template <class TSource>
CRefPtr<CJB2Image> RunPage(TSource& source, int64_t bytes, CJB2Dictionary* inherited, CJB2Decoder::EStop* stop) {
    CJB2Engine<TSource> engine(source, false, inherited, bytes);
    engine.run();
    if (stop) *stop = engine.GetStop();
    return engine.TakeImage();
}

template <class TSource>
CRefPtr<CJB2Dictionary> RunDictionary(TSource& source, int64_t bytes, CJB2Dictionary* inherited,
                                      CJB2Decoder::EStop* stop) {
    CJB2Engine<TSource> engine(source, true, inherited, bytes);
    engine.run();
    if (stop) *stop = engine.GetStop();
    return engine.TakeLibrary();
}

} // namespace

int64_t CJB2Decoder::PixelBudget(int64_t codedBytes) {
    // A chunk is at most 2^32 bytes, so the product stays inside 64 bits.
    return std::max<int64_t>(std::clamp<int64_t>(codedBytes, 0, UINT32_MAX) * kPixelsPerCodedByte, kMinPixelBudget);
}

CRefPtr<CJB2Image> CJB2Decoder::DecodePage(const uint8_t* data, uint32_t size, CJB2Dictionary* inherited, EStop* stop) {
    CZPDecoder zp(data, size);
    return RunPage(zp, size, inherited, stop);
}

CRefPtr<CJB2Dictionary> CJB2Decoder::DecodeDictionary(const uint8_t* data, uint32_t size, CJB2Dictionary* inherited,
                                                      EStop* stop) {
    CZPDecoder zp(data, size);
    return RunDictionary(zp, size, inherited, stop);
}

CRefPtr<CJB2Image> CJB2Decoder::DecodeScriptedPage(const std::vector<uint8_t>& decisions, CJB2Dictionary* inherited,
                                                   EStop* stop) {
    CDecisionScript script(decisions);
    return RunPage(script, int64_t(decisions.size() / 8), inherited, stop);
}

CRefPtr<CJB2Dictionary> CJB2Decoder::DecodeScriptedDictionary(const std::vector<uint8_t>& decisions,
                                                              CJB2Dictionary* inherited, EStop* stop) {
    CDecisionScript script(decisions);
    return RunDictionary(script, int64_t(decisions.size() / 8), inherited, stop);
}
template <class TSource>

void CJB2Engine<TSource>::run() {
    if (!m_library || !m_empty) {
        m_stop = EStop::NoMemory;
        return;
    }
    // The coder never signals the end of its data; filler bytes past the
    // end and a record cap keep damaged streams from looping.
    for (;;) {
        if (m_zp.FillerCount() > kMaxFiller) {
            m_stop = EStop::Filler;
            return;
        }
        if (++m_records > kMaxRecords) {
            m_stop = EStop::RecordLimit;
            return;
        }
        const int type = decodeNumber(0, 11, m_numbers[kRecordType]);
        if (m_stop != EStop::None) return;
        if (type == kEndOfData) {
            m_stop = EStop::EndOfData;
            return;
        }
        if (!record(type)) {
            if (m_stop == EStop::None) m_stop = EStop::BadRecord;
            return;
        }
    }
}
template <class TSource>

bool CJB2Engine<TSource>::record(int type) {
    switch (type) {
    case kStartOfData:
        return startRecord();
    case kNewMark:
    case kNewMarkLibraryOnly:
    case kNewMarkImageOnly:
        return newMark(type);
    case kMatchedRefine:
    case kMatchedRefineLibraryOnly:
    case kMatchedRefineImageOnly:
        return matchedRefine(type);
    case kMatchedCopy:
        return matchedCopy();
    case kNonMarkData:
        return nonMark();
    case kRequiredDictOrReset:
        return requiredDictOrReset();
    case kPreservedComment:
        return comment();
    default:
        return false;
    }
}
template <class TSource>

bool CJB2Engine<TSource>::startRecord() {
    // A second start record would throw the image away; data that ran out
    // reads as one (a run of zero decisions), so it ends the stream instead.
    if (m_started) return false;
    const int32_t w = decodeNumber(0, kBigPositive, m_numbers[kImageSize]);
    const int32_t h = decodeNumber(0, kBigPositive, m_numbers[kImageSize]);
    m_zp.Decode(m_refinementFlag); // read and ignored
    if (m_stop != EStop::None) return false;
    m_started = true;
    if (!m_dictionaryMode) {
        m_image = CRefPtr<CJB2Image>(new (std::nothrow) CJB2Image(w, h));
        if (!m_image) return stop(EStop::NoMemory);
    }
    // The format starts both the row bottom and the ring of bottoms at
    // the top row.
    m_lastRowLeft = 0;
    m_lastRowBottom = int64_t(h) - 1;
    m_lastRight = 0;
    m_lastBottom = m_lastRowBottom;
    std::fill(std::begin(m_bottoms), std::end(m_bottoms), m_lastRowBottom);
    return true;
}

// Records that place a shape need an image; a dictionary stream has none.
template <class TSource>
bool CJB2Engine<TSource>::newMark(int type) {
    const bool placed = type != kNewMarkLibraryOnly;
    if (placed && m_dictionaryMode) return false;
    const int32_t w = decodeNumber(0, kBigPositive, m_numbers[kAbsSizeX]);
    const int32_t h = decodeNumber(0, kBigPositive, m_numbers[kAbsSizeY]);
    if (m_stop != EStop::None || !checkShapeSize(w, h)) return false;
    const SInk ink = inkOf(decodeDirect(w, h));
    if (!ink.shape || !account(w, h, ink)) return false;
    if (placed && m_image) {
        int64_t x, y;
        locate(w, h, x, y);
        placeBlit(ink, x, y);
    }
    if (type != kNewMarkImageOnly) addToLibrary(ink);
    return m_stop == EStop::None;
}
template <class TSource>

bool CJB2Engine<TSource>::matchedRefine(int type) {
    const bool placed = type != kMatchedRefineLibraryOnly;
    if (placed && m_dictionaryMode) return false;
    const int32_t index = decodeNumber(0, static_cast<int32_t>(m_shapes.size()) - 1, m_numbers[kMatchIndex]);
    if (m_stop != EStop::None || index < 0 || static_cast<size_t>(index) >= m_shapes.size()) return false;
    const CDjVuBitmap& reference = *m_shapes[static_cast<size_t>(index)];
    const int32_t dw = decodeNumber(kBigNegative, kBigPositive, m_numbers[kRelSizeX]);
    const int32_t dh = decodeNumber(kBigNegative, kBigPositive, m_numbers[kRelSizeY]);
    const int64_t w = int64_t(reference.GetWidth()) + dw, h = int64_t(reference.GetHeight()) + dh;
    if (m_stop != EStop::None || w <= 0 || h <= 0 || !checkShapeSize(w, h)) return false;
    const SInk ink = inkOf(decodeRefined(static_cast<int32_t>(w), static_cast<int32_t>(h), reference));
    if (!ink.shape || !account(w, h, ink)) return false;
    if (placed && m_image) {
        int64_t x, y;
        locate(w, h, x, y);
        placeBlit(ink, x, y);
    }
    if (type != kMatchedRefineImageOnly) addToLibrary(ink);
    return m_stop == EStop::None;
}
template <class TSource>

bool CJB2Engine<TSource>::matchedCopy() {
    if (m_dictionaryMode) return false;
    const int32_t index = decodeNumber(0, static_cast<int32_t>(m_shapes.size()) - 1, m_numbers[kMatchIndex]);
    if (m_stop != EStop::None || index < 0 || static_cast<size_t>(index) >= m_shapes.size()) return false;
    CDjVuBitmap* shape = m_shapes[static_cast<size_t>(index)];
    if (m_image) {
        int64_t x, y;
        locate(shape->GetWidth(), shape->GetHeight(), x, y);
        placeBlit(SInk{CRefPtr<CDjVuBitmap>::share(shape), 0, 0}, x, y); // library shapes are cropped already
    }
    return m_stop == EStop::None;
}
template <class TSource>

bool CJB2Engine<TSource>::nonMark() {
    if (!m_image) return false;
    const int32_t w = decodeNumber(0, kBigPositive, m_numbers[kAbsSizeX]);
    const int32_t h = decodeNumber(0, kBigPositive, m_numbers[kAbsSizeY]);
    if (m_stop != EStop::None || !checkShapeSize(w, h)) return false;
    const SInk ink = inkOf(decodeDirect(w, h));
    if (!ink.shape || !account(w, h, ink)) return false;
    const int32_t left = decodeNumber(1, m_image->GetWidth(), m_numbers[kAbsLocX]);
    const int32_t top = decodeNumber(1, m_image->GetHeight(), m_numbers[kAbsLocY]);
    if (m_stop != EStop::None) return false;
    placeBlit(ink, int64_t(left) - 1, int64_t(top) - h);
    return m_stop == EStop::None;
}
template <class TSource>

bool CJB2Engine<TSource>::requiredDictOrReset() {
    if (m_started) {
        // After the start record: the number coder starts afresh.
        std::fill(std::begin(m_numbers), std::end(m_numbers), 0u);
        m_nodeBit.assign(1, 0);
        m_nodeLeft.assign(1, 0);
        m_nodeRight.assign(1, 0);
        return true;
    }
    // The count is always decoded so that the coder stays in step, even when
    // no dictionary was supplied.
    const int32_t count = decodeNumber(0, kBigPositive, m_numbers[kInheritedCount]);
    if (m_stop != EStop::None) return false;
    if (!m_inherited) {
        if (count > 0) return stop(EStop::NeedsDictionary);
        return true;
    }
    if (!m_inheritedAdded) {
        m_inheritedAdded = true;
        m_library->inherited.push_back(m_inherited);
        std::vector<CDjVuBitmap*> flat;
        m_inherited->Collect(flat);
        m_shapes.insert(m_shapes.begin(), flat.begin(), flat.end());
    }
    return true;
}
template <class TSource>

bool CJB2Engine<TSource>::comment() {
    const int32_t length = decodeNumber(0, kBigPositive, m_numbers[kCommentLength]);
    for (int32_t i = 0; i < length && m_stop == EStop::None; ++i) {
        m_comment.push_back(static_cast<char>(decodeNumber(0, 255, m_numbers[kCommentByte])));
        if ((i & 0xFF) == 0 && m_zp.FillerCount() > kMaxFiller) return stop(EStop::Filler);
    }
    return m_stop == EStop::None;
}

template <class TSource>
uint32_t CJB2Engine<TSource>::newNode() {
    if (m_nodeBit.size() > kMaxNodes) {
        stop(EStop::NodeLimit);
        return 0;
    }
    try {
        m_nodeBit.push_back(0);
        m_nodeLeft.push_back(0);
        m_nodeRight.push_back(0);
    } catch (const std::bad_alloc&) {
        stop(EStop::NoMemory);
        return 0;
    }
    return static_cast<uint32_t>(m_nodeBit.size() - 1);
}

// The JB2 number coder: a binary search over [low, high] whose decisions
// each have their own context node, created on first use.
template <class TSource>
int32_t CJB2Engine<TSource>::decodeNumber(int32_t low, int32_t high, uint32_t& context) {
    if (context == 0) context = newNode();
    uint32_t node = context;
    bool negative = false;
    int32_t cutoff = 0;
    int phase = 1;
    uint32_t range = 0xFFFFFFFF;
    while (range != 1) {
        if (node == 0) return 0; // node limit reached
        int decision;
        if (low >= cutoff)
            decision = 1;
        else if (high >= cutoff)
            decision = m_zp.Decode(m_nodeBit[node]);
        else
            decision = 0;
        const uint32_t parent = node;
        node = decision ? m_nodeRight[parent] : m_nodeLeft[parent];
        switch (phase) {
        case 1:
            negative = !decision;
            if (negative) {
                const int32_t t = -low - 1;
                low = -high - 1;
                high = t;
            }
            phase = 2;
            cutoff = 1;
            break;
        case 2:
            if (!decision) {
                phase = 3;
                range = static_cast<uint32_t>(cutoff + 1) / 2;
                if (range == 1)
                    cutoff = 0;
                else
                    cutoff -= static_cast<int32_t>(range / 2);
            } else {
                cutoff += cutoff + 1;
            }
            break;
        default:
            range /= 2;
            if (range != 1) {
                if (!decision)
                    cutoff -= static_cast<int32_t>(range / 2);
                else
                    cutoff += static_cast<int32_t>(range / 2);
            } else if (!decision) {
                --cutoff;
            }
            break;
        }
        if (range != 1 && node == 0) {
            node = newNode();
            (decision ? m_nodeRight : m_nodeLeft)[parent] = node;
        }
    }
    return negative ? -cutoff - 1 : cutoff;
}
template <class TSource>

bool CJB2Engine<TSource>::checkShapeSize(int64_t w, int64_t h) {
    // Shapes are bounded by the image they belong to (dictionaries by a
    // fixed side), and the pixels decoded per stream by a budget.
    if (m_image) {
        if (w > m_image->GetWidth() || h > m_image->GetHeight()) return stop(EStop::BadRecord);
    } else if (w > kMaxDictionaryShapeSide || h > kMaxDictionaryShapeSide) {
        return stop(EStop::BadRecord);
    }
    m_pixelBudget -= w * h + kShapeOverhead;
    if (m_pixelBudget < 0) return stop(EStop::PixelLimit);
    // The padded work and reference rows and the unpacked shape live beside
    // what is kept.
    const int64_t transient = 2 * (w + kPadLeft + kPadRight) * (h + kPadTop + 2) + w * h;
    if (transient > CJB2Decoder::kHeldPageBudgets * DecodeBudget::PageBytes() - m_heldBytes)
        return stop(EStop::MemoryLimit);
    if (m_image) m_image->m_decodedPixels += w * h;
    return true;
}

// Counts a decoded shape of w x h whose ink box was kept.
template <class TSource>
bool CJB2Engine<TSource>::account(int64_t w, int64_t h, const SInk& ink) {
    const int64_t kept = int64_t(ink.shape->GetWidth()) * ink.shape->GetHeight();
    m_heldBytes += int64_t(ink.shape->GetByteSize());
    m_keptPixels += kept;
    m_thrownPixels += w * h - kept;
    if (m_thrownPixels > kMinPixelBudget + m_keptPixels) return stop(EStop::PixelLimit);
    return true;
}

// Direct coding: rows from the top down, each pixel coded with ten
// neighbours (two to the left, five in the row above, three two rows up).
template <class TSource>
CRefPtr<CDjVuBitmap> CJB2Engine<TSource>::decodeDirect(int32_t w, int32_t h) {
    if (w == 0 || h == 0) return m_empty;
    m_workStride = w + kPadLeft + kPadRight;
    try {
        m_work.assign(static_cast<size_t>(m_workStride) * static_cast<size_t>(h + kPadTop), 0);
    } catch (const std::bad_alloc&) {
        stop(EStop::NoMemory);
        return {};
    }
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* up0 = m_work.data() + static_cast<size_t>(r + kPadTop) * m_workStride + kPadLeft;
        const uint8_t* up1 = up0 - m_workStride;
        const uint8_t* up2 = up1 - m_workStride;
        uint32_t context = (up2[-1] << 9) | (up2[0] << 8) | (up2[1] << 7) | (up1[-2] << 6) | (up1[-1] << 5) |
                           (up1[0] << 4) | (up1[1] << 3) | (up1[2] << 2) | (up0[-2] << 1) | up0[-1];
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t n = static_cast<uint32_t>(m_zp.Decode(m_direct[context]));
            up0[x] = static_cast<uint8_t>(n);
            context = ((context << 1) & 0x37A) | (uint32_t(up1[x + 3]) << 2) | (uint32_t(up2[x + 2]) << 7) | n;
        }
        if ((r & 15) == 15 && m_zp.FillerCount() > kMaxFiller) break; // the rest reads as filler
    }
    return finishShape(w, h);
}

// Refinement: each pixel coded with four decoded neighbours and seven pixels
// of the reference around the same place. The reference is centred on the
// new shape as the format prescribes (its ink box is the whole reference).
template <class TSource>
CRefPtr<CDjVuBitmap> CJB2Engine<TSource>::decodeRefined(int32_t w, int32_t h, const CDjVuBitmap& reference) {
    const int32_t cw = reference.GetWidth(), ch = reference.GetHeight();
    const int32_t xd2c = (w / 2 - w + 1) - (cw / 2 - cw + 1);
    const int32_t yd2c = (h / 2 - h + 1) - (ch / 2 - ch + 1);
    m_workStride = w + kPadLeft + kPadRight;
    // Reference rows aligned with the new shape: row t (top first) of the
    // aligned copy is new row h - t counted from the bottom, so rows -1..h
    // are there; columns -2..w+2 like the work rows. New row r (from the
    // bottom) meets reference row r + yd2c: where the centres differ by half
    // a pixel the reference's lower centre is used; the text leaves the
    // direction open and cjb2's lossless refinements decode bit-exact only
    // this way.
    try {
        m_work.assign(static_cast<size_t>(m_workStride) * static_cast<size_t>(h + kPadTop), 0);
        m_reference.assign(static_cast<size_t>(m_workStride) * static_cast<size_t>(h + 2), 0);
    } catch (const std::bad_alloc&) {
        stop(EStop::NoMemory);
        return {};
    }
    std::vector<uint8_t> referenceRow(static_cast<size_t>(cw));
    for (int32_t t = 0; t < h + 2; ++t) {
        const int64_t refY = int64_t(h - t) + yd2c;
        if (refY < 0 || refY >= ch || !reference.GetData()) continue;
        reference.ReadBits(static_cast<int32_t>(refY), 0, cw, referenceRow.data());
        const uint8_t* src = referenceRow.data();
        uint8_t* dst = m_reference.data() + static_cast<size_t>(t) * m_workStride + kPadLeft;
        for (int32_t c = -kPadLeft; c < w + kPadRight; ++c) {
            const int64_t refX = int64_t(c) + xd2c;
            if (refX >= 0 && refX < cw) dst[c] = src[refX];
        }
    }
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* up0 = m_work.data() + static_cast<size_t>(r + kPadTop) * m_workStride + kPadLeft;
        const uint8_t* up1 = up0 - m_workStride;
        const uint8_t* xup1 = m_reference.data() + static_cast<size_t>(r) * m_workStride + kPadLeft;
        const uint8_t* xup0 = xup1 + m_workStride;
        const uint8_t* xdn1 = xup0 + m_workStride;
        uint32_t context = (up1[-1] << 10) | (up1[0] << 9) | (up1[1] << 8) | (up0[-1] << 7) | (xup1[0] << 6) |
                           (xup0[-1] << 5) | (xup0[0] << 4) | (xup0[1] << 3) | (xdn1[-1] << 2) | (xdn1[0] << 1) |
                           xdn1[1];
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t n = static_cast<uint32_t>(m_zp.Decode(m_refine[context]));
            up0[x] = static_cast<uint8_t>(n);
            context = ((context << 1) & 0x636) | (uint32_t(up1[x + 2]) << 8) | (uint32_t(xup1[x + 1]) << 6) |
                      (uint32_t(xup0[x + 2]) << 3) | xdn1[x + 2] | (n << 7);
        }
        if ((r & 15) == 15 && m_zp.FillerCount() > kMaxFiller) break;
    }
    return finishShape(w, h);
}

// Copies the work rows (top first) into a bitmap (bottom first).
template <class TSource>
CRefPtr<CDjVuBitmap> CJB2Engine<TSource>::finishShape(int32_t w, int32_t h) {
    CRefPtr<CDjVuBitmap> shape = CDjVuBitmap::Create(CDjVuBitmap::Bilevel, w, h, false);
    if (!shape) {
        stop(EStop::NoMemory);
        return {};
    }
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(shape->Row(h - 1 - r), m_work.data() + static_cast<size_t>(r + kPadTop) * m_workStride + kPadLeft,
                    static_cast<size_t>(w));
    return shape;
}

// Relative location of a shape of w x h: either the start of a new row
// (relative to the previous row's first shape) or the next shape on the
// same row (relative to the previous shape, bottom from the median of the
// last three bottoms).
template <class TSource>
void CJB2Engine<TSource>::locate(int64_t w, int64_t h, int64_t& x, int64_t& y) {
    int64_t left, bottom;
    if (m_zp.Decode(m_offsetType)) {
        const int32_t dx = decodeNumber(kBigNegative, kBigPositive, m_numbers[kRowLocX]);
        const int32_t dy = decodeNumber(kBigNegative, kBigPositive, m_numbers[kRowLocY]);
        left = m_lastRowLeft + dx;
        bottom = m_lastRowBottom + dy - h + 1;
        m_lastRowLeft = left;
        m_lastRowBottom = bottom;
        m_lastBottom = bottom;
        std::fill(std::begin(m_bottoms), std::end(m_bottoms), bottom);
    } else {
        const int32_t dx = decodeNumber(kBigNegative, kBigPositive, m_numbers[kSameRowLocX]);
        const int32_t dy = decodeNumber(kBigNegative, kBigPositive, m_numbers[kSameRowLocY]);
        left = m_lastRight + dx;
        bottom = m_lastBottom + dy;
        m_bottomIndex = (m_bottomIndex + 1) % 3;
        m_bottoms[m_bottomIndex] = bottom;
        const int64_t a = m_bottoms[0], b = m_bottoms[1], c = m_bottoms[2];
        m_lastBottom = std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
    m_lastRight = left + w - 1;
    x = left - 1;
    y = bottom;
}

// Shapes are kept cropped to their ink and packed; copies and refinements
// refer to the cropped shape.
template <class TSource>
typename CJB2Engine<TSource>::SInk CJB2Engine<TSource>::inkOf(const CRefPtr<CDjVuBitmap>& decoded) {
    SInk ink;
    if (!decoded) return ink;
    CRefPtr<CDjVuBitmap> cropped = decoded->CropToInk(&ink.left, &ink.bottom);
    if (cropped && cropped->GetWidth() == 0) {
        ink.shape = m_empty;
        return ink;
    }
    if (cropped) ink.shape = cropped->Pack();
    if (!ink.shape) stop(EStop::NoMemory);
    return ink;
}

// Every placing record takes a blit number. A blit that only partly
// overlaps the image is kept and clipped when drawn, one that misses it
// entirely is not stored.
template <class TSource>
void CJB2Engine<TSource>::placeBlit(const SInk& ink, int64_t x, int64_t y) {
    const uint32_t number = m_image->m_blitCount++;
    if (!ink.shape) return;
    x += ink.left;
    y += ink.bottom;
    const int64_t w = ink.shape->GetWidth(), h = ink.shape->GetHeight();
    if (w == 0 || h == 0 || x >= m_image->GetWidth() || y >= m_image->GetHeight() || x + w <= 0 || y + h <= 0) return;
    try {
        m_image->m_blits.push_back({ink.shape, static_cast<int32_t>(x), static_cast<int32_t>(y), number});
    } catch (const std::bad_alloc&) {
        stop(EStop::NoMemory);
    }
}

template <class TSource>
void CJB2Engine<TSource>::addToLibrary(const SInk& ink) {
    if (m_shapes.size() >= kMaxLibraryShapes) {
        stop(EStop::ShapeLimit);
        return;
    }
    try {
        m_shapes.push_back(ink.shape.get());
        m_library->shapes.push_back(ink.shape);
    } catch (const std::bad_alloc&) {
        stop(EStop::NoMemory);
    }
}
