// Helpers of the load, information and conformance tests: streams made by the
// filter's own memory save, temporary files, and a file load into a target
// bitmap whose row callback keeps every row it is given.
#ifndef JLSFILTER_TESTS_LOAD_SUPPORT_H
#define JLSFILTER_TESTS_LOAD_SUPPORT_H

#include <gtest/gtest.h>
#include <jlsfilter/jlsfilter.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/image.h"
#include "support/temp_dir.h"
#include "tavkern_controls.h"

namespace loadtest {

using Bytes = std::vector<uint8_t>;

// Bytes of one decoded pixel line: whole bytes per sample, padded to 4.
inline uint32_t LineBytes(uint32_t width, uint32_t components, uint32_t bits) {
    JlsBufferSizes sizes;
    (void)JlsComputeBufferSizes(width, 1, components, bits, &sizes);
    return sizes.lineStride;
}

// The decoded layout (16-bit little-endian or 8-bit samples, rows padded to 4
// bytes) of the image whose samples come from sample(x, y, component).
template <typename Sample>
Bytes MakeRows(uint32_t width, uint32_t height, uint32_t components, uint32_t bits, Sample sample) {
    return jlstest::ToFilterRows(jlstest::ImageFrom(width, height, static_cast<int>(components), static_cast<int>(bits),
                                                    [&sample](uint32_t x, uint32_t y, int c) {
                                                        return sample(x, y, static_cast<uint32_t>(c));
                                                    }),
                                 false);
}

// Rows of 12-bit grey samples held in 16 bits, in the packed layout the 12-bit
// save takes and the packed loads give.
inline Bytes PackRows12(const Bytes &rows16, uint32_t width, uint32_t height) {
    return jlstest::ToFilterRows(jlstest::FromFilterRows(rows16.data(), width, height, 1, 12, false), true);
}

// A stream made by the memory save: bitsPerPixel 8, 12 (packed rows), 16 or
// 24 (three 8-bit components).
inline Bytes Encode(Bytes rows, int32_t width, int32_t height, uint16_t bitsPerPixel, int32_t nearValue = 0,
                    int32_t formatCode = FormatJlsNonInterleaved) {
    uint8_t header[40] = {};
    std::memcpy(header + 4, &width, 4);
    std::memcpy(header + 8, &height, 4);
    std::memcpy(header + 14, &bitsPerPixel, 2);
    Bytes out(rows.size() * 2 + 4096, 0);
    int32_t length = 0;
    const int32_t status =
        fltSaveBuffer(rows.data(), header, out.data(), &length, nearValue, 0, formatCode, 0, 0);
    EXPECT_EQ(status, StatusSuccess) << "encoding a test stream";
    out.resize(status == StatusSuccess ? static_cast<size_t>(length) : 0);
    return out;
}

// The stream offset of the frame header's parameters (P at +0, Y, X, Nf at +5).
inline size_t FrameAt(const Bytes &stream) {
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xF7) return i + 4;
    return 0;
}

// The offset of the first scan header's marker.
inline size_t ScanAt(const Bytes &stream, size_t from = 0) {
    for (size_t i = from; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return i;
    return stream.size();
}

// A non-interleaved stream of three components from three grey streams coded
// with the same parameters: the first stream's headers with Nf = 3, then each
// stream's scan data, the later ones behind scan headers of their own.
inline Bytes StitchComponents(const Bytes &first, const Bytes &second, const Bytes &third) {
    const size_t scan = ScanAt(first);
    Bytes out(first.begin(), first.begin() + static_cast<long>(scan));
    // The frame header grows by two component specifications.
    const size_t frame = FrameAt(out);
    out[frame - 1] = static_cast<uint8_t>(out[frame - 1] + 6);
    out[frame + 5] = 3;
    const Bytes extra = {2, 0x11, 0, 3, 0x11, 0};
    out.insert(out.begin() + static_cast<long>(frame + 9), extra.begin(), extra.end());
    uint8_t id = 1;
    for (const Bytes *grey : {&first, &second, &third}) {
        const size_t at = ScanAt(*grey);
        Bytes scanAndData(grey->begin() + static_cast<long>(at), grey->end() - 2);  // without the EOI
        scanAndData[5] = id++;
        out.insert(out.end(), scanAndData.begin(), scanAndData.end());
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// What a file load handed to the toolkit.
struct FileLoad {
    int32_t status = 0;
    Bytes rows;                // bytesPerRow bytes of every row delivered, in row order
    std::vector<int32_t> order;
    std::vector<int32_t> flags;
    int32_t bitmapsHeldDuringCallback = -1;  // at the first row: 2 when the work bitmap holds it
    int32_t paletteEntriesAtFirstRow = -1;
    Bytes paletteAtFirstRow;
    int32_t refuseRow = -1;
};

inline FileLoad *currentLoad = nullptr;

inline int32_t JLS_STDCALL KeepRow(int32_t, BitmapRecord *bitmap, uint8_t *bytes, int32_t flags, int32_t row,
                                   int32_t, int32_t) {
    FileLoad &load = *currentLoad;
    if (load.order.empty()) {
        load.bitmapsHeldDuringCallback = TavkernBitmapsHeld();
        load.paletteAtFirstRow.assign(1024, 0);
        load.paletteEntriesAtFirstRow = TavkernBitmapPalette(bitmap, load.paletteAtFirstRow.data());
    }
    load.order.push_back(row);
    load.flags.push_back(flags);
    // The toolkit takes a whole row of its bitmap from the bytes it is given.
    load.rows.insert(load.rows.end(), bytes, bytes + bitmap->bytesPerRow);
    return row == load.refuseRow ? 0 : 1;
}

// Loads the stream from a file into a target of the given shape; bytesPerRow
// defaults to the bitmap's own padded row.
inline FileLoad LoadFile(const Bytes &stream, int32_t bitsPerPixel, int32_t width, int32_t height,
                         int32_t bytesPerRow = 0, int32_t refuseRow = -1) {
    const jlstest::TempFile file("load", stream);
    BitmapRecord target{};
    target.width = width;
    target.height = height;
    target.bitsPerPixel = bitsPerPixel;
    target.bytesPerRow = bytesPerRow > 0 ? bytesPerRow : (bitsPerPixel * width + 31) / 32 * 4;
    LoadRecord record{};
    record.fileName = file.name();
    record.bitmap = &target;
    record.rowCallback = KeepRow;
    FileLoad load;
    load.refuseRow = refuseRow;
    currentLoad = &load;
    load.status = fltLoad(&record);
    currentLoad = nullptr;
    HostFreeBitmap(&target);  // drops the palette the load stored for the record
    return load;
}

// fltLoadBuffer into memory of the given size, padded with a guard that must
// stay untouched.
struct MemoryLoad {
    int32_t status = 0;
    Bytes pixels;
    bool guardIntact = true;
};

inline MemoryLoad LoadMemory(const Bytes &stream, size_t pixelBytes, int32_t bitsWanted = 0) {
    constexpr size_t kGuard = 64;
    Bytes memory(pixelBytes + kGuard, 0xA5);
    Bytes exact(stream);  // exactly the stream's size, so a read past it is caught
    MemoryLoad load;
    load.status = fltLoadBuffer(exact.data(), static_cast<uint32_t>(exact.size()), memory.data(), 0, 0, 0,
                                bitsWanted, 0, 0);
    for (size_t i = pixelBytes; i < memory.size(); ++i) load.guardIntact &= memory[i] == 0xA5;
    memory.resize(pixelBytes);
    load.pixels = memory;
    return load;
}

// fltInfo of a file, as the toolkit asks it: the file opened for reading, its
// handle in the record, closed after the query; StatusCannotOpen when the file
// does not open.
inline int32_t QueryFileInfo(const char16_t *name, FileInfoRecord *info) {
    const int32_t handle = HostOpen(name, HostOpenReadFlags, HostOpenReadPermission);
    if (handle == -1) return StatusCannotOpen;
    InfoRecord record{};
    record.fileHandle = handle;
    record.fileInfo = info;
    const int32_t status = fltInfo(&record);
    HostClose(handle);
    return status;
}

// fltInfo of the stream in a file.
inline int32_t QueryInfo(const Bytes &stream, FileInfoRecord *info) {
    const jlstest::TempFile file("info", stream);
    return QueryFileInfo(file.name(), info);
}

// Nothing the filter took is still held once a call has returned.
inline void ExpectNothingHeld() {
    EXPECT_EQ(TavkernBlocksHeld(), 0);
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
    EXPECT_EQ(TavkernFilesOpen(), 0);
}

}  // namespace loadtest

#endif  // JLSFILTER_TESTS_LOAD_SUPPORT_H
