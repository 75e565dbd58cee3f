// Decoded lines as the memory load writes them: rows one after another in the
// caller's pixel memory, or 12-bit grey samples packed two to three bytes (the
// packing serves the file load's 12-bit rows too).
#ifndef JLSFILTER_FILTER_MEMORY_ROWS_H
#define JLSFILTER_FILTER_MEMORY_ROWS_H

#include <stdint.h>

#include "codestream/state.h"
#include "decode/scan_drivers.h"

// Packs the x 16-bit little-endian samples of source (their low 12 bits) into
// destination, two samples in three bytes: the pair s0, s1 becomes the 24-bit
// little-endian value s0 + 4096 * s1; an odd last sample takes one and a half
// bytes. The size bytes of destination are cleared first, so the padding reads
// as zeros; size must be at least JlsPacked12LineBytes(x).
void JlsPack12Line(uint32_t x, const uint8_t *source, uint8_t *destination, uint32_t size);

// Bytes of a decoded line that a load copies out of the driver's line: the
// whole padded line for sample-interleaved streams; the pixels alone for the
// others, whose padding the copy has always left as it was.
uint32_t JlsDecodedLineCopyBytes(const JlsState *state);

// The memory load's rows: each line is copied (or packed) to the next row.
struct JlsMemoryRows {
    uint8_t *first;      // row 0
    uint8_t *next;       // where the next row goes
    uint32_t rowBytes;   // the distance between rows: lineStride, or the packed row
    uint32_t copyBytes;  // bytes copied from each line (unpacked rows)
    uint32_t pixelBytes;  // bytes of the X pixels of a line
    uint32_t width;      // samples per line (packed rows)
    bool packed12;       // 12-bit grey samples packed two to three bytes
};

// Rows for the record's geometry starting at pixels; packed12 asks for packed rows.
void JlsOpenMemoryRows(JlsMemoryRows *rows, const JlsState *state, uint8_t *pixels, bool packed12);

// The line sink that writes to rows; it never refuses a line. It offers each
// unpacked row as the target of a line that merges component lines, and those
// targets stay (any thread may ask for any row's).
JlsLineSink JlsMemoryRowsSink(JlsMemoryRows *rows);

#endif  // JLSFILTER_FILTER_MEMORY_ROWS_H
