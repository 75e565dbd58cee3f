// Encoding scan drivers: set-up of the output window, the scans of each
// interleave mode line by line, the scan headers between scans and the EOI.
#include "encode/scan_drivers.h"

#include <string.h>

#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "codestream/plane_merge.h"
#include "codestream/plane_split.h"
#include "codestream/sizes.h"
#include "codestream/stream_setup.h"
#include "encode/bit_output.h"
#include "encode/line_encoders.h"
#include "host/host.h"

namespace {

// bitPos must stay a 32-bit bit count: a memory window is never larger than
// this (a stream that would need more is reported as not fitting).
constexpr uint32_t MemoryWindowLimit = 0x1FFFFFF0u;

// Bytes of marker segments placed into the window between scans and at the end.
constexpr uint32_t EndOfImageBytes = 2;

// The first byte of the window that no written bit has touched.
uint32_t FirstUnwrittenByte(uint32_t bitPos) { return (bitPos + 7) / 8; }

// Closes the scan's partial byte: one 0 bit clears the bits after the last one
// written, so the next marker follows at the next byte boundary.
void CloseScan(JlsState *state) {
    if (state->bitPos % 8 != 0) JlsWriteZero(state);
}

bool RoomFor(const JlsState *state, uint32_t bytes) {
    return static_cast<uint64_t>(FirstUnwrittenByte(state->bitPos)) + bytes <= state->windowSize;
}

void WriteEndOfImage(JlsState *state) {
    const uint32_t q = FirstUnwrittenByte(state->bitPos);
    state->window[q] = JlsMarkerPrefix;
    state->window[q + 1] = JlsMarkerEOI;
    state->bitPos = 8 * (q + EndOfImageBytes);
}

int32_t EncodeScans(JlsState *state, uint8_t *image, size_t size) {
    if (state->ILV == 2) return JlsEncodeSampleInterleaved(state, image);
    const int32_t scans = state->ILV == 0 ? state->Nf : 1;
    const int32_t split = JlsSplitPlanes(image, size, scans, state);
    if (split != StatusSuccess) return split;
    // The planes stand where the split put them: whole samples each, so a
    // two-byte plane never starts at an odd offset.
    const size_t sampleBytes = static_cast<size_t>(state->sampleBytes);
    const size_t planeBytes = size / static_cast<size_t>(scans) / sampleBytes * sampleBytes;
    for (int32_t s = 0; s < scans; ++s) {
        const int32_t status = JlsEncodeComponents(state, image + static_cast<size_t>(s) * planeBytes);
        if (status != StatusSuccess) return status;
        if (s + 1 < scans) {
            if (!RoomFor(state, JlsFurtherScanHeaderBytes)) return StatusNoCodedData;
            JlsWriteScanHeader(state, s + 1);
            JlsResetContexts(state);
        }
    }
    return StatusSuccess;
}

}  // namespace

bool JlsTakesPacked12(const JlsState *state) { return state->packed12 != 0 && state->P == 12 && state->Nf == 1; }

int32_t JlsEncodeImage(JlsState *state, uint8_t *buffer, size_t capacity, uint8_t *image, size_t size) {
    // The coding parameters come from reading back the marker segments just
    // written, exactly as a decoder will read them: whatever the caller put in
    // the record, the encoder then codes with the thresholds, MAXVAL, RESET and
    // NEAR the stream announces, so a decoder derives the same ones.
    JlsSetInitialPresets(state);
    const uint32_t count = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
    const int32_t parsed = JlsParseHeaders(state, buffer, count);
    if (parsed != StatusSuccess) return parsed;
    JlsDeriveParameters(state);
    const uint32_t headerLength = static_cast<uint32_t>(state->headerLength);
    if (headerLength >= capacity) return StatusNoCodedData;
    JlsImageSizes sizes;
    int32_t status = JlsSizesFor(state, &sizes);
    if (status != StatusSuccess) return status;
    if (size < sizes.blockBytes) return StatusInvalidArgument;

    state->bitPos = 0;
    if (state->inMemory) {
        const size_t room = capacity - headerLength;
        state->window = buffer + headerLength;
        state->windowSize = room > MemoryWindowLimit ? MemoryWindowLimit : static_cast<uint32_t>(room);
        const uint64_t bits = 8 * static_cast<uint64_t>(state->windowSize);
        state->windowBits = bits > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bits);
    } else {
        HostFill(buffer, 0, state->windowSize);
        state->window = buffer;
        state->streamPos = static_cast<int32_t>(headerLength);
        state->streamLength = headerLength;
    }
    status = JlsSetLineGeometry(state);
    if (status != StatusSuccess) return status;

    status = EncodeScans(state, image, size);
    if (status != StatusSuccess) return status;
    if (!RoomFor(state, EndOfImageBytes)) return StatusNoCodedData;
    WriteEndOfImage(state);
    if (!state->inMemory) return JlsFlushOutput(state);
    return StatusSuccess;
}

namespace {

// Line buffers of one component scan, released on every path.
struct ComponentScanBuffers {
    uint8_t *lines = nullptr;   // two halves: the line above and the current line
    uint8_t *unpack = nullptr;  // 12-bit images: one unpacked line (tagged with the unpacking's subsystem)
};

void ReleaseComponentScanBuffers(ComponentScanBuffers *buffers) {
    if (buffers->unpack) JLS_FREE(buffers->unpack, JLS_SOURCE_SHARED);
    if (buffers->lines) JLS_FREE(buffers->lines, JLS_SOURCE_ENCODE);
}

int32_t EncodeComponentLines(JlsState *state, const uint8_t *source, ComponentScanBuffers *buffers) {
    const int32_t components = state->ILV == 1 ? state->Nf : 1;
    const bool packed12 = JlsTakesPacked12(state);
    const size_t lineBytes = static_cast<size_t>(state->X) * static_cast<size_t>(state->sampleBytes);
    const size_t half = packed12 ? static_cast<size_t>(state->lineStride) : lineBytes * static_cast<size_t>(components);

    buffers->lines = static_cast<uint8_t *>(JLS_ALLOC(static_cast<uint32_t>(2 * half), 1, JLS_SOURCE_ENCODE));
    if (buffers->lines == nullptr) return StatusNoMemory;
    HostFill(buffers->lines, 0, static_cast<uint32_t>(2 * half));
    if (packed12) {
        buffers->unpack = static_cast<uint8_t *>(JLS_ALLOC(static_cast<uint32_t>(state->lineStride), 1, JLS_SOURCE_SHARED));
        if (buffers->unpack == nullptr) return StatusNoMemory;
    }

    // Each component keeps its own run index and carried Rc across the lines.
    int32_t runIndex[3] = {0, 0, 0};
    uint16_t startRc[3] = {0, 0, 0};
    state->RUNindex = 0;
    state->endOfData = 0;
    // A grey image's lines are padded; a plane of a colour image is not.
    const size_t sourceAdvance = state->ILV == 1 ? static_cast<size_t>(state->lineStride)
                                 : state->Nf == 1 ? lineBytes + static_cast<size_t>(state->linePadding)
                                                  : lineBytes;
    for (int32_t y = 0; y < state->Y; ++y) {
        uint8_t *previous = buffers->lines + (y % 2 == 0 ? 0 : half);
        uint8_t *current = buffers->lines + (y % 2 == 0 ? half : 0);
        if (packed12) {
            JlsUnpack12Line(state, buffers->unpack, source, y);
            memcpy(current, buffers->unpack, static_cast<size_t>(state->lineStride));
        } else if (components > 1) {
            JlsSplitPlanesInto(current, source, lineBytes * static_cast<size_t>(components), components, state);
            source += sourceAdvance;
        } else {
            memcpy(current, source, lineBytes);
            source += sourceAdvance;
        }
        for (int32_t c = 0; c < components; ++c) {
            state->RUNindex = runIndex[c];
            state->lineStartRc = startRc[c];
            const size_t offset = static_cast<size_t>(c) * lineBytes;
            const int32_t status = JlsEncodeComponentLine(state, previous + offset, current + offset);
            if (status != StatusSuccess) return status;
            runIndex[c] = state->RUNindex;
            startRc[c] = state->lineStartRc;
        }
        if (!state->inMemory) {
            const int32_t flushed = JlsFlushOutputWhenFull(state);
            if (flushed != StatusSuccess) return flushed;
        }
    }
    CloseScan(state);
    return StatusSuccess;
}

}  // namespace

int32_t JlsEncodeComponents(JlsState *state, const uint8_t *source) {
    ComponentScanBuffers buffers;
    const int32_t status = EncodeComponentLines(state, source, &buffers);
    ReleaseComponentScanBuffers(&buffers);
    return status;
}

int32_t JlsEncodeSampleInterleaved(JlsState *state, const uint8_t *image) {
    state->RUNindex = 0;
    state->endOfData = 0;
    const uint32_t stride = static_cast<uint32_t>(state->lineStride);
    uint8_t *lines = static_cast<uint8_t *>(JLS_ALLOC(2 * stride, 1, JLS_SOURCE_ENCODE));
    if (lines == nullptr) return StatusNoMemory;
    HostFill(lines, 0, 2 * stride);
    uint8_t *previous = lines;
    uint8_t *current = lines + stride;
    int32_t status = StatusSuccess;
    for (int32_t y = 0; y < state->Y && status == StatusSuccess; ++y) {
        if (y > 0) {
            uint8_t *swap = previous;
            previous = current;
            current = swap;
        }
        memcpy(current, image, stride);
        image += stride;
        status = JlsEncodeSampleInterleavedLine(state, previous, current);
        if (status == StatusSuccess && !state->inMemory) status = JlsFlushOutputWhenFull(state);
    }
    if (status == StatusSuccess) CloseScan(state);
    JLS_FREE(lines, JLS_SOURCE_ENCODE);
    return status;
}
