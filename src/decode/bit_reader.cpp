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

// True when a count from the record's position lies inside the remembered run.
// The run was read without a refill and without meeting the end, so a count
// from any later bit of it reads a part of the same bits, unless the count's own
// refill test asks for a re-read first.
bool MemoCovers(const JlsState *state, const JlsZeroRunMemo *memo) {
    return state->endOfData == 0 && state->streamPos == memo->streamPos && state->windowBits == memo->windowBits &&
           state->bitPos >= memo->from && state->bitPos <= memo->oneAt &&
           !JlsWindowNeedsRefill(state, JlsRefillMarginCount);
}

}  // namespace

int32_t JlsCountZeroBitsMemo(JlsState *state, JlsZeroRunMemo *memo) {
    if (MemoCovers(state, memo)) return static_cast<int32_t>(memo->oneAt - state->bitPos);
    if (state->endOfData != 0) return JlsCountZeroBits(state);

    if (JlsWindowNeedsRefill(state, JlsRefillMarginCount) && JlsRefillWindow(state) != StatusSuccess) {
        state->endOfData = 1;
        return 0;
    }
    const uint32_t start = state->bitPos;
    const int32_t streamPos = state->streamPos;
    const int32_t windowBits = state->windowBits;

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
    state->bitPos = start;

    if (zeros > INT32_MAX) return INT32_MAX;
    if (state->streamPos == streamPos && state->windowBits == windowBits) {
        memo->from = start;
        memo->oneAt = start + static_cast<uint32_t>(zeros);
        memo->streamPos = streamPos;
        memo->windowBits = windowBits;
    }
    return static_cast<int32_t>(zeros);
}
