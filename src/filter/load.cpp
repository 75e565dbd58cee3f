// Load drivers: a JPEG-LS file decoded row by row into the toolkit's bitmap,
// and a stream in memory decoded into the caller's pixel memory.
#include <jlsfilter/jlsfilter.h>

#include "codestream/decode_drivers.h"
#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "decode/bit_input.h"
#include "filter/delivery.h"
#include "filter/drivers.h"
#include "host/host.h"

namespace {

enum { kPaletteEntries = 256, kPaletteEntryBytes = 4 };

// An 8-bit target bitmap shows grey levels: entry i is i, i, i, 0.
int32_t GiveGreyPalette(BitmapRecord *bitmap) {
    uint8_t *palette =
        static_cast<uint8_t *>(JLS_ALLOC(kPaletteEntries, kPaletteEntryBytes, JLS_SOURCE_FILTER));
    if (palette == nullptr) return StatusNoMemory;
    HostFill(palette, 0, kPaletteEntries * kPaletteEntryBytes);
    for (int32_t i = 0; i < kPaletteEntries; ++i) {
        const uint8_t level = static_cast<uint8_t>(i);
        palette[4 * i] = level;
        palette[4 * i + 1] = level;
        palette[4 * i + 2] = level;
    }
    bitmap->colorCount = kPaletteEntries;
    HostSetPalette(bitmap, palette, bitmap->colorCount);
    JLS_FREE(palette, JLS_SOURCE_FILTER);
    return StatusSuccess;
}

// The window stays open over the file while the drivers run; it goes with the
// file whatever the outcome.
int32_t DecodeOpenFile(JlsState *state, LoadRecord *record) {
    BitmapRecord *bitmap = record->bitmap;
    state->inMemory = 0;
    state->outputFlags = bitmap->bitsPerPixel == 24 ? JlsOutputDirect : JlsOutputWorkBitmap;
    if (bitmap->bitsPerPixel == 8) {
        const int32_t status = GiveGreyPalette(bitmap);
        if (status != StatusSuccess) return status;
    }
    const int32_t status = JlsDecodeImage(state, state->window, state->windowSize, nullptr, record);
    // An image that ended before the bitmap's last row leaves its collected rows
    // held in the work bitmap; they are never delivered, so they go now.
    JlsReleaseWorkBitmap();
    return status;
}

}  // namespace

int32_t JlsLoadFile(LoadRecord *record) {
    const int32_t handle = HostOpen(record->fileName, HostOpenReadFlags, HostOpenReadPermission);
    if (handle == -1) return StatusCannotOpen;
    JlsState state;
    int32_t status = JlsOpenInput(handle, &state);
    if (status == StatusSuccess) {
        status = DecodeOpenFile(&state, record);
        JLS_FREE(state.window, JLS_SOURCE_FILTER);
        state.window = nullptr;
    }
    HostClose(handle);
    return status;
}

int32_t JlsLoadMemory(const uint8_t *stream, uint32_t length, uint8_t *pixels, int32_t bitsWanted) {
    JlsState state;
    JlsClearState(&state);
    state.inMemory = 1;
    state.outputFlags = JlsOutputDirect;
    JlsSetInitialPresets(&state);
    int32_t status = JlsParseHeaders(&state, stream, length);
    if (status != StatusSuccess) return status;
    JlsDeriveParameters(&state);
    status = JlsCheckLoadableStream(&state);
    if (status != StatusSuccess) return status;
    // Packed output keeps one sample in 12 bits: only a grey image can be packed.
    state.packed12 = state.P == 12 && state.Nf == 1 && bitsWanted == 12 ? 1 : 0;

    // The caller's stream is the whole window; it is never re-read.
    state.window = const_cast<uint8_t *>(stream);
    state.windowSize = length;
    state.streamLength = length;
    state.streamPos = static_cast<int32_t>(length);
    state.windowBits = static_cast<int32_t>(8 * length);
    return JlsDecodeImage(&state, stream, length, pixels, nullptr);
}
