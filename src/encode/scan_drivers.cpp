// Encoding scan drivers: set-up of the output window, the scans of each
// interleave mode line by line, the scan headers between scans and the EOI.
#include "encode/scan_drivers.h"

#include <string.h>

#if JLS_THREADS
#include <exception>
#include <thread>
#endif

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

// Samples per component from which JlsEncodeImage codes the scans of a
// non-interleaved memory image side by side on threads.
constexpr uint32_t SideBySideSamples = 16384;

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

// Line buffers of one component scan, released on every path.
struct ComponentScanBuffers {
    uint8_t *lines = nullptr;   // two halves: the line above and the current line
    uint8_t *unpack = nullptr;  // 12-bit images: one unpacked line (tagged with the unpacking's subsystem)
};

void ReleaseComponentScanBuffers(ComponentScanBuffers *buffers) {
    if (buffers->unpack) JLS_FREE(buffers->unpack, JLS_SOURCE_SHARED);
    if (buffers->lines) JLS_FREE(buffers->lines, JLS_SOURCE_ENCODE);
}

// Bytes of one half of the line pair: a line of every component the scan holds.
size_t LineHalfBytes(const JlsState *state) {
    const size_t components = state->ILV == 1 ? state->Nf : 1;
    const size_t lineBytes = static_cast<size_t>(state->X) * static_cast<size_t>(state->sampleBytes);
    return JlsTakesPacked12(state) ? static_cast<size_t>(state->lineStride) : lineBytes * components;
}

int32_t AcquireComponentScanBuffers(const JlsState *state, ComponentScanBuffers *buffers) {
    const uint32_t lineBytes = static_cast<uint32_t>(2 * LineHalfBytes(state));
    buffers->lines = static_cast<uint8_t *>(JLS_ALLOC(lineBytes, 1, JLS_SOURCE_ENCODE));
    if (buffers->lines == nullptr) return StatusNoMemory;
    if (JlsTakesPacked12(state)) {
        const uint32_t unpackBytes = static_cast<uint32_t>(state->lineStride);
        buffers->unpack = static_cast<uint8_t *>(JLS_ALLOC(unpackBytes, 1, JLS_SOURCE_SHARED));
        if (buffers->unpack == nullptr) return StatusNoMemory;
    }
    return StatusSuccess;
}

// Copies component c of one line of pixels into a line of that component.
void TakeComponent(uint8_t *line, const uint8_t *pixels, int32_t c, const JlsState *state) {
    const size_t X = state->X, step = static_cast<size_t>(state->pixelBytes);
    if (state->sampleBytes == 1) {
        for (size_t x = 0; x < X; ++x) line[x] = pixels[x * step + static_cast<size_t>(c)];
        return;
    }
    for (size_t x = 0; x < X; ++x) {
        line[2 * x] = pixels[x * step + 2 * static_cast<size_t>(c)];
        line[2 * x + 1] = pixels[x * step + 2 * static_cast<size_t>(c) + 1];
    }
}

// Codes a whole scan of component lines with buffers acquired beforehand: the
// lines of the scan at source (the grey image, a plane, or the pixel lines of
// a line-interleaved scan), or with component >= 0 that component of the
// pixel lines at source. The line pair starts zeroed (the line above line 0).
// A memory scan of one component makes no toolkit call, so it may run on a
// thread of its own.
int32_t EncodeComponentLines(JlsState *state, const uint8_t *source, ComponentScanBuffers *buffers,
                             int32_t component = -1) {
    const int32_t components = state->ILV == 1 ? state->Nf : 1;
    const bool packed12 = JlsTakesPacked12(state);
    const size_t lineBytes = static_cast<size_t>(state->X) * static_cast<size_t>(state->sampleBytes);
    const size_t half = LineHalfBytes(state);
    memset(buffers->lines, 0, 2 * half);

    // Each component keeps its own run index and carried Rc across the lines.
    int32_t runIndex[3] = {0, 0, 0};
    uint16_t startRc[3] = {0, 0, 0};
    state->RUNindex = 0;
    state->endOfData = 0;
    // Pixel lines and a grey image's lines are padded; a plane of a colour image is not.
    const size_t sourceAdvance = state->ILV == 1 || component >= 0 ? static_cast<size_t>(state->lineStride)
                                 : state->Nf == 1 ? lineBytes + static_cast<size_t>(state->linePadding)
                                                  : lineBytes;
    for (int32_t y = 0; y < state->Y; ++y) {
        uint8_t *previous = buffers->lines + (y % 2 == 0 ? 0 : half);
        uint8_t *current = buffers->lines + (y % 2 == 0 ? half : 0);
        if (packed12) {
            JlsUnpack12Line(state, buffers->unpack, source, y);
            memcpy(current, buffers->unpack, static_cast<size_t>(state->lineStride));
        } else if (component >= 0) {
            TakeComponent(current, source, component, state);
            source += sourceAdvance;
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

// ---- Non-interleaved in memory: the components' scans coded side by side. ----
//
// Every scan of a non-interleaved image starts at a byte boundary, from fresh
// contexts and run state, and its bytes do not depend on where it lands. So the
// caller's thread codes scan 0 straight behind the headers, exactly as the
// one-thread driver does, while each later scan is coded on a thread of its
// own, on a copy of the record, into a scratch block; then the caller's thread
// writes each scan header and moves the scan in behind it. A scan larger than
// its scratch block that may still fit the output is coded again in place, the
// one-thread driver's way. So the bytes, the length and the status are the
// one-thread driver's in every case, and where the output is too small the
// bytes below its capacity are the ones that driver leaves (every byte a
// writer stores below its limit is final). Each scan takes its component from
// the pixel lines itself, so the image is not split into planes first. The
// threads make no toolkit call: the scratch blocks and line buffers are
// allocated before they start and freed after they are joined, on the
// caller's thread.

struct ScanTask {
    JlsState state;  // scans after the first: the scan's own record, its window the scratch block
    const uint8_t *pixels;
    int32_t component;
    ComponentScanBuffers buffers;
    uint8_t *scratch;
    int32_t status;
};

int32_t CodeScan(JlsState *state, ScanTask *task) {
    return EncodeComponentLines(state, task->pixels, &task->buffers, task->component);
}

void CodeScanOnItsRecord(ScanTask *task) { task->status = CodeScan(&task->state, task); }

// The scratch block of a later scan: room for the plane's own bytes and an
// eighth more (a scan of noise grows a little), never more than the output
// or a limit the caller sets.
uint32_t ScratchBytes(const JlsState *state, uint32_t limit) {
    const uint64_t planeBytes = static_cast<uint64_t>(state->X) * state->Y * static_cast<uint32_t>(state->sampleBytes);
    uint64_t bytes = planeBytes + planeBytes / 8 + 64;
    if (bytes > state->windowSize) bytes = state->windowSize;
    if (limit != 0 && bytes > limit) bytes = limit;
    return static_cast<uint32_t>(bytes);
}

void ReleaseScanTasks(ScanTask *tasks, int32_t scans) {
    for (int32_t s = 0; s < scans; ++s) {
        ReleaseComponentScanBuffers(&tasks[s].buffers);
        if (tasks[s].scratch != nullptr) JLS_FREE(tasks[s].scratch, JLS_SOURCE_ENCODE);
    }
}

// Every scan's record starts as the one-thread driver's would at that scan:
// contexts reset, the window empty. Scan 0 codes on the caller's record.
int32_t PrepareScanTasks(JlsState *state, const uint8_t *pixels, uint32_t scratchLimit, ScanTask *tasks) {
    for (int32_t s = 0; s < state->Nf; ++s) {
        ScanTask *task = &tasks[s];
        task->pixels = pixels;
        task->component = s;
        task->status = StatusSuccess;
        const int32_t status = AcquireComponentScanBuffers(state, &task->buffers);
        if (status != StatusSuccess) return status;
        if (s == 0) continue;
        const uint32_t bytes = ScratchBytes(state, scratchLimit);
        task->scratch = static_cast<uint8_t *>(JLS_ALLOC(bytes, 1, JLS_SOURCE_ENCODE));
        if (task->scratch == nullptr) return StatusNoMemory;
        task->state = *state;
        JlsResetContexts(&task->state);
        task->state.window = task->scratch;
        task->state.windowSize = bytes;
        task->state.windowBits = bytes > INT32_MAX / 8 ? INT32_MAX : static_cast<int32_t>(8 * bytes);
        task->state.bitPos = 0;
    }
    return StatusSuccess;
}

struct ScanWorkers {
#if JLS_THREADS
    std::thread threads[JlsMaxScans];
#endif
};

// Codes scans 1 .. Nf - 1 each on a thread of its own where the build has
// threads and one starts (else right here), then scan 0, then joins them all.
int32_t CodeScansSideBySide(JlsState *state, ScanTask *tasks) {
    ScanWorkers workers;
    for (int32_t s = 1; s < state->Nf; ++s) {
#if JLS_THREADS
        try {
            workers.threads[s] = std::thread(CodeScanOnItsRecord, &tasks[s]);
            continue;
        } catch (const std::exception &) {
        }
#else
        (void)workers;
#endif
        CodeScanOnItsRecord(&tasks[s]);
    }
    const int32_t status = CodeScan(state, &tasks[0]);
#if JLS_THREADS
    for (std::thread &thread : workers.threads)
        if (thread.joinable()) thread.join();
#endif
    return status;
}

// Writes the header of scan s (s >= 1) behind the scans before it, then the
// scan: its task's bytes where they fit, the bytes below the capacity where
// they do not, or, when the scratch block was too small and the output may
// still hold the scan, the scan coded again in place.
int32_t PlaceScan(JlsState *state, ScanTask *task, int32_t s) {
    if (!RoomFor(state, JlsFurtherScanHeaderBytes)) return StatusNoCodedData;
    JlsWriteScanHeader(state, s);
    JlsResetContexts(state);
    const uint32_t start = state->bitPos / 8;
    const uint32_t room = state->windowSize - start;
    const JlsState *coded = &task->state;
    if (task->status != StatusSuccess) {
        // The scan reaches past its scratch block: past the output too when
        // that block is as large as the room left.
        if (coded->windowSize < room) return CodeScan(state, task);
        HostCopy(state->window + start, task->scratch, room);
        return StatusNoCodedData;
    }
    const uint32_t length = FirstUnwrittenByte(coded->bitPos);
    HostCopy(state->window + start, task->scratch, length < room ? length : room);
    if (length > room) return StatusNoCodedData;
    state->bitPos = 8 * start + coded->bitPos;
    return StatusSuccess;
}

int32_t EncodeScansSideBySide(JlsState *state, const uint8_t *pixels, uint32_t scratchLimit) {
    ScanTask tasks[JlsMaxScans];
    for (ScanTask &task : tasks) {
        task.buffers = ComponentScanBuffers{};
        task.scratch = nullptr;
    }
    int32_t status = PrepareScanTasks(state, pixels, scratchLimit, tasks);
    if (status == StatusSuccess) status = CodeScansSideBySide(state, tasks);
    for (int32_t s = 1; s < state->Nf && status == StatusSuccess; ++s) status = PlaceScan(state, &tasks[s], s);
    ReleaseScanTasks(tasks, state->Nf);
    return status;
}

int32_t EncodeScans(JlsState *state, uint8_t *image, size_t size, JlsPlaneRoad road, uint32_t scratchLimit) {
    if (state->ILV == 2) return JlsEncodeSampleInterleaved(state, image);
    const int32_t scans = state->ILV == 0 ? state->Nf : 1;
    if (road == JlsPlanesSideBySide && state->inMemory && scans > 1)
        return EncodeScansSideBySide(state, image, scratchLimit);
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

int32_t JlsEncodeImageBy(JlsState *state, uint8_t *buffer, size_t capacity, uint8_t *image, size_t size,
                         JlsPlaneRoad road, uint32_t scratchLimit) {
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

    status = EncodeScans(state, image, size, road, scratchLimit);
    if (status != StatusSuccess) return status;
    if (!RoomFor(state, EndOfImageBytes)) return StatusNoCodedData;
    WriteEndOfImage(state);
    if (!state->inMemory) return JlsFlushOutput(state);
    return StatusSuccess;
}


int32_t JlsEncodeImage(JlsState *state, uint8_t *buffer, size_t capacity, uint8_t *image, size_t size) {
    // Below about a millisecond of coding per scan, starting the threads costs
    // about as much as they save.
    const bool worthThreads = static_cast<uint32_t>(state->X) * state->Y >= SideBySideSamples;
    const JlsPlaneRoad road = JLS_THREADS && worthThreads ? JlsPlanesSideBySide : JlsPlanesInTurn;
    return JlsEncodeImageBy(state, buffer, capacity, image, size, road);
}

int32_t JlsEncodeComponents(JlsState *state, const uint8_t *source) {
    ComponentScanBuffers buffers;
    int32_t status = AcquireComponentScanBuffers(state, &buffers);
    if (status == StatusSuccess) status = EncodeComponentLines(state, source, &buffers);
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
