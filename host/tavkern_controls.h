// Controls of the kernel stand-in that are not part of the toolkit interface:
// fault injection, leak counts and I/O counters for the tests, and access to a
// bitmap's pixel memory and palette for the tests and the command-line tool.
//
// They are exported by name (on Windows too, where the toolkit services are
// exported by ordinal only) and use the platform's default C calling convention.
// All settings and counters are process-wide; TavkernResetControls clears them.
// Counts of held blocks, bitmaps and open files are live counts and are not
// cleared by a reset.
#ifndef JLSFILTER_HOST_TAVKERN_CONTROLS_H
#define JLSFILTER_HOST_TAVKERN_CONTROLS_H

#include <jlsfilter/jlsfilter.h>

#if defined(_WIN32)
#ifdef JLS_BUILDING_HOST
#define TAVKERN_CONTROL /* exported by the module definition file */
#else
#define TAVKERN_CONTROL __declspec(dllimport)
#endif
#else
#define TAVKERN_CONTROL __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Clears every fault setting and every call counter.
TAVKERN_CONTROL void TavkernResetControls(void);

// Fault injection. In each, nth counts the calls from now on: 1 is the very
// next call; 0 switches the fault off.
//
// The nth allocation answers null; with andEveryAfter non-zero, so does every
// allocation after it (until the next reset or the next call of this control).
// Bitmap creation allocates its pixel memory through the same allocator.
TAVKERN_CONTROL void TavkernFailAllocation(int32_t nth, int32_t andEveryAfter);
// The nth read moves at most byteCount bytes (a negative byteCount: half of
// what was asked, rounded down). The file position advances by what was moved.
TAVKERN_CONTROL void TavkernShortRead(int32_t nth, int32_t byteCount);
// The nth write writes at most byteCount bytes (negative: half of what was asked).
TAVKERN_CONTROL void TavkernShortWrite(int32_t nth, int32_t byteCount);
// While enabled, every seek to the end (origin 2) answers 0x7FFFFFFF, the value
// the toolkit gives when it cannot tell a file's length (the position does move).
TAVKERN_CONTROL void TavkernHugeLength(int32_t enabled);

// Live counts: blocks allocated and not yet freed (pixel memory of bitmaps
// included), bitmaps holding pixel memory, files open.
TAVKERN_CONTROL int32_t TavkernBlocksHeld(void);
TAVKERN_CONTROL int32_t TavkernBitmapsHeld(void);
TAVKERN_CONTROL int32_t TavkernFilesOpen(void);

// Calls made since the last reset.
TAVKERN_CONTROL int32_t TavkernAllocationCount(void);
TAVKERN_CONTROL int32_t TavkernReadCount(void);
TAVKERN_CONTROL int32_t TavkernWriteCount(void);
TAVKERN_CONTROL int32_t TavkernSeekCount(void);
// Reads and writes whose fault made them move fewer bytes than they would have
// (a read asking for more than the file holds past its position is cut only when
// the fault leaves less than what is there).
TAVKERN_CONTROL int32_t TavkernTransfersCut(void);

// Writes one line per held block ("Common\jls:123 1024 bytes") into text, at most
// capacity bytes including the terminating zero; answers the number of blocks.
TAVKERN_CONTROL int32_t TavkernDescribeHeldBlocks(char *text, int32_t capacity);

// Pixel memory of a bitmap created by HostCreateBitmap (bytesPerRow x height
// bytes, row 0 first), or null when the record holds none.
TAVKERN_CONTROL uint8_t *TavkernBitmapPixels(const BitmapRecord *bitmap);
// Copies the palette last stored for the record by HostSetPalette into entries
// (room for 256 entries of 4 bytes) and answers its entry count, 0 for none.
TAVKERN_CONTROL int32_t TavkernBitmapPalette(const BitmapRecord *bitmap, uint8_t *entries);

#ifdef __cplusplus
}
#endif

#endif  // JLSFILTER_HOST_TAVKERN_CONTROLS_H
