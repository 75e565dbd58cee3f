// Decoded-line delivery: the direct road and the work-bitmap road.
#include "filter/delivery.h"

#include "codestream/plane_merge.h"
#include "filter/memory_rows.h"
#include "host/host.h"

namespace {

constexpr int32_t JlsBitmapRecordBytes = static_cast<int32_t>(sizeof(BitmapRecord));

void ReleaseWorkBitmap(JlsDelivery *delivery) {
    if (delivery->workBitmap.bitmapFlags & 1) HostFreeBitmap(&delivery->workBitmap);
}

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
int32_t StoreRow(JlsDelivery *delivery, const uint8_t *line, int32_t y) {
    BitmapRecord *work = &delivery->workBitmap;
    int32_t status = HostBeginAccess(work, HostAccessRows);
    if (status == 1) {
        status = HostPutRow(work, line, y, delivery->record->bitmap->bytesPerRow);
        HostEndAccess(work, HostAccessKeepChanges, status);
    }
    return status;
}

// After the last row: the colour operation over the whole image, then every
// row, read back into line, to the row callback in order.
int32_t DeliverCollectedRows(JlsDelivery *delivery, uint8_t *line) {
    const LoadRecord *record = delivery->record;
    const BitmapRecord *target = record->bitmap;
    BitmapRecord *work = &delivery->workBitmap;
    int32_t status = HostBeginAccess(work, HostAccessRows);
    if (status == 1) status = ColorApply(work, ColorAllChannels, ColorNeutralLevel, ColorNeutralLevel, ColorInPlace);
    if (status != 1) {
        HostEndAccess(work, HostAccessKeepChanges, status);
        ReleaseWorkBitmap(delivery);
        return status;
    }
    for (int32_t row = 0; row < target->height; ++row) {
        status = HostGetRow(work, line, row, target->bytesPerRow);
        if (status <= 0) break;
        status = CallRowCallback(record, line, row);
        if (status != 1) break;
    }
    HostEndAccess(work, HostAccessKeepChanges, status);
    ReleaseWorkBitmap(delivery);
    return status;
}

int32_t CollectLine(JlsDelivery *delivery, int32_t y, uint8_t *line) {
    const BitmapRecord *target = delivery->record->bitmap;
    if (y == 0) {
        // The work bitmap takes the target's shape.
        const int32_t created = HostCreateBitmap(&delivery->workBitmap, JlsBitmapRecordBytes, HostBitmapPlanes,
                                                 target->width, target->height, target->bitsPerPixel,
                                                 target->auxCode, HostBitmapUncompressed, target->storageKind,
                                                 HostBitmapResolutionUnknown, HostBitmapResolutionUnknown);
        if (created != 1) return created;
    }
    const int32_t stored = StoreRow(delivery, line, y);
    if (stored <= 0) {
        ReleaseWorkBitmap(delivery);
        return stored;
    }
    if (y != target->height - 1) return StatusSuccess;
    return DeliverCollectedRows(delivery, line);
}

// The file load's sink: the decoded line into the delivered line (packed for
// 12-bit grey lines) unless the driver merged it there, then delivered.
int32_t PutDeliveredLine(void *context, const uint8_t *line, int32_t row) {
    JlsDelivery *delivery = static_cast<JlsDelivery *>(context);
    if (delivery->packedBytes != 0)
        JlsPack12Line(delivery->width, line, delivery->line, delivery->packedBytes);
    else if (line != delivery->line)
        HostCopy(delivery->line, line, delivery->copyBytes);
    return JlsDeliverLine(delivery, row, delivery->line);
}

// The delivered line, where a copy would bring the pixels alone (unpacked
// lines of every mode but the sample-interleaved one, whose copy takes the
// padding as well).
uint8_t *DeliveredLineTarget(void *context, int32_t) {
    JlsDelivery *delivery = static_cast<JlsDelivery *>(context);
    return delivery->packedBytes != 0 || delivery->copyBytes != delivery->pixelBytes ? nullptr : delivery->line;
}

}  // namespace

uint32_t JlsDeliveryLineBytes(const LoadRecord *record, uint32_t lineBytes) {
    if (record == nullptr || record->bitmap == nullptr || record->bitmap->bytesPerRow <= 0)
        return lineBytes;
    const uint32_t rowBytes = static_cast<uint32_t>(record->bitmap->bytesPerRow);
    return rowBytes > lineBytes ? rowBytes : lineBytes;
}

void JlsOpenDelivery(JlsDelivery *delivery, const LoadRecord *record, int32_t road) {
    *delivery = JlsDelivery{};
    delivery->record = record;
    delivery->road = road;
}

int32_t JlsDeliverLine(JlsDelivery *delivery, int32_t y, uint8_t *line) {
    if (delivery->road == JlsOutputDirect) return CallRowCallback(delivery->record, line, y);
    return CollectLine(delivery, y, line);
}

int32_t JlsDeliverySink(JlsDelivery *delivery, const JlsState *state, JlsLineSink *sink) {
    // Packed lines are for grey images only: packing keeps X samples a line.
    const bool packed12 = state->P == 12 && state->Nf == 1;
    delivery->width = state->X;
    delivery->copyBytes = JlsDecodedLineCopyBytes(state);
    delivery->pixelBytes = static_cast<uint32_t>(state->X) * static_cast<uint32_t>(state->pixelBytes);
    delivery->packedBytes = packed12 ? JlsPacked12LineBytes(state->X) : 0;
    const uint32_t own = packed12 ? delivery->packedBytes : static_cast<uint32_t>(state->lineStride);
    const uint32_t bytes = JlsDeliveryLineBytes(delivery->record, own);
    delivery->line = static_cast<uint8_t *>(JLS_ALLOC(bytes, 1, JLS_SOURCE_FILTER));
    if (delivery->line == nullptr) return StatusNoMemory;
    HostFill(delivery->line, 0, bytes);
    *sink = JlsLineSink{PutDeliveredLine, delivery, DeliveredLineTarget};
    return StatusSuccess;
}

void JlsCloseDelivery(JlsDelivery *delivery) {
    if (delivery->line != nullptr) JLS_FREE(delivery->line, JLS_SOURCE_FILTER);
    delivery->line = nullptr;
    ReleaseWorkBitmap(delivery);
}
