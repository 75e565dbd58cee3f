// Decoding: the set-up shared by file and memory loads, and the scan drivers
// that turn the coded data of each interleave mode into pixel lines, one line
// at a time from the top.
#ifndef JLSFILTER_CODESTREAM_DECODE_DRIVERS_H
#define JLSFILTER_CODESTREAM_DECODE_DRIVERS_H

#include <jlsfilter/jlsfilter.h>
#include <stdint.h>

#include "codestream/state.h"

// Parses the headers from bytes[0 .. count), derives the parameters, checks
// that a driver can hold the stream, sets the line geometry and bitPos, and runs
// the driver of the stream's interleave mode. Memory load: pixels receives the
// Y lines and record is null (the window fields already describe the caller's
// stream). File load: pixels is null and the lines go to line delivery for
// record; the window is open over the file.
//
// Returns the driver's status; -62 when no coded byte follows the headers; -9
// for a precision of 0 or above 16, or no samples per line; -9 or -16 for a
// component count the interleave mode's driver cannot hold (ILV 1 and 2 take
// three components; at most three in all); 1 without decoding for an
// interleave mode above 2.
[[nodiscard]] int32_t JlsDecodeImage(JlsState *state, const uint8_t *bytes, uint32_t count,
                                     uint8_t *pixels, const LoadRecord *record);

// The checks fltInfo and the memory load make on parsed headers, in this order:
// precision outside 8 .. 16, interleave mode outside 0 .. 2, and one component
// in an interleaved scan give -9; a component count other than 1 and 3 gives
// -16. Returns 1 when the stream passes.
[[nodiscard]] int32_t JlsCheckLoadableStream(const JlsState *state);

// sampleBytes, pixelBytes, lineWidth, lineStride (padded to 4 bytes) and
// linePadding from P, Nf and X, computed wide. Returns 1, or -9 when a line
// pair would not fit the signed 32-bit sizes the drivers use.
[[nodiscard]] int32_t JlsSetLineGeometry(JlsState *state);

// The scan drivers. Memory load: pixels set, record null; file load: pixels
// null, record set. Return 1 once all Y lines are handed over, else the first
// failure: -1 (allocation), -7/-9/-16 (scan location, ILV 0 only), -62 (coded
// data ended inside a line), or the status with which delivery refused a line.
[[nodiscard]] int32_t JlsDecodeNonInterleaved(JlsState *state, uint8_t *pixels, const LoadRecord *record);
[[nodiscard]] int32_t JlsDecodeLineInterleaved(JlsState *state, uint8_t *pixels, const LoadRecord *record);
[[nodiscard]] int32_t JlsDecodeSampleInterleaved(JlsState *state, uint8_t *pixels, const LoadRecord *record);

#endif  // JLSFILTER_CODESTREAM_DECODE_DRIVERS_H
