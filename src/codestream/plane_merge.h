// Putting decoded component lines into pixel order, and packing 12-bit samples
// two to three bytes.
#ifndef JLSFILTER_CODESTREAM_PLANE_MERGE_H
#define JLSFILTER_CODESTREAM_PLANE_MERGE_H

#include <stdint.h>

#include "codestream/state.h"

// Reorders the n bytes at buffer, which hold nf component lines of equal length
// one after another (samples of sampleBytes bytes), into pixel order: sample j
// of component c moves to sample j * nf + c. Uses a scratch area of n bytes
// from the host allocator. Returns 1, or -1 when the scratch area cannot be had
// (the buffer is then unchanged). One component leaves the buffer as it is.
[[nodiscard]] int32_t JlsMergePlanes(uint8_t *buffer, uint32_t n, int32_t nf, int32_t sampleBytes);

// Bytes of one packed 12-bit line of x samples: 12 bits each, rounded up to a
// multiple of 32 bits.
uint32_t JlsPacked12LineBytes(uint32_t x);

// Packs the X 16-bit little-endian samples of source (their low 12 bits) into
// destination, two samples in three bytes: the pair s0, s1 becomes the 24-bit
// little-endian value s0 + 4096 * s1; an odd last sample takes one and a half
// bytes. The size bytes of destination are cleared first, so the padding reads
// as zeros; size must be at least JlsPacked12LineBytes(X).
void JlsPack12Line(const JlsState *state, const uint8_t *source, uint8_t *destination, uint32_t size);

#endif  // JLSFILTER_CODESTREAM_PLANE_MERGE_H
