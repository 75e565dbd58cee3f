// The decoding set-up and the three scan drivers.
//
// Every driver decodes into one block of two line halves used alternately (the
// half that held line y - 1 is the line above line y; line 0 sees zeros), puts
// each finished line into pixel order and hands it to line delivery (file load)
// or into the caller's memory (memory load). Buffers live for the driver call
// and are released on every exit.
#include "codestream/decode_drivers.h"

#include <stddef.h>

#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "codestream/plane_merge.h"
#include "decode/bit_input.h"
#include "decode/line_decoders.h"
#include "filter/delivery.h"
#include "host/host.h"

namespace {

// A, B, C, N and Nn follow one another in the record, so the whole context
// store moves as one block of bytes (never through a pointer to a packed int).
constexpr size_t kStoreOffset = offsetof(JlsState, A);
constexpr size_t kStoreBytes = offsetof(JlsState, Nn) + sizeof(JlsState::Nn) - kStoreOffset;
static_assert(kStoreBytes == (2 * JlsContextCount + 2 * JlsRegularContextCount + 2) * sizeof(int32_t),
              "the context store is contiguous");

// One component of a non-interleaved image: its own context store, run state
// and the stream position, in bits, of its next line's first code bit (64 bits
// wide so that no stream length can wrap it).
struct ComponentScanState {
    uint8_t store[kStoreBytes];
    int32_t RUNindex;
    uint16_t lineStartRc;
    uint64_t resume;
};

void SaveContextStore(const JlsState *state, uint8_t *store) {
    HostCopy(store, reinterpret_cast<const uint8_t *>(state) + kStoreOffset, kStoreBytes);
}

void LoadContextStore(JlsState *state, const uint8_t *store) {
    HostCopy(reinterpret_cast<uint8_t *>(state) + kStoreOffset, store, kStoreBytes);
}

// The buffers of one driver call; absent ones are null.
struct DriverBuffers {
    uint8_t *lines;   // two halves of lineStride bytes
    uint8_t *output;  // file load: the delivered line; packed memory output: the staging line
    uint8_t *packed;  // packed 12-bit line
};

void *AllocateZeroed(uint32_t bytes) {
    void *block = JLS_ALLOC(bytes, 1, JLS_SOURCE_DECODE);
    if (block != nullptr) HostFill(block, 0, bytes);
    return block;
}

void FreeIfHeld(uint8_t **block) {
    if (*block != nullptr) JLS_FREE(*block, JLS_SOURCE_DECODE);
    *block = nullptr;
}

void ReleaseBuffers(DriverBuffers *buffers) {
    FreeIfHeld(&buffers->lines);
    FreeIfHeld(&buffers->output);
    FreeIfHeld(&buffers->packed);
}

// A line decoder or the plane merge failed at line y: delivery lets go of what
// it holds, then the driver's buffers go.
int32_t FailAtLine(JlsState *state, DriverBuffers *buffers, int32_t y, const LoadRecord *record,
                   uint8_t *deliveredLine, int32_t status) {
    FreeIfHeld(&buffers->lines);
    (void)JlsDeliverLine(y, record, state, deliveredLine, JlsLineDecodingFailed);
    ReleaseBuffers(buffers);
    return status;
}

int32_t AllocateLine(uint32_t bytes, uint8_t **line) {
    *line = static_cast<uint8_t *>(AllocateZeroed(bytes));
    return *line != nullptr ? StatusSuccess : StatusNoMemory;
}

// File load: the line handed to delivery, long enough for the target bitmap's
// rows (delivery moves bytesPerRow bytes through it); the tail stays zero.
int32_t AllocateDeliveryLine(uint32_t lineBytes, const LoadRecord *record, uint8_t **line) {
    return AllocateLine(JlsDeliveryLineBytes(record, lineBytes), line);
}

// Allocates the two line halves, zeroed: the line above line 0 is all zeros.
int32_t AllocateLinePair(const JlsState *state, DriverBuffers *buffers) {
    return AllocateLine(2 * static_cast<uint32_t>(state->lineStride), &buffers->lines);
}

// The line- and sample-interleaved drivers' buffers: the delivered line of a
// file load and the line pair. On failure nothing stays allocated.
int32_t AllocateInterleavedBuffers(const JlsState *state, const LoadRecord *record, DriverBuffers *buffers) {
    int32_t status = StatusSuccess;
    if (state->inMemory == 0)
        status = AllocateDeliveryLine(static_cast<uint32_t>(state->lineStride), record, &buffers->output);
    if (status == StatusSuccess) status = AllocateLinePair(state, buffers);
    if (status != StatusSuccess) ReleaseBuffers(buffers);
    return status;
}

// File load: hands finished line y to delivery; a refusal ends the driver, so
// its buffers go before the status is passed up.
int32_t HandOverLine(JlsState *state, const LoadRecord *record, DriverBuffers *buffers, int32_t y,
                     uint8_t *line) {
    const int32_t status = JlsDeliverLine(y, record, state, line, JlsLineFinished);
    if (status != StatusSuccess) ReleaseBuffers(buffers);
    return status;
}

// Points the input at a component's resume position. File load: when the
// window already holds that byte only bitPos moves; otherwise the window is
// re-read from that byte on. The read must bring min(windowSize, bytes left)
// bytes: fewer near the end of the file is the end of the stream, fewer before
// it is a failed read. A position at or past the end of the stream ends the
// line as end of data before anything is read there.
int32_t PositionInput(JlsState *state, uint64_t resume) {
    const uint64_t byte = resume / 8;
    if (byte >= state->streamLength) return StatusNoCodedData;
    if (state->inMemory) {
        if (resume > UINT32_MAX) return StatusNoCodedData;  // beyond what bitPos can address
        state->bitPos = static_cast<uint32_t>(resume);
        return StatusSuccess;
    }
    const uint32_t validBytes = static_cast<uint32_t>(state->windowBits) / 8;
    const int64_t windowStart = static_cast<int64_t>(state->streamPos) - validBytes;
    if (windowStart >= 0 && byte >= static_cast<uint64_t>(windowStart) &&
        byte < static_cast<uint64_t>(windowStart) + validBytes) {
        state->bitPos = static_cast<uint32_t>(resume - 8 * static_cast<uint64_t>(windowStart));
        return StatusSuccess;
    }
    return JlsReadWindowAt(state, resume);
}

// The stream position, in bits, of the first bit the reader has not consumed.
uint64_t InputPosition(const JlsState *state) {
    if (state->inMemory) return state->bitPos;
    const int64_t windowStart = static_cast<int64_t>(state->streamPos) - state->windowBits / 8;
    return 8 * static_cast<uint64_t>(windowStart) + state->bitPos;
}

uint8_t *HalfFor(uint8_t *lines, int32_t lineStride, int32_t y, bool current) {
    // Even lines decode into the second half, odd lines into the first.
    const bool second = (y % 2 == 0) == current;
    return second ? lines + lineStride : lines;
}

}  // namespace

int32_t JlsSetLineGeometry(JlsState *state) {
    const int64_t sampleBytes = (state->P + 7) / 8;
    const int64_t pixelBytes = state->Nf * sampleBytes;
    const int64_t used = pixelBytes * state->X;
    const int64_t stride = (used + 3) / 4 * 4;
    // The drivers allocate a pair of lines and copy whole lines with 32-bit counts.
    if (2 * stride > INT32_MAX) return StatusInvalidStream;
    state->sampleBytes = static_cast<int32_t>(sampleBytes);
    state->pixelBytes = static_cast<int32_t>(pixelBytes);
    state->lineWidth = state->X;
    state->lineStride = static_cast<int32_t>(stride);
    state->linePadding = static_cast<int32_t>(stride - used);
    return StatusSuccess;
}

int32_t JlsDecodeNonInterleaved(JlsState *state, uint8_t *pixels, const LoadRecord *record) {
    const int32_t nf = state->Nf;
    const int32_t sampleBytes = state->sampleBytes;
    const int32_t lineStride = state->lineStride;
    const uint32_t componentBytes = static_cast<uint32_t>(state->X) * static_cast<uint32_t>(sampleBytes);
    const uint32_t lineBytes = componentBytes * static_cast<uint32_t>(nf);
    const bool fileLoad = state->inMemory == 0;
    // Packed lines are for grey images only: packing keeps X samples a line.
    const bool grey12 = state->P == 12 && nf == 1;
    const bool packFile = fileLoad && grey12;
    const bool packMemory = !fileLoad && grey12 && state->packed12 == 1;
    const uint32_t packedBytes = JlsPacked12LineBytes(state->X);

    // Every component starts from the store the parameters left, at run 0.
    ComponentScanState components[JlsMaxScans];
    for (ComponentScanState &component : components) {
        SaveContextStore(state, component.store);
        component.RUNindex = 0;
        component.lineStartRc = 0;
        component.resume = 0;
    }
    state->RUNindex = 0;
    state->endOfData = 0;
    int32_t offsets[JlsMaxScans] = {};
    int32_t status = JlsFindScans(state, offsets, nf);
    if (status != StatusSuccess) return status;
    for (int32_t c = 0; c < nf; ++c) components[c].resume = 8 * static_cast<uint64_t>(offsets[c]);

    // File load: the delivered line is the output line, or the packed line for
    // a 12-bit grey image. Packed memory output stages each line before packing.
    DriverBuffers buffers = {nullptr, nullptr, nullptr};
    const uint32_t stride = static_cast<uint32_t>(lineStride);
    if (fileLoad && !packFile) status = AllocateDeliveryLine(stride, record, &buffers.output);
    if (packFile) {
        status = AllocateLine(stride, &buffers.output);
        if (status == StatusSuccess) status = AllocateDeliveryLine(packedBytes, record, &buffers.packed);
    }
    if (packMemory) {
        status = AllocateLine(stride, &buffers.output);
        if (status == StatusSuccess) status = AllocateLine(packedBytes, &buffers.packed);
    }
    if (status == StatusSuccess) status = AllocateLinePair(state, &buffers);
    if (status != StatusSuccess) {
        ReleaseBuffers(&buffers);
        return status;
    }

    uint8_t *memoryLine = pixels;
    for (int32_t y = 0; y < state->Y; ++y) {
        uint8_t *above = HalfFor(buffers.lines, lineStride, y, false);
        uint8_t *current = HalfFor(buffers.lines, lineStride, y, true);
        uint8_t *target = buffers.output != nullptr ? buffers.output : memoryLine;
        uint8_t *delivered = packFile ? buffers.packed : buffers.output;
        uint8_t *failed = buffers.output;
        for (int32_t c = 0; c < nf; ++c) {
            ComponentScanState &component = components[c];
            state->RUNindex = component.RUNindex;
            state->lineStartRc = component.lineStartRc;
            if (nf > 1) LoadContextStore(state, component.store);
            status = PositionInput(state, component.resume);
            if (status == StatusSuccess)
                status = JlsDecodeComponentLine(state, above + c * componentBytes, current + c * componentBytes);
            if (status != StatusSuccess) return FailAtLine(state, &buffers, y, record, failed, status);
            component.RUNindex = state->RUNindex;
            component.lineStartRc = state->lineStartRc;
            if (nf > 1) SaveContextStore(state, component.store);
            component.resume = InputPosition(state);
        }
        HostCopy(target, current, lineBytes);
        status = JlsMergePlanes(target, lineBytes, nf, sampleBytes);
        if (status != StatusSuccess) return FailAtLine(state, &buffers, y, record, failed, status);

        if (fileLoad) {
            if (packFile) JlsPack12Line(state, buffers.output, buffers.packed, packedBytes);
            status = HandOverLine(state, record, &buffers, y, delivered);
            if (status != StatusSuccess) return status;
        } else if (packMemory) {
            JlsPack12Line(state, buffers.output, buffers.packed, packedBytes);
            HostFill(buffers.output, 0, static_cast<uint32_t>(lineStride));
            HostCopy(memoryLine, buffers.packed, packedBytes);
            memoryLine += packedBytes;
        } else {
            memoryLine += lineStride;
        }
    }
    ReleaseBuffers(&buffers);
    return StatusSuccess;
}

int32_t JlsDecodeLineInterleaved(JlsState *state, uint8_t *pixels, const LoadRecord *record) {
    const int32_t nf = state->Nf;
    const int32_t sampleBytes = state->sampleBytes;
    const int32_t lineStride = state->lineStride;
    const uint32_t componentBytes = static_cast<uint32_t>(state->X) * static_cast<uint32_t>(sampleBytes);
    const uint32_t lineBytes = componentBytes * static_cast<uint32_t>(nf);
    const bool fileLoad = state->inMemory == 0;

    // The components share the record's context store and keep their own run state.
    int32_t runIndex[JlsMaxScans] = {};
    uint16_t startRc[JlsMaxScans] = {};
    state->RUNindex = 0;
    state->endOfData = 0;

    DriverBuffers buffers = {nullptr, nullptr, nullptr};
    int32_t status = AllocateInterleavedBuffers(state, record, &buffers);
    if (status != StatusSuccess) return status;

    uint8_t *memoryLine = pixels;
    for (int32_t y = 0; y < state->Y; ++y) {
        uint8_t *above = HalfFor(buffers.lines, lineStride, y, false);
        uint8_t *current = HalfFor(buffers.lines, lineStride, y, true);
        uint8_t *target = fileLoad ? buffers.output : memoryLine;
        // The line of component c + 1 follows that of component c in the one scan.
        for (int32_t c = 0; c < nf; ++c) {
            state->RUNindex = runIndex[c];
            state->lineStartRc = startRc[c];
            status = JlsDecodeComponentLine(state, above + c * componentBytes, current + c * componentBytes);
            if (status != StatusSuccess) return FailAtLine(state, &buffers, y, record, buffers.output, status);
            runIndex[c] = state->RUNindex;
            startRc[c] = state->lineStartRc;
        }
        HostCopy(target, current, lineBytes);
        status = JlsMergePlanes(target, lineBytes, nf, sampleBytes);
        if (status != StatusSuccess) return FailAtLine(state, &buffers, y, record, buffers.output, status);
        if (fileLoad) {
            status = HandOverLine(state, record, &buffers, y, buffers.output);
            if (status != StatusSuccess) return status;
        } else {
            memoryLine += lineStride;
        }
    }
    ReleaseBuffers(&buffers);
    return StatusSuccess;
}

int32_t JlsDecodeSampleInterleaved(JlsState *state, uint8_t *pixels, const LoadRecord *record) {
    const int32_t lineStride = state->lineStride;
    const bool fileLoad = state->inMemory == 0;
    state->RUNindex = 0;
    state->endOfData = 0;

    DriverBuffers buffers = {nullptr, nullptr, nullptr};
    int32_t status = AllocateInterleavedBuffers(state, record, &buffers);
    if (status != StatusSuccess) return status;

    uint8_t *memoryLine = pixels;
    for (int32_t y = 0; y < state->Y; ++y) {
        uint8_t *above = HalfFor(buffers.lines, lineStride, y, false);
        uint8_t *current = HalfFor(buffers.lines, lineStride, y, true);
        status = JlsDecodeSampleInterleavedLine(state, above, current);
        if (status != StatusSuccess) return FailAtLine(state, &buffers, y, record, buffers.output, status);
        if (fileLoad) {
            HostCopy(buffers.output, current, static_cast<uint32_t>(lineStride));
            status = HandOverLine(state, record, &buffers, y, buffers.output);
            if (status != StatusSuccess) return status;
        } else {
            HostCopy(memoryLine, current, static_cast<uint32_t>(lineStride));
            memoryLine += lineStride;
        }
    }
    ReleaseBuffers(&buffers);
    return StatusSuccess;
}

namespace {

// The streams a driver can hold without reaching outside its buffers. The file
// load makes none of the memory load's stricter checks; these are the ones it
// needs to stay safe.
int32_t CheckDriverCanHold(const JlsState *state) {
    if (state->P == 0 || state->P > 16) return StatusInvalidStream;
    if (state->X == 0) return StatusInvalidStream;
    if (state->Nf == 0 || state->Nf > JlsMaxScans) return StatusUnsupportedComponents;
    // The line- and sample-interleaved drivers decode three components a line.
    if (state->ILV != 0 && state->Nf != 3)
        return state->Nf == 1 ? StatusInvalidStream : StatusUnsupportedComponents;
    return StatusSuccess;
}

}  // namespace

int32_t JlsCheckLoadableStream(const JlsState *state) {
    if (state->P < 8 || state->P > 16) return StatusInvalidStream;
    if (state->ILV < 0 || state->ILV > 2) return StatusInvalidStream;
    if (state->Nf == 1 && state->ILV != 0) return StatusInvalidStream;
    if (state->Nf != 1 && state->Nf != 3) return StatusUnsupportedComponents;
    return StatusSuccess;
}

int32_t JlsDecodeImage(JlsState *state, const uint8_t *bytes, uint32_t count, uint8_t *pixels,
                       const LoadRecord *record) {
    // The memory load has parsed and derived once already: MAXVAL goes back to
    // "not given" so that this parse derives the same thresholds again.
    JlsSetInitialPresets(state);
    state->presetMaxval = 0;
    state->presetId = 0;
    int32_t status = JlsParseHeaders(state, bytes, count);
    if (status != StatusSuccess) return status;
    JlsDeriveParameters(state);
    // The count bounds only the parse; the coded data may lie past the first window.
    if (static_cast<uint32_t>(state->headerLength) >= state->streamLength) return StatusNoCodedData;
    if (state->ILV < 0 || state->ILV > 2) return StatusSuccess;  // nothing this filter decodes
    // bitPos counts bits from the window's first byte in 32 bits.
    if (static_cast<uint64_t>(state->headerLength) * 8 > UINT32_MAX) return StatusNoCodedData;
    status = CheckDriverCanHold(state);
    if (status == StatusSuccess) status = JlsSetLineGeometry(state);
    if (status != StatusSuccess) return status;
    state->bitPos = 8 * static_cast<uint32_t>(state->headerLength);
    if (state->ILV == 0) return JlsDecodeNonInterleaved(state, pixels, record);
    if (state->ILV == 1) return JlsDecodeLineInterleaved(state, pixels, record);
    return JlsDecodeSampleInterleaved(state, pixels, record);
}
