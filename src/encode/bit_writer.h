// The fast bit writer of the line encoders: bits gather in a word-wide accumulator
// held in locals, and only whole bytes reach the window. It writes exactly what
// the one-bit writes of bit_output.h write (same bytes, same partial byte, same
// bitPos), which the differential tests check.
//
// Use: JlsBitWriterBegin() loads the writer from the record's bitPos and window,
// the Put/Zeros/Bits/Golomb calls add codes, and JlsBitWriterEnd() stores the
// completed bytes and the partial byte and sets bitPos, so that the record is as
// the one-bit writes would have left it. Nothing else may touch the window or
// bitPos in between.
//
// Stuffing is applied as bytes complete: after a stored 0xFF byte the next byte
// takes only seven bits from the accumulator, its most significant bit being the
// stuffed 0.
//
// Capacity: no byte is ever stored at or past `limit` (the record's windowSize,
// the window's capacity in bytes). A byte that would fall there is dropped and
// `overflow` is set; JlsBitWriterEnd() then answers -62 so that the scan driver
// stops. The check costs one compare per stored byte, none per bit.
#ifndef JLSFILTER_ENCODE_BIT_WRITER_H
#define JLSFILTER_ENCODE_BIT_WRITER_H

#include <stdint.h>

#include <jlsfilter/jlsfilter.h>

#include "codestream/state.h"

// The accumulator is a machine word: 64 bits, or 32 on 32-bit targets, where
// every 64-bit shift and OR would take a pair of instructions and registers.
#if UINTPTR_MAX == 0xFFFFFFFFu
typedef uint32_t JlsBitAccumulator;
#else
typedef uint64_t JlsBitAccumulator;
#endif
enum { JlsBitAccumulatorBits = 8 * sizeof(JlsBitAccumulator) };

typedef struct JlsBitWriter {
    JlsBitAccumulator acc;  // pending bits in the low `count` bits (higher bits are stale)
    int32_t count;          // pending bits not yet stored, 0 .. JlsBitAccumulatorBits
    int32_t afterFF;        // 1 when the last stored byte was 0xFF
    uint32_t pos;           // index of the next byte to store
    uint32_t limit;         // bytes of the window that may be written
    int32_t overflow;       // set once a byte fell at or past limit
    uint8_t *out;           // the window
} JlsBitWriter;

// The longest field one JlsBitWriterPut takes: after a drain fewer than 8 bits
// are pending, so 56 more always fit in 64 (24 in 32).
enum { JlsBitWriterMaxPut = JlsBitAccumulatorBits - 8 };

// Starts writing at the record's bitPos. The bits already written into the
// partial byte (a stuffed 0 included) become pending bits again.
inline void JlsBitWriterBegin(JlsBitWriter *w, const JlsState *state) {
    const uint32_t bitPos = state->bitPos;
    w->out = state->window;
    w->pos = bitPos >> 3;
    w->count = static_cast<int32_t>(bitPos & 7u);
    w->afterFF = 0;
    w->limit = state->windowSize;
    w->overflow = 0;
    w->acc = 0;
    if (w->count != 0 && w->pos < w->limit) w->acc = w->out[w->pos] >> (8 - w->count);
}

inline void JlsBitWriterStoreByte(JlsBitWriter *w, uint32_t byte) {
    if (w->pos < w->limit)
        w->out[w->pos] = static_cast<uint8_t>(byte);
    else
        w->overflow = 1;
    ++w->pos;
}

// Stores every completed byte, leaving fewer than 8 (7 after 0xFF) bits pending.
inline void JlsBitWriterDrain(JlsBitWriter *w) {
    const JlsBitAccumulator acc = w->acc;
    int32_t count = w->count;
    int32_t afterFF = w->afterFF;
    for (;;) {
        const int32_t take = 8 - afterFF;
        if (count < take) break;
        count -= take;
        const uint32_t byte = static_cast<uint32_t>(acc >> count) & (0xFFu >> afterFF);
        JlsBitWriterStoreByte(w, byte);
        afterFF = byte == 0xFFu;
    }
    w->count = count;
    w->afterFF = afterFF;
}

// Adds the n <= JlsBitWriterMaxPut bits of `bits` (which must be below 2^n),
// most significant first.
inline void JlsBitWriterPut(JlsBitWriter *w, JlsBitAccumulator bits, int32_t n) {
    if (w->count + n > JlsBitAccumulatorBits) JlsBitWriterDrain(w);
    w->acc = (w->acc << n) | bits;
    w->count += n;
}

// Adds n zero bits, in pieces the accumulator takes at once.
inline void JlsBitWriterZeros(JlsBitWriter *w, uint32_t n) {
    while (n > JlsBitWriterMaxPut) {
        JlsBitWriterPut(w, 0, JlsBitWriterMaxPut);
        n -= JlsBitWriterMaxPut;
    }
    JlsBitWriterPut(w, 0, static_cast<int32_t>(n));
}

// JlsWriteBits: the low n bits of value, of which only the low 16 bits of value
// can be non-zero (n > 16 gives leading zeros).
inline void JlsBitWriterBits(JlsBitWriter *w, uint32_t value, uint32_t n) {
    if (n > 16) {
        JlsBitWriterZeros(w, n - 16);
        n = 16;
    }
    JlsBitWriterPut(w, value & 0xFFFFu & ((1u << n) - 1u), static_cast<int32_t>(n));
}

// JlsWriteGolomb: the limited-length Golomb code of value >= 0 with parameter
// k >= 0, length limit L and qbpp. The usual code (no escape, k <= 16) goes into
// the accumulator as one field, its unary zeros as leading zeros of the field.
inline void JlsBitWriterGolomb(JlsBitWriter *w, int32_t value, int32_t k, int32_t L, int32_t qbpp) {
    const int32_t q = k >= 31 ? 0 : value >> k;
    const int32_t escapeAt = L - qbpp - 1;
    if (q < escapeAt) {
        if (k <= 16 && q + k + 1 <= JlsBitWriterMaxPut) {
            const uint32_t rest = static_cast<uint32_t>(value) & ((1u << k) - 1u);
            JlsBitWriterPut(w, (JlsBitAccumulator{1} << k) | rest, q + k + 1);
            return;
        }
        JlsBitWriterZeros(w, static_cast<uint32_t>(q));
        JlsBitWriterPut(w, 1, 1);
        const uint32_t mask = k >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << k) - 1u;
        JlsBitWriterBits(w, static_cast<uint32_t>(value) & mask, static_cast<uint16_t>(k));
        return;
    }
    if (escapeAt > 0) JlsBitWriterZeros(w, static_cast<uint32_t>(escapeAt));
    JlsBitWriterPut(w, 1, 1);
    JlsBitWriterBits(w, static_cast<uint32_t>(value - 1), static_cast<uint16_t>(qbpp));
}

// Stores the completed bytes and the partial byte and sets bitPos, leaving the
// record as the one-bit writes would. The partial byte holds its bits followed
// by copies of the last one (the write rule); a byte that only a stuffing step
// started is 0x00; a byte no bit has reached yet is not touched. The writer may
// go on afterwards. Returns 1, or -62 when the window's capacity was reached.
[[nodiscard]] inline int32_t JlsBitWriterEnd(JlsBitWriter *w, JlsState *state) {
    JlsBitWriterDrain(w);
    const int32_t used = w->afterFF + w->count;
    if (used > 0) {
        const uint32_t bits = static_cast<uint32_t>(w->acc) & ((1u << w->count) - 1u);
        uint32_t byte = bits << (8 - used);
        if (w->count > 0 && (w->acc & 1u) != 0) byte |= 0xFFu >> used;
        if (w->pos < w->limit)
            w->out[w->pos] = static_cast<uint8_t>(byte);
        else
            w->overflow = 1;
    }
    state->bitPos = w->pos * 8u + static_cast<uint32_t>(used);
    return w->overflow ? StatusNoCodedData : StatusSuccess;
}

#endif  // JLSFILTER_ENCODE_BIT_WRITER_H
