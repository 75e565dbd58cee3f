// Encoding scan drivers: set-up of the output window, the scans of each
// interleave mode line by line, the scan headers between scans and the EOI.
#include "encode/scan_drivers.h"

#include <string.h>

#if JLS_THREADS
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <emmintrin.h>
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
#include "model/neighbourhood.h"

namespace {

// bitPos must stay a 32-bit bit count: a memory window is never larger than
// this (a stream that would need more is reported as not fitting).
constexpr uint32_t MemoryWindowLimit = 0x1FFFFFF0u;

// Samples per component from which JlsEncodeImage codes the scans of a
// non-interleaved memory image side by side on threads.
constexpr uint32_t SideBySideSamples = 16384;

// The coding work from which the threads pay, in units of the work of a
// sample in a run (a tenth of a nanosecond or two): starting and joining them
// costs about as much as a tenth of a millisecond of coding. Each regular-mode
// sample the estimate below finds stands for about RegularSampleUnits samples
// in a run: it codes slower, and the edge it sits on brings a few more
// regular-mode samples than the estimate counts.
constexpr uint64_t ThreadedWorkUnits = 800000;
constexpr uint64_t RegularSampleUnits = 100;

// Lines spread over the image whose regular-mode samples stand for the
// image's in the estimate of its work.
constexpr int32_t EstimateLines = 16;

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

// ---- Non-interleaved, the scans in turn, each taking its component from the pixel lines. ----
//
// Where the threads would not pay, the scans are coded one after another on
// the caller's thread, as the in-turn road codes them (so with its bytes,
// writes and status), but each takes its component from the pixel lines as
// the side-by-side roads do: the image is only read, and no planes are split
// out first.

int32_t EncodeScansFromPixels(JlsState *state, const uint8_t *pixels) {
    ComponentScanBuffers buffers;
    int32_t status = AcquireComponentScanBuffers(state, &buffers);
    for (int32_t s = 0; s < state->Nf && status == StatusSuccess; ++s) {
        if (s > 0) {
            if (!RoomFor(state, JlsFurtherScanHeaderBytes)) {
                status = StatusNoCodedData;
                break;
            }
            JlsWriteScanHeader(state, s);
            JlsResetContexts(state);
        }
        status = EncodeComponentLines(state, pixels, &buffers, s);
    }
    ReleaseComponentScanBuffers(&buffers);
    return status;
}

// Samples of pixel line y (y >= 1) that code in regular mode: those whose
// neighbours to the left, above-left, above and above-right are not flat (a
// run starts, and goes on, where they are). The pixels at the line's ends are
// left out.
template <int32_t SampleBytes>
uint32_t RegularSamplesOfLine(const JlsState *state, const uint8_t *pixels, int32_t y) {
    const uint8_t *line = pixels + static_cast<size_t>(y) * static_cast<size_t>(state->lineStride);
    const uint8_t *above = line - state->lineStride;
    const ptrdiff_t step = state->Nf;
    const ptrdiff_t end = (static_cast<ptrdiff_t>(state->X) - 1) * step;
    uint32_t regular = 0;
    for (ptrdiff_t i = step; i < end; ++i) {
        const JlsNeighbours n{JlsGetSample(line, i - step, SampleBytes), JlsGetSample(above, i, SampleBytes),
                              JlsGetSample(above, i - step, SampleBytes), JlsGetSample(above, i + step, SampleBytes)};
        regular += JlsIsFlat(&n, state->NEAR) ? 0u : 1u;
    }
    return regular;
}

// True when the scans take long enough to code for the threads to pay: the
// samples, each at least a run sample's work, and the regular-mode samples of
// a few lines spread over the image, scaled to the whole image. Looking stops
// as soon as the work is known to be enough (for a photograph, after the first
// line or two).
bool ThreadsPayFor(const JlsState *state, const uint8_t *pixels) {
    const uint64_t samples = static_cast<uint64_t>(state->X) * state->Y * static_cast<uint32_t>(state->Nf);
    if (samples >= ThreadedWorkUnits) return true;
    if (state->Y < 2 || state->X < 3) return false;
    const int32_t lines = state->Y - 1 < EstimateLines ? state->Y - 1 : EstimateLines;
    uint64_t regular = 0;
    for (int32_t i = 0; i < lines; ++i) {
        const int32_t y = 1 + i * (state->Y - 1) / lines;
        regular += state->sampleBytes == 1 ? RegularSamplesOfLine<1>(state, pixels, y)
                                           : RegularSamplesOfLine<2>(state, pixels, y);
        const uint64_t estimate = regular * static_cast<uint32_t>(state->Y) / static_cast<uint32_t>(lines);
        if (samples + estimate * (RegularSampleUnits - 1) >= ThreadedWorkUnits) return true;
    }
    return false;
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
// the chunks. A scan starts with one small chunk; a thread that needs
// another asks the caller's thread, which allocates it between two of its own
// lines or while it waits, so a scan that codes to a few KiB holds a few KiB.
// The chunks a scan gets depend on its coded bytes only, never on timing, so
// a save makes the same allocations every time. A thread whose chunks are all
// full waits until the caller's thread has moved one in, so the memory held
// is bounded whatever the image's size. The threads make no toolkit call:
// line buffers and first chunks are allocated before they start, further
// chunks on the caller's thread, and all are freed after the threads are
// joined.

#if JLS_THREADS

// The most chunks a later scan has, and the coded bytes a chunk gathers
// before its scan goes on in the next one: the first three gather 16, 32 and
// 64 KiB and the others 128 KiB, about 2 MiB of look-ahead per scan in all. A
// small image takes fewer chunks: room for its plane and an eighth more, as
// its coded scan is rarely larger.
enum { kAheadChunks = 19 };
constexpr uint32_t AheadChunkBytes = 131072;
constexpr uint32_t FirstAheadChunkBytes = 16384;
constexpr uint32_t GrowingAheadChunks = 3;  // chunks that gather less than AheadChunkBytes

struct AheadBoard;

struct AheadScan {
    JlsState state;  // the scan's own record; its window is the chunk being filled
    const uint8_t *pixels;
    int32_t component;
    ComponentScanBuffers buffers;
    uint8_t *chunkAt[kAheadChunks];  // the chunks allocated; the first one also holds the line ends
    uint32_t chunks;           // 2 .. kAheadChunks
    uint32_t gatherBytes;      // coded bytes every chunk gathers, or 0 for the growing sizes
    uint32_t worstLineBytes;   // room past the gathered bytes that a chunk keeps for the line ending it
    uint32_t gatherBits;       // at or past this bit the chunk being filled is handed on
    uint32_t askBits;          // at or past this bit the next chunk is asked for
    uint32_t *lineEnds;        // line y's end, in bits from the start of its chunk
    uint64_t firstBytes[kAheadChunks];  // each chunk's first byte, counted from the scan's start
    int32_t endLines[kAheadChunks];     // the lines a handed-on chunk completes
    AheadBoard *board;
    std::condition_variable wakes;
    // Read and written under the board's lock.
    uint32_t filling;   // the chunk being filled (chunks before it are handed on)
    uint32_t movedIn;   // chunks the caller's thread has moved in and given back
    uint32_t allocated; // chunks allocated so far, the first ones of the ring
    bool wantsChunk;    // the thread waits for chunk `allocated` to be allocated
    bool done;          // every line coded, or coding stopped: chunk `filling` is handed on too
    int32_t status;     // how coding ended
    int32_t linesNoted; // lines whose ends are noted (the coding thread's own)
};

struct AheadBoard {
    std::mutex lock;
    std::condition_variable callerWakes;
    std::atomic<bool> stop{false};  // the save ends: the threads stop at their next line
    std::atomic<int32_t> chunkRequests{0};  // threads waiting for a chunk to be allocated
    std::atomic<uint32_t> callerNews{0};    // counts the changes the caller's thread may be waiting for
    int32_t scanCount = 0;
    AheadScan scans[JlsMaxScans];
    std::thread threads[JlsMaxScans];
};

uint8_t *AheadChunk(const AheadScan *scan, uint32_t n) { return scan->chunkAt[n % scan->chunks]; }

// After a change made under the lock that the caller's thread may wait for.
void TellCaller(AheadBoard *board) {
    board->callerNews.fetch_add(1, std::memory_order_release);
    board->callerWakes.notify_one();
}

// Before the caller's thread sleeps: a short while watching for news, as a
// sleeping thread takes tens of microseconds to wake, about as long as a
// small image's later scans often need to finish once scan 0 is coded.
constexpr auto kCallerWatch = std::chrono::microseconds(50);

void WatchForNews(const AheadBoard *board, uint32_t seen) {
    const auto until = std::chrono::steady_clock::now() + kCallerWatch;
    for (;;) {
        for (int32_t i = 0; i < 64; ++i) {
            if (board->callerNews.load(std::memory_order_acquire) != seen) return;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return;
    }
}

// The coded bytes chunk `slot` of the ring gathers, and its capacity.
uint32_t AheadGatherBytes(uint32_t gatherBytes, uint32_t slot) {
    if (gatherBytes != 0) return gatherBytes;
    return slot < GrowingAheadChunks ? FirstAheadChunkBytes << slot : AheadChunkBytes;
}

uint32_t AheadChunkCapacity(const AheadScan *scan, uint32_t slot) {
    return (AheadGatherBytes(scan->gatherBytes, slot) + scan->worstLineBytes + 3) & ~uint32_t{3};
}

// Under the lock: true when chunk n of the scan may be moved in.
bool AheadChunkReady(const AheadScan *scan, uint32_t n) { return n < scan->filling || scan->done; }

// Under the lock: asks the caller's thread for the ring's next chunk when it
// is not allocated yet (nor asked for).
void AskForChunk(AheadScan *scan, uint32_t slot) {
    if (slot < scan->allocated || scan->wantsChunk) return;
    scan->wantsChunk = true;
    scan->board->chunkRequests.fetch_add(1);
}

// After line y of a scan coded ahead: its end noted; once the chunk has
// gathered half of its bytes, the next chunk asked for (so that it is there
// in time); once it has gathered them all, the chunk is handed on and coding
// goes on in the next one (after waiting for it to be allocated or given
// back), its partial byte carried over.
int32_t AheadLineDone(JlsState *state, int32_t y, void *context) {
    AheadScan *scan = static_cast<AheadScan *>(context);
    AheadBoard *board = scan->board;
    scan->lineEnds[y] = state->bitPos;
    scan->linesNoted = y + 1;
    if (board->stop.load(std::memory_order_relaxed)) return StatusWriteFailed;
    if (y + 1 == state->Y) return StatusSuccess;
    if (state->bitPos >= scan->askBits && state->bitPos < scan->gatherBits) {
        scan->askBits = UINT32_MAX;
        {
            const std::lock_guard<std::mutex> guard(board->lock);
            AskForChunk(scan, (scan->filling + 1) % scan->chunks);
        }
        TellCaller(board);
        return StatusSuccess;
    }
    if (state->bitPos < scan->gatherBits) return StatusSuccess;
    std::unique_lock<std::mutex> guard(board->lock);
    const uint32_t n = scan->filling;
    const uint32_t slot = (n + 1) % scan->chunks;
    scan->endLines[n % scan->chunks] = y + 1;
    scan->filling = n + 1;
    AskForChunk(scan, slot);
    guard.unlock();
    TellCaller(board);
    guard.lock();
    scan->wakes.wait(guard, [&] {
        return (n + 1 - scan->movedIn < scan->chunks && slot < scan->allocated) || board->stop.load();
    });
    if (board->stop.load()) return StatusWriteFailed;
    guard.unlock();
    uint8_t *next = AheadChunk(scan, n + 1);
    const uint32_t completed = state->bitPos >> 3;
    if ((state->bitPos & 7u) != 0) next[0] = state->window[completed];
    scan->firstBytes[slot] = scan->firstBytes[n % scan->chunks] + completed;
    state->window = next;
    state->windowSize = AheadChunkCapacity(scan, slot);
    scan->gatherBits = 8 * AheadGatherBytes(scan->gatherBytes, slot);
    scan->askBits = scan->gatherBits / 2;
    state->bitPos &= 7u;
    return StatusSuccess;
}

// The caller's thread: allocates the chunk each waiting thread asks for and
// lets the thread go on. A chunk that cannot be had ends the save; the thread
// waits until it is stopped.
int32_t ServeChunkRequests(AheadBoard *board) {
    if (board->chunkRequests.load() == 0) return StatusSuccess;
    for (int32_t s = 1; s < board->scanCount; ++s) {
        AheadScan *scan = &board->scans[s];
        std::unique_lock<std::mutex> guard(board->lock);
        if (!scan->wantsChunk) continue;
        const uint32_t slot = scan->allocated;
        guard.unlock();
        uint8_t *chunk = static_cast<uint8_t *>(JLS_ALLOC(AheadChunkCapacity(scan, slot), 1, JLS_SOURCE_ENCODE));
        if (chunk == nullptr) return StatusNoMemory;
        guard.lock();
        scan->chunkAt[slot] = chunk;
        scan->allocated = slot + 1;
        scan->wantsChunk = false;
        board->chunkRequests.fetch_sub(1);
        guard.unlock();
        scan->wakes.notify_one();
    }
    return StatusSuccess;
}

// After each line of scan 0: the flush the one-thread driver makes there, then
// the chunks the threads wait for.
int32_t FirstScanLineDone(JlsState *state, int32_t, void *context) {
    const int32_t flushed = JlsFlushOutputWhenFull(state);
    if (flushed != StatusSuccess) return flushed;
    return ServeChunkRequests(static_cast<AheadBoard *>(context));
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
    TellCaller(scan->board);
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
        for (;;) {
            const auto news = [&] { return AheadChunkReady(scan, n) || board->chunkRequests.load() != 0; };
            const uint32_t seen = board->callerNews.load(std::memory_order_relaxed);
            if (!news()) {
                guard.unlock();
                WatchForNews(board, seen);
                guard.lock();
            }
            board->callerWakes.wait(guard, news);
            if (AheadChunkReady(scan, n)) break;
            guard.unlock();
            const int32_t served = ServeChunkRequests(board);
            if (served != StatusSuccess) return served;
            guard.lock();
        }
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
        if (!last) {
            guard.lock();
            scan->movedIn = n + 1;
            guard.unlock();
            scan->wakes.notify_one();
        }
        // Once the scan is done, every chunk it asked for has been asked for:
        // serving them all keeps the allocations the same on every save.
        const int32_t served = ServeChunkRequests(board);
        if (served != StatusSuccess) return served;
        if (last) break;
    }
    if (scan->status != StatusSuccess) return scan->status;
    CloseScan(state);
    return StatusSuccess;
}

void ReleaseAheadScans(AheadBoard *board, int32_t scans) {
    for (int32_t s = 0; s < scans; ++s) {
        ReleaseComponentScanBuffers(&board->scans[s].buffers);
        for (uint32_t k = 0; k < board->scans[s].allocated; ++k) JLS_FREE(board->scans[s].chunkAt[k], JLS_SOURCE_ENCODE);
    }
}

// Line buffers for every scan, and for every later scan its record, which
// starts as the one-thread driver's would at that scan (contexts reset, run
// state cleared), coding into the first of its chunks.
int32_t PrepareAheadScans(JlsState *state, const uint8_t *pixels, uint32_t gatherBytes, AheadBoard *board) {
    JlsImageSizes sizes;
    if (JlsSizesFor(state, &sizes) != StatusSuccess || sizes.windowBytes == 0) return StatusNoMemory;
    // Chunks until they gather more than the plane and an eighth, and one more.
    const uint64_t planeBytes = static_cast<uint64_t>(state->X) * state->Y * static_cast<uint32_t>(state->sampleBytes);
    const uint64_t wanted = planeBytes + planeBytes / 8 + 64;
    uint32_t chunks = 0;
    for (uint64_t gathered = 0; chunks < kAheadChunks && gathered <= wanted; ++chunks)
        gathered += AheadGatherBytes(gatherBytes, chunks);
    if (chunks < kAheadChunks) ++chunks;
    const uint64_t lineEndBytes = sizeof(uint32_t) * static_cast<uint64_t>(state->Y);
    const uint64_t largestGather = gatherBytes != 0 ? gatherBytes : AheadChunkBytes;
    if (largestGather + sizes.windowBytes + 3 + lineEndBytes > UINT32_MAX) return StatusNoMemory;
    board->scanCount = state->Nf;
    for (int32_t s = 0; s < state->Nf; ++s) {
        AheadScan *scan = &board->scans[s];
        scan->pixels = pixels;
        scan->component = s;
        const int32_t status = AcquireComponentScanBuffers(state, &scan->buffers);
        if (status != StatusSuccess) return status;
        if (s == 0) continue;
        scan->chunks = chunks;
        scan->gatherBytes = gatherBytes;
        scan->worstLineBytes = sizes.windowBytes;
        const uint32_t firstBytes = AheadChunkCapacity(scan, 0);
        uint8_t *first = static_cast<uint8_t *>(
            JLS_ALLOC(firstBytes + static_cast<uint32_t>(lineEndBytes), 1, JLS_SOURCE_ENCODE));
        if (first == nullptr) return StatusNoMemory;
        scan->chunkAt[0] = first;
        scan->allocated = 1;
        scan->gatherBits = 8 * AheadGatherBytes(gatherBytes, 0);
        scan->askBits = scan->gatherBits / 2;
        scan->lineEnds = reinterpret_cast<uint32_t *>(first + firstBytes);
        scan->firstBytes[0] = 0;
        scan->board = board;
        scan->state = *state;
        JlsResetContexts(&scan->state);
        scan->state.window = first;
        scan->state.windowSize = firstBytes;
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
    const AfterLine afterLine = {FirstScanLineDone, board};
    int32_t status = EncodeComponentLines(state, board->scans[0].pixels, &board->scans[0].buffers, 0, &afterLine);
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
        scan.allocated = 0;
        scan.wantsChunk = false;
        scan.filling = scan.movedIn = 0;
        scan.done = false;
        scan.status = StatusSuccess;
        scan.linesNoted = 0;
    }
    *started = true;
    int32_t status = PrepareAheadScans(state, pixels, gatherBytes, &board);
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
    if (road == JlsPlanesByWork && scans > 1) road = ThreadsPayFor(state, image) ? JlsPlanesSideBySide : JlsPlanesFromPixels;
    if (road == JlsPlanesFromPixels && scans > 1) return EncodeScansFromPixels(state, image);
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

// The road JlsEncodeImage takes: with threads, from SideBySideSamples
// samples per component, side by side or from the pixel lines by the image's
// work; else in turn.
JlsPlaneRoad ImagePlaneRoad(const JlsState *state) {
    const bool worthThreads = static_cast<uint32_t>(state->X) * state->Y >= SideBySideSamples;
    return JLS_THREADS && worthThreads ? JlsPlanesByWork : JlsPlanesInTurn;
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
    return planes && !(state->inMemory && ImagePlaneRoad(state) != JlsPlanesInTurn);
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
