/*
 * Decodes deflate data, with or without a zlib header, into the ring of CBufferedStream. The
 * constructor reads as far as the first block header; later FillBuffer calls open the next block
 * when none is active and let fillStored or fillCoded append output. Earlier output stays in the
 * ring for matches to copy from. The bit reader hands out compressed bits lowest first, and
 * CInflateTable turns them into symbols with one lookup. An error ends the stream, but bytes
 * produced before it stay readable.
 */
#include "zip/InflateStream.h"

#include <algorithm>
#include <array>
#include <cstring>

// ---- bit reader ------------------------------------------------------------

CInflateBitReader::CInflateBitReader(CInputStream* source) : m_source(source) {
    if (m_source) m_source->AddRef();
}

CInflateBitReader::~CInflateBitReader() {
    if (m_source) m_source->Release();
}

// Stops short when the source has ended, so callers must compare m_count with what they need. An
// empty read sets m_sourceDone, after which the source is not asked again here.
void CInflateBitReader::refill(uint32_t need) {
    while (m_count < need) {
        if (m_inputPos == m_inputLength) {
            if (m_sourceDone || !m_source) break;
            m_inputPos = 0;
            m_inputLength = m_source->Read(m_input, sizeof m_input);
            if (m_inputLength == 0) {
                m_sourceDone = true;
                break;
            }
        }
        // Whole bytes while they fit, so that most peeks need no refill.
        while (m_count <= 56 && m_inputPos < m_inputLength) {
            // The new byte goes above the m_count bits already held. At 56 it fills bits 56 to 63;
            // at 57 it would no longer fit.
            m_buffer |= uint64_t(m_input[m_inputPos++]) << m_count;
            m_count += 8;
        }
    }
}

// Asking for more bits than exist sets the overrun flag and drops the rest, so decoders can read
// several fields and test Overrun once.
void CInflateBitReader::consumeSlow(uint32_t n) {
    refill(n);
    if (n > m_count) {
        m_overrun = true;
        m_buffer = 0;
        m_count = 0;
        return;
    }
    m_buffer >>= n;
    m_count -= n;
}

// Takes bytes in stream order: whole bytes already in the bit buffer, then the rest of the input
// chunk, then the source directly. The last step may bypass m_input because the chunk is used up
// by then. A short count means the input ran out.
uint32_t CInflateBitReader::ReadAlignedBytes(uint8_t* destination, uint32_t length) {
    AlignToByte();
    uint32_t copied = 0;
    while (copied < length && m_count >= 8) {
        destination[copied++] = static_cast<uint8_t>(m_buffer);
        m_buffer >>= 8;
        m_count -= 8;
    }
    const uint32_t buffered = std::min(length - copied, m_inputLength - m_inputPos);
    std::memcpy(destination + copied, m_input + m_inputPos, buffered);
    m_inputPos += buffered;
    copied += buffered;
    if (copied < length && m_source && !m_sourceDone) copied += m_source->Read(destination + copied, length - copied);
    return copied;
}

// ---- code tables -------------------------------------------------------------

namespace {

constexpr uint32_t kMaxCodeBits = 15;

// Huffman codes are sent highest bit first, but the bit reader puts the first bit lowest, so table
// indexes need the code mirrored: 110 with length 3 becomes 011.
uint32_t reverseBits(uint32_t code, uint32_t length) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

} // namespace

// Builds a canonical code from one length per symbol, where 0 means the symbol is unused. Lengths
// over 15 and oversubscribed sets are refused. An incomplete set is accepted; its unfilled slots
// stay 0, which Decode reports as -1.
bool CInflateTable::Build(const uint8_t* lengths, uint32_t count) {
    std::array<uint32_t, kMaxCodeBits + 1> perLength{};
    m_maxBits = 0;
    for (uint32_t s = 0; s < count; ++s) {
        if (lengths[s] > kMaxCodeBits) return false;
        ++perLength[lengths[s]];
        m_maxBits = std::max<uint32_t>(m_maxBits, lengths[s]);
    }
    // Kraft sum: more codes of a length than the tree has room for would
    // hand out codes that overlap.
    int64_t room = 1;
    for (uint32_t l = 1; l <= kMaxCodeBits; ++l) {
        room = room * 2 - perLength[l];
        if (room < 0) return false;
    }
    std::array<uint32_t, kMaxCodeBits + 2> next{};
    for (uint32_t l = 1, code = 0; l <= kMaxCodeBits; ++l) {
        // First code of each length. Lengths 2, 1, 3, 3 give 0, 2 and 6 for one, two and three
        // bits, so the symbols get 10, 0, 110 and 111. The (l > 1) factor keeps the count of
        // unused symbols out of the sum.
        code = (code + perLength[l - 1] * (l > 1)) << 1;
        next[l] = code;
    }
    m_entries.assign(size_t(1) << m_maxBits, 0);
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t l = lengths[s];
        if (!l) continue;
        const uint32_t first = reverseBits(next[l]++, l);
        // A code fills each slot whose low l bits match it: with m_maxBits 3, the one-bit code 0
        // takes slots 0, 2, 4 and 6. The symbol sits above the low 8 bits, which hold the length.
        for (size_t i = first; i < m_entries.size(); i += size_t(1) << l) m_entries[i] = (s << 8) | l;
    }
    return true;
}

int32_t CInflateTable::Decode(CInflateBitReader& bits) const {
    if (m_maxBits == 0) return -1;
    // Near the end of the data the peek may want more bits than remain, so running out is judged
    // only after Consume takes the code's real length.
    const uint32_t entry = m_entries[bits.Peek(m_maxBits)];
    const uint32_t length = entry & 0xFF;
    if (length == 0) return -1;
    bits.Consume(length);
    if (bits.Overrun()) return -1;
    return static_cast<int32_t>(entry >> 8);
}

// ---- inflate stream ----------------------------------------------------------

namespace {

// The value is base plus the number read from extra further bits. Length symbol 266 is entry 9,
// {13, 1}, and so means 13 or 14.
struct SLengthCode {
    uint16_t base;
    uint8_t extra;
};

// RFC 1951, 3.2.5: length symbols 257..285 and distance symbols 0..29.
constexpr std::array<SLengthCode, 29> kLengths{
    {{3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
     {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
     {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}}};
constexpr std::array<SLengthCode, 30> kDistances{
    {{1, 0},     {2, 0},     {3, 0},     {4, 0},      {5, 1},      {7, 1},     {9, 2},     {13, 2},
     {17, 3},    {25, 3},    {33, 4},    {49, 4},     {65, 5},     {97, 5},    {129, 6},   {193, 6},
     {257, 7},   {385, 7},   {513, 8},   {769, 8},    {1025, 9},   {1537, 9},  {2049, 10}, {3073, 10},
     {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13}}};

constexpr std::array<uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Symbols 286, 287 and distances 30, 31 get codes only because the fixed code is laid out with
// them; fillCoded refuses them when they turn up.
struct SFixedTables {
    CInflateTable literals;
    CInflateTable distances;
    SFixedTables() {
        std::array<uint8_t, 288> lit{};
        std::fill(lit.begin(), lit.begin() + 144, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        std::fill(lit.begin() + 280, lit.end(), 8);
        literals.Build(lit.data(), 288);
        std::array<uint8_t, 32> dist;
        dist.fill(5);
        distances.Build(dist.data(), 32);
    }
};

const SFixedTables& fixedTables() {
    static const SFixedTables tables;
    return tables;
}

} // namespace

CInflateStream::CInflateStream(CInputStream* source, bool zlibHeader)
    : CBufferedStream(kRingSize), m_source(source), m_bits(source) {
    if (m_source) m_source->AddRef();
    if (!m_source || (zlibHeader && !readZlibHeader()) || !startBlock()) fail();
}

CInflateStream::~CInflateStream() {
    if (m_source) m_source->Release();
}

void CInflateStream::fail() {
    m_blockActive = false;
    SetEnd();
}

bool CInflateStream::readZlibHeader() {
    const uint32_t cmf = m_bits.ReadBits(8);
    const uint32_t flg = m_bits.ReadBits(8);
    // Requires method 8 (deflate) and a header divisible by 31, and refuses a preset dictionary
    // (0x20). For 0x78 0x9C, 120 * 256 + 156 = 30876 = 31 * 996.
    if (m_bits.Overrun() || (cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return false;
    return true;
}

// False means either a normal end after the final block or a bad header; callers end the stream in
// both cases.
bool CInflateStream::startBlock() {
    if (m_finalSeen) return false;
    m_finalSeen = m_bits.ReadBits(1) != 0;
    m_blockType = m_bits.ReadBits(2);
    if (m_bits.Overrun()) return false;
    switch (m_blockType) {
    case 0: {
        m_bits.AlignToByte();
        const uint32_t len = m_bits.ReadBits(16);
        const uint32_t nlen = m_bits.ReadBits(16);
        // The second field must be the ones' complement of the first: length 5 goes with 0xFFFA.
        if (m_bits.Overrun() || (len ^ 0xFFFF) != nlen) return false;
        m_storedLeft = len;
        break;
    }
    case 1:
        m_lit = &fixedTables().literals;
        m_dist = &fixedTables().distances;
        break;
    case 2:
        if (!readDynamicTables()) return false;
        m_lit = &m_literals;
        m_dist = &m_distances;
        break;
    default:
        return false;
    }
    m_blockActive = true;
    return true;
}

bool CInflateStream::readDynamicTables() {
    const uint32_t hlit = m_bits.ReadBits(5) + 257;
    const uint32_t hdist = m_bits.ReadBits(5) + 1;
    const uint32_t hclen = m_bits.ReadBits(4) + 4;
    if (m_bits.Overrun() || hlit > 288 || hdist > 30) return false;

    std::array<uint8_t, 19> codeLengths{};
    for (uint32_t i = 0; i < hclen; ++i) codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(m_bits.ReadBits(3));
    CInflateTable lengthCode;
    if (m_bits.Overrun() || !lengthCode.Build(codeLengths.data(), 19)) return false;

    // Literal and distance lengths form one sequence, so a repeat may run across the border at
    // hlit. They are split only when the tables are built.
    std::array<uint8_t, 288 + 32> lengths{};
    const uint32_t total = hlit + hdist;
    for (uint32_t i = 0; i < total;) {
        const int32_t sym = lengthCode.Decode(m_bits);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + m_bits.ReadBits(2);
        } else if (sym == 17) {
            repeat = 3 + m_bits.ReadBits(3);
        } else {
            repeat = 11 + m_bits.ReadBits(7);
        }
        // Checked before the fill, since a repeat of up to 138 could otherwise run past the
        // announced total and the array.
        if (m_bits.Overrun() || i + repeat > total) return false;
        std::fill_n(lengths.begin() + i, repeat, value);
        i += repeat;
    }
    return m_literals.Build(lengths.data(), hlit) && m_distances.Build(lengths.data() + hlit, hdist);
}

// Loops because a block can end without output, such as an empty stored block. If an error follows
// some output, the answer is still true so that those bytes get served.
bool CInflateStream::FillBuffer() {
    while (!Ended()) {
        if (!m_blockActive && !startBlock()) {
            fail();
            return false;
        }
        const uint32_t produced = m_blockType == 0 ? fillStored() : fillCoded();
        if (produced) return true;
    }
    return false;
}

uint32_t CInflateStream::fillStored() {
    uint32_t produced = 0;
    if (m_storedLeft) {
        uint32_t w = WritePosition();
        const uint32_t want = std::min(m_storedLeft, kRingSize - Unread());
        // At most two runs: up to the ring's end, then from its start.
        const uint32_t first = std::min(want, kRingSize - w);
        produced = m_bits.ReadAlignedBytes(RingStart() + w, first);
        // The second run starts only if the first was filled completely; otherwise there would be
        // a gap before the bytes at the ring's start.
        if (produced == first && want > first) produced += m_bits.ReadAlignedBytes(RingStart(), want - first);
        m_storedLeft -= produced;
        m_total += produced;
        AddProduced(produced);
        if (produced < want) {
            fail(); // the source ended inside the block
            return produced;
        }
    }
    if (m_storedLeft == 0) m_blockActive = false;
    return produced;
}

uint32_t CInflateStream::fillCoded() {
    uint8_t* ring = RingStart();
    constexpr uint32_t mask = kRingSize - 1;
    uint32_t w = WritePosition();
    uint32_t produced = 0;
    bool error = false;
    // The room is checked before each symbol, and one match can add 258 bytes, so kFillLimit must
    // stay at least that far below kRingSize or unread bytes would be overwritten. The mask also
    // needs kRingSize to be a power of two.
    while (Unread() + produced <= kFillLimit) {
        const int32_t sym = m_lit->Decode(m_bits);
        if (sym < 0) {
            error = true;
            break;
        }
        if (sym < 256) {
            ring[w] = static_cast<uint8_t>(sym);
            w = (w + 1) & mask;
            ++produced;
            continue;
        }
        if (sym == 256) {
            m_blockActive = false;
            break;
        }
        const uint32_t li = static_cast<uint32_t>(sym) - 257;
        if (li >= kLengths.size()) { // 286 and 287 have no length
            error = true;
            break;
        }
        const uint32_t length = kLengths[li].base + m_bits.ReadBits(kLengths[li].extra);
        const int32_t dsym = m_dist->Decode(m_bits);
        if (dsym < 0 || dsym >= static_cast<int32_t>(kDistances.size())) {
            error = true;
            break;
        }
        const uint32_t distance = kDistances[dsym].base + m_bits.ReadBits(kDistances[dsym].extra);
        // A match may not reach back before the first byte of output, where the ring holds no
        // decoded data. This check also catches input that ended inside the extra bits of length
        // or distance.
        if (m_bits.Overrun() || distance > m_total + produced) {
            error = true;
            break;
        }
        // Byte by byte: source and destination may overlap.
        uint32_t from = (w - distance) & mask;
        // A match may read bytes it has just written: after ab, distance 2 and length 5 give
        // ababa.
        for (uint32_t k = 0; k < length; ++k) {
            ring[w] = ring[from];
            w = (w + 1) & mask;
            from = (from + 1) & mask;
        }
        produced += length;
    }
    m_total += produced;
    // Output is published before any failure is recorded, so the bytes decoded ahead of the error
    // still reach the reader.
    AddProduced(produced);
    if (error) fail();
    return produced;
}
