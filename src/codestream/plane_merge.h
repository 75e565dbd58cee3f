// Putting decoded component lines into pixel order, and the size of a packed
// 12-bit line.
#ifndef JLSFILTER_CODESTREAM_PLANE_MERGE_H
#define JLSFILTER_CODESTREAM_PLANE_MERGE_H

#include <stdint.h>

#include "codestream/state.h"

// Writes the n bytes at from, which hold nf component lines of equal length
// one after another (samples of sampleBytes bytes), to the n bytes at to in
// pixel order: sample j of component c goes to sample j * nf + c. The two
// areas must not overlap. One component is a plain copy; nf is at most
// JlsMaxScans, as in every stream the set-up accepts.
void JlsMergePlanes(uint8_t *to, const uint8_t *from, uint32_t n, int32_t nf, int32_t sampleBytes);

// JlsMergePlanes of nf component lines of x samples each, where samples
// 0 .. flatHead - 1 of every component line are known to hold that line's
// first sample and samples flatTail .. x - 1 its last sample: those pixels are
// filled with one pixel each, and only the pixels between are interleaved.
// flatHead 0 and flatTail x (or more) merge every pixel.
void JlsMergePlanesAroundFlats(uint8_t *to, const uint8_t *from, uint32_t x, int32_t nf, int32_t sampleBytes,
                               uint32_t flatHead, uint32_t flatTail);

// The same merge of nf (2 .. JlsMaxScans) component lines that lie apart,
// component c's at planes[c]: drivers merge straight out of their own line
// stores with it.
void JlsMergePlaneLinesAroundFlats(uint8_t *to, const uint8_t *const *planes, uint32_t x, int32_t nf,
                                   int32_t sampleBytes, uint32_t flatHead, uint32_t flatTail);

// Bytes of one packed 12-bit line of x samples: 12 bits each, rounded up to a
// multiple of 32 bits.
uint32_t JlsPacked12LineBytes(uint32_t x);

#endif  // JLSFILTER_CODESTREAM_PLANE_MERGE_H
