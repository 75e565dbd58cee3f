// The filter driven as the toolkit drives it, through the public exports and the
// kernel stand-in: decoding from memory (fltLoadBuffer) and from a file (fltLoad
// into a bitmap made by HostCreateBitmap, rows taken from the row callback), the
// information query (fltInfo), and encoding to memory (fltSaveBuffer with a bitmap
// information header) and to a file (fltSave with the three image callbacks).
//
// Shared by the peer interoperability tests, the benchmarks and the fuzz targets.
#ifndef JLSFILTER_TESTS_PEER_FILTER_ROADS_H
#define JLSFILTER_TESTS_PEER_FILTER_ROADS_H

#include <jlsfilter/jlsfilter.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "host/host.h"
#include "../support/temp_dir.h"
#include "../support/image.h"

namespace jlstest {

// ---- What a stream holds, as far as the layout of the decoded rows goes. ----

struct StreamShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 1;
    int bits = 8;  // P
    int ilv = 0;
};

inline int FormatCodeOfIlv(int ilv) {
    return ilv == 1 ? FormatJlsLineInterleaved : ilv == 2 ? FormatJlsSampleInterleaved : FormatJlsNonInterleaved;
}

// Packed 12-bit rows are for grey images only (a packed line holds X samples).
// A memory load packs when 12 bits are asked of a 12-bit grey stream; a file
// load of a 12-bit grey stream always delivers packed rows.
inline bool MemoryLoadPacks(const StreamShape &shape, int bitsWanted) {
    return shape.bits == 12 && shape.components == 1 && bitsWanted == 12;
}
inline bool FileLoadPacks(const StreamShape &shape) { return shape.bits == 12 && shape.components == 1; }

inline size_t LoadedRowBytes(const StreamShape &shape, bool packed) {
    return packed ? PackedStride(shape.width) : FilterStride(shape.width, shape.components, shape.bits);
}

// Bits per pixel the information query reports, and so the bitmap the toolkit
// makes: 12 for 12-bit grey, else whole bytes per sample.
inline int32_t ReportedBitsPerPixel(const StreamShape &shape) {
    return shape.bits == 12 && shape.components == 1 ? 12 : (shape.bits + 7) / 8 * shape.components * 8;
}

// ---- fltInfo. ----

struct InfoResult {
    int32_t status = 0;
    FileInfoRecord info{};
};

inline InfoResult QueryInfo(const std::string &path) {
    InfoResult result;
    const std::u16string name = Utf16Name(path);
    const int32_t handle = HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission);
    if (handle == -1) {
        result.status = StatusCannotOpen;
        return result;
    }
    InfoRecord record{};
    record.fileHandle = handle;
    record.fileInfo = &result.info;
    result.status = fltInfo(&record);
    HostClose(handle);
    return result;
}

// The shape fltInfo describes; false when what it reports is not a layout this
// harness knows.
inline bool ShapeFromInfo(const FileInfoRecord &info, StreamShape *shape) {
    if (info.width < 0 || info.height < 0) return false;
    shape->width = static_cast<uint32_t>(info.width);
    shape->height = static_cast<uint32_t>(info.height);
    shape->components = info.componentCode == 2 ? 1 : 3;
    shape->ilv = info.formatCode == FormatJlsLineInterleaved ? 1 : info.formatCode == FormatJlsSampleInterleaved ? 2 : 0;
    if (info.bitsPerPixel == 12) {
        shape->bits = 12;
        return shape->components == 1;
    }
    // 16 stands for any P of 9 to 16 (the layout is the same) and so for 12-bit colour.
    const int sampleBits = info.bitsPerPixel / shape->components;
    if (sampleBits != 8 && sampleBits != 16) return false;
    shape->bits = sampleBits;
    return true;
}

// ---- fltLoadBuffer. ----

struct DecodedRows {
    int32_t status = 0;
    bool packed = false;
    std::vector<uint8_t> rows;  // exactly the bytes the load may write
};

inline DecodedRows LoadFromMemory(const uint8_t *stream, size_t length, const StreamShape &shape, int bitsWanted) {
    DecodedRows result;
    result.packed = MemoryLoadPacks(shape, bitsWanted);
    result.rows.assign(JlsLoadBufferBytes(shape.width, shape.height, static_cast<uint32_t>(shape.components),
                                          static_cast<uint32_t>(shape.bits), bitsWanted),
                       0);
    // An image of no bytes still needs a pixel pointer: one to a block of size
    // zero, so that the sanitizers report any write through it.
    std::unique_ptr<uint8_t[]> empty = result.rows.empty() ? std::make_unique<uint8_t[]>(0) : nullptr;
    uint8_t *pixels = result.rows.empty() ? empty.get() : result.rows.data();
    result.status = fltLoadBuffer(stream, static_cast<uint32_t>(length), pixels, 0, 0, 0, bitsWanted, 0, 0);
    return result;
}

inline Image RowsToImage(const DecodedRows &decoded, const StreamShape &shape) {
    return FromFilterRows(decoded.rows.data(), shape.width, shape.height, shape.components, shape.bits,
                          decoded.packed);
}

// ---- fltLoad. ----

// The toolkit's bitmap together with what the row callback checks. The record
// comes first, so the callback finds the rest from the bitmap pointer it gets
// (the callback's two 32-bit values cannot carry a pointer on 64-bit builds).
struct LoadTarget {
    BitmapRecord bitmap;
    uint32_t lineBytes;      // bytes the filter's row holds, the most the callback reads
    int32_t rowsDelivered;
    int32_t nextRow;         // rows must arrive in order
    int32_t badRows;         // rows out of order, beyond the bitmap or with wrong flags
    int32_t failAtRow;       // answer 0 for this row, -1 for never
};
static_assert(std::is_standard_layout_v<LoadTarget>, "the bitmap record must be found from the target");

inline int32_t JLS_STDCALL CopyRowIntoBitmap(int32_t, BitmapRecord *bitmap, uint8_t *rowBytes, int32_t rowFlags,
                                             int32_t row, int32_t rowCount, int32_t) {
    auto *target = reinterpret_cast<LoadTarget *>(bitmap);
    const int32_t expectedFlags = RowFlagAlways | (row == 0 ? RowFlagFirst : 0) |
                                  (row == bitmap->height - 1 ? RowFlagLast : 0);
    if (row != target->nextRow || row < 0 || row >= bitmap->height || rowCount != 1 || rowFlags != expectedFlags)
        ++target->badRows;
    target->nextRow = row + 1;
    ++target->rowsDelivered;
    if (row == target->failAtRow) return 0;
    const uint32_t count = std::min(target->lineBytes, static_cast<uint32_t>(std::max(bitmap->bytesPerRow, 0)));
    const int32_t stored = HostPutRow(bitmap, rowBytes, row, static_cast<int32_t>(count));
    return stored > 0 ? 1 : stored;
}

struct FileLoadResult {
    int32_t status = 0;
    int32_t rowsDelivered = 0;
    int32_t badRows = 0;
    int32_t bytesPerRow = 0;
    std::vector<uint8_t> rows;  // the bitmap's pixel memory after the load
};

// Loads the file into a bitmap of bitmapBits bits per pixel (24 takes the direct
// road, anything else the work bitmap). lineBytes is what the filter's row holds.
inline FileLoadResult LoadFromFile(const std::string &path, const StreamShape &shape, int32_t bitmapBits,
                                   uint32_t lineBytes, int32_t failAtRow = -1) {
    FileLoadResult result;
    LoadTarget target{};
    target.lineBytes = lineBytes;
    target.failAtRow = failAtRow;
    const int32_t created = HostCreateBitmap(&target.bitmap, static_cast<int32_t>(sizeof(BitmapRecord)), 1,
                                             static_cast<int32_t>(shape.width), static_cast<int32_t>(shape.height),
                                             bitmapBits, 0, 0, 0, 0, 0);
    if (created != 1) {
        result.status = created;
        return result;
    }
    const std::u16string name = Utf16Name(path);
    LoadRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &target.bitmap;
    record.rowCallback = CopyRowIntoBitmap;
    result.status = fltLoad(&record);
    result.rowsDelivered = target.rowsDelivered;
    result.badRows = target.badRows;
    result.bytesPerRow = target.bitmap.bytesPerRow;
    result.rows.assign(static_cast<size_t>(target.bitmap.bytesPerRow) * shape.height, 0);
    for (uint32_t y = 0; y < shape.height; ++y)
        (void)HostGetRow(&target.bitmap, result.rows.data() + static_cast<size_t>(target.bitmap.bytesPerRow) * y,
                         static_cast<int32_t>(y), target.bitmap.bytesPerRow);
    HostFreeBitmap(&target.bitmap);
    return result;
}

// A file load into the bitmap the information query asks for, as an image.
inline FileLoadResult LoadFileAsReported(const std::string &path, const StreamShape &shape, Image *image) {
    const bool packed = FileLoadPacks(shape);
    FileLoadResult result = LoadFromFile(path, shape, ReportedBitsPerPixel(shape),
                                         static_cast<uint32_t>(LoadedRowBytes(shape, packed)));
    if (result.status == StatusSuccess && image != nullptr)
        *image = FromFilterRows(result.rows.data(), shape.width, shape.height, shape.components, shape.bits, packed);
    return result;
}

// ---- Saving: what both save exports are given. ----

// Bits per pixel of the save request for an image: 8, 12 (packed) and 16 grey,
// 24 for three 8-bit components, 0 for a shape the filter does not write.
inline int32_t SaveBitsPerPixel(const Image &image) {
    if (image.components == 1 && (image.bits == 8 || image.bits == 12 || image.bits == 16)) return image.bits;
    if (image.components == 3 && image.bits == 8) return 24;
    return 0;
}

// The 40-byte bitmap information header the memory save reads: width at 4,
// height at 8 (signed), bits per pixel at 14.
inline std::vector<uint8_t> BitmapInfoHeader(int32_t width, int32_t height, uint16_t bitsPerPixel) {
    std::vector<uint8_t> header(40, 0);
    const int32_t size = 40;
    const uint16_t planes = 1;
    std::memcpy(header.data(), &size, 4);
    std::memcpy(header.data() + 4, &width, 4);
    std::memcpy(header.data() + 8, &height, 4);
    std::memcpy(header.data() + 12, &planes, 2);
    std::memcpy(header.data() + 14, &bitsPerPixel, 2);
    return header;
}

struct EncodedStream {
    int32_t status = 0;
    int32_t outputLength = 0;
    std::vector<uint8_t> bytes;  // the stream, outputLength bytes, when status is 1
};

// The capacity the memory save assumes for its output: the image's size at whole
// bytes per sample, rows padded to 4 bytes (for 12 bits, 2 bytes a sample, more
// than the packed rows it is given).
inline size_t AssumedOutputCapacity(const Image &image) {
    return JlsSaveBufferOutputBytes(image.width, image.height, SaveBitsPerPixel(image));
}

// fltSaveBuffer into a buffer of exactly the capacity the filter assumes, so
// that any write beyond it is a fault the sanitizers see.
inline EncodedStream SaveToMemory(const Image &image, int ilv, int32_t nearValue, int32_t headerHeight = 0) {
    EncodedStream result;
    const int32_t bits = SaveBitsPerPixel(image);
    std::vector<uint8_t> rows = ToFilterRows(image, bits == 12);  // working memory of the call
    const std::vector<uint8_t> header =
        BitmapInfoHeader(static_cast<int32_t>(image.width),
                         headerHeight != 0 ? headerHeight : static_cast<int32_t>(image.height),
                         static_cast<uint16_t>(bits));
    std::vector<uint8_t> output(std::max<size_t>(AssumedOutputCapacity(image), 1), 0);
    result.outputLength = -1;
    result.status = fltSaveBuffer(rows.empty() ? output.data() : rows.data(), header.data(), output.data(),
                                  &result.outputLength, nearValue, 0, FormatCodeOfIlv(ilv), 0, 0);
    if (result.status == StatusSuccess && result.outputLength > 0 &&
        static_cast<size_t>(result.outputLength) <= output.size())
        result.bytes.assign(output.begin(), output.begin() + result.outputLength);
    return result;
}

// The toolkit's side of fltSave: the source bitmap and the rows it hands over.
// The record comes first so that the callbacks find the rest from it.
struct SaveSource {
    BitmapRecord bitmap;
    BitmapRecord prepared;
    const uint8_t *rows;
    uint32_t rowBytes;
    uint8_t *block;
    int32_t prepareCalls;
    int32_t releaseCalls;
};
static_assert(std::is_standard_layout_v<SaveSource>, "the bitmap record must be found from the source");

inline int32_t JLS_STDCALL PrepareSavedImage(BitmapRecord *source, BitmapRecord **prepared, int32_t, uint32_t *,
                                             uint8_t **block, int32_t, int32_t, int32_t, int32_t *) {
    auto *owner = reinterpret_cast<SaveSource *>(source);
    ++owner->prepareCalls;
    *prepared = &owner->prepared;
    *block = owner->block;
    return 1;
}

inline int32_t JLS_STDCALL CopySavedRows(BitmapRecord *source, BitmapRecord *, uint8_t *destination,
                                         int32_t firstRow, int32_t rowCount, uint32_t, int32_t, int32_t, int32_t) {
    auto *owner = reinterpret_cast<SaveSource *>(source);
    if (firstRow < 0 || rowCount < 0 || firstRow + rowCount > owner->bitmap.height) return -13;
    std::memcpy(destination, owner->rows + static_cast<size_t>(firstRow) * owner->rowBytes,
                static_cast<size_t>(rowCount) * owner->rowBytes);
    return 1;
}

inline int32_t JLS_STDCALL ReleaseSavedImage(BitmapRecord *source, BitmapRecord **, uint32_t *, uint8_t **,
                                             int32_t *) {
    ++reinterpret_cast<SaveSource *>(source)->releaseCalls;
    return 1;
}

struct FileSaveResult {
    int32_t status = 0;
    int32_t prepareCalls = 0;
    int32_t releaseCalls = 0;
};

// fltSave of the image into path; rows is the image in the filter's row layout
// (ToFilterRows) and block the toolkit's memory of the same size.
inline FileSaveResult SaveToFileFromRows(const std::string &path, const Image &image, const uint8_t *rows,
                                         uint8_t *block, int ilv, int32_t nearValue) {
    const int32_t bits = SaveBitsPerPixel(image);
    SaveSource source{};
    source.bitmap.width = static_cast<int32_t>(image.width);
    source.bitmap.height = static_cast<int32_t>(image.height);
    source.bitmap.bitsPerPixel = bits;
    source.rowBytes = static_cast<uint32_t>(FilterRowBytes(image, bits == 12));
    source.bitmap.bytesPerRow = static_cast<int32_t>(source.rowBytes);
    source.prepared = source.bitmap;
    source.rows = rows;
    source.block = block;
    const std::u16string name = Utf16Name(path);
    SaveRecord record{};
    record.fileName = name.c_str();
    record.bitmap = &source.bitmap;
    record.bitsPerPixel = bits;
    record.formatCode = FormatCodeOfIlv(ilv);
    record.quality = nearValue;
    record.prepareImage = PrepareSavedImage;
    record.releaseImage = ReleaseSavedImage;
    record.getRows = CopySavedRows;
    FileSaveResult result;
    result.status = fltSave(&record);
    result.prepareCalls = source.prepareCalls;
    result.releaseCalls = source.releaseCalls;
    return result;
}

inline FileSaveResult SaveToFile(const std::string &path, const Image &image, int ilv, int32_t nearValue) {
    const std::vector<uint8_t> rows = ToFilterRows(image, SaveBitsPerPixel(image) == 12);
    std::vector<uint8_t> block(rows.size());
    return SaveToFileFromRows(path, image, rows.data(), block.data(), ilv, nearValue);
}

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_PEER_FILTER_ROADS_H
