// Byte shuffles (SSSE3) that move 8-bit samples of three components between
// pixel order and component lines 16 pixels at a time: each 16-byte vector of
// the result is the OR of three shuffles, one for each 16-byte vector of the
// source, so 48 bytes move in nine shuffles, against about fifty unpacks,
// shifts and masks with SSE2 alone (and a byte at a time without it, as the
// i686 baseline is).
//
// They take SSSE3, which the baseline targets lack: they run only where the
// processor runs the second build of the line coders (codestream/line_coders.h),
// which asks for SSSE3 as well; JLS_LINE_CODERS=baseline and a forced baseline
// build turn them off with the line coders. Each function moves the leading
// multiple of 16 pixels of `samples` (reading and writing nothing past them)
// and answers how many it moved; the caller moves the rest.
#ifndef JLSFILTER_CODESTREAM_PLANE_SHUFFLES_H
#define JLSFILTER_CODESTREAM_PLANE_SHUFFLES_H

#include <stddef.h>
#include <stdint.h>

#include "codestream/line_coders.h"

#if JLS_CPU_DISPATCH && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define JLS_PLANE_SHUFFLES 1
#else
#define JLS_PLANE_SHUFFLES 0
#endif

#if JLS_PLANE_SHUFFLES
inline bool JlsPlaneShufflesApply() { return JlsActiveLineCoders() == JlsLineCodersBmi; }

// Pixel j of the three lines p0, p1, p2 to bytes 3j .. 3j + 2 of to.
size_t JlsShuffleThreePlanesIn(uint8_t *to, const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                               size_t samples);

// Bytes 3j, 3j + 1, 3j + 2 of from to sample j of p0, p1 and p2.
size_t JlsShuffleThreePlanesOut(uint8_t *p0, uint8_t *p1, uint8_t *p2, const uint8_t *from, size_t samples);

// Byte 3j + c of from to sample j of plane.
size_t JlsShuffleOnePlaneOut(uint8_t *plane, const uint8_t *from, int32_t c, size_t samples);

// The 24 bytes of words w0, w1, w2 (little-endian) repeated over the `bytes`
// bytes at to (48 or more, whole pixels of those the words hold): 48 at a time,
// the last 48 ending at to + bytes over the bytes before them. A pixel fill, in
// 16-byte stores from registers (32-bit baseline builds have no SSE2 of their
// own).
void JlsRepeatWords24(uint8_t *to, uint64_t w0, uint64_t w1, uint64_t w2, size_t bytes);

// Whether the processor has AVX2 as well (asked once), for the pixel fills
// below: a flat line's fill is bound by its stores, and 32-byte ones halve
// their count. Callers test JlsPlaneShufflesApply first, so that the baseline
// choice turns these off with the shuffles.
[[nodiscard]] bool JlsProcessorHasAvx2();

// JlsRepeatWords24 for 96 bytes or more in 32-byte stores (AVX2): 96 at a
// time, the last 96 ending at to + bytes.
void JlsRepeatWords24Wide(uint8_t *to, uint64_t w0, uint64_t w1, uint64_t w2, size_t bytes);
#endif

#endif  // JLSFILTER_CODESTREAM_PLANE_SHUFFLES_H
