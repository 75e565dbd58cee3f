/* jlsfilter toolkit services: the kernel library's memory, file and bitmap
 * services and the colour library's one operation, as the filter calls them and
 * as a program standing in for the toolkit calls them around the five exports.
 *
 * A program that drives the exports needs some of them: fltInfo reads through a
 * file handle that HostOpen gives (opened with JlsHostOpenReadFlags and
 * JlsHostOpenReadPermission) and that the program closes with HostClose; fltLoad
 * delivers into a bitmap the program describes (HostCreateBitmap gives it pixel
 * memory, HostFreeBitmap releases it).
 *
 * Linking. The services live in the kernel library Tavkern and the colour
 * library Tavcolor; the CMake target jlsfilter::jlsfilter and the pkg-config
 * package jlsfilter link the kernel library for the program. On 32-bit Windows
 * both libraries export these services by ordinal only; their import libraries
 * map the names below to those ordinals.
 *
 * Calling convention and text: as for the exports (jlsfilter.h), JLS_STDCALL on
 * every service; file names are zero-terminated UTF-16. */
#ifndef JLSFILTER_TOOLKIT_H
#define JLSFILTER_TOOLKIT_H

#include <jlsfilter/jlsfilter.h>

#if defined(_WIN32) && !defined(JLS_BUILDING_HOST)
#define JLS_TOOLKIT_API __declspec(dllimport)
#elif defined(_WIN32)
#define JLS_TOOLKIT_API /* exported by ordinal from the module definition file */
#else
#define JLS_TOOLKIT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Memory. Blocks carry the caller's source line and subsystem name for the
 * library's own tracking. HostAlloc answers NULL when count x size cannot be had
 * (also when the product does not fit in 32 bits). */
JLS_TOOLKIT_API void *JLS_STDCALL HostAlloc(uint32_t count, uint32_t elementSize, int32_t sourceLine,
                                            const char16_t *sourceFile);
JLS_TOOLKIT_API void JLS_STDCALL HostFree(void *block, int32_t sourceLine, const char16_t *sourceFile);
JLS_TOOLKIT_API void JLS_STDCALL HostCopy(void *destination, const void *source, uint32_t byteCount);
JLS_TOOLKIT_API void JLS_STDCALL HostFill(void *destination, int32_t byteValue, uint32_t byteCount);

/* Files. HostOpen answers a handle, or -1 when the file cannot be opened.
 * Reads and writes answer the number of bytes moved; HostSeek the new position
 * from the start (origin 0 start, 1 current, 2 end), or -1 on failure. */
JLS_TOOLKIT_API int32_t JLS_STDCALL HostOpen(const char16_t *name, int32_t flags, int32_t permission);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostClose(int32_t handle);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostRead(int32_t handle, void *buffer, uint32_t count);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostSeek(int32_t handle, int32_t offset, int32_t origin);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostWrite(int32_t handle, const void *buffer, uint32_t count);

/* Bitmaps. HostCreateBitmap answers 1 when the record describes new pixel
 * memory of the given shape (bit 0 of bitmapFlags set); HostPutRow/HostGetRow
 * answer above 0 on success and never move more than byteCount bytes. */
JLS_TOOLKIT_API int32_t JLS_STDCALL HostSetPalette(BitmapRecord *bitmap, const uint8_t *entries, int32_t count);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostCreateBitmap(BitmapRecord *bitmap, int32_t recordSize, int32_t planes,
                                                     int32_t width, int32_t height, int32_t bitsPerPixel,
                                                     int32_t auxCode, int32_t compression, int32_t storageKind,
                                                     int32_t horizontalResolution, int32_t verticalResolution);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostFreeBitmap(BitmapRecord *bitmap);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostBeginAccess(BitmapRecord *bitmap, int32_t accessMode);
JLS_TOOLKIT_API void JLS_STDCALL HostEndAccess(BitmapRecord *bitmap, int32_t keepChanges, int32_t status);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostPutRow(BitmapRecord *bitmap, const void *source, int32_t row,
                                               int32_t byteCount);
JLS_TOOLKIT_API int32_t JLS_STDCALL HostGetRow(BitmapRecord *bitmap, void *destination, int32_t row,
                                               int32_t byteCount);

/* Colour library: one operation over a whole bitmap, 1 on success. */
JLS_TOOLKIT_API int32_t JLS_STDCALL ColorApply(BitmapRecord *bitmap, int32_t channels, int32_t brightness,
                                               int32_t contrast, int32_t inPlace);

#ifdef __cplusplus
}
#endif

/* Values of the bitmap and colour services' arguments: one plane of
 * uncompressed rows of unknown resolution, rows moved one by one and kept, and
 * the colour operation over every channel at the neutral middle of its
 * 0 .. 100 levels, in place. */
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

/* Flags and permissions of HostOpen: the low two bits of the flags give the
 * access (0 read only, 1 write only, 2 read and write), 0x100 creates a missing
 * file and 0x8000 asks for binary I/O. A file opened for writing is truncated. */
enum {
    HostOpenReadFlags = 0x8000,     /* an existing file, read only */
    HostOpenReadPermission = 0x100,
    HostOpenWriteFlags = 0x102,     /* read and write, created when missing, truncated */
    HostOpenWritePermission = 0x80
};

#endif /* JLSFILTER_TOOLKIT_H */
