// The encoding scan drivers: a whole image, held in memory, into the coded
// scans of a JPEG-LS stream after the marker segments, closed with EOI.
#ifndef JLSFILTER_ENCODE_SCAN_DRIVERS_H
#define JLSFILTER_ENCODE_SCAN_DRIVERS_H

#include <stddef.h>
#include <stdint.h>

#include "codestream/state.h"

#ifndef JLS_THREADS
#define JLS_THREADS 0
#endif

// True when the image block holds packed 12-bit lines: a 12-bit grey image
// whose record has packed12 set (the filter's saves); otherwise the lines hold
// whole bytes per sample.
bool JlsTakesPacked12(const JlsState *state);

// Codes the image block (size bytes, at least JlsSizesFor's blockBytes) into the output
// whose marker segments JlsWriteHeaders has already written at buffer[0 ..
// headerLength). The record is set up as the save drivers leave it: P, X, Y, Nf,
// Ns, scanNear, ILV and inMemory set; in file mode handle, windowSize and
// windowBits too, and the header bytes already in the file.
//
// File mode: buffer is the window; once a coded line ends at or past windowBits
// the window is flushed to the file (windowBits 0: after every line), so
// windowSize must exceed windowBits / 8 by the worst line; streamLength ends at
// the file's length. Memory mode: the coded data follows
// the headers in buffer, which holds capacity bytes; on success the stream is
// headerLength + bitPos / 8 bytes long. Coded in turn, a non-interleaved
// colour image is rearranged into planes in place; side by side (below) it
// stays as it is.
//
// Returns 1; -9 or -62 when the headers cannot be parsed back; -62 when the
// headers fill the capacity or the stream would pass it (nothing is written
// past it); -13 when size is below the image's bytes; -1 when a buffer cannot
// be allocated; -5 when a file write falls short.
//
// The scans of a non-interleaved image of several components, of at least
// 16384 samples each, are coded side by side, on one thread per scan where the
// build has threads (JLS_THREADS) and the image has enough coding work for them
// to pay (else in turn, each scan taking its component from the pixel lines),
// with exactly the bytes, length and status of coding them in turn; the
// threads make no toolkit call. In file mode the
// later scans are coded ahead into a fixed look-ahead of at most 2 MiB each and
// moved into the window in their turn, so the file gets the writes of coding
// in turn, each made on the caller's thread.
[[nodiscard]] int32_t JlsEncodeImage(JlsState *state, uint8_t *buffer, size_t capacity, uint8_t *image,
                                     size_t size);

// True when JlsEncodeImage, given the record as set up for it (X, Y, Nf, ILV
// and inMemory), will rearrange the image block into planes in place; when
// false it only reads the block, so a caller may pass pixels it must keep.
[[nodiscard]] bool JlsEncodeImageRearranges(const JlsState *state);

// How the scans of a non-interleaved image of several components are coded:
// in turn on the caller's thread (the image split into planes in place
// first), side by side (on threads where the build has them, else in turn),
// in turn with each scan taking its component from the pixel lines (the
// image only read), or by the image's work: side by side where the threads
// pay for themselves, else from the pixel lines (JlsEncodeImage's road).
enum JlsPlaneRoad { JlsPlanesInTurn, JlsPlanesSideBySide, JlsPlanesFromPixels, JlsPlanesByWork };

// JlsEncodeImage by the given road (JlsEncodeImage takes the side-by-side one
// where the build has threads). Side by side, a scratch block for every scan
// after the first is allocated besides the line buffers of every scan: the
// plane's size and an eighth more, or scratchLimit bytes when that is smaller
// and not 0; a scan that does not fit its block is coded again in place
// (which tests force with a small limit). In file mode scratchLimit, when not
// 0, is what a look-ahead chunk gathers before the next one starts (tests
// make it small to hand chunks on often).
[[nodiscard]] int32_t JlsEncodeImageBy(JlsState *state, uint8_t *buffer, size_t capacity, uint8_t *image,
                                       size_t size, JlsPlaneRoad road, uint32_t scratchLimit = 0);

// Codes one scan of component lines from source: a whole non-interleaved scan
// of one component (source: the image block, or plane c), or the one
// line-interleaved scan of all components. Closes the scan's last byte.
[[nodiscard]] int32_t JlsEncodeComponents(JlsState *state, const uint8_t *source);

// Codes the one scan of a sample-interleaved image. Closes the scan's last byte.
[[nodiscard]] int32_t JlsEncodeSampleInterleaved(JlsState *state, const uint8_t *image);

#endif  // JLSFILTER_ENCODE_SCAN_DRIVERS_H
