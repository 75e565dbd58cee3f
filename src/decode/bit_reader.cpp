// The word-wide reader's fallbacks to the one-bit reads, and the zero count that
// passes over whole zero words (contract in bit_reader.h).
#include "decode/bit_reader.h"

#include <jlsfilter/jlsfilter.h>

uint8_t JlsCursorReadBitSlow(JlsBitCursor *cursor, JlsState *state) {
    JlsCursorStore(cursor, state);
    const uint8_t bit = JlsReadBit(state);
    JlsCursorLoad(cursor, state);
    return bit;
}

uint32_t JlsCursorReadBitsSlow(JlsBitCursor *cursor, JlsState *state, int32_t n) {
    JlsCursorStore(cursor, state);
    const uint32_t value = JlsReadBits(state, n);
    JlsCursorLoad(cursor, state);
    return value;
}

void JlsCursorSkipBitsSlow(JlsBitCursor *cursor, JlsState *state, int32_t n) {
    JlsCursorStore(cursor, state);
    JlsSkipBits(state, n);
    JlsCursorLoad(cursor, state);
}

int32_t JlsCursorCountZerosSlow(JlsBitCursor *cursor, JlsState *state, JlsZeroRunMemo *memo) {
    JlsCursorStore(cursor, state);
    const int32_t zeros = JlsCountZeroBitsMemo(state, memo);
    JlsCursorLoad(cursor, state);
    return zeros;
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
