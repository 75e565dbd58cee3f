// The three decoding scan drivers.
//
// Every driver decodes into one block of two line halves used alternately (the
// half that held line y - 1 is the line above line y; line 0 sees zeros). A
// finished line of one component goes to the sink as it is; component lines of
// three components are first merged into pixel order in a line of their own.
// The buffers are acquired once per call, before the first line, and released
// in one place whatever the outcome.
#include "decode/scan_drivers.h"

#include <stddef.h>

#if JLS_THREADS
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

#include <jlsfilter/jlsfilter.h>

#include "codestream/color_transform.h"
#include "codestream/markers.h"
#include "codestream/plane_merge.h"
#include "decode/bit_input.h"
#include "decode/line_decoders.h"
#include "host/host.h"
#include "model/context_tables.h"

namespace {

// A, B, C, N and Nn follow one another in the record, so the whole context
// store moves as one block of bytes (never through a pointer to a packed int).
constexpr size_t kStoreOffset = offsetof(JlsState, A);
constexpr size_t kStoreBytes = offsetof(JlsState, Nn) + sizeof(JlsState::Nn) - kStoreOffset;
static_assert(kStoreBytes == (2 * JlsContextCount + 2 * JlsRegularContextCount + 2) * sizeof(int32_t),
              "the context store is contiguous");

// The window fields of one component's scan in a file load: each scan reads
// on through a window of its own, so that no line re-reads what another
// component's line pushed out of a shared window.
struct ScanWindow {
    uint8_t *bytes;
    uint32_t size;
    int32_t streamPos;
    int32_t windowBits;
    uint32_t bitPos;
};

void SwapInWindow(JlsState *state, const ScanWindow *window) {
    state->window = window->bytes;
    state->windowSize = window->size;
    state->streamPos = window->streamPos;
    state->windowBits = window->windowBits;
    state->bitPos = window->bitPos;
}

void SwapOutWindow(const JlsState *state, ScanWindow *window) {
    window->bytes = state->window;
    window->size = state->windowSize;
    window->streamPos = state->streamPos;
    window->windowBits = state->windowBits;
    window->bitPos = state->bitPos;
}

// One component of a non-interleaved image: its own context store, run state
// and the stream position, in bits, of its next line's first code bit (64 bits
// wide so that no stream length can wrap it).
struct ComponentScanState {
    uint8_t store[kStoreBytes];
    int32_t RUNindex;
    uint16_t lineStartRc;
    uint64_t resume;
    ScanWindow window;
    JlsGradientCache gradients;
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
    uint8_t *merged;  // three components: the line in pixel order, lineStride bytes
};

uint8_t *AllocateZeroed(uint32_t bytes) {
    uint8_t *block = static_cast<uint8_t *>(JLS_ALLOC(bytes, 1, JLS_SOURCE_DECODE));
    if (block != nullptr) HostFill(block, 0, bytes);
    return block;
}

void ReleaseBuffers(DriverBuffers *buffers) {
    if (buffers->lines != nullptr) JLS_FREE(buffers->lines, JLS_SOURCE_DECODE);
    if (buffers->merged != nullptr) JLS_FREE(buffers->merged, JLS_SOURCE_SHARED);
    buffers->lines = buffers->merged = nullptr;
}

// The line pair, zeroed (the line above line 0 is all zeros), and for
// component lines of three components, or pixel lines to transform back, the
// merge line (its padding stays zero). On failure nothing stays allocated.
int32_t AcquireBuffers(const JlsState *state, bool mergeLines, DriverBuffers *buffers) {
    const bool merged = state->Nf > 1 && (mergeLines || JlsColorTransformApplies(state));
    const uint32_t stride = static_cast<uint32_t>(state->lineStride);
    buffers->lines = AllocateZeroed(2 * stride);
    if (buffers->lines != nullptr && merged) {
        buffers->merged = static_cast<uint8_t *>(JLS_ALLOC(stride, 1, JLS_SOURCE_SHARED));
        if (buffers->merged != nullptr) HostFill(buffers->merged, 0, stride);
    }
    if (buffers->lines == nullptr || (merged && buffers->merged == nullptr)) {
        ReleaseBuffers(buffers);
        return StatusNoMemory;
    }
    return StatusSuccess;
}

uint8_t *HalfFor(uint8_t *lines, int32_t lineStride, int32_t y, bool current) {
    // Even lines decode into the second half, odd lines into the first.
    const bool second = (y % 2 == 0) == current;
    return second ? lines + lineStride : lines;
}

// Hands finished pixel line y to the sink, after undoing the colour transform
// the stream names. That happens in the merge line: a decoded line is still the
// line above the next one.
int32_t PutPixelLine(const JlsState *state, const DriverBuffers *buffers, const uint8_t *line, int32_t y,
                     const JlsLineSink *sink) {
    if (!JlsColorTransformApplies(state)) return sink->putLine(sink->context, line, y);
    if (line != buffers->merged) HostCopy(buffers->merged, line, static_cast<uint32_t>(state->lineStride));
    JlsUndoColorTransform(state, buffers->merged, state->X);
    return sink->putLine(sink->context, buffers->merged, y);
}

// Where line y merges to: the sink's target for it when the sink offers one
// and the merged line goes to it unchanged, else the merge line.
uint8_t *MergeTarget(const JlsState *state, const DriverBuffers *buffers, int32_t y, const JlsLineSink *sink) {
    if (sink->lineTarget == nullptr || JlsColorTransformApplies(state)) return buffers->merged;
    uint8_t *target = sink->lineTarget(sink->context, y);
    return target != nullptr ? target : buffers->merged;
}

// The stretches at both ends of a line where every component line holds one
// value (its first sample before head, its last from tail on), which merge
// into pixel order as fills: the shortest of the components' runs from their
// starts and of their runs to their ends, as the line decoder reports them.
struct LineFlats {
    int32_t head;
    int32_t tail;
};

// Where the components' flats are gathered from: a line all flat at both ends.
LineFlats WholeFlats(const JlsState *state) { return LineFlats{state->X, 0}; }

void JoinFlats(LineFlats *flats, const LineFlats &line) {
    if (line.head < flats->head) flats->head = line.head;
    if (line.tail > flats->tail) flats->tail = line.tail;
}

void AddFlats(LineFlats *flats, const JlsGradientCache *decoded) {
    JoinFlats(flats, LineFlats{decoded->flatHead, decoded->flatTail});
}

uint32_t ComponentLineBytes(const JlsState *state) {
    return static_cast<uint32_t>(state->X) * static_cast<uint32_t>(state->sampleBytes);
}

// What the line pair's halves hold, per component: the value of a component
// line that is wholly flat, or -1. A driver tells the line decoder what the
// half it decodes into holds, so that a line that is one run of that very
// value is not filled again. Both halves start zeroed.
struct HeldLines {
    int32_t value[JlsMaxScans][2];
};

void StartHeldLines(HeldLines *held) {
    for (auto &halves : held->value) halves[0] = halves[1] = 0;
}

// Before component c's line y: what its half holds, for the decoder.
void TellHeld(const HeldLines *held, int32_t c, int32_t y, JlsGradientCache *cache) {
    cache->currentHolds = held->value[c][y % 2];
}

// After component c's line y, decoded into `line`.
void NoteHeld(HeldLines *held, const JlsState *state, int32_t c, int32_t y, const JlsGradientCache *decoded,
              const uint8_t *line) {
    const bool flat = state->X > 0 && decoded->flatHead >= state->X;
    held->value[c][y % 2] = flat ? JlsGetSample(line, 0, state->sampleBytes) : -1;
}

// Line y of several components, component c's line at planes[c], merged into
// pixel order at `to`.
void MergeLine(const JlsState *state, uint8_t *to, const uint8_t *const *planes, const LineFlats &flats) {
    JlsMergePlaneLinesAroundFlats(to, planes, static_cast<uint32_t>(state->X), state->Nf, state->sampleBytes,
                                  static_cast<uint32_t>(flats.head), static_cast<uint32_t>(flats.tail));
}

// Hands finished line y of several components, component c's line at
// planes[c], to the sink, merged into pixel order first (into the sink's own
// row when it offers it, which saves the sink a copy).
int32_t PutPlaneLines(const JlsState *state, const DriverBuffers *buffers, const uint8_t *const *planes, int32_t y,
                      const LineFlats &flats, const JlsLineSink *sink) {
    uint8_t *merged = MergeTarget(state, buffers, y, sink);
    MergeLine(state, merged, planes, flats);
    if (merged != buffers->merged) return sink->putLine(sink->context, merged, y);
    return PutPixelLine(state, buffers, buffers->merged, y, sink);
}

// Hands finished line y of component lines (one after another in current) to
// the sink, merged into pixel order first when there are several components.
int32_t PutComponentLines(const JlsState *state, const DriverBuffers *buffers, const uint8_t *current, int32_t y,
                          const LineFlats &flats, const JlsLineSink *sink) {
    if (state->Nf == 1) return sink->putLine(sink->context, current, y);
    const uint8_t *planes[JlsMaxScans];
    for (int32_t c = 0; c < state->Nf; ++c) planes[c] = current + static_cast<uint32_t>(c) * ComponentLineBytes(state);
    return PutPlaneLines(state, buffers, planes, y, flats, sink);
}

// ---- Non-interleaved: one scan per component, each read from its own place. ----

// A file load of several components gives every scan a window of its own,
// which the scan search fills (below) or leaves empty for the first line of its
// scan to read. A memory load, and a file the input's window holds whole, have
// that window as their one window. On failure nothing stays allocated.
bool OwnWindows(const JlsState *state) { return state->Nf > 1 && !JlsWindowHoldsStream(state); }

// A scan's window holds kScanWindowLines lines of its component's samples (at
// least the input's window, at most kMostScanWindowBytes), or the whole stream
// when that is shorter. The threaded file driver makes every read at its place
// in the one-thread order, which holds up the other components: a window of
// many lines keeps those reads few.
enum { kScanWindowLines = 128 };
constexpr uint32_t kMostScanWindowBytes = 1u << 20;

uint32_t ScanWindowBytes(const JlsState *state) {
    const uint32_t lines = kScanWindowLines * ComponentLineBytes(state);
    uint32_t bytes = lines < uint32_t{JlsFileWindowBytes} ? uint32_t{JlsFileWindowBytes} : lines;
    if (bytes > kMostScanWindowBytes) bytes = kMostScanWindowBytes;
    return state->streamLength < bytes ? state->streamLength : bytes;
}

// The input's own window is kept in *input meanwhile.
int32_t AcquireScanWindows(JlsState *state, ComponentScanState *components, ScanWindow *input) {
    SwapOutWindow(state, input);
    for (int32_t c = 0; c < state->Nf; ++c) components[c].window = ScanWindow{nullptr, 0, 0, 0, 0};
    if (!OwnWindows(state)) {
        components[0].window = *input;
        return StatusSuccess;
    }
    const uint32_t size = ScanWindowBytes(state);
    for (int32_t c = 0; c < state->Nf; ++c) {
        uint8_t *bytes = AllocateZeroed(size + 1);  // the last byte stays zero
        if (bytes == nullptr) return StatusNoMemory;
        components[c].window.bytes = bytes;
        components[c].window.size = size;
    }
    return StatusSuccess;
}

// The scan search of a file whose scans have windows of their own reads the
// stream in pieces of a window and keeps them: the piece that starts at a scan's
// first coded byte goes into that scan's window, just as the scan's first line
// would read it, and the pieces after it (up to the next scan header) go into
// the next scan's window, which that scan's own first piece then replaces. So
// each scan but the last starts with its first window read, and no byte before
// the last scan header is read twice.
struct WindowPieces {
    JlsState *state;
    ComponentScanState *components;
};

const uint8_t *ReadPieceIntoWindow(void *context, int32_t scan, bool atScanStart, uint32_t start, uint32_t) {
    WindowPieces *pieces = static_cast<WindowPieces *>(context);
    JlsState *state = pieces->state;
    ScanWindow *window = &pieces->components[atScanStart ? scan : scan + 1].window;
    ScanWindow input;
    SwapOutWindow(state, &input);
    SwapInWindow(state, window);
    const int32_t status = JlsReadWindowFrom(state, state->handle, 8 * static_cast<uint64_t>(start));
    SwapOutWindow(state, window);
    SwapInWindow(state, &input);
    return status == StatusSuccess ? window->bytes : nullptr;
}

int32_t FindScansThroughWindows(JlsState *state, ComponentScanState *components, int32_t *offsets) {
    WindowPieces context{state, components};
    const JlsScanPieces pieces{ReadPieceIntoWindow, &context, components[0].window.size};
    return JlsFindScansInPieces(state, offsets, state->Nf, &pieces);
}

// Every component starts from the store the parameters left, at run 0, at the
// first coded byte of its scan. Scans that have windows of their own are found
// through them.
int32_t PrepareComponents(JlsState *state, ComponentScanState *components) {
    for (int32_t c = 0; c < JlsMaxScans; ++c) {
        SaveContextStore(state, components[c].store);
        components[c].RUNindex = 0;
        components[c].lineStartRc = 0;
        components[c].resume = 0;
        JlsClearGradientCache(&components[c].gradients);
    }
    state->RUNindex = 0;
    state->endOfData = 0;
    int32_t offsets[JlsMaxScans] = {};
    const int32_t status = OwnWindows(state) ? FindScansThroughWindows(state, components, offsets)
                                             : JlsFindScans(state, offsets, state->Nf);
    if (status != StatusSuccess) return status;
    for (int32_t c = 0; c < state->Nf; ++c) components[c].resume = 8 * static_cast<uint64_t>(offsets[c]);
    return StatusSuccess;
}

// The input gets its own window back, as JlsCloseInput expects it.
void ReleaseScanWindows(JlsState *state, ComponentScanState *components, const ScanWindow *input) {
    if (!OwnWindows(state)) return;
    SwapInWindow(state, input);
    for (int32_t c = 0; c < state->Nf; ++c)
        if (components[c].window.bytes != nullptr) JLS_FREE(components[c].window.bytes, JLS_SOURCE_DECODE);
}

// One line of one component, read from where that component's scan stopped.
int32_t DecodePlaneLine(JlsState *state, JlsLineLoop decodeLine, ComponentScanState *component, const uint8_t *above,
                        uint8_t *current) {
    const bool ownStore = state->Nf > 1;
    const bool ownWindow = OwnWindows(state);
    state->RUNindex = component->RUNindex;
    state->lineStartRc = component->lineStartRc;
    if (ownStore) LoadContextStore(state, component->store);
    if (ownWindow) SwapInWindow(state, &component->window);
    int32_t status = JlsPositionInput(state, component->resume);
    if (status == StatusSuccess) status = decodeLine(state, above, current, &component->gradients);
    if (ownWindow) SwapOutWindow(state, &component->window);
    if (status != StatusSuccess) return status;
    component->RUNindex = state->RUNindex;
    component->lineStartRc = state->lineStartRc;
    if (ownStore) SaveContextStore(state, component->store);
    component->resume = JlsInputPosition(state);
    return StatusSuccess;
}

int32_t DecodePlanes(JlsState *state, ComponentScanState *components, const DriverBuffers *buffers,
                     const JlsLineSink *sink) {
    const uint32_t componentBytes = ComponentLineBytes(state);
    const JlsLineLoop decodeLine = JlsComponentLineLoopFor(state);
    for (int32_t y = 0; y < state->Y; ++y) {
        const uint8_t *above = HalfFor(buffers->lines, state->lineStride, y, false);
        uint8_t *current = HalfFor(buffers->lines, state->lineStride, y, true);
        LineFlats flats = WholeFlats(state);
        for (int32_t c = 0; c < state->Nf; ++c) {
            const int32_t status = DecodePlaneLine(state, decodeLine, &components[c], above + c * componentBytes,
                                                   current + c * componentBytes);
            if (status != StatusSuccess) return status;
            AddFlats(&flats, &components[c].gradients);
        }
        const int32_t status = PutComponentLines(state, buffers, current, y, flats, sink);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// ---- Non-interleaved on the caller's thread: a record per component. ----
//
// Each component can decode on a copy of the record started where DecodePlanes
// starts it (the parameters' store, run 0, the first bit of its scan, and in a
// file its scan's own window). Nothing then moves in or out of the record
// between its lines, where DecodePlanes moves the whole context store twice
// for every component line; the lines, their order, the reads and the failures
// are those of DecodePlanes.

int32_t PrepareComponentRecords(JlsState *state, JlsState *records) {
    ComponentScanState components[JlsMaxScans];
    const int32_t status = PrepareComponents(state, components);
    if (status != StatusSuccess) return status;
    for (int32_t c = 0; c < state->Nf; ++c) {
        records[c] = *state;
        records[c].bitPos = static_cast<uint32_t>(components[c].resume);
        records[c].RUNindex = 0;
        records[c].lineStartRc = 0;
    }
    return StatusSuccess;
}

// True when the record's position lies inside the stream and inside its
// window, where JlsPositionInput at that very position leaves it as it is.
bool InsideWindow(const JlsState *record) {
    const uint32_t byte = record->bitPos / 8;
    if (record->inMemory) return byte < record->streamLength;
    const uint32_t validBytes = JlsWindowValidBytes(record);
    return byte < validBytes && int64_t{record->streamPos} >= int64_t{validBytes} &&
           static_cast<uint32_t>(record->streamPos) - validBytes + byte < record->streamLength;
}

// Line y of the component that decodes on `record`, read from where its
// previous line ended, as DecodePlaneLine positions it: the first from its
// scan's start (stream bit component->resume); each later one from where the
// record stands, which it leaves as it is inside the window.
int32_t DecodeRecordLine(JlsState *record, JlsLineLoop decodeLine, ComponentScanState *component, int32_t y,
                         const uint8_t *above, uint8_t *current) {
    int32_t status = StatusSuccess;
    if (y == 0) {
        if (component->resume != JlsInputPosition(record) || !InsideWindow(record))
            status = JlsPositionInput(record, component->resume);
    } else if (!InsideWindow(record)) {
        status = JlsPositionInput(record, JlsInputPosition(record));
    }
    if (status == StatusSuccess) status = decodeLine(record, above, current, &component->gradients);
    return status;
}

int32_t DecodeRecordPlanes(const JlsState *state, JlsState *records, ComponentScanState *components,
                           const DriverBuffers *buffers, const JlsLineSink *sink) {
    const uint32_t componentBytes = ComponentLineBytes(state);
    JlsLineLoop decodeLines[JlsMaxScans];
    for (int32_t c = 0; c < state->Nf; ++c) decodeLines[c] = JlsComponentLineLoopFor(&records[c]);
    HeldLines held;
    StartHeldLines(&held);
    for (int32_t y = 0; y < state->Y; ++y) {
        const uint8_t *above = HalfFor(buffers->lines, state->lineStride, y, false);
        uint8_t *current = HalfFor(buffers->lines, state->lineStride, y, true);
        LineFlats flats = WholeFlats(state);
        for (int32_t c = 0; c < state->Nf; ++c) {
            uint8_t *line = current + c * componentBytes;
            TellHeld(&held, c, y, &components[c].gradients);
            const int32_t status =
                DecodeRecordLine(&records[c], decodeLines[c], &components[c], y, above + c * componentBytes, line);
            if (status != StatusSuccess) return status;
            NoteHeld(&held, state, c, y, &components[c].gradients, line);
            AddFlats(&flats, &components[c].gradients);
        }
        const int32_t status = PutComponentLines(state, buffers, current, y, flats, sink);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// DecodePlanes on a record per component, each a copy of the prepared record
// that reads through its component's window (a file's scans have one each), so
// a file's reads come in DecodePlanes' order; the windows go back to the
// components afterwards, for their release.
int32_t DecodePlanesOnRecords(JlsState *state, ComponentScanState *components, const DriverBuffers *buffers,
                              const JlsLineSink *sink) {
    JlsState records[JlsMaxScans];
    for (int32_t c = 0; c < state->Nf; ++c) {
        records[c] = *state;
        if (OwnWindows(state)) SwapInWindow(&records[c], &components[c].window);
        records[c].RUNindex = components[c].RUNindex;
        records[c].lineStartRc = components[c].lineStartRc;
    }
    const int32_t status = DecodeRecordPlanes(state, records, components, buffers, sink);
    if (OwnWindows(state))
        for (int32_t c = 0; c < state->Nf; ++c) SwapOutWindow(&records[c], &components[c].window);
    return status;
}

// ---- Non-interleaved in memory: the components' scans decoded side by side. ----
//
// The scans of a memory stream are independent: each component decodes on a
// copy of the record of its own, in bands of lines, one thread per component.
// A band is finished by every component before the caller's thread hands its
// lines over in order, while the threads decode the next band into the other
// half of their band buffers; so the sink sees exactly what the one-thread
// driver gives it, up to the first failure in line-then-component order. The
// threads make no toolkit call: the bands are allocated, handed over and freed
// on the caller's thread, and every thread is joined before the driver returns.

// Lines of a band; bands a component's store holds at most: the band
// driver's two halves, or the rows driver's ring (below).
enum { kBandLines = 64, kRowRingBands = 4 };

// A failure's place in the one-thread driver's order: line y, component c.
int32_t FailureKey(const JlsState *state, int32_t y, int32_t c) { return y * state->Nf + c; }
constexpr int32_t kNoFailure = INT32_MAX;

struct ComponentTask {
    JlsState state;          // the component's own record, positioned in its scan
    JlsLineLoop decodeLine;  // the scan's line loop
    uint8_t *band;           // the line pair, then bands of kBandLines lines, each line bandStride bytes
    uint32_t bandStride;
    int32_t component;
    int32_t first;           // the band's first image line
    int32_t count;           // lines in the band
    uint8_t *rows;           // the band's first line
    int32_t failedAt;        // FailureKey of the first failure, or kNoFailure
    int32_t status;
    JlsGradientCache gradients;
    LineFlats *flats;        // the flat ends of the band's lines, in lineFlats where its lines lie in band
    LineFlats lineFlats[kRowRingBands * kBandLines];
    // What the line pair's halves and the band store's lines hold: the value
    // of a wholly flat line there, or -1 (the pair starts zeroed, the store
    // unknown).
    int32_t pairHolds[2];
    int32_t storeHolds[kRowRingBands * kBandLines];
};

// Band n of a store of `bands` bands.
uint8_t *BandLines(const ComponentTask *task, int32_t n, int32_t bands) {
    return task->band + (2 + static_cast<size_t>(n % bands) * kBandLines) * task->bandStride;
}

uint8_t *BandHalf(const ComponentTask *task, int32_t first) { return BandLines(task, first / kBandLines, 2); }

// One band of one component. Each line is decoded in the component's line
// pair, whose other half holds the line above (from the band before, too),
// and copied into the band: the lines the decoder writes and reads stay in
// its own core's cache, and only the copy writes lines that other threads
// read for the merge. Each line is positioned afresh, as the one-thread
// driver does. That driver shares one end-of-data flag among the
// components, which matters nowhere: a line that sets it fails.
// A memory record is where its last line ended already, which leaves the
// position's one check, that the line starts inside the stream.
//
// A wholly flat line (a flat image's background) is not filled again into a
// half that holds its value already, and not copied into a band line that
// does: in a graphic those fills and copies take about as long as decoding.
void DecodeComponentBand(ComponentTask *task) {
    JlsState *state = &task->state;
    int32_t *holds = task->storeHolds + (task->flats - task->lineFlats);  // those of the band's lines
    for (int32_t j = 0; j < task->count && task->failedAt == kNoFailure; ++j) {
        const int32_t y = task->first + j;
        uint8_t *current = task->band + static_cast<size_t>(y % 2) * task->bandStride;
        const uint8_t *above = task->band + static_cast<size_t>(1 - y % 2) * task->bandStride;
        const bool inPlace = state->bitPos / 8 < state->streamLength;
        int32_t status = inPlace ? StatusSuccess : JlsPositionInput(state, JlsInputPosition(state));
        task->gradients.currentHolds = task->pairHolds[y % 2];
        if (status == StatusSuccess) status = task->decodeLine(state, above, current, &task->gradients);
        if (status != StatusSuccess) {
            task->failedAt = FailureKey(state, y, task->component);
            task->status = status;
        } else {
            const bool flat = state->X > 0 && task->gradients.flatHead >= state->X;
            const int32_t value = flat ? JlsGetSample(current, 0, state->sampleBytes) : -1;
            task->pairHolds[y % 2] = value;
            if (value < 0 || holds[j] != value)  // with the half's zeroed room past X
                memcpy(task->rows + static_cast<size_t>(j) * task->bandStride, current, task->bandStride);
            holds[j] = value;
            task->flats[j] = LineFlats{task->gradients.flatHead, task->gradients.flatTail};
        }
    }
}

// Streams with less coded data than this decode their bands on the caller's
// thread: so little coding (flat images code to a few kilobytes) takes less
// time than starting and waking the threads would.
constexpr uint32_t kThreadedCodedBytes = 16384;

bool BandThreadsPay(const JlsState *state) {
    const uint32_t header = static_cast<uint32_t>(state->headerLength);
    return JLS_THREADS != 0 && state->streamLength > header && state->streamLength - header >= kThreadedCodedBytes;
}

// One worker thread per component, started at its first band and kept for the
// whole decoding: each waits for a band posted to it, decodes it and reports
// back, so a thread is started once per decoding, not once per band.
struct BandWorkers {
    bool threaded;
#if JLS_THREADS
    std::thread threads[JlsMaxScans];
    bool failedToStart[JlsMaxScans];
    ComponentTask *posted[JlsMaxScans];  // the band a worker is to decode; null once it is done
    bool stop;
    std::mutex mutex;
    std::condition_variable wake[JlsMaxScans];
    std::condition_variable finished;
#endif
};

#if JLS_THREADS
void RunBandWorker(BandWorkers *workers, int32_t c) {
    std::unique_lock<std::mutex> lock(workers->mutex);
    for (;;) {
        workers->wake[c].wait(lock, [&] { return workers->stop || workers->posted[c] != nullptr; });
        if (workers->posted[c] == nullptr) return;
        ComponentTask *task = workers->posted[c];
        lock.unlock();
        DecodeComponentBand(task);
        lock.lock();
        workers->posted[c] = nullptr;
        workers->finished.notify_one();
    }
}

// Hands the band to component c's worker, starting it first if need be. False
// when no worker runs for it: the caller decodes the band itself.
bool PostBand(BandWorkers *workers, int32_t c, ComponentTask *task) {
    if (!workers->threaded || workers->failedToStart[c]) return false;
    {
        const std::lock_guard<std::mutex> lock(workers->mutex);
        workers->posted[c] = task;
    }
    if (!workers->threads[c].joinable()) {
        try {
            workers->threads[c] = std::thread(RunBandWorker, workers, c);
        } catch (const std::system_error &) {
            const std::lock_guard<std::mutex> lock(workers->mutex);
            workers->posted[c] = nullptr;
            workers->failedToStart[c] = true;
            return false;
        }
        return true;
    }
    workers->wake[c].notify_one();
    return true;
}
#endif

void InitBandWorkers(BandWorkers *workers, bool threaded) {
    workers->threaded = threaded;
#if JLS_THREADS
    for (int32_t c = 0; c < JlsMaxScans; ++c) {
        workers->failedToStart[c] = false;
        workers->posted[c] = nullptr;
    }
    workers->stop = false;
#endif
}

// Starts the band at line first on every component: on its worker thread
// where the build has threads, the stream has enough coded data and the thread
// starts, else right here.
void StartBand(const JlsState *state, ComponentTask *tasks, int32_t first, BandWorkers *workers) {
    for (int32_t c = 0; c < state->Nf; ++c) {
        ComponentTask *task = &tasks[c];
        task->first = first;
        task->count = state->Y - first < kBandLines ? state->Y - first : kBandLines;
        task->rows = BandHalf(task, first);
        task->flats = task->lineFlats + (first / kBandLines) % 2 * kBandLines;
#if JLS_THREADS
        if (PostBand(workers, c, task)) continue;
#else
        (void)workers;
#endif
        DecodeComponentBand(task);
    }
}

// Waits until every worker has finished the band posted to it.
void FinishBand(BandWorkers *workers) {
#if JLS_THREADS
    std::unique_lock<std::mutex> lock(workers->mutex);
    workers->finished.wait(lock, [&] {
        for (const ComponentTask *task : workers->posted)
            if (task != nullptr) return false;
        return true;
    });
#else
    (void)workers;
#endif
}

// Lets the workers finish and joins them (after FinishBand: none has a band).
void StopBandWorkers(BandWorkers *workers) {
#if JLS_THREADS
    {
        const std::lock_guard<std::mutex> lock(workers->mutex);
        workers->stop = true;
    }
    for (int32_t c = 0; c < JlsMaxScans; ++c) {
        if (!workers->threads[c].joinable()) continue;
        workers->wake[c].notify_one();
        workers->threads[c].join();
    }
#else
    (void)workers;
#endif
}

// Every component's record starts where the one-thread driver's would: the
// parameters' store, run 0, the first byte of its scan; its band store holds
// `bands` bands.
int32_t PrepareComponentTasks(JlsState *state, ComponentTask *tasks, int32_t bands) {
    JlsState records[JlsMaxScans];
    const int32_t status = PrepareComponentRecords(state, records);
    if (status != StatusSuccess) return status;
    const uint32_t bandStride = (ComponentLineBytes(state) + 8u) & ~3u;  // room past X, kept zero
    for (int32_t c = 0; c < state->Nf; ++c) {
        ComponentTask *task = &tasks[c];
        task->state = records[c];
        task->decodeLine = JlsComponentLineLoopFor(&task->state);
        task->bandStride = bandStride;
        task->component = c;
        task->failedAt = kNoFailure;
        task->status = StatusSuccess;
        JlsClearGradientCache(&task->gradients);
        task->pairHolds[0] = task->pairHolds[1] = 0;
        for (int32_t &held : task->storeHolds) held = -1;
    }
    // Only the line pair is zeroed: a band line is written whole, its room
    // past X included, before anything reads it. So the store's pages are
    // first touched by the thread that decodes into them, not all up front
    // by the caller's (a wide image's store takes hundreds of page faults).
    for (int32_t c = 0; c < state->Nf; ++c) {
        const uint32_t bytes = (2 + static_cast<uint32_t>(bands) * kBandLines) * bandStride;
        tasks[c].band = static_cast<uint8_t *>(JLS_ALLOC(bytes, 1, JLS_SOURCE_DECODE));
        if (tasks[c].band == nullptr) return StatusNoMemory;
        HostFill(tasks[c].band, 0, 2 * bandStride);
    }
    return StatusSuccess;
}

void ReleaseComponentTasks(ComponentTask *tasks) {
    for (int32_t c = 0; c < JlsMaxScans; ++c)
        if (tasks[c].band != nullptr) JLS_FREE(tasks[c].band, JLS_SOURCE_DECODE);
}

// The component whose failure comes first in the one-thread driver's order.
const ComponentTask *FirstFailure(const JlsState *state, const ComponentTask *tasks) {
    const ComponentTask *first = &tasks[0];
    for (int32_t c = 1; c < state->Nf; ++c)
        if (tasks[c].failedAt < first->failedAt) first = &tasks[c];
    return first;
}

// Hands over lines first up to end of the band that starts at line first,
// each merged straight out of the components' bands.
int32_t DeliverBand(const JlsState *state, const ComponentTask *tasks, const DriverBuffers *buffers, int32_t first,
                    int32_t end, const JlsLineSink *sink) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t *planes[JlsMaxScans];
        LineFlats flats = WholeFlats(state);
        for (int32_t c = 0; c < state->Nf; ++c) {
            planes[c] = BandHalf(&tasks[c], first) + (y - first) * tasks[c].bandStride;
            JoinFlats(&flats, tasks[c].lineFlats[(first / kBandLines) % 2 * kBandLines + (y - first)]);
        }
        const int32_t status = PutPlaneLines(state, buffers, planes, y, flats, sink);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// Band after band: the next one is decoded while this one is handed over,
// unless this one holds the first failure, whose status ends the decoding
// after the lines before it.
int32_t DecodeBandsWith(JlsState *state, ComponentTask *tasks, const DriverBuffers *buffers, const JlsLineSink *sink,
                        BandWorkers *workers) {
    StartBand(state, tasks, 0, workers);
    FinishBand(workers);
    for (int32_t first = 0; first < state->Y; first += kBandLines) {
        const int32_t end = state->Y - first < kBandLines ? state->Y : first + kBandLines;
        const ComponentTask *failure = FirstFailure(state, tasks);
        const bool failsHere = failure->failedAt < FailureKey(state, end, 0);
        const bool more = !failsHere && end < state->Y;
        if (more) StartBand(state, tasks, end, workers);
        const int32_t status = DeliverBand(state, tasks, buffers, first, failsHere ? failure->failedAt / state->Nf : end, sink);
        FinishBand(workers);
        if (status != StatusSuccess) return status;
        if (failsHere) return failure->status;
    }
    return StatusSuccess;
}

int32_t DecodeBands(JlsState *state, ComponentTask *tasks, const DriverBuffers *buffers, const JlsLineSink *sink) {
    BandWorkers workers;
    InitBandWorkers(&workers, BandThreadsPay(state));
    const int32_t status = DecodeBandsWith(state, tasks, buffers, sink, &workers);
    StopBandWorkers(&workers);
    return status;
}

// ---- Non-interleaved in memory into rows that stay: the merge on the threads too. ----
//
// Where the sink's rows stay put (the caller's pixel memory), the component
// threads also merge the lines into them. The caller's thread is the first
// component's: it decodes and merges like the others, and once all are done
// and joined it hands the merged lines over (the sink takes every line, so
// nothing depends on handing them over sooner). Each component decodes band
// after band into a ring of kRowRingBands bands, as far ahead of the merge as
// the ring allows; a line is merged once every component has decoded it and
// no failure comes before it in the one-thread driver's order, by whichever
// thread is free first, in chunks of kMergeChunkLines lines claimed in line
// order. So the rows and the status are the one-thread driver's; the threads
// make no toolkit call, and a thread that cannot start leaves the work to the
// band driver above, nothing done yet.

enum { kMergeChunkLines = 16 };

#if JLS_THREADS

struct RowsCrew {
    const JlsState *state;
    ComponentTask *tasks;
    const JlsLineSink *sink;
    int32_t bands;
    std::thread threads[JlsMaxScans];
    std::mutex lock;
    std::condition_variable workersWake;
    // The rest is read and written under the lock.
    int32_t decoded[JlsMaxScans];   // bands each component has finished (the last one perhaps failed)
    int32_t failLine[JlsMaxScans];  // the line a component failed on, Y while it has not
    int32_t failStatus[JlsMaxScans];
    int32_t claimed;                // lines handed out for merging, from line 0
    int32_t mergedInSlot[kRowRingBands];  // lines merged of the band a ring slot holds
    int32_t mergedBands;            // bands merged, from band 0
    int32_t longest;                // the component with the most coded data
    bool go;
    bool stop;
};

int32_t BandOf(int32_t y) { return y / kBandLines; }

uint8_t *RowRingSlot(const ComponentTask *task, int32_t band) { return BandLines(task, band, kRowRingBands); }

int32_t FirstFailedLine(const RowsCrew *crew) {
    int32_t line = crew->state->Y;
    for (int32_t c = 0; c < crew->state->Nf; ++c)
        if (crew->failLine[c] < line) line = crew->failLine[c];
    return line;
}

// True when no component can still fail before the end of band b: each has
// decoded it, or failed before its end.
bool BandSettled(const RowsCrew *crew, int32_t b) {
    const int32_t end = (b + 1) * kBandLines;
    for (int32_t c = 0; c < crew->state->Nf; ++c)
        if (crew->decoded[c] <= b && crew->failLine[c] >= end) return false;
    return true;
}

// Lines of band b that are merged and handed over: those before the first failure.
int32_t BandLinesToMerge(const RowsCrew *crew, int32_t b) {
    const int32_t first = b * kBandLines;
    int32_t end = first + kBandLines < crew->state->Y ? first + kBandLines : crew->state->Y;
    const int32_t failed = FirstFailedLine(crew);
    if (failed < end) end = failed;
    return end > first ? end - first : 0;
}

// Counts the bands merged on from mergedBands, freeing their ring slots;
// wakes everyone when one is.
void AdvanceMergedBands(RowsCrew *crew) {
    const int32_t before = crew->mergedBands;
    while (crew->mergedBands < crew->bands && BandSettled(crew, crew->mergedBands) &&
           crew->mergedInSlot[crew->mergedBands % kRowRingBands] == BandLinesToMerge(crew, crew->mergedBands)) {
        crew->mergedInSlot[crew->mergedBands % kRowRingBands] = 0;
        ++crew->mergedBands;
    }
    if (crew->mergedBands != before) crew->workersWake.notify_all();
}

// Claims the next chunk of lines to merge, [*from, *to), when every component
// has decoded it and it comes before the first failure.
bool ClaimMergeChunk(RowsCrew *crew, int32_t *from, int32_t *to) {
    const int32_t y = crew->claimed;
    const int32_t limit = FirstFailedLine(crew);
    if (y >= limit || !BandSettled(crew, BandOf(y))) return false;
    for (int32_t c = 0; c < crew->state->Nf; ++c)
        if (crew->decoded[c] <= BandOf(y)) return false;
    int32_t end = (y / kMergeChunkLines + 1) * kMergeChunkLines;
    if (end > limit) end = limit;
    *from = y;
    *to = end;
    crew->claimed = end;
    return true;
}

void MergeRows(const RowsCrew *crew, int32_t from, int32_t to) {
    const JlsState *state = crew->state;
    for (int32_t y = from; y < to; ++y) {
        const uint8_t *planes[JlsMaxScans];
        LineFlats flats = WholeFlats(state);
        for (int32_t c = 0; c < state->Nf; ++c) {
            const ComponentTask *task = &crew->tasks[c];
            planes[c] = RowRingSlot(task, BandOf(y)) + (y % kBandLines) * task->bandStride;
            JoinFlats(&flats, task->lineFlats[BandOf(y) % kRowRingBands * kBandLines + y % kBandLines]);
        }
        MergeLine(state, crew->sink->lineTarget(crew->sink->context, y), planes, flats);
    }
}

// Whether component c decodes band b now: it has not failed, no failure
// comes before the band, and the ring slot is free.
bool MayDecodeBand(const RowsCrew *crew, int32_t c, int32_t b) {
    return b < crew->bands && crew->failLine[c] == crew->state->Y && FirstFailedLine(crew) >= b * kBandLines &&
           b < crew->mergedBands + kRowRingBands;
}

void DecodeRowRingBand(RowsCrew *crew, int32_t c, int32_t b) {
    ComponentTask *task = &crew->tasks[c];
    task->first = b * kBandLines;
    task->count = crew->state->Y - task->first < kBandLines ? crew->state->Y - task->first : kBandLines;
    task->rows = RowRingSlot(task, b);
    task->flats = task->lineFlats + b % kRowRingBands * kBandLines;
    DecodeComponentBand(task);
}

// True once nothing is left to merge: every band is, or the first failure is
// settled and every line before it claimed.
bool RowsWorkDone(const RowsCrew *crew) {
    if (crew->stop || crew->mergedBands == crew->bands) return true;
    const int32_t limit = FirstFailedLine(crew);
    return limit < crew->state->Y && BandSettled(crew, BandOf(limit)) && crew->claimed >= limit;
}

// True when component c has decoded fewer bands than another: its thread
// then decodes before it merges, as the others wait for its bands.
bool LagsBehind(const RowsCrew *crew, int32_t c) {
    for (int32_t other = 0; other < crew->state->Nf; ++other)
        if (crew->decoded[other] > crew->decoded[c]) return true;
    return false;
}

// The component whose scan holds the most coded data: its decoding likely
// takes longest, and the merge waits for it.
int32_t LongestScan(const JlsState *state, const ComponentTask *tasks) {
    int32_t longest = 0;
    uint64_t most = 0;
    for (int32_t c = 0; c < state->Nf; ++c) {
        const uint64_t start = tasks[c].state.bitPos;
        uint64_t end = 8 * static_cast<uint64_t>(state->streamLength);
        for (int32_t other = 0; other < state->Nf; ++other)
            if (tasks[other].state.bitPos > start && tasks[other].state.bitPos < end) end = tasks[other].state.bitPos;
        if (end > start && end - start > most) {
            most = end - start;
            longest = c;
        }
    }
    return longest;
}

// A component's thread: merges what can be merged, else decodes its next
// band, else waits. The thread of the component with the most coded data
// decodes first, and so does one that lags: on a level with the others, the
// slowest component would otherwise merge at the start of every band, while
// the others are only part of a band ahead.
void RunRowsWorker(RowsCrew *crew, int32_t c) {
    std::unique_lock<std::mutex> guard(crew->lock);
    crew->workersWake.wait(guard, [&] { return crew->go || crew->stop; });
    int32_t next = 0;
    for (;;) {
        int32_t from = 0, to = 0;
        const bool decodeFirst = (c == crew->longest || LagsBehind(crew, c)) && MayDecodeBand(crew, c, next);
        if (!crew->stop && !decodeFirst && ClaimMergeChunk(crew, &from, &to)) {
            guard.unlock();
            MergeRows(crew, from, to);
            guard.lock();
            crew->mergedInSlot[BandOf(from) % kRowRingBands] += to - from;
            AdvanceMergedBands(crew);
            continue;
        }
        if (!crew->stop && MayDecodeBand(crew, c, next)) {
            guard.unlock();
            DecodeRowRingBand(crew, c, next);
            guard.lock();
            const ComponentTask *task = &crew->tasks[c];
            crew->decoded[c] = ++next;
            if (task->failedAt != kNoFailure) {
                crew->failLine[c] = task->failedAt / crew->state->Nf;
                crew->failStatus[c] = task->status;
            }
            AdvanceMergedBands(crew);
            crew->workersWake.notify_all();
            continue;
        }
        if (RowsWorkDone(crew)) return;
        crew->workersWake.wait(guard);
    }
}

// Once every thread is done: the merged lines handed over in order, up to
// the first failure in line-then-component order, and that failure's status.
int32_t HandOverMergedRows(const RowsCrew *crew) {
    const JlsState *state = crew->state;
    const int32_t limit = FirstFailedLine(crew);
    for (int32_t y = 0; y < limit; ++y) {
        const int32_t status = crew->sink->putLine(crew->sink->context, crew->sink->lineTarget(crew->sink->context, y), y);
        if (status != StatusSuccess) return status;
    }
    for (int32_t c = 0; c < state->Nf; ++c)
        if (crew->failLine[c] == limit && limit < state->Y) return crew->failStatus[c];
    return StatusSuccess;
}

void StopRowsWorkers(RowsCrew *crew) {
    {
        const std::lock_guard<std::mutex> guard(crew->lock);
        crew->stop = true;
    }
    crew->workersWake.notify_all();
    for (std::thread &thread : crew->threads)
        if (thread.joinable()) thread.join();
}

// The threads of the components after the first started, waiting for the
// word to go; false when one cannot start (none then goes).
bool StartRowsWorkers(RowsCrew *crew) {
    for (int32_t c = 1; c < crew->state->Nf; ++c) {
        try {
            crew->threads[c] = std::thread(RunRowsWorker, crew, c);
        } catch (const std::system_error &) {
            return false;
        }
    }
    {
        const std::lock_guard<std::mutex> guard(crew->lock);
        crew->go = true;
    }
    crew->workersWake.notify_all();
    return true;
}

// The rows driver over prepared tasks (their bands hold kRowRingBands
// bands); *started is false when a thread could not start, and nothing has
// been decoded then.
int32_t DecodeIntoRows(const JlsState *state, ComponentTask *tasks, const JlsLineSink *sink, bool *started) {
    RowsCrew crew;
    crew.state = state;
    crew.tasks = tasks;
    crew.sink = sink;
    crew.bands = (state->Y + kBandLines - 1) / kBandLines;
    for (int32_t c = 0; c < JlsMaxScans; ++c) {
        crew.decoded[c] = 0;
        crew.failLine[c] = state->Y;
        crew.failStatus[c] = StatusSuccess;
    }
    for (int32_t &merged : crew.mergedInSlot) merged = 0;
    crew.claimed = crew.mergedBands = 0;
    crew.longest = LongestScan(state, tasks);
    crew.go = crew.stop = false;
    *started = StartRowsWorkers(&crew);
    if (*started) RunRowsWorker(&crew, 0);
    StopRowsWorkers(&crew);
    return *started ? HandOverMergedRows(&crew) : StatusSuccess;
}

#endif  // JLS_THREADS

// True when the rows driver takes the stream: the sink's targets stay and
// the threads pay.
bool DecodesIntoRows(const JlsState *state, const JlsLineSink *sink) {
    return JLS_THREADS != 0 && sink->targetsStay && sink->lineTarget != nullptr && BandThreadsPay(state) &&
           sink->lineTarget(sink->context, 0) != nullptr;
}

// The rows driver where it applies and its threads start, else the band driver.
int32_t DecodeSideBySide(JlsState *state, ComponentTask *tasks, const DriverBuffers *buffers,
                         const JlsLineSink *sink, bool intoRows) {
#if JLS_THREADS
    if (intoRows) {
        bool started = false;
        const int32_t status = DecodeIntoRows(state, tasks, sink, &started);
        if (started) return status;
    }
#else
    (void)intoRows;
#endif
    return DecodeBands(state, tasks, buffers, sink);
}

// ---- Non-interleaved from a file: the scans side by side, the reads in order. ----
//
// Each component decodes on a record and a thread of its own, through the
// window its scan has in the one-thread driver, into a ring of lines. The
// threads make no toolkit call. A window read is posted and waits until the
// caller's thread makes it, which happens only at the read's place in the
// one-thread driver's order (line after line, component after component):
// every earlier component has finished the reader's line, every later one the
// line before, and the lines before it are handed over. The caller's thread
// hands each line over once every component has finished it. So the toolkit
// sees the reads and the lines of the one-thread driver in the same order, up
// to its first failure, and nothing past it.
//
// Every wait is on a condition variable of the one that waits; a waker
// decides under the lock and notifies after letting it go, so that the woken
// thread does not block on the lock at once.

#if JLS_THREADS

// The ring lets a component run that many lines ahead of the hand-over: 256
// lines where they take at most 1 MiB, fewer for longer lines but never fewer
// than 64. The slack lets a component pass the others' slower stretches and
// wait less for its reads. The caller's thread is woken for every quarter
// ring (at most 32) of lines all components have finished, or sooner when a
// read is due, a full ring can be emptied enough to go on, or a failure waits.
enum { kMostRingLines = 256, kLeastRingLines = 64, kMostHandOverLines = 32 };
constexpr uint32_t kRingBytes = 1u << 20;

struct ServedBoard;

struct ServedComponent {
    JlsServedInput input;  // the record this component decodes on
    ServedBoard *board;
    uint64_t resume;       // stream bit of the next line's first code bit
    uint8_t *ring;         // ringLines lines of ringStride bytes; line y in slot y % ringLines
    uint32_t ringStride;
    uint8_t *pair;         // the two line halves the component decodes in, ringStride bytes each
    int32_t ringLines;
    JlsGradientCache gradients;  // only the thread that decodes the component's lines touches it
    JlsLineLoop decodeLine;      // the scan's line loop
    LineFlats ringFlats[kMostRingLines];  // the flat ends of the line in each ring slot
    int32_t decoding;      // the line this component's thread decodes, kept by that thread alone
    std::condition_variable wakes;
    // The rest is read and written under the board's lock. A thread tells the
    // board of its finished lines in batches (see DecodeServedComponent), and
    // always before it waits.
    int32_t line;          // the line being decoded (or waiting for room in the ring)
    int32_t finished;      // lines finished
    int32_t status;        // why line `line` failed
    bool failed;
    bool waitsForRoom;
    bool waitsForRead;
    bool readServed;
    uint64_t readBit;
    int32_t readStatus;
};

struct ServedBoard {
    std::mutex lock;
    std::atomic<int32_t> readsWaiting;  // components waiting for a read, also read without the lock
    std::condition_variable callerWakes;
    ServedComponent components[JlsMaxScans];
    std::thread threads[JlsMaxScans];
    int32_t Nf;
    int32_t Y;
    int32_t handle;
    int32_t handedOver;  // lines handed to the sink
    int32_t handOverLines;
    bool callerWaits;
    bool go;  // the first lines are decoded: the threads go on from there
    bool stop;
};

uint8_t *RingLine(const ServedComponent *component, int32_t y) {
    return component->ring + static_cast<size_t>(y % component->ringLines) * component->ringStride;
}

int32_t FinishedByAll(const ServedBoard *board) {
    int32_t finished = board->Y;
    for (int32_t c = 0; c < board->Nf; ++c)
        if (board->components[c].finished < finished) finished = board->components[c].finished;
    return finished;
}

// True when component c waits for a read that comes next in the one-thread
// order once the lines before the reader's line are handed over.
bool ReadIsReached(const ServedBoard *board, int32_t c) {
    const ServedComponent *reader = &board->components[c];
    if (!reader->waitsForRead || reader->readServed) return false;
    for (int32_t other = 0; other < board->Nf; ++other) {
        const int32_t needed = other < c ? reader->line + 1 : reader->line;
        if (other != c && board->components[other].finished < needed) return false;
    }
    return true;
}

// True when component c's posted read comes next in the one-thread order.
bool ReadIsDue(const ServedBoard *board, int32_t c) {
    return board->handedOver >= board->components[c].line && ReadIsReached(board, c);
}

bool HasRoom(const ServedBoard *board, const ServedComponent *component) {
    return board->handedOver > component->line - component->ringLines;
}

// Whether a component that waits for room in its full ring goes on once the
// lines before `handedOver` are handed over: when that frees the slots of its
// next handOverLines lines (or of every line left). Waking it for each freed
// line instead would cost a wake-up of it, and one of the caller's thread,
// for every line it decodes.
bool RoomToGoOn(const ServedBoard *board, const ServedComponent *component, int32_t handedOver) {
    const int32_t upTo = component->line + board->handOverLines < board->Y ? component->line + board->handOverLines
                                                                           : board->Y;
    return handedOver > upTo - 1 - component->ringLines;
}

// True when a component cannot go on until the caller's thread acts: it
// failed, waits for its read, or waits for ring lines the hand-over frees.
bool HeldUp(const ServedBoard *board, const ServedComponent *component) {
    if (component->failed || component->finished == board->Y) return true;
    if (component->waitsForRead) return !component->readServed;
    return component->waitsForRoom && !RoomToGoOn(board, component, board->handedOver);
}

// A read that others have yet to reach, or a full ring while too few lines can
// be handed over for its component to go on, leaves the caller's thread
// asleep: it could do nothing about them. A reached read wakes it, to hand
// over the lines before it and make it.
bool CallerHasWork(const ServedBoard *board) {
    const int32_t ready = FinishedByAll(board);
    if (ready == board->Y || ready >= board->handedOver + board->handOverLines) return true;
    bool heldUp = true;
    for (int32_t c = 0; c < board->Nf; ++c) {
        const ServedComponent *component = &board->components[c];
        if (component->failed || ReadIsReached(board, c) ||
            (component->waitsForRoom && RoomToGoOn(board, component, ready)))
            return true;
        heldUp = heldUp && HeldUp(board, component);
    }
    return heldUp;
}

// Under the lock: whether to wake the caller's thread. The first waker clears
// callerWaits, so that those after it make no call.
bool TakeCallerWake(ServedBoard *board) {
    if (!board->callerWaits || !CallerHasWork(board)) return false;
    board->callerWaits = false;
    return true;
}

// Lets the lock go, then wakes the caller's thread when wake says so.
void UnlockAndWakeCaller(ServedBoard *board, std::unique_lock<std::mutex> *guard, bool wake) {
    guard->unlock();
    if (wake) board->callerWakes.notify_one();
}

// The served record's window read: posted, then waited for. A stopped board
// answers a failed read, which ends the line.
int32_t ServeRead(JlsServedInput *input, uint64_t streamBit) {
    ServedComponent *component = static_cast<ServedComponent *>(input->server);
    ServedBoard *board = component->board;
    std::unique_lock<std::mutex> guard(board->lock);
    component->line = component->finished = component->decoding;
    component->readBit = streamBit;
    component->readServed = false;
    component->waitsForRead = true;
    board->readsWaiting.fetch_add(1, std::memory_order_relaxed);
    if (TakeCallerWake(board)) board->callerWakes.notify_one();  // it waits for the lock this wait lets go
    component->wakes.wait(guard, [&] { return component->readServed || board->stop; });
    component->waitsForRead = false;
    board->readsWaiting.fetch_sub(1, std::memory_order_relaxed);
    return component->readServed ? component->readStatus : StatusReadFailed;
}

// One line, positioned and decoded as DecodePlaneLine does it, in the
// component's line pair (whose other half holds the line above; zeros for line
// 0), then copied into the ring: the lines the decoder writes and reads stay in
// its own core's cache, and only the copy writes the lines the caller's thread
// reads for the merge.
int32_t DecodeServedLine(ServedComponent *component, int32_t y) {
    JlsState *state = &component->input.state;
    uint8_t *current = component->pair + static_cast<size_t>(y % 2) * component->ringStride;
    const uint8_t *above = component->pair + static_cast<size_t>(1 - y % 2) * component->ringStride;
    int32_t status = JlsPositionInput(state, component->resume);
    if (status == StatusSuccess) status = component->decodeLine(state, above, current, &component->gradients);
    if (status != StatusSuccess) return status;
    memcpy(RingLine(component, y), current, ComponentLineBytes(state));
    component->resume = JlsInputPosition(state);
    component->ringFlats[y % component->ringLines] = LineFlats{component->gradients.flatHead, component->gradients.flatTail};
    return StatusSuccess;
}

// Coded bits after which a component's thread tells the board of the lines it
// has finished: cheap lines (runs, flat stretches) go in batches of up to a
// hand-over, so that the threads of a fast image do not take the board's
// lock, and contend for it, for every line; costly lines still go one or two
// at a time, so that the hand-over hardly waits for them, and every line goes
// at once while a read waits (it may wait for this very line).
constexpr uint64_t kTellBits = 8 * 1024;

// Decodes from line y on, without the lock, the lines the thread may decode
// before it looks at the board again: those before `end`, and none past the
// one that takes the batch over kTellBits of coded data. Answers the line it
// stopped before, the failed one when *status says so.
int32_t DecodeServedBatch(ServedComponent *component, int32_t y, int32_t end, int32_t *status) {
    const uint64_t start = component->resume;
    *status = StatusSuccess;
    while (y < end) {
        component->decoding = y;
        *status = DecodeServedLine(component, y);
        if (*status != StatusSuccess) return y;
        ++y;
        if (component->resume - start >= kTellBits ||
            component->board->readsWaiting.load(std::memory_order_relaxed) != 0)
            break;
    }
    return y;
}

// A component's thread, from the line after those the caller's thread decoded:
// line y goes into the ring slot of line y - ringLines, once that line is
// handed over.
void DecodeServedComponent(ServedComponent *component) {
    ServedBoard *board = component->board;
    std::unique_lock<std::mutex> guard(board->lock);
    component->wakes.wait(guard, [&] { return board->go || board->stop; });
    bool wake = false;  // this thread took the caller's wake and owes the call
    int32_t y = component->finished;
    while (y < board->Y && !board->stop) {
        component->line = y;
        if (!HasRoom(board, component)) {
            component->waitsForRoom = true;
            if (wake || TakeCallerWake(board)) board->callerWakes.notify_one();
            wake = false;
            component->wakes.wait(guard,
                                  [&] { return board->stop || RoomToGoOn(board, component, board->handedOver); });
            component->waitsForRoom = false;
            if (board->stop) break;
        }
        // A batch of at most a hand-over of lines, all in ring slots the
        // hand-over has freed already.
        const int32_t roomEnd = board->handedOver + component->ringLines;
        int32_t end = y + board->handOverLines < board->Y ? y + board->handOverLines : board->Y;
        if (end > roomEnd) end = roomEnd;
        UnlockAndWakeCaller(board, &guard, wake);
        int32_t status = StatusSuccess;
        y = DecodeServedBatch(component, y, end, &status);
        guard.lock();
        component->line = component->finished = y;
        if (status != StatusSuccess) {
            component->status = status;
            component->failed = true;
            break;
        }
        wake = TakeCallerWake(board);
    }
    UnlockAndWakeCaller(board, &guard, wake || TakeCallerWake(board));
}

// Every component's record takes its scan's window, run state and position
// from where the one-thread driver would start it; reads go to ServeRead.
int32_t PrepareServedComponents(const JlsState *state, const ComponentScanState *components, ServedBoard *board) {
    board->Nf = state->Nf;
    board->Y = state->Y;
    board->handle = state->handle;
    board->handedOver = 0;
    board->readsWaiting.store(0, std::memory_order_relaxed);
    board->callerWaits = false;
    board->go = board->stop = false;
    const uint32_t ringStride = (ComponentLineBytes(state) + 8u) & ~3u;  // room past X, kept zero
    const uint32_t fitting = kRingBytes / ringStride;
    const int32_t ringLines = fitting >= uint32_t{kMostRingLines}    ? kMostRingLines
                              : fitting <= uint32_t{kLeastRingLines} ? kLeastRingLines
                                                                     : static_cast<int32_t>(fitting);
    board->handOverLines = ringLines / 4 < kMostHandOverLines ? ringLines / 4 : kMostHandOverLines;
    for (int32_t c = 0; c < JlsMaxScans; ++c) board->components[c].ring = board->components[c].pair = nullptr;
    for (int32_t c = 0; c < state->Nf; ++c) {
        ServedComponent *component = &board->components[c];
        component->input.state = *state;
        component->input.serveRead = ServeRead;
        component->input.server = component;
        SwapInWindow(&component->input.state, &components[c].window);
        component->input.state.handle = JlsServedReadsHandle;
        component->input.state.RUNindex = components[c].RUNindex;
        component->input.state.lineStartRc = components[c].lineStartRc;
        component->board = board;
        component->resume = components[c].resume;
        component->ringStride = ringStride;
        component->ringLines = ringLines;
        component->line = component->finished = component->decoding = 0;
        component->status = StatusSuccess;
        component->failed = component->waitsForRoom = component->waitsForRead = component->readServed = false;
        component->readBit = 0;
        component->readStatus = StatusSuccess;
        JlsClearGradientCache(&component->gradients);
        component->decodeLine = JlsComponentLineLoopFor(&component->input.state);
        component->ring = AllocateZeroed(static_cast<uint32_t>(ringLines) * ringStride);
        if (component->ring == nullptr) return StatusNoMemory;
        component->pair = AllocateZeroed(2 * ringStride);
        if (component->pair == nullptr) return StatusNoMemory;
    }
    return StatusSuccess;
}

void ReleaseServedComponents(ServedBoard *board) {
    for (int32_t c = 0; c < JlsMaxScans; ++c) {
        if (board->components[c].ring != nullptr) JLS_FREE(board->components[c].ring, JLS_SOURCE_DECODE);
        if (board->components[c].pair != nullptr) JLS_FREE(board->components[c].pair, JLS_SOURCE_DECODE);
    }
}

// Starts a thread per component; false when one cannot start.
bool StartServedThreads(ServedBoard *board) {
    for (int32_t c = 0; c < board->Nf; ++c) {
        try {
            board->threads[c] = std::thread(DecodeServedComponent, &board->components[c]);
        } catch (const std::system_error &) {
            return false;
        }
    }
    return true;
}

// Line 0 of every component, decoded on the caller's thread while the
// threads start, its reads made straight from the file: that is the one-thread
// order, in which each component's first read waits for the line 0 of every
// component before it, and decoding it here spares the threads a chain of
// wake-ups, one component after another, before the last of them can begin.
// A failure ends the decoding there, as it ends the one-thread driver.
int32_t DecodeFirstLines(ServedBoard *board) {
    for (int32_t c = 0; c < board->Nf; ++c) {
        ServedComponent *component = &board->components[c];
        component->input.state.handle = board->handle;
        const int32_t status = DecodeServedLine(component, 0);
        component->input.state.handle = JlsServedReadsHandle;
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// The threads go on from line 1.
void LetServedThreadsGo(ServedBoard *board) {
    {
        std::lock_guard<std::mutex> guard(board->lock);
        for (int32_t c = 0; c < board->Nf; ++c) board->components[c].line = board->components[c].finished = 1;
        board->go = true;
    }
    for (int32_t c = 0; c < board->Nf; ++c) board->components[c].wakes.notify_one();
}

void StopServedThreads(ServedBoard *board) {
    {
        std::lock_guard<std::mutex> guard(board->lock);
        board->stop = true;
    }
    for (int32_t c = 0; c < board->Nf; ++c) board->components[c].wakes.notify_one();
    for (std::thread &thread : board->threads)
        if (thread.joinable()) thread.join();
}

// Lines from up to end, merged straight out of the components' rings, to the sink.
int32_t HandOverServedLines(const JlsState *state, const ServedBoard *board, const DriverBuffers *buffers,
                            int32_t from, int32_t end, const JlsLineSink *sink) {
    for (int32_t y = from; y < end; ++y) {
        const uint8_t *planes[JlsMaxScans];
        LineFlats flats = WholeFlats(state);
        for (int32_t c = 0; c < state->Nf; ++c) {
            const ServedComponent *component = &board->components[c];
            planes[c] = RingLine(component, y);
            JoinFlats(&flats, component->ringFlats[y % component->ringLines]);
        }
        const int32_t status = PutPlaneLines(state, buffers, planes, y, flats, sink);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// The failure that comes first in the one-thread order; once nothing can move,
// one always exists (whatever waits, waits on a line before it).
int32_t FirstServedFailure(const ServedBoard *board) {
    int32_t status = StatusNoCodedData;
    int32_t firstKey = kNoFailure;
    for (int32_t c = 0; c < board->Nf; ++c) {
        const ServedComponent *component = &board->components[c];
        const int32_t key = component->line * board->Nf + c;
        if (component->failed && key < firstKey) {
            firstKey = key;
            status = component->status;
        }
    }
    return status;
}

// Under the lock: the lines every component has finished handed over, the
// lock let go meanwhile; then the components the freed ring lines let go on
// are woken. Answers the sink's status.
int32_t HandOverReadyLines(const JlsState *state, ServedBoard *board, const DriverBuffers *buffers,
                           const JlsLineSink *sink, std::unique_lock<std::mutex> *guard) {
    const int32_t from = board->handedOver, ready = FinishedByAll(board);
    guard->unlock();
    const int32_t status = HandOverServedLines(state, board, buffers, from, ready, sink);
    guard->lock();
    if (status != StatusSuccess) return status;
    board->handedOver = ready;
    bool wake[JlsMaxScans] = {};
    for (int32_t c = 0; c < board->Nf; ++c)
        wake[c] = board->components[c].waitsForRoom && RoomToGoOn(board, &board->components[c], board->handedOver);
    guard->unlock();
    for (int32_t c = 0; c < board->Nf; ++c)
        if (wake[c]) board->components[c].wakes.notify_one();
    guard->lock();
    return StatusSuccess;
}

// Under the lock: component c's read made, the lock let go meanwhile, and
// the component woken.
void MakeDueRead(ServedBoard *board, int32_t c, std::unique_lock<std::mutex> *guard) {
    ServedComponent *reader = &board->components[c];
    guard->unlock();
    reader->readStatus = JlsReadWindowFrom(&reader->input.state, board->handle, reader->readBit);
    guard->lock();
    reader->readServed = true;
    guard->unlock();
    reader->wakes.notify_one();
    guard->lock();
}

// The caller's thread: hands finished lines over, makes the reads that are
// due, and ends at the last line, a refused line, or once every component is
// held up, with the first failure.
int32_t ServeComponents(const JlsState *state, ServedBoard *board, const DriverBuffers *buffers,
                        const JlsLineSink *sink) {
    std::unique_lock<std::mutex> guard(board->lock);
    for (;;) {
        if (board->handedOver < FinishedByAll(board)) {
            const int32_t status = HandOverReadyLines(state, board, buffers, sink, &guard);
            if (status != StatusSuccess) return status;
            continue;
        }
        if (board->handedOver == board->Y) return StatusSuccess;
        int32_t due = 0;
        while (due < board->Nf && !ReadIsDue(board, due)) ++due;
        if (due < board->Nf) {
            MakeDueRead(board, due, &guard);
            continue;
        }
        bool moving = false;
        for (int32_t c = 0; c < board->Nf; ++c) moving = moving || !HeldUp(board, &board->components[c]);
        if (!moving) return FirstServedFailure(board);
        board->callerWaits = true;
        board->callerWakes.wait(guard);
        board->callerWaits = false;  // also after a spurious wake-up
    }
}

// The served driver over prepared components; where a thread cannot start,
// the one-thread driver decodes instead, as nothing has been read yet.
int32_t DecodePlanesServed(JlsState *state, ComponentScanState *components, const DriverBuffers *buffers,
                           const JlsLineSink *sink) {
    ServedBoard board;
    int32_t status = PrepareServedComponents(state, components, &board);
    if (status == StatusSuccess) {
        if (StartServedThreads(&board)) {
            status = board.Y > 0 ? DecodeFirstLines(&board) : StatusSuccess;
            if (status == StatusSuccess && board.Y > 0) LetServedThreadsGo(&board);
            if (status == StatusSuccess) status = ServeComponents(state, &board, buffers, sink);
            StopServedThreads(&board);
        } else {
            StopServedThreads(&board);
            status = DecodePlanesOnRecords(state, components, buffers, sink);
        }
    }
    ReleaseServedComponents(&board);
    return status;
}

#endif  // JLS_THREADS

// ---- Line-interleaved: the components' lines follow one another in one scan. ----

int32_t DecodeInterleavedLines(JlsState *state, const DriverBuffers *buffers, const JlsLineSink *sink) {
    const uint32_t componentBytes = ComponentLineBytes(state);
    // The components share the record's context store and keep their own run state.
    JlsGradientCache gradients;
    JlsClearGradientCache(&gradients);
    int32_t runIndex[JlsMaxScans] = {};
    uint16_t startRc[JlsMaxScans] = {};
    const JlsLineLoop decodeLine = JlsComponentLineLoopFor(state);
    HeldLines held;
    StartHeldLines(&held);
    for (int32_t y = 0; y < state->Y; ++y) {
        const uint8_t *above = HalfFor(buffers->lines, state->lineStride, y, false);
        uint8_t *current = HalfFor(buffers->lines, state->lineStride, y, true);
        LineFlats flats = WholeFlats(state);
        for (int32_t c = 0; c < state->Nf; ++c) {
            uint8_t *line = current + c * componentBytes;
            state->RUNindex = runIndex[c];
            state->lineStartRc = startRc[c];
            TellHeld(&held, c, y, &gradients);
            const int32_t status = decodeLine(state, above + c * componentBytes, line, &gradients);
            if (status != StatusSuccess) return status;
            runIndex[c] = state->RUNindex;
            startRc[c] = state->lineStartRc;
            NoteHeld(&held, state, c, y, &gradients, line);
            AddFlats(&flats, &gradients);
        }
        const int32_t status = PutComponentLines(state, buffers, current, y, flats, sink);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// ---- Sample-interleaved: pixel lines, already in pixel order. ----

int32_t DecodePixelLines(JlsState *state, const DriverBuffers *buffers, const JlsLineSink *sink) {
    JlsGradientCache gradients;
    JlsClearGradientCache(&gradients);
    for (int32_t y = 0; y < state->Y; ++y) {
        const uint8_t *above = HalfFor(buffers->lines, state->lineStride, y, false);
        uint8_t *current = HalfFor(buffers->lines, state->lineStride, y, true);
        int32_t status = JlsDecodeSampleInterleavedLine(state, above, current, &gradients);
        if (status == StatusSuccess) status = PutPixelLine(state, buffers, current, y, sink);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// The drivers of the one-scan modes: run state cleared, buffers acquired, the
// lines decoded, the buffers released whatever the outcome.
int32_t DecodeOneScan(JlsState *state, bool mergeLines,
                      int32_t (*decodeLines)(JlsState *, const DriverBuffers *, const JlsLineSink *),
                      const JlsLineSink *sink) {
    state->RUNindex = 0;
    state->endOfData = 0;
    DriverBuffers buffers = {nullptr, nullptr};
    int32_t status = AcquireBuffers(state, mergeLines, &buffers);
    if (status == StatusSuccess) status = decodeLines(state, &buffers, sink);
    ReleaseBuffers(&buffers);
    return status;
}

// Puts the reader at the first coded byte. The window that the header parse
// left usually holds it, up to and including its end (the first read then
// re-reads the window from there on, as a read at the window's end does).
int32_t PositionAtCodedData(JlsState *state) {
    const uint64_t first = static_cast<uint32_t>(state->headerLength);
    const int64_t windowStart = state->inMemory ? 0 : static_cast<int64_t>(state->streamPos) - state->windowBits / 8;
    const uint64_t windowEnd = static_cast<uint64_t>(windowStart) + static_cast<uint32_t>(state->windowBits) / 8;
    if (windowStart >= 0 && first >= static_cast<uint64_t>(windowStart) && (state->inMemory || first <= windowEnd)) {
        state->bitPos = static_cast<uint32_t>(8 * (first - static_cast<uint64_t>(windowStart)));
        return StatusSuccess;
    }
    return JlsPositionInput(state, 8 * first);
}

}  // namespace

namespace {

// The non-interleaved drivers' common frame: components prepared, their
// windows and the line buffers acquired, the planes decoded by decodePlanes,
// everything released whatever the outcome.
int32_t DecodeNonInterleavedWith(JlsState *state, const JlsLineSink *sink,
                                 int32_t (*decodePlanes)(JlsState *, ComponentScanState *, const DriverBuffers *,
                                                         const JlsLineSink *)) {
    ComponentScanState components[JlsMaxScans];
    DriverBuffers buffers = {nullptr, nullptr};
    ScanWindow input;
    int32_t status = AcquireScanWindows(state, components, &input);
    if (status == StatusSuccess) status = PrepareComponents(state, components);
    if (status == StatusSuccess) status = AcquireBuffers(state, true, &buffers);
    if (status == StatusSuccess) status = decodePlanes(state, components, &buffers, sink);
    ReleaseBuffers(&buffers);
    ReleaseScanWindows(state, components, &input);
    return status;
}

}  // namespace

int32_t JlsDecodeNonInterleaved(JlsState *state, const JlsLineSink *sink) {
    return DecodeNonInterleavedWith(state, sink, DecodePlanes);
}

int32_t JlsDecodeNonInterleavedServed(JlsState *state, const JlsLineSink *sink) {
#if JLS_THREADS
    if (OwnWindows(state) && BandThreadsPay(state)) return DecodeNonInterleavedWith(state, sink, DecodePlanesServed);
#endif
    return JlsDecodeNonInterleavedOnRecords(state, sink);
}

int32_t JlsDecodeNonInterleavedOnRecords(JlsState *state, const JlsLineSink *sink) {
    return DecodeNonInterleavedWith(state, sink, DecodePlanesOnRecords);
}

int32_t JlsDecodeNonInterleavedSideBySide(JlsState *state, const JlsLineSink *sink) {
    ComponentTask tasks[JlsMaxScans];
    for (ComponentTask &task : tasks) task.band = nullptr;
    DriverBuffers buffers = {nullptr, nullptr};
    const bool intoRows = DecodesIntoRows(state, sink);
    int32_t status = PrepareComponentTasks(state, tasks, intoRows ? kRowRingBands : 2);
    if (status == StatusSuccess) status = AcquireBuffers(state, true, &buffers);
    if (status == StatusSuccess) status = DecodeSideBySide(state, tasks, &buffers, sink, intoRows);
    ReleaseBuffers(&buffers);
    ReleaseComponentTasks(tasks);
    return status;
}

int32_t JlsDecodeLineInterleaved(JlsState *state, const JlsLineSink *sink) {
    return DecodeOneScan(state, true, DecodeInterleavedLines, sink);
}

int32_t JlsDecodeSampleInterleaved(JlsState *state, const JlsLineSink *sink) {
    return DecodeOneScan(state, false, DecodePixelLines, sink);
}

int32_t JlsDecodeScans(JlsState *state, const JlsLineSink *sink) {
    if (state->ILV < 0 || state->ILV > 2) return StatusInvalidStream;  // no driver decodes it
    if (state->ILV == 0) {
        // Streams too small for the threads to pay decode on the caller's thread.
        if (state->Nf > 1 && !BandThreadsPay(state)) return JlsDecodeNonInterleavedOnRecords(state, sink);
        if (!JlsSideBySideApplies(state)) return JlsDecodeNonInterleaved(state, sink);
        return state->inMemory ? JlsDecodeNonInterleavedSideBySide(state, sink)
                               : JlsDecodeNonInterleavedServed(state, sink);
    }
    const int32_t status = PositionAtCodedData(state);
    if (status != StatusSuccess) return status;
    if (state->ILV == 1) return JlsDecodeLineInterleaved(state, sink);
    return JlsDecodeSampleInterleaved(state, sink);
}
