// Bit input over the decoding window: the one-bit reads that define how coded
// data is taken in, and the window over a file or a memory buffer they run on.
//
// The window lives in the state record: `window` holds `windowBits / 8` valid
// bytes, `bitPos` is the next bit counted from the MSB of the window's first
// byte, and `streamPos` is the stream offset just past the window's last byte.
// In file mode the window holds at most JlsFileWindowBytes bytes and is re-read
// from the file as reading nears its end; in memory mode it is the caller's
// whole buffer and `streamPos == streamLength`, so it is never re-read.
//
// Contract shared by every read below:
// - Bits are taken MSB first. After a 0xFF byte the MSB of the next byte is a
//   stuffed 0 and is passed over; a 0xFF followed by a byte >= 0x80 is a marker,
//   and no bit of that 0xFF is delivered.
// - The end of usable data is a state, not a status: a marker, the last bit of
//   the source or a failed refill sets `endOfData`, and from then on every read
//   gives 0 and moves nothing. The bit that uses up the last bit of the source is
//   not delivered. The line decoders check the flag after each code.
// - Nothing is read outside the valid bytes of the window: the byte after the
//   last valid byte reads as zero, and a `bitPos` at or past `windowBits` is the
//   end of the data.
//
// These functions are the reference definition. The line decoders use the
// word-wide reader of bit_reader.h, which gives exactly the same results.
#ifndef JLSFILTER_DECODE_BIT_INPUT_H
#define JLSFILTER_DECODE_BIT_INPUT_H

#include <stdint.h>

#include "codestream/markers.h"
#include "codestream/state.h"

// The two window facts both readers decide on: how many bytes of the window are
// valid, and whether reading near its end re-reads it (file mode, more stream
// left). windowBits is taken unsigned, which keeps memory buffers of up to
// 512 MiB exact.
inline uint32_t JlsWindowValidBytes(const JlsState *state) {
    return static_cast<uint32_t>(state->windowBits) >> 3;
}
inline bool JlsWindowCanRefill(const JlsState *state) {
    return static_cast<uint32_t>(state->streamPos) != state->streamLength;
}

// Bit margins before the window's end at which reading re-reads the window: for
// a single bit, and before a zero count (so that a count runs through at least
// 56 bits inside one window).
enum { JlsRefillMarginBit = 16, JlsRefillMarginCount = 72 };

// True when reading at the current position has to re-read the window first.
inline bool JlsWindowNeedsRefill(const JlsState *state, int32_t margin) {
    return static_cast<int64_t>(state->bitPos) >= static_cast<int64_t>(state->windowBits) - margin &&
           JlsWindowCanRefill(state);
}

// The stream offset, in bits, of `bitPos`: the window's first byte is stream
// byte streamPos - windowBits / 8 (0 in memory mode).
inline uint64_t JlsStreamBitPosition(const JlsState *state) {
    const uint32_t windowStart = static_cast<uint32_t>(state->streamPos) - JlsWindowValidBytes(state);
    return 8 * static_cast<uint64_t>(windowStart) + state->bitPos;
}

// Clears the whole record, stores the handle, measures the file (reading it
// through when its length query answers 0x7FFFFFFF) and reads its first
// min(length, 10240) bytes into a newly allocated window of windowSize bytes
// plus one zero byte. Status: 1, -1 (no window), -6 (a read fell short; the
// window is freed again). JlsCloseInput frees the window when decoding ends.
[[nodiscard]] int32_t JlsOpenInput(int32_t handle, JlsState *state);

// Clears the whole record and makes the caller's length bytes at stream the
// window (memory mode): the whole stream is valid from the start and never
// re-read. Nothing is allocated.
void JlsOpenMemoryInput(JlsState *state, const uint8_t *stream, uint32_t length);

// Frees the window of a file-mode input under the tag that allocated it; a
// memory-mode window is the caller's and stays. The window pointer is cleared.
void JlsCloseInput(JlsState *state);

// File mode: re-reads the window so that the byte holding `bitPos` becomes its
// first byte; the bit offset within that byte is kept. Status 1, or -6 when the
// read returns fewer bytes than asked (the position fields are then unchanged).
[[nodiscard]] int32_t JlsRefillWindow(JlsState *state);

// File mode: re-reads the window so that the byte holding stream bit
// `streamBit` becomes its first byte and bitPos points at that bit. Reads
// min(windowSize, bytes left) bytes. Status 1, or -6 when the read returns
// fewer or the byte lies past the end of the stream (the position fields are
// then unchanged). A record whose reads are served (below) hands the read to
// its server and answers what the server answers.
[[nodiscard]] int32_t JlsReadWindowAt(JlsState *state, uint64_t streamBit);

// JlsReadWindowAt through the file `handle`, whatever the record's own handle.
[[nodiscard]] int32_t JlsReadWindowFrom(JlsState *state, int32_t handle, uint64_t streamBit);

// A record that decodes on a thread which must make no toolkit call: its
// handle is JlsServedReadsHandle, and every window read is handed to
// serveRead, which has it made on the thread that may call the toolkit (by
// JlsReadWindowFrom on this very record, while the decoding thread waits) and
// answers its status. The record is the first member, so that the reads find
// their server from the record alone.
enum : int32_t { JlsServedReadsHandle = INT32_MIN };

struct JlsServedInput {
    JlsState state;
    int32_t (*serveRead)(JlsServedInput *input, uint64_t streamBit);
    void *server;  // what serveRead serves the reads with
};

// Points the input at stream bit `bit`. When the window holds that byte only
// bitPos moves; otherwise (file mode) the window is re-read from that byte on,
// and the read must bring min(windowSize, bytes left) bytes: fewer is a failed
// read. Status 1; -62 when the bit lies at or past the end of the stream (or,
// in memory mode, beyond what bitPos can address), so that nothing is read
// there; -6 for a failed read.
[[nodiscard]] int32_t JlsPositionInput(JlsState *state, uint64_t bit);

// The stream position, in bits, of the first bit the reader has not consumed.
inline uint64_t JlsInputPosition(const JlsState *state) {
    return state->inMemory ? state->bitPos : JlsStreamBitPosition(state);
}

// Bytes [offset, offset + n) of the stream in one piece of the window, re-read
// from offset on when the window does not hold them all (file mode; n must not
// pass windowSize). The pointer stays valid until the window moves again. Null
// when the stream is shorter or the read falls short. bitPos is left as it is
// only when the window does not move; callers position the input afterwards.
const uint8_t *JlsInputBytesAt(JlsState *state, uint64_t offset, uint32_t n);

// The open input as the source of the header parse: the whole stream, read
// through the window.
JlsHeaderSource JlsInputHeaderSource(JlsState *state);

// One bit, 0 or 1; 0 once `endOfData` is set.
uint8_t JlsReadBit(JlsState *state);

// n bits, most significant first, as their low 16 bits; 0 for n <= 0 and 0 when
// the end of data is met during the read.
uint16_t JlsReadBits(JlsState *state, int32_t n);

// Passes over n bits (none for n <= 0).
void JlsSkipBits(JlsState *state, int32_t n);

// The number of 0 bits before the next 1 bit, without consuming them: the
// stream position is where it was afterwards. A run that reaches past the
// window's refill point moves the window on while it is counted; the window is
// then re-read from the count's first byte (a failure of that read ends the
// data). When the end of data is met instead, answers 0 and leaves `bitPos`
// where the reading stopped.
int32_t JlsCountZeroBits(JlsState *state);

// Puts the stream position back at `startBit`, where a zero count began in the
// window that ended at `startStreamPos`: bitPos moves back when the window has
// stayed, else the window is re-read there. False (and `endOfData` set) when
// that read fails.
[[nodiscard]] bool JlsReturnToCountStart(JlsState *state, int32_t startStreamPos, uint64_t startBit);

// The zero count's loop on its own: reads bits up to and including the next 1
// bit and answers the number of 0 bits before it, or -1 when the end of data is
// met. Consumes what it reads.
int64_t JlsReadZeroRun(JlsState *state);

// One length-limited Golomb code with parameter k, at most L bits long, whose
// escape carries qbpp bits. The value is meaningless (0) when `endOfData` is set
// afterwards.
int32_t JlsReadGolomb(JlsState *state, int32_t k, int32_t L, int32_t qbpp);

#endif  // JLSFILTER_DECODE_BIT_INPUT_H
