// The reference bit output: every bit is one read-modify-write of its byte.
#include "encode/bit_output.h"

#include "host/host.h"

void JlsWriteZero(JlsState *state) {
    const uint32_t p = state->bitPos;
    const uint32_t m = p & 7u;
    // With m = 3 the mask 0xFF << 5 keeps the byte's top three bits, so this bit and the four
    // after it become 0.
    uint8_t *byte = state->window + (p >> 3);
    *byte = static_cast<uint8_t>(*byte & (0xFFu << (8u - m)));
    // A byte whose last bit is 0 cannot be 0xFF: no stuffing after a 0 bit.
    state->bitPos = p + 1;
}

void JlsWriteOne(JlsState *state) {
    const uint32_t p = state->bitPos;
    const uint32_t m = p & 7u;
    uint8_t *byte = state->window + (p >> 3);
    *byte = static_cast<uint8_t>(*byte | (0xFFu >> m));
    // The fill can make a byte read 0xFF from its first 1 bit on, so only m == 7 shows that it is
    // complete.
    if (m == 7 && *byte == 0xFF) {
        byte[1] = 0x00;
        state->bitPos = p + 2;
    } else {
        state->bitPos = p + 1;
    }
}

void JlsWriteBits(JlsState *state, int32_t value, uint16_t n) {
    if (n > 16) {
        for (uint32_t i = 16; i < n; ++i) JlsWriteZero(state);
        n = 16;
    }
    // The field is left-aligned so that bit 15 is the next to write: value 5 with n = 3 gives
    // 0xA000, written as 1, 0, 1.
    uint32_t field = (static_cast<uint32_t>(value) << (16u - n)) & 0xFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        if (field & 0x8000u)
            JlsWriteOne(state);
        else
            JlsWriteZero(state);
        field = (field << 1) & 0xFFFFu;
    }
}

void JlsWriteGolomb(JlsState *state, int32_t value, int32_t k, int32_t L) {
    const int32_t q = k >= 31 ? 0 : value >> k;
    // With L = 32 and qbpp = 8 this is 23, so an escape takes 23 + 1 + 8 = 32 bits, exactly L.
    // Value 13 with k = 2 has q = 3 and is written as 000 1 01.
    const int32_t escapeAt = L - state->qbpp - 1;
    if (q < escapeAt) {
        for (int32_t i = 0; i < q; ++i) JlsWriteZero(state);
        JlsWriteOne(state);
        const uint32_t mask = k >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << k) - 1u;
        JlsWriteBits(state, static_cast<int32_t>(static_cast<uint32_t>(value) & mask),
                     static_cast<uint16_t>(k));
        return;
    }
    for (int32_t i = 0; i < escapeAt; ++i) JlsWriteZero(state);
    JlsWriteOne(state);
    JlsWriteBits(state, value - 1, static_cast<uint16_t>(state->qbpp));
}

int32_t JlsFlushOutput(JlsState *state) {
    const uint32_t completed = state->bitPos >> 3;
    const uint32_t rest = state->bitPos & 7u;
    // The partial byte may also be one that a stuffing step started (rest 1).
    const uint8_t partial = rest != 0 ? state->window[completed] : 0;
    const int32_t written = HostWrite(state->handle, state->window, completed);
    if (written < 0 || static_cast<uint32_t>(written) != completed) return StatusWriteFailed;
    // Saved before the fill below clears it, the partial byte moves to index 0: bitPos 29 writes 3
    // bytes and continues at 5.
    state->bitPos = rest;
    HostFill(state->window, 0, state->windowSize);
    if (rest != 0) state->window[0] = partial;
    // The sum is unsigned because signed overflow would be undefined.
    state->streamPos = static_cast<int32_t>(static_cast<uint32_t>(state->streamPos) + completed);
    state->streamLength += completed;
    return StatusSuccess;
}

int32_t JlsFlushOutputWhenFull(JlsState *state) {
    if (static_cast<uint64_t>(state->bitPos) < static_cast<uint64_t>(static_cast<uint32_t>(state->windowBits)))
        return StatusSuccess;
    return JlsFlushOutput(state);
}
