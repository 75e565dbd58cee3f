// Bit output of the entropy-coded data: the one-bit writes with marker-bit
// stuffing, n-bit fields, length-limited Golomb codes and the flush of completed
// bytes to the output file.
//
// These operations are the reference definition of what the encoder writes. They
// work on the record's window and bitPos one bit at a time; the line encoders use
// the word-wide writer of bit_writer.h, which leaves exactly the same bytes
// and bitPos behind (proven by the differential tests).
//
// Write rule. A bit at in-byte position m fixes its bit and every less
// significant bit of its byte: a 0 clears them, a 1 sets them. So the first bit
// written into a byte decides all eight, earlier contents never matter, and the
// bits after the last one written read as that bit.
//
// Stuffing rule. When a bit completes a byte equal to 0xFF, the next byte is set
// to 0x00 and bitPos skips its most significant bit: that 0 is the stuffed bit.
//
// None of the writes checks the window's capacity: their callers do (see
// bit_writer.h and the scan drivers).
#ifndef JLSFILTER_ENCODE_BIT_OUTPUT_H
#define JLSFILTER_ENCODE_BIT_OUTPUT_H

#include <stdint.h>

#include "codestream/state.h"

// Writes one 0 bit at bitPos.
void JlsWriteZero(JlsState *state);

// Writes one 1 bit at bitPos, stuffing a 0 bit after a completed 0xFF byte.
void JlsWriteOne(JlsState *state);

// Writes the low n bits of value, most significant first. Only the low 16 bits of
// value count: for n > 16 the field is n - 16 zero bits followed by those 16 bits.
void JlsWriteBits(JlsState *state, int32_t value, uint16_t n);

// Writes the limited-length Golomb code of value >= 0 with parameter k >= 0 and
// length limit L, using the record's qbpp: q = value >> k zeros, a 1 and the low
// k bits of value while q < L - qbpp - 1; otherwise the escape of L - qbpp - 1
// zeros (none when that is not positive), a 1 and value - 1 in qbpp bits.
void JlsWriteGolomb(JlsState *state, int32_t value, int32_t k, int32_t L);

// File mode: writes the completed bytes of the window to the output file, moves
// the partial byte (if any) to the window's start and clears the rest of the
// window; streamPos and streamLength count the bytes written. Returns 1, or -5
// when the file takes fewer bytes than asked (nothing in the record changes then).
[[nodiscard]] int32_t JlsFlushOutput(JlsState *state);

// File mode, after a coded line: flushes as JlsFlushOutput once the window's
// written bits reach windowBits, and otherwise leaves everything as it is, so
// that the file is written in pieces of about windowBits / 8 bytes rather than
// one per line. The window must hold windowBits / 8 bytes more than the worst
// line (with a scan header and the end of image) needs. Returns 1, or -5.
[[nodiscard]] int32_t JlsFlushOutputWhenFull(JlsState *state);

#endif  // JLSFILTER_ENCODE_BIT_OUTPUT_H
