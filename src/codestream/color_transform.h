// Colour transforms a stream may name: an APP8 segment of exactly seven bytes,
// "mrfx" and an ID, says that the three components were coded after one of the
// reversible transforms below. Decoding undoes it on every finished pixel line,
// so that loads deliver RGB whatever the stream's coder chose.
//
// With h = 2^(P-1), q = 2^(P-2) and every result taken modulo 2^P, a decoded
// pixel (c0, c1, c2) becomes:
//   1: R = c0 + c1 - h, G = c1, B = c2 + c1 - h
//   2: R = c0 + c1 - h, G = c1, B = c2 + ((R + G) >> 1) - h
//   3: G = c0 - ((c1 + c2) >> 2) + q, R = c2 + G - h, B = c1 + G - h
// They are defined for 8- and 16-bit samples only. They work on whole pixels of
// interleaved scans: a grey image and the planes of a non-interleaved one are
// delivered as they are whatever the ID, as other coders write them.
#ifndef JLSFILTER_CODESTREAM_COLOR_TRANSFORM_H
#define JLSFILTER_CODESTREAM_COLOR_TRANSFORM_H

#include <stdint.h>

#include "codestream/state.h"

enum {
    JlsColorTransformNone = 0,
    JlsColorTransformLast = 3,          // IDs 1 .. 3 name a transform
    JlsColorTransformSegmentLength = 7  // the length field of the naming segment
};

// Takes the transform ID from the five parameter bytes of an APP8 segment of
// length JlsColorTransformSegmentLength when they begin with "mrfx"; other
// bytes change nothing.
void JlsReadColorTransformSegment(JlsState *state, const uint8_t *parameters);

// 1, or -9 for an ID outside 0 .. 3, or for a transform to undo on samples of a
// precision other than 8 or 16 bits.
[[nodiscard]] int32_t JlsCheckColorTransform(const JlsState *state);

// True when finished lines have to be transformed back.
inline bool JlsColorTransformApplies(const JlsState *state) {
    return state->colorTransform != JlsColorTransformNone && state->Nf == 3 && state->ILV != 0;
}

// Undoes the stream's transform in place on the first `pixels` pixels of a
// pixel-order line of three components (bytes for 8-bit samples, 16-bit
// little-endian values otherwise).
void JlsUndoColorTransform(const JlsState *state, uint8_t *line, uint32_t pixels);

#endif  // JLSFILTER_CODESTREAM_COLOR_TRANSFORM_H
