// Decoded-line delivery of a file load: each finished line goes to the
// toolkit's row callback at once (24-bit target bitmaps), or is collected in
// the module's work bitmap, over which the colour operation runs after the
// last row before every row is handed over in order.
#ifndef JLSFILTER_FILTER_DELIVERY_H
#define JLSFILTER_FILTER_DELIVERY_H

#include <jlsfilter/jlsfilter.h>

#include "codestream/state.h"

// What happened to the line handed over.
enum JlsLineOutcome {
    JlsLineFinished = 0,        // line y is finished
    JlsLineDecodingFailed = 1   // decoding stops at line y with a failure
};

enum {
    JlsOutputDirect = 1,        // outputFlags: rows go straight to the row callback
    JlsOutputWorkBitmap = 4     // outputFlags: rows are collected in the work bitmap
};

// Hands line y (counted from 0) over as state->outputFlags says. With outcome
// JlsLineFinished: answers 1 to go on, or the status that stops decoding
// (the row callback's, a bitmap service's or the colour operation's). With outcome
// JlsLineDecodingFailed the work bitmap is released; the answer is 1. Without a
// load record (memory load) nothing happens and the answer is 1.
//
// Rows are moved between line and the work bitmap with the target bitmap's
// bytesPerRow, and the row callback may read that many bytes: line must hold
// JlsDeliveryLineBytes(record, its own length) bytes.
[[nodiscard]] int32_t JlsDeliverLine(int32_t y, const LoadRecord *record, const JlsState *state,
                                     uint8_t *line, JlsLineOutcome outcome);

// Bytes a driver's delivery line needs: its own lineBytes, or the target
// bitmap's bytesPerRow when that is longer (the tail past lineBytes is then
// expected to hold zeros). Without a load record, lineBytes.
uint32_t JlsDeliveryLineBytes(const LoadRecord *record, uint32_t lineBytes);

// Releases the work bitmap's pixel memory if it still holds any: after a load
// whose image ended before the target bitmap's last row, no row was delivered
// and the collected rows would stay held.
void JlsReleaseWorkBitmap();

#endif  // JLSFILTER_FILTER_DELIVERY_H
