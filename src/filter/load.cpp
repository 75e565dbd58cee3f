// Load drivers: a JPEG-LS file decoded row by row into the toolkit's bitmap,
// and a stream in memory decoded into the caller's pixel memory.
#include <jlsfilter/jlsfilter.h>

#include "codestream/stream_setup.h"
#include "decode/bit_input.h"
#include "decode/scan_drivers.h"
#include "filter/delivery.h"
#include "filter/drivers.h"
#include "filter/memory_rows.h"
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

// The stream set up, its lines decoded into the delivery.
int32_t DecodeToDelivery(JlsState *state, JlsDelivery *delivery) {
    const JlsHeaderSource source = JlsInputHeaderSource(state);
    int32_t status = JlsSetUpStream(state, &source, JlsSetUpForFileLoad);
    if (status != StatusSuccess) return status;
    JlsLineSink sink;
    status = JlsDeliverySink(delivery, state, &sink);
    if (status == StatusSuccess) status = JlsDecodeScans(state, &sink);
    return status;
}

// The window stays open over the file while the drivers run; the delivery
// lets go of what it still holds whatever the outcome.
int32_t DecodeOpenFile(JlsState *state, LoadRecord *record) {
    BitmapRecord *bitmap = record->bitmap;
    state->inMemory = 0;
    state->outputFlags = bitmap->bitsPerPixel == 24 ? JlsOutputDirect : JlsOutputWorkBitmap;
    if (bitmap->bitsPerPixel == 8) {
        const int32_t status = GiveGreyPalette(bitmap);
        if (status != StatusSuccess) return status;
    }
    JlsDelivery delivery;
    JlsOpenDelivery(&delivery, record, state->outputFlags);
    const int32_t status = DecodeToDelivery(state, &delivery);
    JlsCloseDelivery(&delivery);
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
        JlsCloseInput(&state);
    }
    HostClose(handle);
    return status;
}

int32_t JlsLoadMemory(const uint8_t *stream, uint32_t length, uint8_t *pixels, int32_t bitsWanted) {
    JlsState state;
    JlsOpenMemoryInput(&state, stream, length);
    state.outputFlags = JlsOutputDirect;
    const JlsHeaderSource source = JlsInputHeaderSource(&state);
    const int32_t status = JlsSetUpStream(&state, &source, JlsSetUpForMemoryLoad);
    if (status != StatusSuccess) return status;
    // Packed output keeps one sample in 12 bits: only a grey image can be packed.
    state.packed12 = state.P == 12 && state.Nf == 1 && bitsWanted == 12 ? 1 : 0;
    JlsMemoryRows rows;
    JlsOpenMemoryRows(&rows, &state, pixels, state.packed12 == 1);
    const JlsLineSink sink = JlsMemoryRowsSink(&rows);
    return JlsDecodeScans(&state, &sink);
}
