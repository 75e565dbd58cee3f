// Save drivers: the toolkit's image encoded into a file, and pixel rows described
// by a bitmap information header encoded into the caller's buffer.
#include <string.h>

#include <jlsfilter/jlsfilter.h>

#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "codestream/sizes.h"
#include "codestream/stream_setup.h"
#include "encode/scan_drivers.h"
#include "filter/drivers.h"
#include "host/host.h"

namespace {

constexpr int32_t MaxNear = 255;         // NEAR is one byte of the scan header
constexpr uint64_t SmallestImageBytes = 40;
constexpr uint32_t FileWriteBytes = 65536;  // coded bytes a file save gathers before it writes them

// A byte count as a size_t; on 32-bit targets a count that cannot exist there
// saturates, which makes the encoder refuse it instead of wrapping it.
size_t SaturatedSize(uint64_t bytes) { return bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes); }

// The largest NEAR a stream of precision P may carry: one byte, and no more than
// half of MAXVAL, beyond which other decoders refuse the stream. A larger request
// codes with this NEAR, which keeps every sample within the tolerance asked for.
int32_t LargestNear(int32_t P) {
    const int32_t halfMaxval = ((1 << P) - 1) / 2;
    return halfMaxval < MaxNear ? halfMaxval : MaxNear;
}

// The frame and scan fields of a request, checked in the order the callers rely
// on: the depth first (-27), then the dimensions and NEAR by the one field
// check that reading uses too (-13).
int32_t SetRequest(JlsState *state, int32_t bitsPerPixel, int32_t formatCode, int64_t width, int64_t height,
                   int32_t nearValue) {
    switch (bitsPerPixel) {
    case 8:
    case 12:
    case 16:
        state->P = static_cast<uint8_t>(bitsPerPixel);
        state->Nf = 1;
        state->ILV = 0;
        state->packed12 = bitsPerPixel == 12 ? 1 : 0;  // 12-bit rows come packed
        break;
    case 24:
        state->P = 8;
        state->Nf = 3;
        state->ILV = formatCode == FormatJlsLineInterleaved ? 1 : formatCode == FormatJlsSampleInterleaved ? 2 : 0;
        break;
    default: return StatusUnsupportedDepth;
    }
    const JlsFrameFields fields = {width, height, state->P, state->Nf, state->ILV, nearValue};
    const int32_t status = JlsCheckFrameFields(&fields, JlsFieldsEncodable);
    if (status != StatusSuccess) return status;
    state->X = static_cast<uint16_t>(width);
    state->Y = static_cast<uint16_t>(height);
    state->Ns = state->Nf;
    state->scanNear = static_cast<uint8_t>(nearValue > LargestNear(state->P) ? LargestNear(state->P) : nearValue);
    return StatusSuccess;
}

void DeriveParameters(JlsState *state) {
    JlsSetInitialPresets(state);
    JlsDeriveParameters(state);
}

// Copies the toolkit's rows into its block: one call for the whole image, or
// one row at a time from the bottom row up for storage kinds 3 and 4.
int32_t FetchRows(SaveRecord *record, BitmapRecord *prepared, uint8_t *block, int32_t extra) {
    if (prepared->storageKind == 3 || prepared->storageKind == 4) {
        uint8_t *destination = block;
        for (int32_t row = prepared->height - 1; row >= 0; --row) {
            const int32_t status = record->getRows(record->bitmap, prepared, destination, row, 1, record->saveFlags,
                                                   record->passValue1, record->passValue2, extra);
            if (status != StatusSuccess) return status;
            destination += prepared->bytesPerRow;
        }
        return StatusSuccess;
    }
    return record->getRows(record->bitmap, prepared, block, 0, record->bitmap->height, record->saveFlags,
                           record->passValue1, record->passValue2, extra);
}

// Headers and scans into the open file through a window of FileWriteBytes
// for the coded lines gathered between writes and room for the worst line
// after them: the file is written in pieces of about FileWriteBytes (one write
// call per line costs more than coding a line of a flat image).
int32_t EncodeToFile(JlsState *state, int32_t handle, uint8_t *block, size_t blockBytes) {
    DeriveParameters(state);
    JlsImageSizes sizes;
    if (JlsSizesFor(state, &sizes) != StatusSuccess || sizes.windowBytes == 0 ||
        sizes.windowBytes > UINT32_MAX - FileWriteBytes)
        return StatusNoMemory;
    const uint32_t windowBytes = sizes.windowBytes + FileWriteBytes;
    uint8_t *window = static_cast<uint8_t *>(JLS_ALLOC(windowBytes, 1, JLS_SOURCE_FILTER));
    if (window == nullptr) return StatusNoMemory;
    int32_t status = JlsWriteHeaders(state, window);
    if (status == StatusSuccess) {
        state->windowSize = windowBytes;
        state->windowBits = 8 * static_cast<int32_t>(FileWriteBytes);
        state->handle = handle;
        const uint32_t headerBytes = static_cast<uint32_t>(state->headerLength);
        if (HostWrite(handle, window, headerBytes) != static_cast<int32_t>(headerBytes))
            status = StatusWriteFailed;
        else
            status = JlsEncodeImage(state, window, windowBytes, block, blockBytes);
    }
    JLS_FREE(window, JLS_SOURCE_FILTER);
    return status;
}

// Everything between prepareImage and releaseImage.
int32_t SavePreparedImage(SaveRecord *record, JlsState *state, BitmapRecord *prepared, uint8_t *block,
                          int32_t extra) {
    const int64_t rowBytes = prepared->bytesPerRow;
    const int64_t blockBytes = rowBytes > 0 && record->bitmap->height > 0 ? rowBytes * record->bitmap->height : 0;
    // The encoder reads Y whole lines from the block: a block too small for them
    // is refused before anything is written.
    JlsImageSizes sizes;
    if (JlsSizesFor(state, &sizes) != StatusSuccess || static_cast<uint64_t>(blockBytes) < sizes.blockBytes)
        return StatusInvalidArgument;

    const int32_t handle = HostOpen(record->fileName, HostOpenWriteFlags, HostOpenWritePermission);
    if (handle == -1) return StatusCannotCreate;
    int32_t status = FetchRows(record, prepared, block, extra);
    if (status == StatusSuccess) status = EncodeToFile(state, handle, block, SaturatedSize(static_cast<uint64_t>(blockBytes)));
    HostClose(handle);
    return status;
}

}  // namespace

int32_t JlsSaveFile(SaveRecord *record) {
    JlsState state;
    JlsClearState(&state);
    BitmapRecord *bitmap = record->bitmap;
    int32_t status = SetRequest(&state, record->bitsPerPixel, record->formatCode, bitmap->width, bitmap->height,
                                record->quality);
    if (status != StatusSuccess) return status;
    state.inMemory = 0;
    if (record->bitsPerPixel == 12 || record->bitsPerPixel == 16) record->saveFlags |= SaveFlagWideSamples;

    BitmapRecord *prepared = nullptr;
    uint8_t *block = nullptr;
    int32_t extra = 0;
    status = record->prepareImage(bitmap, &prepared, record->bitsPerPixel, &record->saveFlags, &block, bitmap->height,
                                  record->passValue1, record->passValue2, &extra);
    if (status == StatusSuccess) status = SavePreparedImage(record, &state, prepared, block, extra);
    // The one release of what prepareImage gave, whatever happened since.
    record->releaseImage(bitmap, &prepared, &record->saveFlags, &block, &extra);
    return status;
}

int32_t JlsSaveMemory(uint8_t *pixels, const void *imageHeader, uint8_t *output, int32_t *outputLength,
                      int32_t nearValue, int32_t formatCode) {
    // The header is a bitmap information header at any alignment.
    const uint8_t *header = static_cast<const uint8_t *>(imageHeader);
    int32_t width, height;
    uint16_t bitCount;
    memcpy(&width, header + 4, sizeof width);
    memcpy(&height, header + 8, sizeof height);
    memcpy(&bitCount, header + 14, sizeof bitCount);
    const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;  // the sign changes nothing

    JlsState state;
    JlsClearState(&state);
    state.inMemory = 1;
    int32_t status = SetRequest(&state, bitCount, formatCode, width, rows, nearValue);
    if (status != StatusSuccess) return status;
    // The padded image is also the capacity assumed for the output buffer.
    JlsImageSizes sizes;
    status = JlsSizesFor(&state, &sizes);
    if (status != StatusSuccess) return status;
    const uint64_t imageBytes = sizes.imageBytes;
    DeriveParameters(&state);
    if (imageBytes < SmallestImageBytes) return StatusImageTooSmall;
    // Marker segments longer than the capacity are not written at all.
    if (JlsHeaderBytes(&state) > imageBytes) return StatusNoCodedData;
    status = JlsWriteHeaders(&state, output);
    if (status != StatusSuccess) return status;
    status = JlsEncodeImage(&state, output, SaturatedSize(imageBytes), pixels, SaturatedSize(imageBytes));
    if (status != StatusSuccess) return status;
    *outputLength = state.headerLength + static_cast<int32_t>(state.bitPos / 8);
    return StatusSuccess;
}
