// Memory rows and 12-bit packing.
#include "filter/memory_rows.h"

#include <stddef.h>

#include <jlsfilter/jlsfilter.h>

#include "codestream/plane_merge.h"
#include "host/host.h"

namespace {

uint32_t Sample16(const uint8_t *line, uint32_t i) {
    return (line[2 * i] | (static_cast<uint32_t>(line[2 * i + 1]) << 8)) & 0xFFF;
}

int32_t PutMemoryRow(void *context, const uint8_t *line, int32_t) {
    JlsMemoryRows *rows = static_cast<JlsMemoryRows *>(context);
    if (rows->packed12)
        JlsPack12Line(rows->width, line, rows->next, rows->rowBytes);
    else if (line != rows->next)  // a line built in its row is there already
        HostCopy(rows->next, line, rows->copyBytes);
    rows->next += rows->rowBytes;
    return StatusSuccess;
}

// The next row, where the copied pixels of a line are all that the row
// receives (unpacked rows of every mode but the sample-interleaved one, whose
// copy takes the padding as well).
// Reads nothing the hand-over of lines changes, so a worker thread may ask.
uint8_t *MemoryRowTarget(void *context, int32_t row) {
    const JlsMemoryRows *rows = static_cast<const JlsMemoryRows *>(context);
    if (rows->packed12 || rows->copyBytes != rows->pixelBytes) return nullptr;
    return rows->first + static_cast<size_t>(row) * rows->rowBytes;
}

}  // namespace

void JlsPack12Line(uint32_t x, const uint8_t *source, uint8_t *destination, uint32_t size) {
    HostFill(destination, 0, size);
    uint8_t *out = destination;
    uint32_t i = 0;
    for (; i + 1 < x; i += 2, out += 3) {
        const uint32_t pair = Sample16(source, i) | (Sample16(source, i + 1) << 12);
        out[0] = static_cast<uint8_t>(pair);
        out[1] = static_cast<uint8_t>(pair >> 8);
        out[2] = static_cast<uint8_t>(pair >> 16);
    }
    if (i < x) {
        const uint32_t last = Sample16(source, i);
        out[0] = static_cast<uint8_t>(last);
        out[1] = static_cast<uint8_t>(last >> 8);
    }
}

uint32_t JlsDecodedLineCopyBytes(const JlsState *state) {
    if (state->ILV == 2) return static_cast<uint32_t>(state->lineStride);
    return static_cast<uint32_t>(state->X) * static_cast<uint32_t>(state->pixelBytes);
}

void JlsOpenMemoryRows(JlsMemoryRows *rows, const JlsState *state, uint8_t *pixels, bool packed12) {
    rows->first = rows->next = pixels;
    rows->packed12 = packed12;
    rows->width = state->X;
    rows->copyBytes = JlsDecodedLineCopyBytes(state);
    rows->pixelBytes = static_cast<uint32_t>(state->X) * static_cast<uint32_t>(state->pixelBytes);
    rows->rowBytes = packed12 ? JlsPacked12LineBytes(state->X) : static_cast<uint32_t>(state->lineStride);
}

JlsLineSink JlsMemoryRowsSink(JlsMemoryRows *rows) { return JlsLineSink{PutMemoryRow, rows, MemoryRowTarget, true}; }
