// The byte counts of an image in the record's shape (P, X, Y, Nf), in one
// checked place: the per-line sizes from the public JlsComputeBufferSizes, the
// whole-image sizes in 64 bits so that no product wraps, and the file save's
// output window.
#ifndef JLSFILTER_CODESTREAM_SIZES_H
#define JLSFILTER_CODESTREAM_SIZES_H

#include <stdint.h>

#include "codestream/state.h"

struct JlsImageSizes {
    uint32_t sampleBytes;       // 1 when P <= 8, else 2
    uint32_t pixelBytes;        // Nf x sampleBytes
    uint32_t lineStride;        // pixelBytes x X, padded to a multiple of 4
    uint32_t packedRowBytes;    // a packed 12-bit row of X samples
    uint64_t imageBytes;        // Y lines of lineStride bytes
    uint64_t blockBytes;        // the block the encoder reads: packed rows when packed12 is set for 12-bit grey, else imageBytes
    uint32_t windowBytes;       // the file save's output window, 0 when it does not fit in 32 bits
};

// Fills *sizes for the record. The output window holds at least two raw lines
// and 1024 bytes, and always the worst coded line (Nf x X x LIMIT bits, the
// bytes stuffing can add, the partial byte carried from the line before, a
// scan header and the end of image), so that one file write per line suffices
// and no line can pass the window. Returns 1, or -13 with *sizes cleared when
// X is 0, P is outside 2 .. 16 or Nf outside 1 .. 255.
[[nodiscard]] int32_t JlsSizesFor(const JlsState *state, JlsImageSizes *sizes);

#endif  // JLSFILTER_CODESTREAM_SIZES_H
