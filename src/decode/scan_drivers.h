// The decoding scan drivers: the coded data of each interleave mode turned
// into pixel lines, one line at a time from the top, each handed to a line
// sink as soon as it is finished. The drivers know nothing of where the lines
// go (memory rows, packed rows or the toolkit's bitmaps).
#ifndef JLSFILTER_DECODE_SCAN_DRIVERS_H
#define JLSFILTER_DECODE_SCAN_DRIVERS_H

#include <stdint.h>

#include "codestream/state.h"

#ifndef JLS_THREADS
#define JLS_THREADS 0
#endif

// Takes finished line `row` (counted from 0): lineStride bytes of pixels in
// pixel order (components of a pixel one after another, samples of
// sampleBytes, 16-bit ones little-endian), the padding after X pixels zero.
// The bytes stay valid only during the call. Answers 1 to go on; any other
// answer stops decoding and is passed up.
typedef int32_t (*JlsPutLineFunction)(void *context, const uint8_t *line, int32_t row);

// Where the sink would copy the X pixels (X x pixelBytes bytes) of line `row`
// to, or null. A driver that builds a line in pixel order anyway (merging
// component lines) may build it there and hand that address to putLine, which
// then need not copy it; the bytes after the pixels are not the driver's.
typedef uint8_t *(*JlsLineTargetFunction)(void *context, int32_t row);

struct JlsLineSink {
    JlsPutLineFunction putLine;
    void *context;
    JlsLineTargetFunction lineTarget;  // null: the sink offers no target
    // True when lineTarget gives every row memory of its own that stays the
    // row's, may be asked from any thread and for any row, and the sink takes
    // every line: a driver may then merge lines into their targets on worker
    // threads ahead of handing them over (in order) on the caller's thread.
    bool targetsStay = false;
};

// Decodes the scans of a record that JlsSetUpStream has set up for a load,
// with the input open over the stream, handing every line to sink. An
// interleave mode above 2 decodes nothing and answers 1.
//
// Returns 1 once all Y lines are handed over, else the first failure: -1 (a
// driver buffer cannot be allocated; before the first line), -7/-9/-16 (scan
// location, ILV 0 only), -6 (a window re-read fell short), -62 (coded data
// ended inside a line), or the status with which the sink refused a line.
[[nodiscard]] int32_t JlsDecodeScans(JlsState *state, const JlsLineSink *sink);

// The drivers of each interleave mode, as JlsDecodeScans calls them once the
// input is positioned at the first coded byte.
[[nodiscard]] int32_t JlsDecodeNonInterleaved(JlsState *state, const JlsLineSink *sink);
// The non-interleaved driver for a memory stream of several components: the
// scans decoded side by side, on one thread per component where the build has
// threads (JLS_THREADS), and exactly the lines and the status that
// JlsDecodeNonInterleaved gives. -1 also when its bands cannot be allocated.
[[nodiscard]] int32_t JlsDecodeNonInterleavedSideBySide(JlsState *state, const JlsLineSink *sink);

// The non-interleaved driver for a stream of several components on the
// caller's thread: each component decodes on a record of its own (from a file,
// through its scan's own window), so that no context store moves between its
// lines; exactly the lines, the status and the reads of
// JlsDecodeNonInterleaved. JlsDecodeScans takes it where the side-by-side
// threads would not pay (little coded data) or the build has none.
[[nodiscard]] int32_t JlsDecodeNonInterleavedOnRecords(JlsState *state, const JlsLineSink *sink);

// The non-interleaved driver for a file of several components: the scans
// decoded side by side on one thread per component where the build has
// threads, each thread's window reads made on the caller's thread in the order
// of JlsDecodeNonInterleaved, and exactly its lines, status and toolkit calls
// (reads and lines handed over in the same order). Elsewhere, and where a
// thread cannot start, it is JlsDecodeNonInterleavedOnRecords.
[[nodiscard]] int32_t JlsDecodeNonInterleavedServed(JlsState *state, const JlsLineSink *sink);

// True when JlsDecodeScans takes a side-by-side driver (the memory one or the
// served one): a non-interleaved stream of several components, in a build with
// threads.
inline bool JlsSideBySideApplies(const JlsState *state) {
    return JLS_THREADS != 0 && state->ILV == 0 && state->Nf > 1;
}

[[nodiscard]] int32_t JlsDecodeLineInterleaved(JlsState *state, const JlsLineSink *sink);
[[nodiscard]] int32_t JlsDecodeSampleInterleaved(JlsState *state, const JlsLineSink *sink);

#endif  // JLSFILTER_DECODE_SCAN_DRIVERS_H
