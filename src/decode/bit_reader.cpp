// The word-wide reader's out-of-line reads: the fallbacks to the one-bit
// reads, and the zero count that passes over whole zero words (contract in
// bit_reader.h).
#include "decode/bit_reader.h"

#include <jlsfilter/jlsfilter.h>

namespace {

// Each read on a local cursor: through a peek where one holds the bits, else by
// writing the position back, running the one-bit read and loading again. The
// far reads empty the cache first, so that pos is the position.

void StorePosition(const JlsBitCursor *cursor, JlsState *state) { state->bitPos = cursor->pos; }

uint8_t ReadBit(JlsBitCursor *cursor, JlsState *state) {
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek)) {
        JlsCursorConsume(cursor, &peek, 1);
        return static_cast<uint8_t>(peek.bits >> 63);
    }
    StorePosition(cursor, state);
    const uint8_t bit = JlsReadBit(state);
    JlsCursorLoad(cursor, state);
    return bit;
}

uint32_t ReadBits(JlsBitCursor *cursor, JlsState *state, int32_t n) {
    if (n <= 0) return 0;
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && static_cast<uint32_t>(n) <= peek.avail) {
        JlsCursorConsume(cursor, &peek, static_cast<uint32_t>(n));
        return JlsPeekBits(&peek, 0, static_cast<uint32_t>(n));
    }
    StorePosition(cursor, state);
    const uint32_t value = JlsReadBits(state, n);
    JlsCursorLoad(cursor, state);
    return value;
}

void SkipBits(JlsBitCursor *cursor, JlsState *state, int32_t n) {
    if (n <= 0) return;
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && static_cast<uint32_t>(n) <= peek.avail) {
        JlsCursorConsume(cursor, &peek, static_cast<uint32_t>(n));
        return;
    }
    StorePosition(cursor, state);
    JlsSkipBits(state, n);
    JlsCursorLoad(cursor, state);
}

int32_t CountZeros(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo) {
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && peek.bits != 0) return std::countl_zero(peek.bits);
    StorePosition(cursor, state);
    const int32_t zeros = JlsCountZeroBitsMemo(state, memo);
    JlsCursorLoad(cursor, state);
    return zeros;
}

// The cursor a far read moves: the copy it is given (64-bit targets), or its
// own by-value one (32-bit targets), which it hands back.
inline JlsBitCursor *Moved(JlsBitCursor *cursor) { return cursor; }
inline JlsBitCursor *Moved(JlsBitCursor &cursor) { return &cursor; }

// The far reads work on pos: each empties the cache first (JlsCursorFlush)
// and nothing it calls fills it again, so the cursor is left with its cache
// empty at pos.
JlsCursorRead Result([[maybe_unused]] const JlsBitCursor *cursor, int32_t value, bool decoded = true) {
#if JLS_CURSOR_CACHE
    return JlsCursorRead{value, decoded};
#else
    return JlsCursorRead{*cursor, value, decoded};
#endif
}

}  // namespace

#if JLS_CURSOR_CACHE
void JlsCursorRefillNearFF(JlsBitCursor *cursor) {
    JlsPeek peek;
    if (JlsCursorPeekNearFF(cursor, &peek)) JlsCursorCachePeek(cursor, &peek);
}
#endif

JlsCursorRead JlsCursorReadBitFar(JlsFarCursor at, JlsState *state) {
    JlsBitCursor *cursor = Moved(at);
    JlsCursorFlush(cursor);
    const uint8_t bit = ReadBit(cursor, state);
    return Result(cursor, bit);
}

JlsCursorRead JlsCursorReadBitsFar(JlsFarCursor at, JlsState *state, int32_t n) {
    JlsBitCursor *cursor = Moved(at);
    JlsCursorFlush(cursor);
    const uint32_t value = ReadBits(cursor, state, n);
    return Result(cursor, static_cast<int32_t>(value));
}

JlsCursorRead JlsCursorSkipBitsFar(JlsFarCursor at, JlsState *state, int32_t n) {
    JlsBitCursor *cursor = Moved(at);
    JlsCursorFlush(cursor);
    SkipBits(cursor, state, n);
    return Result(cursor, 0);
}

JlsCursorRead JlsCursorCountZerosFar(JlsFarCursor at, JlsState *state, JlsZeroRunMemo *memo) {
    JlsBitCursor *cursor = Moved(at);
    JlsCursorFlush(cursor);
    const int32_t zeros = CountZeros(cursor, state, memo);
    return Result(cursor, zeros);
}

JlsCursorRead JlsCursorRegularCodeFar(JlsFarCursor at, JlsState *state, JlsZeroRunMemo *memo, int32_t k,
                                      int32_t LIMIT, int32_t qbpp) {
    JlsBitCursor *cursor = Moved(at);
    JlsCursorFlush(cursor);
    const int32_t escapeZeros = LIMIT - qbpp - 1;
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && peek.bits != 0) {
        const int32_t z = std::countl_zero(peek.bits);
        if (z > escapeZeros) return Result(cursor, 0);
        const int32_t n = z < escapeZeros ? k : qbpp;
        const uint32_t used = static_cast<uint32_t>(z + 1 + n);
        if (used <= peek.avail) {
            const uint32_t bits = n > 0 ? JlsPeekBits(&peek, static_cast<uint32_t>(z + 1), static_cast<uint32_t>(n)) : 0;
            JlsCursorConsume(cursor, &peek, used);
            return Result(cursor, z < escapeZeros ? static_cast<int32_t>((static_cast<uint32_t>(z) << k) + bits)
                                                  : static_cast<int32_t>(bits + 1));
        }
    }
    const int32_t z = CountZeros(cursor, state, memo);
    int32_t value = 0;
    if (z <= escapeZeros) {
        SkipBits(cursor, state, z + 1);
        value = z < escapeZeros ? static_cast<int32_t>((static_cast<uint32_t>(z) << k) + ReadBits(cursor, state, k))
                                : static_cast<int32_t>(ReadBits(cursor, state, qbpp) + 1);
    }
    return Result(cursor, value, state->endOfData == 0);
}

JlsCursorRead JlsCursorGolombFar(JlsFarCursor at, JlsState *state, JlsZeroRunMemo *memo, int32_t k, int32_t L,
                                 int32_t qbpp) {
    JlsBitCursor *cursor = Moved(at);
    JlsCursorFlush(cursor);
    const int32_t escapeZeros = L - qbpp - 1;
    JlsPeek peek;
    if (JlsCursorPeek(cursor, &peek) && peek.bits != 0) {
        const int32_t z = std::countl_zero(peek.bits);
        if (z < escapeZeros) {
            const uint32_t used = static_cast<uint32_t>(z + 1 + k);
            if (used <= peek.avail) {
                const uint32_t value = k > 0 ? JlsPeekBits(&peek, static_cast<uint32_t>(z + 1), static_cast<uint32_t>(k)) : 0;
                JlsCursorConsume(cursor, &peek, used);
                return Result(cursor, static_cast<int32_t>((static_cast<uint32_t>(z) << k) + value));
            }
        } else if (qbpp > 0 && static_cast<uint32_t>(L) <= peek.avail && L > qbpp) {
            const uint32_t value = JlsPeekBits(&peek, static_cast<uint32_t>(L - qbpp), static_cast<uint32_t>(qbpp));
            JlsCursorConsume(cursor, &peek, static_cast<uint32_t>(L));
            return Result(cursor, static_cast<int32_t>(value + 1));
        }
    }
    const int32_t z = CountZeros(cursor, state, memo);
    if (z < escapeZeros) {
        SkipBits(cursor, state, z + 1);
        return Result(cursor, static_cast<int32_t>((static_cast<uint32_t>(z) << k) + ReadBits(cursor, state, k)));
    }
    SkipBits(cursor, state, L - qbpp);
    return Result(cursor, static_cast<int32_t>(ReadBits(cursor, state, qbpp) + 1));
}

JlsCursorRead JlsCursorInterruptionFar(JlsFarCursor at, JlsState *state, JlsZeroRunMemo *memo, int32_t k,
                                       int32_t J) {
    return JlsCursorGolombFar(at, state, memo, k, state->LIMIT - J - 1, state->qbpp);
}

namespace {

// A count from stream bit `startBit` inside the remembered run, as the one-bit
// count would do it: the run holds no marker and no end of the data, so only
// its window moves matter. The one-bit count re-reads the window from the
// count's first byte when its reads pass the window's refill point; the same
// read happens here unless the window already begins at that byte.
int32_t CountFromMemo(JlsState *state, const JlsZeroRunMemo *memo, uint64_t startBit) {
    const uint64_t windowStartBit = startBit - state->bitPos;
    const bool passesRefill = JlsWindowCanRefill(state) &&
                              memo->oneAt - windowStartBit >= static_cast<uint64_t>(state->windowBits - JlsRefillMarginBit);
    if (passesRefill && state->bitPos >= 8 && JlsReadWindowAt(state, startBit) != StatusSuccess) {
        state->endOfData = 1;
        return 0;
    }
    const uint64_t zeros = memo->oneAt - startBit;
    return zeros < INT32_MAX ? static_cast<int32_t>(zeros) : INT32_MAX;
}

}  // namespace

int32_t JlsCountZeroBitsMemo(JlsState *state, JlsZeroRunMemo *memo) {
    if (state->endOfData != 0) return JlsCountZeroBits(state);
    if (JlsWindowNeedsRefill(state, JlsRefillMarginCount) && JlsRefillWindow(state) != StatusSuccess) {
        state->endOfData = 1;
        return 0;
    }
    const uint64_t startBit = JlsStreamBitPosition(state);
    if (startBit >= memo->from && startBit <= memo->oneAt) return CountFromMemo(state, memo, startBit);
    const uint32_t start = state->bitPos;
    const int32_t startStreamPos = state->streamPos;

    // Whole peeks of zeros: their bits hold no 0xFF (its bits are ones), so no
    // stuffed bit lies among them and the count is the distance covered.
    JlsBitCursor cursor;
    JlsCursorLoad(&cursor, state);
    JlsPeek peek;
    int64_t zeros = -1;
    while (JlsCursorPeek(&cursor, &peek)) {
        if (peek.bits != 0) {
            zeros = static_cast<int64_t>(cursor.pos - start) + std::countl_zero(peek.bits);
            break;
        }
        cursor.pos += peek.avail;
    }
    if (zeros < 0) {
        // The rest of the run, near the window's end or a marker, bit by bit.
        state->bitPos = cursor.pos;
        const int64_t rest = JlsReadZeroRun(state);
        if (rest < 0) return 0;
        zeros = static_cast<int64_t>(cursor.pos - start) + rest;
    }
    if (!JlsReturnToCountStart(state, startStreamPos, startBit)) return 0;

    memo->from = startBit;
    memo->oneAt = startBit + static_cast<uint64_t>(zeros);
    return zeros < INT32_MAX ? static_cast<int32_t>(zeros) : INT32_MAX;
}
