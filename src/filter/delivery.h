// Decoded-line delivery of a file load: each finished line goes to the
// toolkit's row callback at once (24-bit target bitmaps), or is collected in
// the load's own work bitmap, over which the colour operation runs after the
// last row before every row is handed over in order.
#ifndef JLSFILTER_FILTER_DELIVERY_H
#define JLSFILTER_FILTER_DELIVERY_H

#include <jlsfilter/jlsfilter.h>

#include "codestream/state.h"
#include "decode/scan_drivers.h"

// Everything one file load's delivery holds; it lives in the load's own call,
// so that loads can run at the same time.
struct JlsDelivery {
    const LoadRecord *record;
    int32_t road;             // JlsOutputDirect or JlsOutputWorkBitmap
    BitmapRecord workBitmap;  // the work-bitmap road's collected rows
    uint8_t *line;            // the delivered line (JlsDeliveryLineBytes long), owned
    uint32_t copyBytes;       // bytes of a decoded line copied into line
    uint32_t pixelBytes;      // bytes of a line's pixels
    uint32_t packedBytes;     // 12-bit grey lines: the packed line, else 0
    uint32_t width;           // samples per line, for packing
};

// Bytes a delivered line needs: its own lineBytes, or the target bitmap's
// bytesPerRow when that is longer (the tail past lineBytes holds zeros).
uint32_t JlsDeliveryLineBytes(const LoadRecord *record, uint32_t lineBytes);

// Starts a delivery to record on road (JlsOutputDirect or JlsOutputWorkBitmap).
// Nothing is allocated.
void JlsOpenDelivery(JlsDelivery *delivery, const LoadRecord *record, int32_t road);

// Hands line y (counted from 0) over on the delivery's road: answers 1 to go
// on, or the status that stops decoding (the row callback's, a bitmap
// service's or the colour operation's). Rows are moved between line and the
// work bitmap with the target bitmap's bytesPerRow, and the row callback may
// read that many bytes: line must hold JlsDeliveryLineBytes(record, its own
// length) bytes.
[[nodiscard]] int32_t JlsDeliverLine(JlsDelivery *delivery, int32_t y, uint8_t *line);

// Allocates the delivered line for the record's geometry (decoded lines are
// copied into it, 12-bit grey lines packed; the sink offers it as the target of
// merged lines) and answers the line sink that delivers through it. Status 1
// or -1.
[[nodiscard]] int32_t JlsDeliverySink(JlsDelivery *delivery, const JlsState *state, JlsLineSink *sink);

// Releases what the delivery still holds: the delivered line, and the work
// bitmap's pixel memory when the image ended (or failed) before the target
// bitmap's last row, so that its collected rows were never handed over.
void JlsCloseDelivery(JlsDelivery *delivery);

#endif  // JLSFILTER_FILTER_DELIVERY_H
