/*
 * Calls the filter's exports for the tool and checks that the filter keeps its side of the
 * exchange. For loads and saves by file name, a record on the stack carries a bitmap and a pointer
 * to progress data; the filter passes the bitmap's address back to the callbacks, which recover
 * the progress from it. A thread-local pointer, set just around the export call, lets them refuse
 * a bitmap that is not the current one. Callbacks report trouble by storing a text and answering
 * ToolCallbackStopped, and the calling function turns that text into the outcome's detail. The
 * memory variants use no callbacks and check sizes instead.
 */
#include "host_bridge.h"

#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

#include "host/host.h"

namespace jls {
namespace {

// ---- Loading: the row callback finds its target from the bitmap pointer. ----

struct LoadProgress {
    // Also the index of the row due next, since rows must come in order from 0.
    int32_t rowsDelivered = 0;
    std::string failure;
    const RowSink *sink = nullptr;
    std::exception_ptr sinkError;  // thrown by the sink, rethrown once the filter has returned
};

struct LoadTarget {
    BitmapRecord bitmap;  // first member, so that a pointer to it is a pointer to the target
    LoadProgress *progress;
};
// Only in a standard-layout type may a pointer to the first member be cast to a pointer to the
// whole, which ReceiveRow does.
static_assert(std::is_standard_layout_v<LoadTarget>);

// The load under way on this thread. Checked before the callback trusts the
// bitmap pointer it is given.
thread_local LoadTarget *activeLoad = nullptr;

// Accepts one row at a time, strictly in order, and hands it to the sink. A bitmap that is not the
// active one is refused without a message, since there is no progress record to put it in.
int32_t JLS_STDCALL ReceiveRow(int32_t, BitmapRecord *bitmap, uint8_t *rowBytes, int32_t rowFlags, int32_t row,
                               int32_t rowCount, int32_t) {
    if (activeLoad == nullptr || bitmap != &activeLoad->bitmap) return ToolCallbackStopped;
    LoadProgress &progress = *reinterpret_cast<LoadTarget *>(bitmap)->progress;
    const int32_t height = bitmap->height;
    if (rowBytes == nullptr || rowCount != 1 || row != progress.rowsDelivered || row >= height) {
        progress.failure = "the filter delivered row " + std::to_string(row) + " (count " + std::to_string(rowCount) +
                           ") where row " + std::to_string(progress.rowsDelivered) + " was due";
        return ToolCallbackStopped;
    }
    // Row 0 of 3 must carry Always and First, row 1 Always alone, row 2 Always and Last; the
    // single row of an image of height 1 carries all three.
    const int32_t expectedFlags = RowFlagAlways | (row == 0 ? RowFlagFirst : 0) | (row == height - 1 ? RowFlagLast : 0);
    if (rowFlags != expectedFlags) {
        progress.failure = "row " + std::to_string(row) + " came with flags " + std::to_string(rowFlags) +
                           " instead of " + std::to_string(expectedFlags);
        return ToolCallbackStopped;
    }
    try {
        (*progress.sink)(rowBytes, row);
    } catch (...) {
        // The exception must not unwind through the filter's own frames, so it is parked here and
        // LoadThroughFile rethrows it.
        progress.sinkError = std::current_exception();
        return ToolCallbackStopped;
    }
    // Counted only after the sink has taken the row, so a row whose sink threw is not reported as
    // delivered.
    ++progress.rowsDelivered;
    return StatusSuccess;
}

// ---- Saving: the callbacks find the image from the source bitmap pointer. ----

struct SaveProgress {
    // shape, rows and sink are borrowed from the caller of SaveThroughFile and are used only while
    // fltSave runs.
    const FilterRows *shape = nullptr;
    std::span<uint8_t> rows;
    const SaveProgressSink *sink = nullptr;
    int32_t prepared = 0;
    int32_t released = 0;
    // A sum over the requests: rows fetched twice count twice.
    int32_t fetched = 0;
    std::string failure;
};

struct SaveSource {
    BitmapRecord bitmap;  // first member, as in LoadTarget
    SaveProgress *progress;
};
static_assert(std::is_standard_layout_v<SaveSource>);

thread_local SaveSource *activeSave = nullptr;

// Gives null for a bitmap that is not the one being saved on this thread; each callback then stops
// the save without a message.
SaveProgress *ProgressOf(BitmapRecord *source) {
    if (activeSave == nullptr || source != &activeSave->bitmap) return nullptr;
    return reinterpret_cast<SaveSource *>(source)->progress;
}

// The block the filter reads the image from is the tool's own copy of it.
int32_t JLS_STDCALL PrepareImage(BitmapRecord *source, BitmapRecord **prepared, int32_t bitsPerPixel, uint32_t *,
                                 uint8_t **block, int32_t sourceHeight, int32_t, int32_t, int32_t *extra) {
    SaveProgress *progress = ProgressOf(source);
    if (progress == nullptr || prepared == nullptr || block == nullptr || extra == nullptr) return ToolCallbackStopped;
    // The rows are handed over as they are, with no conversion, so a request for another depth or
    // height cannot be met.
    if (bitsPerPixel != source->bitsPerPixel || sourceHeight != source->height) {
        progress->failure = "the filter asked for the image at " + std::to_string(bitsPerPixel) + " bits and " +
                            std::to_string(sourceHeight) + " rows";
        return ToolCallbackStopped;
    }
    // Nothing is allocated: the prepared bitmap is the source itself, which CopyRows relies on
    // when it compares the two, and the block is the caller's rows.
    ++progress->prepared;
    *prepared = source;
    *block = progress->rows.data();
    *extra = 0;
    return StatusSuccess;
}

// Puts the requested rows at destination, inside the block that PrepareImage handed out. The end
// of the row range is summed in 64 bits so that it cannot overflow: at height 100, firstRow 98
// with rowCount 3 gives 101 and is refused.
int32_t JLS_STDCALL CopyRows(BitmapRecord *source, BitmapRecord *prepared, uint8_t *destination, int32_t firstRow,
                             int32_t rowCount, uint32_t, int32_t, int32_t, int32_t) {
    SaveProgress *progress = ProgressOf(source);
    if (progress == nullptr) return ToolCallbackStopped;
    const FilterRows &shape = *progress->shape;
    const uint8_t *blockStart = progress->rows.data();
    const uint8_t *blockEnd = blockStart + progress->rows.size();
    const bool inside = destination != nullptr && destination >= blockStart && rowCount >= 1 && firstRow >= 0 &&
                        int64_t(firstRow) + rowCount <= shape.height &&
                        uint64_t(blockEnd - destination) >= uint64_t(rowCount) * shape.rowBytes;
    if (prepared != source || !inside) {
        progress->failure = "the filter asked for rows " + std::to_string(firstRow) + " + " + std::to_string(rowCount) +
                            " outside the image or its block";
        return ToolCallbackStopped;
    }
    // The rows usually are where the filter asks for them already.
    const uint8_t *from = blockStart + size_t(firstRow) * shape.rowBytes;
    // Source and destination lie in the same block and may overlap, hence memmove. With rowBytes
    // 300, rows 1 and 2 wanted at the start of the block move 600 bytes from offset 300 to offset
    // 0.
    if (from != destination) std::memmove(destination, from, size_t(rowCount) * shape.rowBytes);
    progress->fetched += rowCount;
    if (*progress->sink) (*progress->sink)(progress->fetched);
    return StatusSuccess;
}

// Frees nothing, because the block belongs to the caller; it clears the filter's pointers and
// counts the call so that SaveThroughFile can match it against the prepares.
int32_t JLS_STDCALL ReleaseImage(BitmapRecord *source, BitmapRecord **prepared, uint32_t *, uint8_t **block, int32_t *) {
    SaveProgress *progress = ProgressOf(source);
    if (progress == nullptr) return ToolCallbackStopped;
    ++progress->released;
    if (block != nullptr) *block = nullptr;
    if (prepared != nullptr) *prepared = nullptr;
    return StatusSuccess;
}

// A bitmap information header: size, width, height, planes, bit count,
// compression, image size; the filter reads width, height and bit count.
void FillInfoHeader(uint8_t (&header)[40], const FilterRows &shape, uint32_t pixelBytes) {
    const int32_t headerBytes = 40;
    const int16_t planes = 1;
    const int16_t bitCount = static_cast<int16_t>(shape.bitsPerPixel);
    // Fields not written below stay zero, among them the compression at offset 16, where 0 means
    // uncompressed.
    std::memset(header, 0, sizeof header);
    std::memcpy(header + 0, &headerBytes, 4);
    std::memcpy(header + 4, &shape.width, 4);
    std::memcpy(header + 8, &shape.height, 4);
    std::memcpy(header + 12, &planes, 2);
    std::memcpy(header + 14, &bitCount, 2);
    std::memcpy(header + 20, &pixelBytes, 4);
}

}  // namespace

FilterOutcome QueryFileInfo(const std::u16string &name, FileInfoRecord &info, bool &opened) {
    FilterOutcome outcome;
    const int32_t handle = HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission);
    opened = handle != -1;
    // info is left untouched in this case; it is cleared only once the file is open.
    if (!opened) {
        outcome.status = StatusCannotOpen;
        return outcome;
    }
    InfoRecord record{};
    std::memset(&info, 0, sizeof info);
    record.fileHandle = handle;
    record.fileInfo = &info;
    outcome.status = fltInfo(&record);
    (void)HostClose(handle);
    return outcome;
}

FilterOutcome LoadThroughFile(const std::u16string &name, const FilterRows &shape, const RowSink &sink) {
    FilterOutcome outcome;
    LoadProgress progress;
    progress.sink = &sink;
    LoadTarget target{};
    target.progress = &progress;
    // A target of 24 bits per pixel asks the filter for direct delivery: each
    // row goes to the callback as it is decoded, in the stream's own layout,
    // and nothing collects the image. The record holds no pixel memory.
    target.bitmap.width = shape.width;
    target.bitmap.height = shape.height;
    target.bitmap.bitsPerPixel = 24;
    target.bitmap.bytesPerRow = int32_t(shape.rowBytes);
    LoadRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &target.bitmap;
    record.rowCallback = ReceiveRow;
    // One load per thread at a time: a sink that called LoadThroughFile itself would leave this
    // pointer null, and the next row of the outer load would be refused.
    activeLoad = &target;
    outcome.status = fltLoad(&record);
    activeLoad = nullptr;

    // The sink's own exception comes before any other result, and it is thrown only after
    // activeLoad has been reset, so no stale pointer to this stack frame remains.
    if (progress.sinkError) std::rethrow_exception(progress.sinkError);
    if (!progress.failure.empty()) {
        outcome.detail = progress.failure;
    } else if (outcome.status == StatusSuccess && progress.rowsDelivered != shape.height) {
        outcome.detail = "the filter answered success but delivered " + std::to_string(progress.rowsDelivered) +
                         " of " + std::to_string(shape.height) + " rows";
    }
    return outcome;
}

FilterOutcome LoadThroughMemory(std::span<const uint8_t> stream, uint32_t bufferBytes, int32_t bitsWanted,
                                std::unique_ptr<uint8_t[]> &rows) {
    FilterOutcome outcome;
    // A size of 0 stands for an image that does not fit. status stays StatusSuccess here, so ok()
    // is false only because detail is set.
    if (bufferBytes == 0) {
        outcome.detail = "the image is too large for the filter's memory export (more than 4 GB)";
        return outcome;
    }
    // Plain new leaves the bytes uninitialised, whereas make_unique would write zeros to the whole
    // buffer first.
    rows.reset(new uint8_t[bufferBytes]);
    outcome.status = fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows.get(), 0, 0, 0, bitsWanted, 0, 0);
    return outcome;
}

FilterOutcome SaveThroughFile(const std::u16string &name, const FilterRows &shape, std::span<uint8_t> rows,
                              int32_t nearValue, int32_t formatCode, const SaveProgressSink &sink) {
    FilterOutcome outcome;
    SaveProgress progress;
    progress.shape = &shape;
    progress.rows = rows;
    progress.sink = &sink;
    SaveSource source{};
    source.progress = &progress;
    source.bitmap.width = shape.width;
    source.bitmap.height = shape.height;
    source.bitmap.bitsPerPixel = shape.bitsPerPixel;
    source.bitmap.bytesPerRow = int32_t(shape.rowBytes);
    SaveRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &source.bitmap;
    record.bitsPerPixel = shape.bitsPerPixel;
    record.formatCode = formatCode;
    record.quality = nearValue;
    record.prepareImage = PrepareImage;
    record.releaseImage = ReleaseImage;
    record.getRows = CopyRows;
    activeSave = &source;
    outcome.status = fltSave(&record);
    activeSave = nullptr;

    // A callback's message explains the failure best, so it wins over the count check. Otherwise
    // an image prepared once and never released makes the save fail even if the filter answered
    // success.
    if (!progress.failure.empty()) {
        outcome.detail = progress.failure;
    } else if (progress.released != progress.prepared) {
        outcome.detail = "the filter prepared the image " + std::to_string(progress.prepared) + " time(s) but released it " +
                         std::to_string(progress.released) + " time(s)";
    }
    return outcome;
}

FilterOutcome SaveThroughMemory(std::span<uint8_t> rows, const FilterRows &shape, int32_t nearValue,
                                int32_t formatCode, std::vector<uint8_t> &stream) {
    FilterOutcome outcome;
    // The export reads pixelBytes of rows and may write up to outputBytes; the
    // two differ for packed 12-bit rows, whose output counts two bytes a sample.
    const uint32_t pixelBytes = JlsSaveBufferPixelBytes(uint32_t(shape.width), uint32_t(shape.height), shape.bitsPerPixel);
    const uint32_t outputBytes = JlsSaveBufferOutputBytes(uint32_t(shape.width), uint32_t(shape.height), shape.bitsPerPixel);
    // Keeps the export from reading past the end of rows; a size of 0 from either helper is
    // refused as well.
    if (pixelBytes == 0 || outputBytes == 0 || rows.size() < pixelBytes) {
        outcome.detail = "the image cannot be handed to the filter's memory export at " +
                         std::to_string(shape.bitsPerPixel) + " bits per pixel";
        return outcome;
    }
    alignas(4) uint8_t header[40];
    FillInfoHeader(header, shape, pixelBytes);
    std::vector<uint8_t> output(outputBytes, 0);
    // Starts at an impossible value, so that a success answer that never set the length is caught
    // below.
    int32_t length = -1;
    outcome.status = fltSaveBuffer(rows.data(), header, output.data(), &length, nearValue, 0, formatCode, 0, 0);
    if (outcome.status != StatusSuccess) return outcome;
    if (length <= 0 || uint64_t(length) > output.size()) {
        outcome.detail = "the filter answered success with a stream length of " + std::to_string(length) +
                         " for a buffer of " + std::to_string(output.size()) + " bytes";
        return outcome;
    }
    // stream is replaced only at this point; on the earlier returns the caller's vector keeps its
    // contents.
    output.resize(size_t(length));
    stream = std::move(output);
    return outcome;
}

}  // namespace jls
