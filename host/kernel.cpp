// Placeholder kernel stand-in; replaced by the real stand-in.
#include "host/host.h"
#include <cstdlib>
#include <cstring>
extern "C" {
// calloc zeroes the block and its null on failure goes straight to the caller; the block must be
// released through HostFree.
void *JLS_STDCALL HostAlloc(uint32_t c, uint32_t s, int32_t, const char16_t *) { return std::calloc(c, s); }
void JLS_STDCALL HostFree(void *b, int32_t, const char16_t *) { std::free(b); }
// memmove keeps overlapping ranges intact, and a zero count never touches either pointer.
void JLS_STDCALL HostCopy(void *d, const void *s, uint32_t n) { if (n) std::memmove(d, s, n); }
// Only the low byte of v is written, so 0x1FF fills with 0xFF.
void JLS_STDCALL HostFill(void *d, int32_t v, uint32_t n) { if (n) std::memset(d, v, n); }
int32_t JLS_STDCALL HostOpen(const char16_t *, int32_t, int32_t) { return -1; }
int32_t JLS_STDCALL HostClose(int32_t) { return 0; }
// Answers zero bytes moved and leaves the buffer as it was, whatever the handle.
int32_t JLS_STDCALL HostRead(int32_t, void *, uint32_t) { return 0; }
int32_t JLS_STDCALL HostSeek(int32_t, int32_t, int32_t) { return -1; }
int32_t JLS_STDCALL HostWrite(int32_t, const void *, uint32_t) { return 0; }
int32_t JLS_STDCALL HostSetPalette(BitmapRecord *, const uint8_t *, int32_t) { return 1; }
// Fails for every shape and leaves the record's fields unset.
int32_t JLS_STDCALL HostCreateBitmap(BitmapRecord *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }
int32_t JLS_STDCALL HostFreeBitmap(BitmapRecord *) { return 1; }
int32_t JLS_STDCALL HostBeginAccess(BitmapRecord *, int32_t) { return 1; }
void JLS_STDCALL HostEndAccess(BitmapRecord *, int32_t, int32_t) {}
int32_t JLS_STDCALL HostPutRow(BitmapRecord *, const void *, int32_t, int32_t) { return -1; }
// Answers -1 with the destination unwritten, even after HostBeginAccess has answered 1.
int32_t JLS_STDCALL HostGetRow(BitmapRecord *, void *, int32_t, int32_t) { return -1; }
}
