// Reordering of the samples the encoder takes in: pixel-interleaved samples into
// component lines or planes, and packed 12-bit lines into 16-bit samples.
#ifndef JLSFILTER_CODESTREAM_PLANE_SPLIT_H
#define JLSFILTER_CODESTREAM_PLANE_SPLIT_H

#include <stddef.h>
#include <stdint.h>

#include "codestream/state.h"

// Rewrites byteCount bytes of pixel-interleaved samples in place as `planes`
// planes of byteCount / planes bytes each: plane c holds component c of the
// first X x Y pixels in raster order, without line padding, and zeros after them.
// The source lines are X pixels plus the record's linePadding bytes long (a
// single pixel line of X pixels gives the component lines one after another).
// Samples take the record's sampleBytes. One plane changes nothing.
// Returns 1, or -1 when the scratch copy cannot be allocated.
[[nodiscard]] int32_t JlsSplitPlanes(uint8_t *buffer, size_t byteCount, int32_t planes, const JlsState *state);

// The same rearrangement from `from` into the byteCount bytes at `to`, which
// must not overlap it (several planes; nothing is allocated).
void JlsSplitPlanesInto(uint8_t *to, const uint8_t *from, size_t byteCount, int32_t planes, const JlsState *state);

// Copies component c of the record's X pixels (pixelBytes each, samples of
// sampleBytes) at pixels into the X samples at line.
void JlsTakeComponent(uint8_t *line, const uint8_t *pixels, int32_t c, const JlsState *state);

// Unpacks line y of a packed 12-bit image (lines of JlsPacked12LineBytes(X)
// bytes, plane_merge.h) into X 16-bit little-endian samples
// and zeros up to lineStride bytes. For an odd X the last sample comes from the
// first two bytes of its group; the third is not read.
void JlsUnpack12Line(const JlsState *state, uint8_t *destination, const uint8_t *image, int32_t y);

#endif  // JLSFILTER_CODESTREAM_PLANE_SPLIT_H
