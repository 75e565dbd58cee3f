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
// stuffed 0. Bytes leave the accumulator a chunk (half its width: 4 bytes, or 2
// on 32-bit targets) at a time with one store, once a test of the whole chunk
// finds no 0xFF in it; a chunk with one, or one that follows an 0xFF, goes a byte
// at a time.
//
// Capacity: no byte is ever stored at or past `limit` (the record's windowSize,
// the window's capacity in bytes). A byte that would fall there is dropped and
// `overflow` is set; JlsBitWriterEnd() then answers -62 so that the scan driver
// stops. The check costs one compare per stored chunk, none per bit.
#ifndef JLSFILTER_ENCODE_BIT_WRITER_H
#define JLSFILTER_ENCODE_BIT_WRITER_H

#include <bit>
#include <stdint.h>
#include <string.h>

#include <jlsfilter/jlsfilter.h>

#include "codestream/line_coders.h"
#include "codestream/state.h"

// The accumulator is a machine word: 64 bits, or 32 on 32-bit targets, where
// every 64-bit shift and OR would take a pair of instructions and registers.
#if UINTPTR_MAX == 0xFFFFFFFFu
typedef uint32_t JlsBitAccumulator;
typedef uint16_t JlsBitChunk;
#else
typedef uint64_t JlsBitAccumulator;
typedef uint32_t JlsBitChunk;
#endif
enum {
    JlsBitAccumulatorBits = 8 * sizeof(JlsBitAccumulator),
    JlsBitChunkBits = 8 * sizeof(JlsBitChunk),
    JlsBitChunkBytes = sizeof(JlsBitChunk),
};

typedef struct JlsBitWriter {
    JlsBitAccumulator acc;  // pending bits in the low `count` bits (higher bits are stale)
    int32_t count;          // pending bits not yet stored, below JlsBitChunkBits between writes
    int32_t afterFF;        // 1 when the last stored byte was 0xFF
    uint32_t pos;           // index of the next byte to store
    uint32_t limit;         // bytes of the window that may be written
    uint32_t chunkEnd;      // a chunk may be stored whole while pos is below this
    int32_t overflow;       // set once a byte fell at or past limit
    uint8_t *out;           // the window
} JlsBitWriter;

// The longest field one JlsBitWriterPut takes: fewer than a chunk's bits are
// pending before it, so a chunk more always fits in the accumulator.
enum { JlsBitWriterMaxPut = JlsBitChunkBits };

// Starts writing at the record's bitPos. The bits already written into the
// partial byte (a stuffed 0 included) become pending bits again.
inline void JlsBitWriterBegin(JlsBitWriter *w, const JlsState *state) {
    const uint32_t bitPos = state->bitPos;
    w->out = state->window;
    w->pos = bitPos >> 3;
    w->count = static_cast<int32_t>(bitPos & 7u);
    w->afterFF = 0;
    w->limit = state->windowSize;
    // pos < chunkEnd is pos + JlsBitChunkBytes <= limit, without the sum.
    w->chunkEnd = w->limit >= JlsBitChunkBytes ? w->limit - JlsBitChunkBytes + 1 : 0;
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

// The byte-wise drain for the chunks the whole-chunk store cannot take. Out of
// line and by value, so that the line loops keep their writer in registers.
[[nodiscard]] __attribute__((noinline)) inline JlsBitWriter JlsBitWriterDrainBytes(JlsBitWriter w) {
    JlsBitWriterDrain(&w);
    return w;
}

// True when some byte of the chunk is 0xFF: the complement then has a zero
// byte, which the borrow of subtracting 1 from every byte shows in its top bit.
inline bool JlsChunkHasFF(JlsBitChunk chunk) {
    constexpr JlsBitChunk ones = static_cast<JlsBitChunk>(~JlsBitChunk{0} / 0xFFu);
    const JlsBitChunk complement = static_cast<JlsBitChunk>(~chunk);
    return (static_cast<JlsBitChunk>(complement - ones) & chunk & static_cast<JlsBitChunk>(ones << 7)) != 0;
}

// Stores the chunk's bytes at pos, most significant first.
inline void JlsBitWriterStoreChunk(JlsBitWriter *w, JlsBitChunk chunk) {
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof chunk == 4)
            chunk = static_cast<JlsBitChunk>(__builtin_bswap32(chunk));
        else
            chunk = static_cast<JlsBitChunk>(__builtin_bswap16(chunk));
    }
    memcpy(w->out + w->pos, &chunk, sizeof chunk);
    w->pos += JlsBitChunkBytes;
}

// Once a chunk's bits are pending, stores them: as one store when none of its
// bytes is 0xFF, none before it was and the window has room for it all, else a
// byte at a time. Leaves fewer than a chunk's bits pending.
JLS_ALWAYS_INLINE void JlsBitWriterFlushChunk(JlsBitWriter *w) {
    if (w->count < JlsBitChunkBits) return;
    const JlsBitChunk chunk = static_cast<JlsBitChunk>(w->acc >> (w->count - JlsBitChunkBits));
    if ((w->afterFF | (JlsChunkHasFF(chunk) ? 1 : 0)) == 0 && w->pos < w->chunkEnd) {
        JlsBitWriterStoreChunk(w, chunk);
        w->count -= JlsBitChunkBits;
        return;
    }
    *w = JlsBitWriterDrainBytes(*w);
}

// Adds the n <= JlsBitWriterMaxPut bits of `bits` (which must be below 2^n),
// most significant first.
JLS_ALWAYS_INLINE void JlsBitWriterPut(JlsBitWriter *w, JlsBitAccumulator bits, int32_t n) {
    w->acc = (w->acc << n) | bits;
    w->count += n;
    JlsBitWriterFlushChunk(w);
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

// The Golomb codes the single field of JlsBitWriterGolomb does not take: long
// unary parts, k above 16 and the escape. Out of line and by value, as the
// byte-wise drain.
[[nodiscard]] __attribute__((noinline)) inline JlsBitWriter JlsBitWriterGolombInPieces(JlsBitWriter w, int32_t value,
                                                                                      int32_t k, int32_t L,
                                                                                      int32_t qbpp) {
    const int32_t q = k >= 31 ? 0 : value >> k;
    const int32_t escapeAt = L - qbpp - 1;
    if (q < escapeAt) {
        JlsBitWriterZeros(&w, static_cast<uint32_t>(q));
        JlsBitWriterPut(&w, 1, 1);
        const uint32_t mask = k >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << k) - 1u;
        JlsBitWriterBits(&w, static_cast<uint32_t>(value) & mask, static_cast<uint16_t>(k));
        return w;
    }
    if (escapeAt > 0) JlsBitWriterZeros(&w, static_cast<uint32_t>(escapeAt));
    JlsBitWriterPut(&w, 1, 1);
    JlsBitWriterBits(&w, static_cast<uint32_t>(value - 1), static_cast<uint16_t>(qbpp));
    return w;
}

// JlsWriteGolomb: the limited-length Golomb code of value >= 0 with parameter
// k >= 0, length limit L and qbpp. The usual code (no escape, k <= 16, at most
// JlsBitWriterMaxPut bits) goes into the accumulator as one field, its unary
// zeros as leading zeros of the field.
JLS_ALWAYS_INLINE void JlsBitWriterGolomb(JlsBitWriter *w, int32_t value, int32_t k, int32_t L, int32_t qbpp) {
    const int32_t q = k >= 31 ? 0 : value >> k;
    if (q < L - qbpp - 1 && k <= 16 && q + k + 1 <= JlsBitWriterMaxPut) {
        const uint32_t rest = static_cast<uint32_t>(value) & ((1u << k) - 1u);
        JlsBitWriterPut(w, (JlsBitAccumulator{1} << k) | rest, q + k + 1);
        return;
    }
    *w = JlsBitWriterGolombInPieces(*w, value, k, L, qbpp);
}

// For one length limit L and qbpp: for each k in 0 .. 31, the q below which
// JlsBitWriterGolomb writes the code as its single field. A line loop works it
// out once, so that each of its codes takes that path after one compare.
struct JlsGolombFields {
    uint8_t qBelow[32];
};

inline void JlsGolombFieldsFor(JlsGolombFields *fields, int32_t L, int32_t qbpp) {
    const int32_t escapeAt = L - qbpp - 1;
    for (int32_t k = 0; k < 32; ++k) {
        // q + k + 1 <= JlsBitWriterMaxPut and q < escapeAt, for k <= 16.
        int32_t below = k <= 16 ? JlsBitWriterMaxPut - k : 0;
        below = escapeAt < below ? escapeAt : below;
        fields->qBelow[k] = static_cast<uint8_t>(below > 0 ? below : 0);
    }
}

// JlsBitWriterGolomb for k in 0 .. 31, with L and qbpp also given as fields.
JLS_ALWAYS_INLINE void JlsBitWriterGolombWith(JlsBitWriter *w, int32_t value, int32_t k, int32_t L, int32_t qbpp,
                                              const JlsGolombFields *fields) {
    const int32_t q = value >> k;
    if (q < fields->qBelow[k]) {
        const uint32_t rest = static_cast<uint32_t>(value) & ((1u << k) - 1u);
        JlsBitWriterPut(w, (JlsBitAccumulator{1} << k) | rest, q + k + 1);
        return;
    }
    *w = JlsBitWriterGolombInPieces(*w, value, k, L, qbpp);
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
