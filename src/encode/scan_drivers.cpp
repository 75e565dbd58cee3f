// Encoding scan drivers: set-up of the output window, the scans of each
// interleave mode line by line, the scan headers between scans and the EOI.
#include "encode/scan_drivers.h"

#include <string.h>

#if JLS_THREADS
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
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
#include "model/context_tables.h"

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

// What follows each coded line of a scan: in file mode by default the flush of
// a full window; a scan coded ahead of its turn hands its chunk on instead.
struct AfterLine {
    int32_t (*step)(JlsState *state, int32_t y, void *context);
    void *context;
};

// Codes a whole scan of component lines with buffers acquired beforehand: the
// lines of the scan at source (the grey image, a plane, or the pixel lines of
// a line-interleaved scan), or with component >= 0 that component of the
// pixel lines at source. The line pair starts zeroed (the line above line 0).
// A memory scan of one component makes no toolkit call, so it may run on a
// thread of its own; so may a scan whose after-line step makes none.
int32_t EncodeComponentLines(JlsState *state, const uint8_t *source, ComponentScanBuffers *buffers,
                             int32_t component = -1, const AfterLine *afterLine = nullptr) {
    const int32_t components = state->ILV == 1 ? state->Nf : 1;
    const bool packed12 = JlsTakesPacked12(state);
    const size_t lineBytes = static_cast<size_t>(state->X) * static_cast<size_t>(state->sampleBytes);
    const size_t half = LineHalfBytes(state);
    memset(buffers->lines, 0, 2 * half);

    // Each component keeps its own run index and carried Rc across the lines.
    int32_t runIndex[3] = {0, 0, 0};
    uint16_t startRc[3] = {0, 0, 0};
    JlsGradientCache gradients;
    JlsClearGradientCache(&gradients);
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
            JlsTakeComponent(current, source, component, state);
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
            const int32_t status = JlsEncodeComponentLine(state, previous + offset, current + offset, &gradients);
            if (status != StatusSuccess) return status;
            runIndex[c] = state->RUNindex;
            startRc[c] = state->lineStartRc;
        }
        if (afterLine != nullptr) {
            const int32_t stepped = afterLine->step(state, y, afterLine->context);
            if (stepped != StatusSuccess) return stepped;
        } else if (!state->inMemory) {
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

// ---- Non-interleaved to a file: the later scans coded ahead of their turn. ----
//
// The caller's thread codes scan 0 into the file window exactly as the
// one-thread driver does, while each later scan is coded on a thread of its
// own, on a copy of the record, into a ring of look-ahead chunks; the end of
// every line is noted. In its turn the caller's thread moves the scan into the
// window line by line and flushes the window after each line where the
// one-thread driver would, so the file gets the same writes, of the same
// sizes, in the same order, and a write that falls short ends the save at the
// same place. Only completed bytes are ever written, and those are final in
// the chunks. A thread whose chunks are all full waits until the caller's
// thread has moved one in, so the memory held is fixed whatever the image's
// size. The threads make no toolkit call: chunks and line buffers are
// allocated before they start and freed after they are joined.

#if JLS_THREADS

// The most chunks a later scan has, and the coded bytes a chunk gathers
// before its scan goes on in the next one: at most 2 MiB of look-ahead per
// scan. A small image takes fewer chunks: room for its plane and an eighth
// more, as its coded scan is rarely larger.
enum { kAheadChunks = 16 };
constexpr uint32_t AheadChunkBytes = 131072;

struct AheadBoard;

struct AheadScan {
    JlsState state;  // the scan's own record; its window is the chunk being filled
    const uint8_t *pixels;
    int32_t component;
    ComponentScanBuffers buffers;
    uint8_t *block;            // chunks chunks of chunkBytes, then the line ends
    uint32_t chunks;           // 2 .. kAheadChunks
    uint32_t chunkBytes;       // a chunk's capacity: the gathered bytes and the worst line
    uint32_t gatherBits;       // at or past this bit a chunk is handed on
    uint32_t *lineEnds;        // line y's end, in bits from the start of its chunk
    uint64_t firstBytes[kAheadChunks];  // each chunk's first byte, counted from the scan's start
    int32_t endLines[kAheadChunks];     // the lines a handed-on chunk completes
    AheadBoard *board;
    std::condition_variable wakes;
    // Read and written under the board's lock.
    uint32_t filling;   // the chunk being filled (chunks before it are handed on)
    uint32_t movedIn;   // chunks the caller's thread has moved in and given back
    bool done;          // every line coded, or coding stopped: chunk `filling` is handed on too
    int32_t status;     // how coding ended
    int32_t linesNoted; // lines whose ends are noted (the coding thread's own)
};

struct AheadBoard {
    std::mutex lock;
    std::condition_variable callerWakes;
    std::atomic<bool> stop{false};  // the save ends: the threads stop at their next line
    AheadScan scans[JlsMaxScans];
    std::thread threads[JlsMaxScans];
};

uint8_t *AheadChunk(const AheadScan *scan, uint32_t n) {
    return scan->block + static_cast<size_t>(n % scan->chunks) * scan->chunkBytes;
}

// Under the lock: true when chunk n of the scan may be moved in.
bool AheadChunkReady(const AheadScan *scan, uint32_t n) { return n < scan->filling || scan->done; }

// After line y of a scan coded ahead: its end noted; once the chunk has
// gathered enough, the chunk is handed on and coding goes on in the next one
// (after waiting for it to be given back), its partial byte carried over.
int32_t AheadLineDone(JlsState *state, int32_t y, void *context) {
    AheadScan *scan = static_cast<AheadScan *>(context);
    AheadBoard *board = scan->board;
    scan->lineEnds[y] = state->bitPos;
    scan->linesNoted = y + 1;
    if (board->stop.load(std::memory_order_relaxed)) return StatusWriteFailed;
    if (state->bitPos < scan->gatherBits || y + 1 == state->Y) return StatusSuccess;
    std::unique_lock<std::mutex> guard(board->lock);
    const uint32_t n = scan->filling;
    scan->endLines[n % scan->chunks] = y + 1;
    scan->filling = n + 1;
    guard.unlock();
    board->callerWakes.notify_one();
    guard.lock();
    scan->wakes.wait(guard, [&] { return n + 1 - scan->movedIn < scan->chunks || board->stop.load(); });
    if (board->stop.load()) return StatusWriteFailed;
    guard.unlock();
    uint8_t *next = AheadChunk(scan, n + 1);
    const uint32_t completed = state->bitPos >> 3;
    if ((state->bitPos & 7u) != 0) next[0] = state->window[completed];
    scan->firstBytes[(n + 1) % scan->chunks] = scan->firstBytes[n % scan->chunks] + completed;
    state->window = next;
    state->bitPos &= 7u;
    return StatusSuccess;
}

void CodeAheadScan(AheadScan *scan) {
    const AfterLine afterLine = {AheadLineDone, scan};
    const int32_t status = EncodeComponentLines(&scan->state, scan->pixels, &scan->buffers, scan->component, &afterLine);
    {
        const std::lock_guard<std::mutex> guard(scan->board->lock);
        scan->endLines[scan->filling % scan->chunks] = scan->linesNoted;
        scan->status = status;
        scan->done = true;
    }
    scan->board->callerWakes.notify_one();
}

// Scan bytes [from, to) of a chunk into the window, where scan byte 0 lies at
// window index origin.
void MoveBytesIn(JlsState *state, const AheadScan *scan, uint32_t n, uint64_t from, uint64_t to, int64_t origin) {
    const uint64_t first = scan->firstBytes[n % scan->chunks];
    memcpy(state->window + (static_cast<int64_t>(from) + origin), AheadChunk(scan, n) + (from - first),
           static_cast<size_t>(to - from));
}

// The caller's thread, in scan s's turn (its header written): the scan moved
// into the window a line at a time, each line followed by the flush the
// one-thread driver makes there, then closed. Answers the first failure: a
// write, or the line on which the scan's own coding failed.
int32_t MoveAheadScanIn(JlsState *state, AheadBoard *board, AheadScan *scan) {
    int64_t origin = state->bitPos / 8;  // the window index of the scan's first byte
    uint64_t lineStart = 0;              // in bits from the scan's start
    int32_t y = 0;
    for (uint32_t n = 0;; ++n) {
        std::unique_lock<std::mutex> guard(board->lock);
        board->callerWakes.wait(guard, [&] { return AheadChunkReady(scan, n); });
        const int32_t endLine = scan->endLines[n % scan->chunks];
        const bool last = n == scan->filling;
        guard.unlock();
        const uint64_t chunkStart = 8 * scan->firstBytes[n % scan->chunks];
        for (; y < endLine; ++y) {
            const uint64_t lineEnd = chunkStart + scan->lineEnds[y];
            MoveBytesIn(state, scan, n, lineStart / 8, (lineEnd + 7) / 8, origin);
            state->bitPos = static_cast<uint32_t>(static_cast<int64_t>(lineEnd) + 8 * origin);
            const int32_t written = state->streamPos;
            const int32_t status = JlsFlushOutputWhenFull(state);
            if (status != StatusSuccess) return status;
            origin -= state->streamPos - written;
            lineStart = lineEnd;
        }
        if (last) break;
        guard.lock();
        scan->movedIn = n + 1;
        guard.unlock();
        scan->wakes.notify_one();
    }
    if (scan->status != StatusSuccess) return scan->status;
    CloseScan(state);
    return StatusSuccess;
}

void ReleaseAheadScans(AheadBoard *board, int32_t scans) {
    for (int32_t s = 0; s < scans; ++s) {
        ReleaseComponentScanBuffers(&board->scans[s].buffers);
        if (board->scans[s].block != nullptr) JLS_FREE(board->scans[s].block, JLS_SOURCE_ENCODE);
    }
}

// Line buffers for every scan, and for every later scan its record, which
// starts as the one-thread driver's would at that scan (contexts reset, run
// state cleared), coding into the first of its chunks.
int32_t PrepareAheadScans(JlsState *state, const uint8_t *pixels, uint32_t gatherBytes, AheadBoard *board) {
    JlsImageSizes sizes;
    if (JlsSizesFor(state, &sizes) != StatusSuccess || sizes.windowBytes == 0) return StatusNoMemory;
    const uint64_t chunkBytes = (static_cast<uint64_t>(gatherBytes) + sizes.windowBytes + 3) & ~uint64_t{3};
    const uint64_t planeBytes = static_cast<uint64_t>(state->X) * state->Y * static_cast<uint32_t>(state->sampleBytes);
    const uint64_t wanted = (planeBytes + planeBytes / 8 + 64) / gatherBytes + 2;
    const uint32_t chunks = wanted < kAheadChunks ? static_cast<uint32_t>(wanted) : uint32_t{kAheadChunks};
    const uint64_t blockBytes = chunks * chunkBytes + sizeof(uint32_t) * static_cast<uint64_t>(state->Y);
    if (blockBytes > UINT32_MAX) return StatusNoMemory;
    for (int32_t s = 0; s < state->Nf; ++s) {
        AheadScan *scan = &board->scans[s];
        scan->pixels = pixels;
        scan->component = s;
        const int32_t status = AcquireComponentScanBuffers(state, &scan->buffers);
        if (status != StatusSuccess) return status;
        if (s == 0) continue;
        scan->block = static_cast<uint8_t *>(JLS_ALLOC(static_cast<uint32_t>(blockBytes), 1, JLS_SOURCE_ENCODE));
        if (scan->block == nullptr) return StatusNoMemory;
        scan->chunks = chunks;
        scan->chunkBytes = static_cast<uint32_t>(chunkBytes);
        scan->gatherBits = 8 * gatherBytes;
        scan->lineEnds = reinterpret_cast<uint32_t *>(scan->block + chunks * chunkBytes);
        scan->firstBytes[0] = 0;
        scan->board = board;
        scan->state = *state;
        JlsResetContexts(&scan->state);
        scan->state.window = scan->block;
        scan->state.windowSize = scan->chunkBytes;
        scan->state.bitPos = 0;
        scan->state.handle = -1;
    }
    return StatusSuccess;
}

// Starts a thread for every later scan; false when one cannot start.
bool StartAheadThreads(AheadBoard *board, int32_t scans) {
    for (int32_t s = 1; s < scans; ++s) {
        try {
            board->threads[s] = std::thread(CodeAheadScan, &board->scans[s]);
        } catch (const std::exception &) {
            return false;
        }
    }
    return true;
}

// Stops the threads at their next line or wait and joins them.
void StopAheadThreads(AheadBoard *board, int32_t scans) {
    {
        const std::lock_guard<std::mutex> guard(board->lock);
        board->stop.store(true);
    }
    for (int32_t s = 1; s < scans; ++s) board->scans[s].wakes.notify_one();
    for (std::thread &thread : board->threads)
        if (thread.joinable()) thread.join();
}

// Scan 0 coded into the file window, then every later scan moved in behind
// its header in turn.
int32_t CodeAndMoveScansIn(JlsState *state, AheadBoard *board) {
    int32_t status = EncodeComponentLines(state, board->scans[0].pixels, &board->scans[0].buffers, 0);
    for (int32_t s = 1; s < state->Nf && status == StatusSuccess; ++s) {
        if (!RoomFor(state, JlsFurtherScanHeaderBytes)) return StatusNoCodedData;
        JlsWriteScanHeader(state, s);
        JlsResetContexts(state);
        status = MoveAheadScanIn(state, board, &board->scans[s]);
    }
    return status;
}

// The file road side by side; *started is false when a thread could not
// start, and nothing has been coded or written then.
int32_t EncodeScansAhead(JlsState *state, const uint8_t *pixels, uint32_t gatherBytes, bool *started) {
    AheadBoard board;
    for (AheadScan &scan : board.scans) {
        scan.buffers = ComponentScanBuffers{};
        scan.block = nullptr;
        scan.filling = scan.movedIn = 0;
        scan.done = false;
        scan.status = StatusSuccess;
        scan.linesNoted = 0;
    }
    *started = true;
    int32_t status = PrepareAheadScans(state, pixels, gatherBytes == 0 ? AheadChunkBytes : gatherBytes, &board);
    if (status == StatusSuccess) {
        *started = StartAheadThreads(&board, state->Nf);
        if (*started) status = CodeAndMoveScansIn(state, &board);
        StopAheadThreads(&board, state->Nf);
    }
    ReleaseAheadScans(&board, state->Nf);
    return status;
}

#endif  // JLS_THREADS

int32_t EncodeScans(JlsState *state, uint8_t *image, size_t size, JlsPlaneRoad road, uint32_t scratchLimit) {
    if (state->ILV == 2) return JlsEncodeSampleInterleaved(state, image);
    const int32_t scans = state->ILV == 0 ? state->Nf : 1;
    if (road == JlsPlanesSideBySide && state->inMemory && scans > 1)
        return EncodeScansSideBySide(state, image, scratchLimit);
#if JLS_THREADS
    if (road == JlsPlanesSideBySide && scans > 1) {
        bool started = false;
        const int32_t status = EncodeScansAhead(state, image, scratchLimit, &started);
        if (started) return status;
    }
#endif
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

// The road JlsEncodeImage takes. Below about a millisecond of coding per
// scan, starting the threads costs about as much as they save.
JlsPlaneRoad ImagePlaneRoad(const JlsState *state) {
    const bool worthThreads = static_cast<uint32_t>(state->X) * state->Y >= SideBySideSamples;
    return JLS_THREADS && worthThreads ? JlsPlanesSideBySide : JlsPlanesInTurn;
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
    return JlsEncodeImageBy(state, buffer, capacity, image, size, ImagePlaneRoad(state));
}

bool JlsEncodeImageRearranges(const JlsState *state) {
    const bool planes = state->ILV == 0 && state->Nf > 1;
    return planes && !(state->inMemory && ImagePlaneRoad(state) == JlsPlanesSideBySide);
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
    JlsGradientCache gradients;
    JlsClearGradientCache(&gradients);
    int32_t status = StatusSuccess;
    for (int32_t y = 0; y < state->Y && status == StatusSuccess; ++y) {
        if (y > 0) {
            uint8_t *swap = previous;
            previous = current;
            current = swap;
        }
        memcpy(current, image, stride);
        image += stride;
        status = JlsEncodeSampleInterleavedLine(state, previous, current, &gradients);
        if (status == StatusSuccess && !state->inMemory) status = JlsFlushOutputWhenFull(state);
    }
    if (status == StatusSuccess) CloseScan(state);
    JLS_FREE(lines, JLS_SOURCE_ENCODE);
    return status;
}
