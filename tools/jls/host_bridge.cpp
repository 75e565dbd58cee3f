#include "host_bridge.h"

#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

#include "host/host.h"

namespace jls {
namespace {

constexpr int32_t BitmapRecordBytes = 216;

// Releases the pixel memory of a bitmap the kernel created, in place, when the
// guard goes away.
struct BitmapGuard {
    BitmapRecord *record;
    ~BitmapGuard() {
        if (record->bitmapFlags & 1) (void)HostFreeBitmap(record);
    }
};

// Creates record with the layout's shape; empty detail on success.
std::string CreateBitmap(BitmapRecord &record, const RowLayout &layout) {
    std::memset(&record, 0, sizeof record);
    int32_t status = HostCreateBitmap(&record, BitmapRecordBytes, 1, layout.width, layout.height,
                                      layout.bitsPerPixel, 0, 0, 0, 0, 0);
    if (status != 1) {
        return "the kernel cannot create a bitmap of " + std::to_string(layout.width) + " x " +
               std::to_string(layout.height) + " at " + std::to_string(layout.bitsPerPixel) +
               " bits (status " + std::to_string(status) + ")";
    }
    if (uint32_t(record.bytesPerRow) != layout.rowBytes) return "the kernel's bitmap rows have an unexpected size";
    return {};
}

// Moves rows between a bitmap and contiguous memory; empty detail on success.
std::string PutRows(BitmapRecord &bitmap, const uint8_t *rows, const RowLayout &layout) {
    int32_t status = HostBeginAccess(&bitmap, 0);
    for (int32_t y = 0; status == 1 && y < layout.height; ++y) {
        if (HostPutRow(&bitmap, rows + size_t(layout.rowBytes) * size_t(y), y, int32_t(layout.rowBytes)) <= 0) status = 0;
    }
    HostEndAccess(&bitmap, 1, status);
    return status == 1 ? std::string() : "the kernel refused to store the image's rows";
}

// ---- Loading: the row callback finds its target from the bitmap pointer. ----

struct LoadProgress {
    int32_t rowsDelivered = 0;
    std::string failure;
    const RowSink *sink = nullptr;
    std::exception_ptr sinkError;  // thrown by the sink, rethrown once the filter has returned
};

struct LoadTarget {
    BitmapRecord bitmap;  // first member, so that a pointer to it is a pointer to the target
    LoadProgress *progress;
};
static_assert(std::is_standard_layout_v<LoadTarget>);

// The load under way on this thread. Checked before the callback trusts the
// bitmap pointer it is given.
thread_local LoadTarget *activeLoad = nullptr;

int32_t JLS_STDCALL ReceiveRow(int32_t, BitmapRecord *bitmap, uint8_t *rowBytes, int32_t rowFlags, int32_t row,
                               int32_t rowCount, int32_t) {
    if (activeLoad == nullptr || bitmap != &activeLoad->bitmap) return ToolCallbackStopped;
    LoadTarget *target = reinterpret_cast<LoadTarget *>(bitmap);
    LoadProgress &progress = *target->progress;
    const int32_t height = bitmap->height;
    if (rowBytes == nullptr || rowCount != 1 || row != progress.rowsDelivered || row >= height) {
        progress.failure = "the filter delivered row " + std::to_string(row) + " (count " + std::to_string(rowCount) +
                           ") where row " + std::to_string(progress.rowsDelivered) + " was due";
        return ToolCallbackStopped;
    }
    const int32_t expectedFlags = RowFlagAlways | (row == 0 ? RowFlagFirst : 0) | (row == height - 1 ? RowFlagLast : 0);
    if (rowFlags != expectedFlags) {
        progress.failure = "row " + std::to_string(row) + " came with flags " + std::to_string(rowFlags) +
                           " instead of " + std::to_string(expectedFlags);
        return ToolCallbackStopped;
    }
    try {
        (*progress.sink)(rowBytes, row);
    } catch (...) {
        progress.sinkError = std::current_exception();
        return ToolCallbackStopped;
    }
    ++progress.rowsDelivered;
    return StatusSuccess;
}

// ---- Saving: the callbacks find the image from the source bitmap pointer. ----

struct SaveProgress {
    const RowLayout *layout = nullptr;
    std::vector<uint8_t> block;
    int32_t prepared = 0;
    int32_t released = 0;
    std::string failure;
};

struct SaveSource {
    BitmapRecord bitmap;  // first member, as in LoadTarget
    SaveProgress *progress;
};
static_assert(std::is_standard_layout_v<SaveSource>);

thread_local SaveSource *activeSave = nullptr;

SaveProgress *ProgressOf(BitmapRecord *source) {
    if (activeSave == nullptr || source != &activeSave->bitmap) return nullptr;
    return reinterpret_cast<SaveSource *>(source)->progress;
}

int32_t JLS_STDCALL PrepareImage(BitmapRecord *source, BitmapRecord **prepared, int32_t bitsPerPixel, uint32_t *,
                                 uint8_t **block, int32_t sourceHeight, int32_t, int32_t, int32_t *extra) {
    SaveProgress *progress = ProgressOf(source);
    if (progress == nullptr || prepared == nullptr || block == nullptr || extra == nullptr) return ToolCallbackStopped;
    if (bitsPerPixel != source->bitsPerPixel || sourceHeight != source->height) {
        progress->failure = "the filter asked for the image at " + std::to_string(bitsPerPixel) + " bits and " +
                            std::to_string(sourceHeight) + " rows";
        return ToolCallbackStopped;
    }
    try {
        progress->block.assign(static_cast<size_t>(progress->layout->imageBytes), 0);
    } catch (const std::bad_alloc &) {
        progress->failure = "out of memory for the image block";
        return ToolCallbackStopped;
    }
    ++progress->prepared;
    *prepared = source;  // the image is already in the shape the filter wants
    *block = progress->block.data();
    *extra = 0;
    return StatusSuccess;
}

int32_t JLS_STDCALL CopyRows(BitmapRecord *source, BitmapRecord *prepared, uint8_t *destination, int32_t firstRow,
                             int32_t rowCount, uint32_t, int32_t, int32_t, int32_t) {
    SaveProgress *progress = ProgressOf(source);
    if (progress == nullptr) return ToolCallbackStopped;
    const RowLayout &layout = *progress->layout;
    const uint8_t *blockStart = progress->block.data();
    const uint8_t *blockEnd = blockStart + progress->block.size();
    const bool inside = destination != nullptr && destination >= blockStart && rowCount >= 1 && firstRow >= 0 &&
                        int64_t(firstRow) + rowCount <= layout.height &&
                        uint64_t(blockEnd - destination) >= uint64_t(rowCount) * layout.rowBytes;
    if (prepared != source || !inside) {
        progress->failure = "the filter asked for rows " + std::to_string(firstRow) + " + " + std::to_string(rowCount) +
                            " outside the image or its block";
        return ToolCallbackStopped;
    }
    int32_t status = HostBeginAccess(source, 0);
    for (int32_t i = 0; status == 1 && i < rowCount; ++i) {
        if (HostGetRow(source, destination + size_t(i) * layout.rowBytes, firstRow + i, int32_t(layout.rowBytes)) <= 0) {
            status = 0;
        }
    }
    HostEndAccess(source, 1, status);
    if (status != 1) {
        progress->failure = "the kernel refused to give the image's rows";
        return ToolCallbackStopped;
    }
    return StatusSuccess;
}

int32_t JLS_STDCALL ReleaseImage(BitmapRecord *source, BitmapRecord **prepared, uint32_t *, uint8_t **block, int32_t *) {
    SaveProgress *progress = ProgressOf(source);
    if (progress == nullptr) return ToolCallbackStopped;
    ++progress->released;
    if (block != nullptr) *block = nullptr;
    if (prepared != nullptr) *prepared = nullptr;
    std::vector<uint8_t>().swap(progress->block);
    return StatusSuccess;
}

}  // namespace

FilterOutcome QueryFileInfo(const std::u16string &name, FileInfoRecord &info, bool &opened) {
    FilterOutcome outcome;
    const int32_t handle = HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission);
    opened = handle != -1;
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

FilterOutcome LoadThroughFile(const std::u16string &name, const RowLayout &layout, const RowSink &sink) {
    FilterOutcome outcome;
    LoadProgress progress;
    progress.sink = &sink;
    LoadTarget target{};
    target.progress = &progress;
    // A target of 24 bits per pixel asks the filter for direct delivery: each
    // row goes to the callback as it is decoded, in the stream's own layout,
    // and nothing collects the image. The record holds no pixel memory.
    target.bitmap.width = layout.width;
    target.bitmap.height = layout.height;
    target.bitmap.bitsPerPixel = 24;
    target.bitmap.bytesPerRow = int32_t(layout.rowBytes);
    LoadRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &target.bitmap;
    record.rowCallback = ReceiveRow;
    activeLoad = &target;
    outcome.status = fltLoad(&record);
    activeLoad = nullptr;

    if (progress.sinkError) std::rethrow_exception(progress.sinkError);
    if (!progress.failure.empty()) {
        outcome.detail = progress.failure;
    } else if (outcome.status == StatusSuccess && progress.rowsDelivered != layout.height) {
        outcome.detail = "the filter answered success but delivered " + std::to_string(progress.rowsDelivered) +
                         " of " + std::to_string(layout.height) + " rows";
    }
    return outcome;
}

FilterOutcome LoadThroughMemory(std::span<const uint8_t> stream, const RowLayout &layout,
                                std::unique_ptr<uint8_t[]> &rows) {
    FilterOutcome outcome;
    const uint32_t bytes = JlsLoadBufferBytes(uint32_t(layout.width), uint32_t(layout.height), uint32_t(layout.components),
                                              uint32_t(layout.precision), layout.bitsPerPixel);
    if (bytes == 0) {
        outcome.detail = "the image is too large for the filter's memory export (more than 4 GB)";
        return outcome;
    }
    rows.reset(new uint8_t[bytes]);
    outcome.status = fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows.get(), 0, 0, 0, layout.bitsPerPixel,
                                   0, 0);
    return outcome;
}

FilterOutcome SaveThroughFile(const std::u16string &name, const RowLayout &layout, std::span<const uint8_t> rows,
                              int32_t nearValue, int32_t formatCode) {
    FilterOutcome outcome;
    SaveProgress progress;
    progress.layout = &layout;
    SaveSource source{};
    source.progress = &progress;
    BitmapGuard guard{&source.bitmap};
    outcome.detail = CreateBitmap(source.bitmap, layout);
    if (outcome.detail.empty()) outcome.detail = PutRows(source.bitmap, rows.data(), layout);
    if (!outcome.detail.empty()) return outcome;
    SaveRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &source.bitmap;
    record.bitsPerPixel = layout.bitsPerPixel;
    record.formatCode = formatCode;
    record.quality = nearValue;
    record.prepareImage = PrepareImage;
    record.releaseImage = ReleaseImage;
    record.getRows = CopyRows;
    activeSave = &source;
    outcome.status = fltSave(&record);
    activeSave = nullptr;

    if (!progress.failure.empty()) {
        outcome.detail = progress.failure;
    } else if (progress.released != progress.prepared) {
        outcome.detail = "the filter prepared the image " + std::to_string(progress.prepared) + " time(s) but released it " +
                         std::to_string(progress.released) + " time(s)";
    }
    return outcome;
}

FilterOutcome SaveThroughMemory(std::vector<uint8_t> &rows, const RowLayout &layout, int32_t nearValue,
                                int32_t formatCode, std::vector<uint8_t> &stream) {
    FilterOutcome outcome;
    // The export reads pixelBytes of rows and may write up to outputBytes; the
    // two differ for packed 12-bit rows, whose output counts two bytes a sample.
    const uint32_t pixelBytes = JlsSaveBufferPixelBytes(uint32_t(layout.width), uint32_t(layout.height), layout.bitsPerPixel);
    const uint32_t outputBytes = JlsSaveBufferOutputBytes(uint32_t(layout.width), uint32_t(layout.height), layout.bitsPerPixel);
    if (pixelBytes == 0 || outputBytes == 0 || rows.size() < pixelBytes) {
        outcome.detail = "the image cannot be handed to the filter's memory export at " +
                         std::to_string(layout.bitsPerPixel) + " bits per pixel";
        return outcome;
    }
    // A bitmap information header: size, width, height, planes, bit count,
    // compression, image size; the filter reads width, height and bit count.
    alignas(4) uint8_t header[40] = {};
    const int32_t headerBytes = 40;
    const int16_t planes = 1;
    const int16_t bitCount = static_cast<int16_t>(layout.bitsPerPixel);
    std::memcpy(header + 0, &headerBytes, 4);
    std::memcpy(header + 4, &layout.width, 4);
    std::memcpy(header + 8, &layout.height, 4);
    std::memcpy(header + 12, &planes, 2);
    std::memcpy(header + 14, &bitCount, 2);
    std::memcpy(header + 20, &pixelBytes, 4);

    std::vector<uint8_t> output(outputBytes, 0);
    int32_t length = -1;
    outcome.status = fltSaveBuffer(rows.data(), header, output.data(), &length, nearValue, 0, formatCode, 0, 0);
    if (outcome.status != StatusSuccess) return outcome;
    if (length <= 0 || uint64_t(length) > output.size()) {
        outcome.detail = "the filter answered success with a stream length of " + std::to_string(length) +
                         " for a buffer of " + std::to_string(output.size()) + " bytes";
        return outcome;
    }
    output.resize(size_t(length));
    stream = std::move(output);
    return outcome;
}

}  // namespace jls
