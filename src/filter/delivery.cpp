// Decoded-line delivery: the direct road and the work-bitmap road.
#include "filter/delivery.h"

#include "host/host.h"

namespace {

// The module's one piece of state between calls: it holds pixel memory only
// while a load on the work-bitmap road is under way, so two such loads must not
// run at the same time.
constexpr int32_t JlsBitmapRecordBytes = static_cast<int32_t>(sizeof(BitmapRecord));
BitmapRecord workBitmap;

int32_t RowFlags(const BitmapRecord *target, int32_t row) {
    int32_t flags = RowFlagAlways;
    if (row == 0) flags |= RowFlagFirst;
    if (row == target->height - 1) flags |= RowFlagLast;
    return flags;
}

int32_t CallRowCallback(const LoadRecord *record, uint8_t *line, int32_t row) {
    return record->rowCallback(record->callbackContext, record->bitmap, line,
                               RowFlags(record->bitmap, row), row, 1, record->userValue);
}

// Stores line y in the work bitmap; answers the row transfer's status (above 0
// on success), or the begin-access answer when access was refused.
int32_t StoreRow(const LoadRecord *record, const uint8_t *line, int32_t y) {
    int32_t status = HostBeginAccess(&workBitmap, HostAccessRows);
    if (status == 1) {
        status = HostPutRow(&workBitmap, line, y, record->bitmap->bytesPerRow);
        HostEndAccess(&workBitmap, HostAccessKeepChanges, status);
    }
    return status;
}

// After the last row: the colour operation over the whole image, then every
// row, read back into line, to the row callback in order.
int32_t DeliverCollectedRows(const LoadRecord *record, uint8_t *line) {
    const BitmapRecord *target = record->bitmap;
    int32_t status = HostBeginAccess(&workBitmap, HostAccessRows);
    if (status == 1) status = ColorApply(&workBitmap, ColorAllChannels, ColorNeutralLevel, ColorNeutralLevel, ColorInPlace);
    if (status != 1) {
        HostEndAccess(&workBitmap, HostAccessKeepChanges, status);
        JlsReleaseWorkBitmap();
        return status;
    }
    for (int32_t row = 0; row < target->height; ++row) {
        status = HostGetRow(&workBitmap, line, row, target->bytesPerRow);
        if (status <= 0) break;
        status = CallRowCallback(record, line, row);
        if (status != 1) break;
    }
    HostEndAccess(&workBitmap, HostAccessKeepChanges, status);
    JlsReleaseWorkBitmap();
    return status;
}

}  // namespace

void JlsReleaseWorkBitmap() {
    if (workBitmap.bitmapFlags & 1) HostFreeBitmap(&workBitmap);
}

uint32_t JlsDeliveryLineBytes(const LoadRecord *record, uint32_t lineBytes) {
    if (record == nullptr || record->bitmap == nullptr || record->bitmap->bytesPerRow <= 0)
        return lineBytes;
    const uint32_t rowBytes = static_cast<uint32_t>(record->bitmap->bytesPerRow);
    return rowBytes > lineBytes ? rowBytes : lineBytes;
}

int32_t JlsDeliverLine(int32_t y, const LoadRecord *record, const JlsState *state, uint8_t *line,
                       JlsLineOutcome outcome) {
    if (record == nullptr) return StatusSuccess;
    if (line == nullptr && outcome == JlsLineFinished) return 0;
    if (state->outputFlags & JlsOutputDirect) {
        if (outcome != JlsLineFinished) return StatusSuccess;
        return CallRowCallback(record, line, y);
    }
    if ((state->outputFlags & JlsOutputWorkBitmap) == 0) return StatusSuccess;
    if (outcome != JlsLineFinished) {
        JlsReleaseWorkBitmap();
        return StatusSuccess;
    }
    const BitmapRecord *target = record->bitmap;
    if (y == 0) {
        // The work bitmap takes the target's shape.
        const int32_t created = HostCreateBitmap(&workBitmap, JlsBitmapRecordBytes, HostBitmapPlanes, target->width,
                                                 target->height, target->bitsPerPixel, target->auxCode,
                                                 HostBitmapUncompressed, target->storageKind,
                                                 HostBitmapResolutionUnknown, HostBitmapResolutionUnknown);
        if (created != 1) return created;
    }
    const int32_t stored = StoreRow(record, line, y);
    if (stored <= 0) {
        JlsReleaseWorkBitmap();
        return stored;
    }
    if (y != target->height - 1) return StatusSuccess;
    return DeliverCollectedRows(record, line);
}
