// The filter's one door to the toolkit: the kernel library's memory, file and
// bitmap services and the colour library's one operation. Every allocation,
// file access and bitmap access of the filter goes through these functions.
//
// On 32-bit Windows the two libraries export these services by ordinal only and
// the filter imports them by ordinal (the ordinals are in host_ordinals.h); on
// Linux they are ordinary shared-library functions.
#ifndef JLSFILTER_HOST_HOST_H
#define JLSFILTER_HOST_HOST_H

#include <jlsfilter/jlsfilter.h>

#if defined(_WIN32)
#define HOST_API __declspec(dllimport)
#else
#define HOST_API __attribute__((visibility("default")))
#endif

#ifdef JLS_BUILDING_HOST
#undef HOST_API
#if defined(_WIN32)
#define HOST_API
#else
#define HOST_API __attribute__((visibility("default")))
#endif
#endif

extern "C" {

// Memory. Blocks carry the caller's source line and subsystem name for the
// library's own tracking. HostAlloc answers null when count x size cannot be had
// (also when the product does not fit in 32 bits).
HOST_API void *JLS_STDCALL HostAlloc(uint32_t count, uint32_t elementSize, int32_t sourceLine,
                                     const char16_t *sourceFile);
HOST_API void JLS_STDCALL HostFree(void *block, int32_t sourceLine, const char16_t *sourceFile);
HOST_API void JLS_STDCALL HostCopy(void *destination, const void *source, uint32_t byteCount);
HOST_API void JLS_STDCALL HostFill(void *destination, int32_t byteValue, uint32_t byteCount);

// Files. HostOpen answers a handle, or -1 when the file cannot be opened.
// Reads and writes answer the number of bytes moved; HostSeek the new position
// from the start (origin 0 start, 1 current, 2 end), or -1 on failure.
HOST_API int32_t JLS_STDCALL HostOpen(const char16_t *name, int32_t flags, int32_t permission);
HOST_API int32_t JLS_STDCALL HostClose(int32_t handle);
HOST_API int32_t JLS_STDCALL HostRead(int32_t handle, void *buffer, uint32_t count);
HOST_API int32_t JLS_STDCALL HostSeek(int32_t handle, int32_t offset, int32_t origin);
HOST_API int32_t JLS_STDCALL HostWrite(int32_t handle, const void *buffer, uint32_t count);

// Bitmaps. HostCreateBitmap answers 1 when the record describes new pixel
// memory of the given shape (bit 0 of bitmapFlags set); HostPutRow/HostGetRow
// answer above 0 on success and never move more than byteCount bytes.
HOST_API int32_t JLS_STDCALL HostSetPalette(BitmapRecord *bitmap, const uint8_t *entries,
                                            int32_t count);
HOST_API int32_t JLS_STDCALL HostCreateBitmap(BitmapRecord *bitmap, int32_t recordSize,
                                              int32_t planes, int32_t width, int32_t height,
                                              int32_t bitsPerPixel, int32_t auxCode,
                                              int32_t compression, int32_t storageKind,
                                              int32_t horizontalResolution,
                                              int32_t verticalResolution);
HOST_API int32_t JLS_STDCALL HostFreeBitmap(BitmapRecord *bitmap);
HOST_API int32_t JLS_STDCALL HostBeginAccess(BitmapRecord *bitmap, int32_t accessMode);
HOST_API void JLS_STDCALL HostEndAccess(BitmapRecord *bitmap, int32_t keepChanges, int32_t status);
HOST_API int32_t JLS_STDCALL HostPutRow(BitmapRecord *bitmap, const void *source, int32_t row,
                                        int32_t byteCount);
HOST_API int32_t JLS_STDCALL HostGetRow(BitmapRecord *bitmap, void *destination, int32_t row,
                                        int32_t byteCount);

// Colour library: one operation over a whole bitmap, 1 on success.
HOST_API int32_t JLS_STDCALL ColorApply(BitmapRecord *bitmap, int32_t channels, int32_t brightness,
                                        int32_t contrast, int32_t inPlace);
}

// The values the filter passes to the bitmap and colour services: the work
// bitmap is one plane of uncompressed rows of unknown resolution, its rows are
// moved row by row and kept, and the colour operation runs over every channel
// at the neutral middle of its 0 .. 100 levels, in place.
enum {
    HostBitmapPlanes = 1,
    HostBitmapUncompressed = 0,
    HostBitmapResolutionUnknown = 0,
    HostAccessRows = 0,
    HostAccessKeepChanges = 1,
    ColorAllChannels = 0,
    ColorNeutralLevel = 50,
    ColorInPlace = 1
};

// File flags of HostOpen.
enum {
    HostOpenReadFlags = 0x8000,       // an existing file, read only
    HostOpenReadPermission = 0x100,
    HostOpenWriteFlags = 0x102,       // read and write, created when missing, truncated
    HostOpenWritePermission = 0x80
};

// Subsystem names passed with every allocation.
#define JLS_SOURCE_FILTER u"Common\\jls"
#define JLS_SOURCE_DECODE u"Common\\JlsDecode"
#define JLS_SOURCE_SHARED u"Common\\JlsED"
#define JLS_SOURCE_ENCODE u"Common\\JlsEncode"

// Allocation and release tagged with the calling line.
#define JLS_ALLOC(count, size, source) HostAlloc((count), (size), __LINE__, (source))
#define JLS_FREE(block, source) HostFree((block), __LINE__, (source))

#endif  // JLSFILTER_HOST_HOST_H
