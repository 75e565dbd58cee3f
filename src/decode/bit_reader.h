// The word-wide reader the line decoders run on. It gives exactly what the
// one-bit reads of bit_input.h give (the same bits, the same end of data at the
// same moment, the same `bitPos`, window refills at the same positions) but
// takes a whole code from one 64-bit load and a leading-zero count.
//
// How it stays exact: the cursor holds the exact `bitPos` in a local. A peek
// loads the 8 window bytes holding `bitPos` in one go, but only where the one-bit
// reads could not do anything special within those bytes: far enough from the
// window's end that no refill is due and no end of data can come (fastEnd), and
// only up to the first 0xFF byte (the bits of a stuffed 0xFF are included, and
// consuming its last bit passes over the stuffed bit; a marker's 0xFF is not).
// Everywhere else the cursor writes `bitPos` back, calls the one-bit reads on
// the record and loads itself again: near the window's end, at a marker, at the
// end of the data, after `endOfData` is set, and for codes longer than a peek.
//
// Use: load a cursor from the record, read through it, and store it back before
// the record's position is looked at or the caller returns. The one-bit reads
// may set `endOfData`; callers check the record's flag after each code.
#ifndef JLSFILTER_DECODE_BIT_READER_H
#define JLSFILTER_DECODE_BIT_READER_H

#include <bit>
#include <stdint.h>
#include <string.h>

#include "codestream/state.h"
#include "decode/bit_input.h"

struct JlsBitCursor {
    const uint8_t *window;
    uint32_t pos;     // the exact bitPos
    int32_t fastEnd;  // largest byte index at which a peek is exact; -1 for none
};

// Remembers the last zero run counted the long way: from stream bit `from` on,
// its first 1 bit is stream bit `oneAt`. Stream positions hold across window
// re-reads, so a line whose codes keep starting inside that run (regular codes
// that are too long consume nothing) costs one scan, not one per sample, also
// when the run reaches past the window.
struct JlsZeroRunMemo {
    uint64_t from;
    uint64_t oneAt;
};

// Bytes a peek may load past the one holding bitPos, and the margins that keep
// every bit of them clear of a refill (16 bits before the end, and 72 before a
// zero count) or of the last bit of the source.
enum { JlsPeekBytes = 8, JlsFastMarginRefill = 10, JlsFastMarginEnd = 9 };

inline void JlsCursorLoad(JlsBitCursor *cursor, const JlsState *state) {
    cursor->window = state->window;
    cursor->pos = state->bitPos;
    const int64_t margin = JlsWindowCanRefill(state) ? JlsFastMarginRefill : JlsFastMarginEnd;
    const int64_t fastEnd = static_cast<int64_t>(JlsWindowValidBytes(state)) - margin;
    cursor->fastEnd = state->endOfData != 0 || fastEnd < 0 ? -1 : static_cast<int32_t>(fastEnd);
}

inline void JlsCursorStore(const JlsBitCursor *cursor, JlsState *state) { state->bitPos = cursor->pos; }

inline void JlsZeroRunMemoClear(JlsZeroRunMemo *memo) {
    memo->from = 1;
    memo->oneAt = 0;  // from > oneAt: holds nothing
}

// What a peek sees from bitPos on: `bits` MSB first, exactly `avail` of them
// valid (the rest zero). Consuming exactly `stuffAt` bits ends on the last bit
// of a 0xFF byte and passes over the stuffed bit as well (65: no such byte).
struct JlsPeek {
    uint64_t bits;
    uint32_t avail;
    uint32_t stuffAt;
};

enum { JlsNoStuffedBit = 65 };

[[nodiscard]] inline bool JlsCursorPeek(const JlsBitCursor *cursor, JlsPeek *peek) {
    const uint32_t index = cursor->pos >> 3;
    if (static_cast<int32_t>(index) > cursor->fastEnd) [[unlikely]]
        return false;
    uint64_t word;
    memcpy(&word, cursor->window + index, sizeof word);
    static_assert(std::endian::native == std::endian::little, "the 0xFF search reads the word little-endian");
    const uint32_t offset = cursor->pos & 7u;
    uint64_t bits = __builtin_bswap64(word) << offset;

    // Flags the 0xFF bytes of the little-endian word; the lowest flag is the
    // first 0xFF in stream order (the borrow can only set flags above it).
    const uint64_t inverted = ~word;
    const uint64_t ffFlags = (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
    // Most peeks hold no 0xFF (about 1 in 32 does on coded photos): lay that
    // case out as the straight path.
    if (ffFlags == 0) [[likely]] {
        peek->bits = bits;
        peek->avail = 64 - offset;
        peek->stuffAt = JlsNoStuffedBit;
        return true;
    }
    const uint32_t first = static_cast<uint32_t>(std::countr_zero(ffFlags)) >> 3;
    const bool marker = cursor->window[index + first + 1] >= 0x80;
    const int32_t avail = 8 * static_cast<int32_t>(first + (marker ? 0 : 1)) - static_cast<int32_t>(offset);
    if (avail <= 0) return false;  // a marker at bitPos: the one-bit reads report it
    bits &= ~uint64_t{0} << (64 - avail);
    peek->bits = bits;
    peek->avail = static_cast<uint32_t>(avail);
    peek->stuffAt = marker ? static_cast<uint32_t>(JlsNoStuffedBit) : static_cast<uint32_t>(avail);
    return true;
}

// Consumes n <= peek->avail bits of a peek.
inline void JlsCursorConsume(JlsBitCursor *cursor, const JlsPeek *peek, uint32_t n) {
    cursor->pos += n + (n == peek->stuffAt ? 1u : 0u);
}

// The n (1 .. avail) bits at the front of a peek, as JlsReadBits gives them.
inline uint32_t JlsPeekBits(const JlsPeek *peek, uint32_t skip, uint32_t n) {
    return static_cast<uint32_t>((peek->bits << skip) >> (64 - n)) & 0xFFFFu;
}

// Out-of-line fallbacks: write the cursor back, run the one-bit reads, reload.
uint8_t JlsCursorReadBitSlow(JlsBitCursor *cursor, JlsState *state);
uint32_t JlsCursorReadBitsSlow(JlsBitCursor *cursor, JlsState *state, int32_t n);
void JlsCursorSkipBitsSlow(JlsBitCursor *cursor, JlsState *state, int32_t n);
int32_t JlsCursorCountZerosSlow(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo);

// JlsCountZeroBits on the record, with whole zero words passed over at once and
// the memo consulted and updated. Exactly the results of JlsCountZeroBits.
int32_t JlsCountZeroBitsMemo(JlsState *state, JlsZeroRunMemo *memo);

// ---- The reads, each exactly its one-bit counterpart. ----

inline uint8_t JlsCursorReadBit(JlsBitCursor *cursor, JlsState *state) {
    JlsPeek peek;
    if (!JlsCursorPeek(cursor, &peek)) return JlsCursorReadBitSlow(cursor, state);
    JlsCursorConsume(cursor, &peek, 1);
    return static_cast<uint8_t>(peek.bits >> 63);
}

// JlsReadBits: the low 16 bits of the next n bits.
inline uint32_t JlsCursorReadBits(JlsBitCursor *cursor, JlsState *state, int32_t n) {
    if (n <= 0) return 0;
    JlsPeek peek;
    if (!JlsCursorPeek(cursor, &peek) || static_cast<uint32_t>(n) > peek.avail)
        return JlsCursorReadBitsSlow(cursor, state, n);
    JlsCursorConsume(cursor, &peek, static_cast<uint32_t>(n));
    return JlsPeekBits(&peek, 0, static_cast<uint32_t>(n));
}

inline void JlsCursorSkipBits(JlsBitCursor *cursor, JlsState *state, int32_t n) {
    if (n <= 0) return;
    JlsPeek peek;
    if (!JlsCursorPeek(cursor, &peek) || static_cast<uint32_t>(n) > peek.avail) {
        JlsCursorSkipBitsSlow(cursor, state, n);
        return;
    }
    JlsCursorConsume(cursor, &peek, static_cast<uint32_t>(n));
}

// JlsCountZeroBits: nothing is consumed unless the end of data is met.
inline int32_t JlsCursorCountZeros(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo) {
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && peek.bits != 0) return std::countl_zero(peek.bits);
    return JlsCursorCountZerosSlow(cursor, state, memo);
}

// A regular-mode code with length limit LIMIT: z zeros and a 1, then k bits
// (z < LIMIT - qbpp - 1) or qbpp bits plus 1 (z = LIMIT - qbpp - 1); a longer
// zero run gives 0 and consumes nothing. Check state->endOfData afterwards.
inline int32_t JlsCursorRegularCode(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo, int32_t k,
                                    int32_t LIMIT, int32_t qbpp) {
    const int32_t escapeZeros = LIMIT - qbpp - 1;
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && peek.bits != 0) [[likely]] {
        const int32_t z = std::countl_zero(peek.bits);
        if (z > escapeZeros) return 0;
        const int32_t n = z < escapeZeros ? k : qbpp;
        const uint32_t used = static_cast<uint32_t>(z + 1 + n);
        if (used <= peek.avail) [[likely]] {
            const uint32_t value = n > 0 ? JlsPeekBits(&peek, static_cast<uint32_t>(z + 1), static_cast<uint32_t>(n)) : 0;
            JlsCursorConsume(cursor, &peek, used);
            return z < escapeZeros ? static_cast<int32_t>((static_cast<uint32_t>(z) << k) + value)
                                   : static_cast<int32_t>(value + 1);
        }
    }
    const int32_t z = JlsCursorCountZeros(cursor, state, memo);
    if (z > escapeZeros) return 0;
    JlsCursorSkipBits(cursor, state, z + 1);
    if (z < escapeZeros) return static_cast<int32_t>((static_cast<uint32_t>(z) << k) + JlsCursorReadBits(cursor, state, k));
    return static_cast<int32_t>(JlsCursorReadBits(cursor, state, qbpp) + 1);
}

// JlsReadGolomb: a code of at most L bits whose escape (z >= L - qbpp - 1)
// passes over L - qbpp bits and carries qbpp bits. Check state->endOfData
// afterwards.
inline int32_t JlsCursorGolomb(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo, int32_t k, int32_t L,
                               int32_t qbpp) {
    const int32_t escapeZeros = L - qbpp - 1;
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && peek.bits != 0) {
        const int32_t z = std::countl_zero(peek.bits);
        if (z < escapeZeros) {
            const uint32_t used = static_cast<uint32_t>(z + 1 + k);
            if (used <= peek.avail) {
                const uint32_t value = k > 0 ? JlsPeekBits(&peek, static_cast<uint32_t>(z + 1), static_cast<uint32_t>(k)) : 0;
                JlsCursorConsume(cursor, &peek, used);
                return static_cast<int32_t>((static_cast<uint32_t>(z) << k) + value);
            }
        } else if (qbpp > 0 && static_cast<uint32_t>(L) <= peek.avail && L > qbpp) {
            const uint32_t value = JlsPeekBits(&peek, static_cast<uint32_t>(L - qbpp), static_cast<uint32_t>(qbpp));
            JlsCursorConsume(cursor, &peek, static_cast<uint32_t>(L));
            return static_cast<int32_t>(value + 1);
        }
    }
    const int32_t z = JlsCursorCountZeros(cursor, state, memo);
    if (z < escapeZeros) {
        JlsCursorSkipBits(cursor, state, z + 1);
        return static_cast<int32_t>((static_cast<uint32_t>(z) << k) + JlsCursorReadBits(cursor, state, k));
    }
    JlsCursorSkipBits(cursor, state, L - qbpp);
    return static_cast<int32_t>(JlsCursorReadBits(cursor, state, qbpp) + 1);
}

#endif  // JLSFILTER_DECODE_BIT_READER_H
