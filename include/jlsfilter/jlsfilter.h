/* jlsfilter: the JPEG-LS file-format filter, as the imaging toolkit sees it.
 *
 * This header is the whole binary interface between the toolkit and the filter:
 * the five exports, the records and callbacks they exchange, the format codes and
 * the status codes.
 *
 * Layout. On 32-bit targets every field listed below stands at the byte offset
 * given in its comment (checked by static_asserts at the end of this header).
 * Bytes between the listed fields belong to the toolkit; the filter neither reads
 * nor writes them. On 64-bit targets the records keep the same fields in the same
 * order and with the same types, at their natural alignment: pointers widen to 8
 * bytes and move the fields after them. BitmapRecord holds no pointer and is 216
 * bytes everywhere.
 *
 * Calling convention. Exports and callbacks use the Windows standard calling
 * convention on 32-bit x86 Windows (the callee removes its arguments); JLS_STDCALL
 * is empty on every other target. All arguments and results are 32-bit values or
 * pointers. Text crossing the boundary is UTF-16.
 */
#ifndef JLSFILTER_JLSFILTER_H
#define JLSFILTER_JLSFILTER_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#include <uchar.h>
#endif

#if defined(_WIN32) && defined(__i386__)
#define JLS_STDCALL __attribute__((stdcall))
#elif defined(_WIN32) && defined(_M_IX86)
#define JLS_STDCALL __stdcall
#else
#define JLS_STDCALL
#endif

#if defined(_WIN32)
#define JLS_EXPORT /* exported by the module definition file */
#else
#define JLS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Format codes: the toolkit's names for JPEG-LS by interleave mode. ---- */
enum {
    FormatJlsNonInterleaved = 356,    /* ILV 0: one scan per component */
    FormatJlsLineInterleaved = 367,   /* ILV 1 */
    FormatJlsSampleInterleaved = 368  /* ILV 2 */
};

/* ---- Status codes. ----
 * One list gives each status its fixed value, its name and a short reason, so
 * that the enum and the tables of names cannot drift apart. 1 is success; every
 * failure is negative except StatusCannotOpen. Statuses of the toolkit's
 * callbacks and of the bitmap services are passed on unchanged and may be any
 * other value. */
#define JLS_STATUS_LIST(X)                                                                  \
    X(StatusSuccess, 1, "the operation completed")                                         \
    X(StatusCannotOpen, 80, "the file cannot be opened")                                   \
    X(StatusNoMemory, -1, "an allocation failed")                                          \
    X(StatusWriteFailed, -5, "a file write wrote fewer bytes than asked")                  \
    X(StatusReadFailed, -6, "the file could not be read")                                  \
    X(StatusScanReadFailed, -7, "a read fell short while locating the scans")              \
    X(StatusInvalidStream, -9, "the stream is not a JPEG-LS stream the filter can read")   \
    X(StatusInvalidArgument, -13, "an argument is missing or out of range")                \
    X(StatusUnsupportedComponents, -16, "the component count is not supported")            \
    X(StatusUnsupportedDepth, -27, "the bits per pixel are not 8, 12, 16 or 24")           \
    X(StatusNoCodedData, -62, "the coded data is missing, ends inside a line or does not fit") \
    X(StatusImageTooSmall, -290, "the image takes fewer than 40 bytes")                    \
    X(StatusCannotCreate, -1490, "the output file cannot be created")

enum JlsStatusCode {
#define JLS_STATUS_ENUM(name, value, reason) name = value,
    JLS_STATUS_LIST(JLS_STATUS_ENUM)
#undef JLS_STATUS_ENUM
};

/* Name of a status ("StatusNoCodedData"), or NULL for a value not in the list. */
static inline const char *JlsStatusName(int32_t status) {
    switch (status) {
#define JLS_STATUS_NAME(name, value, reason) case value: return #name;
        JLS_STATUS_LIST(JLS_STATUS_NAME)
#undef JLS_STATUS_NAME
    default: return NULL;
    }
}

/* Short reason of a status, or NULL for a value not in the list. */
static inline const char *JlsStatusReason(int32_t status) {
    switch (status) {
#define JLS_STATUS_REASON(name, value, reason) case value: return reason;
        JLS_STATUS_LIST(JLS_STATUS_REASON)
#undef JLS_STATUS_REASON
    default: return NULL;
    }
}

/* ---- Row flags given to the row callback. ----
 * Bits 0 and 1 are always set; RowFlagFirst marks row 0 and RowFlagLast the
 * bitmap's last row, so a one-row image gets 15. */
enum {
    RowFlagAlways = 3,
    RowFlagFirst = 4,
    RowFlagLast = 8
};

/* Bit the save drivers set in saveFlags when saving 12 or 16 bits. */
enum { SaveFlagWideSamples = 0x4000 };

/* ---- BitmapRecord: the toolkit's 216-byte bitmap descriptor. ----
 * The filter keeps one of its own while loading through its work bitmap and hands
 * 216 to the kernel when it creates that bitmap's pixel memory. The reserved bytes
 * belong to the kernel library (its pixel memory and palette live there). */
typedef struct BitmapRecord {
    uint8_t toolkit0[12];
    int32_t width;        /* 12: pixels per row */
    int32_t height;       /* 16: rows */
    int32_t bitsPerPixel; /* 20: 24 selects direct row delivery on load; 8 gets a grey palette */
    int32_t bytesPerRow;  /* 24: bytes per row of the pixel memory */
    uint8_t toolkit28[8];
    uint8_t bitmapFlags;  /* 36: bit 0 set while the record holds pixel memory to release */
    uint8_t toolkit37[3];
    int32_t colorCount;   /* 40: palette entries */
    uint8_t toolkit44[4];
    int32_t storageKind;  /* 48: 3 or 4 on save: rows are fetched one at a time, bottom row first */
    int32_t auxCode;      /* 52: passed through when a bitmap of the same shape is created */
    uint8_t toolkit56[160];
} BitmapRecord;

/* ---- Callbacks. All answer 1 to go on; any other answer stops the call and
 * becomes its result (releaseImage's answer is not used). ---- */

/* Receives every decoded row: row counts from 0, rowCount is always 1. */
typedef int32_t(JLS_STDCALL *JlsRowCallback)(int32_t callbackContext, BitmapRecord *bitmap,
                                             uint8_t *rowBytes, int32_t rowFlags, int32_t row,
                                             int32_t rowCount, int32_t userValue);

/* Makes the image to save available: sets *prepared to a bitmap whose height,
 * bytesPerRow and storageKind the filter reads, and *block to memory that holds
 * height rows of bytesPerRow bytes. */
typedef int32_t(JLS_STDCALL *JlsPrepareImage)(BitmapRecord *source, BitmapRecord **prepared,
                                              int32_t bitsPerPixel, uint32_t *saveFlags,
                                              uint8_t **block, int32_t sourceHeight,
                                              int32_t passValue1, int32_t passValue2,
                                              int32_t *extra);

/* Copies rowCount rows from firstRow on into destination, bytesPerRow bytes each. */
typedef int32_t(JLS_STDCALL *JlsGetRows)(BitmapRecord *source, BitmapRecord *prepared,
                                         uint8_t *destination, int32_t firstRow, int32_t rowCount,
                                         uint32_t saveFlags, int32_t passValue1,
                                         int32_t passValue2, int32_t extra);

/* Releases what prepareImage gave. */
typedef int32_t(JLS_STDCALL *JlsReleaseImage)(BitmapRecord *source, BitmapRecord **prepared,
                                              uint32_t *saveFlags, uint8_t **block,
                                              int32_t *extra);

/* ---- FileInfoRecord: filled by fltInfo. ---- */
typedef struct FileInfoRecord {
    uint8_t toolkit0[4];
    int32_t formatCode;      /* 4: 356, 367 or 368 by the stream's interleave mode */
    uint8_t toolkit8[1024];
    int32_t width;           /* 1032 */
    int32_t height;          /* 1036 */
    int32_t bitsPerPixel;    /* 1040: 12 when P = 12, else whole bytes per sample x components x 8 */
    uint8_t toolkit1044[4];
    int32_t imageSize;       /* 1048: rows padded to 4 bytes, times height (computed unsigned) */
    char16_t formatName[20]; /* 1052: "JLS Lossless" or "JLS Near Lossless", zero-terminated */
    int32_t fixedCode;       /* 1092: always 1 */
    int32_t componentCode;   /* 1096: 2 for one component, 0 for three */
} FileInfoRecord;

/* ---- InfoRecord: argument of fltInfo. ---- */
typedef struct InfoRecord {
    uint8_t toolkit0[8];
    int32_t fileHandle;       /* 8: kernel file handle open for reading; read and seeked, not closed */
    FileInfoRecord *fileInfo; /* 12 */
} InfoRecord;

/* ---- LoadRecord: argument of fltLoad, handed through to line delivery. ---- */
typedef struct LoadRecord {
    const char16_t *fileName;   /* 0: zero-terminated UTF-16 name */
    BitmapRecord *bitmap;       /* 4: the bitmap the image is loaded into */
    uint8_t toolkit8[4];
    JlsRowCallback rowCallback; /* 12 */
    int32_t userValue;          /* 16: last argument of rowCallback */
    uint8_t toolkit20[36];
    int32_t callbackContext;    /* 56: first argument of rowCallback */
} LoadRecord;

/* ---- SaveRecord: argument of fltSave. ---- */
typedef struct SaveRecord {
    const char16_t *fileName;     /* 0: zero-terminated UTF-16 name */
    BitmapRecord *bitmap;         /* 4: the image to save */
    int32_t bitsPerPixel;         /* 8: 8, 12 (packed) or 16 grey, or 24 (three 8-bit components) */
    int32_t formatCode;           /* 12: for 24 bits 356/367/368 select ILV 0/1/2, others ILV 0 */
    uint32_t saveFlags;           /* 16: handed to the callbacks; 0x4000 is set for 12 and 16 bits */
    int32_t passValue1;           /* 20 */
    int32_t passValue2;           /* 24 */
    int32_t quality;              /* 28: NEAR; 0 is lossless, above 255 is taken as 255 */
    uint8_t toolkit32[848];
    JlsPrepareImage prepareImage; /* 880 */
    JlsReleaseImage releaseImage; /* 884 */
    JlsGetRows getRows;           /* 888 */
} SaveRecord;

/* ---- Buffer sizes. ----
 * Every buffer exchanged with fltLoadBuffer and fltSaveBuffer is sized here, and
 * nowhere else: callers must not derive these sizes by formulas of their own.
 *
 * Pixel layout of every buffer: rows from the top row down, row y at byte
 * y x rowBytes; in a row, pixels from left to right, the components of a pixel
 * in component order (red, green, blue for colour images); a sample takes one
 * byte when P <= 8 and two bytes otherwise, little-endian, holding the value in
 * its low P bits. Rows are padded with zero bytes to a multiple of 4.
 * Packed 12-bit rows (12-bit grey only) hold two samples in three bytes: the
 * pair s0, s1 is the 24-bit little-endian value s0 + 4096 x s1; an odd last
 * sample takes the low 12 bits of two bytes; rows are padded to 4 bytes too.
 *
 * The helpers compute in 64 bits and refuse, before anything can wrap, a size
 * that does not fit in 32 bits: such an image cannot be exchanged in memory. */
typedef struct JlsBufferSizes {
    uint32_t sampleBytes;      /* 1 when P <= 8, else 2 */
    uint32_t pixelBytes;       /* components x sampleBytes */
    uint32_t lineStride;       /* pixelBytes x width, padded to a multiple of 4 */
    uint32_t packedRowBytes;   /* a packed 12-bit row: (12 x width + 31) / 32 x 4 */
    uint32_t imageBytes;       /* lineStride x height */
    uint32_t packedImageBytes; /* packedRowBytes x height */
} JlsBufferSizes;

/* Fills *sizes for an image of width x height pixels of components samples of
 * precision bits each (width and height 1 .. 65535, components 1 .. 255,
 * precision 2 .. 16). Answers StatusSuccess, or StatusInvalidArgument (sizes
 * cleared) when an argument is out of range or a size exceeds 32 bits. */
static inline int32_t JlsComputeBufferSizes(uint32_t width, uint32_t height, uint32_t components,
                                            uint32_t precision, JlsBufferSizes *sizes) {
    const JlsBufferSizes none = {0, 0, 0, 0, 0, 0};
    uint64_t sample, pixel, stride, packedRow, image, packedImage;
    *sizes = none;
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return StatusInvalidArgument;
    if (components < 1 || components > 255 || precision < 2 || precision > 16) return StatusInvalidArgument;
    sample = precision <= 8 ? 1 : 2;
    pixel = sample * components;
    stride = (pixel * width + 3) / 4 * 4;
    packedRow = (12ull * width + 31) / 32 * 4;
    image = stride * height;
    packedImage = packedRow * height;
    if (image > 0xFFFFFFFFull || packedImage > 0xFFFFFFFFull) return StatusInvalidArgument;
    sizes->sampleBytes = (uint32_t)sample;
    sizes->pixelBytes = (uint32_t)pixel;
    sizes->lineStride = (uint32_t)stride;
    sizes->packedRowBytes = (uint32_t)packedRow;
    sizes->imageBytes = (uint32_t)image;
    sizes->packedImageBytes = (uint32_t)packedImage;
    return StatusSuccess;
}

/* Bytes fltLoadBuffer writes for a stream of that shape (its frame header's X, Y,
 * Nf and P), with the bitsWanted argument the call will be given: packed rows
 * for a 12-bit grey stream asked for 12 bits, lineStride rows otherwise.
 * 0 when the image cannot be held in memory (see JlsComputeBufferSizes). */
static inline uint32_t JlsLoadBufferBytes(uint32_t width, uint32_t height, uint32_t components,
                                          uint32_t precision, int32_t bitsWanted) {
    JlsBufferSizes sizes;
    if (JlsComputeBufferSizes(width, height, components, precision, &sizes) != StatusSuccess) return 0;
    return precision == 12 && components == 1 && bitsWanted == 12 ? sizes.packedImageBytes : sizes.imageBytes;
}

/* Bytes of the pixel rows fltSaveBuffer reads for a bitmap information header of
 * that width, height (its absolute value) and bit count (8, 12 packed, 16 or 24).
 * 0 for any other bit count or a size beyond 32 bits. */
static inline uint32_t JlsSaveBufferPixelBytes(uint32_t width, uint32_t height, int32_t bitCount) {
    JlsBufferSizes sizes;
    const uint32_t components = bitCount == 24 ? 3 : 1;
    const uint32_t precision = bitCount == 24 ? 8 : (uint32_t)bitCount;
    if (bitCount != 8 && bitCount != 12 && bitCount != 16 && bitCount != 24) return 0;
    if (JlsComputeBufferSizes(width, height, components, precision, &sizes) != StatusSuccess) return 0;
    return bitCount == 12 ? sizes.packedImageBytes : sizes.imageBytes;
}

/* Bytes of output capacity fltSaveBuffer assumes for that header: the image at
 * whole bytes per sample (12-bit samples count two bytes although the rows given
 * are packed). 0 for any other bit count or a size beyond 32 bits. */
static inline uint32_t JlsSaveBufferOutputBytes(uint32_t width, uint32_t height, int32_t bitCount) {
    JlsBufferSizes sizes;
    const uint32_t components = bitCount == 24 ? 3 : 1;
    const uint32_t precision = bitCount == 24 ? 8 : (uint32_t)bitCount;
    if (bitCount != 8 && bitCount != 12 && bitCount != 16 && bitCount != 24) return 0;
    if (JlsComputeBufferSizes(width, height, components, precision, &sizes) != StatusSuccess) return 0;
    return sizes.imageBytes;
}

/* ---- The five exports. ---- */

/* Reports what a JPEG-LS file holds, reading only its marker segments. */
JLS_EXPORT int32_t JLS_STDCALL fltInfo(InfoRecord *record);

/* Decodes the named file and hands it row by row to record->rowCallback. */
JLS_EXPORT int32_t JLS_STDCALL fltLoad(LoadRecord *record);

/* Encodes the toolkit's image into the named file. */
JLS_EXPORT int32_t JLS_STDCALL fltSave(SaveRecord *record);

/* Decodes a stream held in memory into the caller's pixel memory, which must hold
 * JlsLoadBufferBytes of the stream's shape. bitsWanted 12 asks for packed 12-bit
 * output of a 12-bit stream. Unused arguments are ignored. */
JLS_EXPORT int32_t JLS_STDCALL fltLoadBuffer(const uint8_t *stream, uint32_t length,
                                             uint8_t *pixels, int32_t unused4, int32_t unused5,
                                             int32_t unused6, int32_t bitsWanted,
                                             int32_t unused8, int32_t unused9);

/* Encodes pixel rows described by a bitmap information header into output and
 * sets *outputLength. The rows hold JlsSaveBufferPixelBytes of the header; the
 * output buffer must hold JlsSaveBufferOutputBytes (the image at whole bytes per
 * sample, where 12-bit samples count two bytes although the rows given are
 * packed). A stream that would not fit there is refused with StatusNoCodedData and
 * length 0; nothing is written past that size. The pixel rows are working memory:
 * their contents are not kept. */
JLS_EXPORT int32_t JLS_STDCALL fltSaveBuffer(uint8_t *pixels, const void *imageHeader,
                                             uint8_t *output, int32_t *outputLength,
                                             int32_t nearValue, int32_t unused6,
                                             int32_t formatCode, int32_t unused8,
                                             int32_t unused9);

#ifdef __cplusplus
}
#endif

/* ---- The 32-bit layout, checked by every 32-bit build. ---- */
#ifdef __cplusplus
#define JLS_STATIC_ASSERT static_assert
#else
#define JLS_STATIC_ASSERT _Static_assert
#endif

JLS_STATIC_ASSERT(sizeof(BitmapRecord) == 216, "BitmapRecord is 216 bytes");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, width) == 12, "BitmapRecord.width");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, height) == 16, "BitmapRecord.height");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, bitsPerPixel) == 20, "BitmapRecord.bitsPerPixel");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, bytesPerRow) == 24, "BitmapRecord.bytesPerRow");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, bitmapFlags) == 36, "BitmapRecord.bitmapFlags");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, colorCount) == 40, "BitmapRecord.colorCount");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, storageKind) == 48, "BitmapRecord.storageKind");
JLS_STATIC_ASSERT(offsetof(BitmapRecord, auxCode) == 52, "BitmapRecord.auxCode");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, formatCode) == 4, "FileInfoRecord.formatCode");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, width) == 1032, "FileInfoRecord.width");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, height) == 1036, "FileInfoRecord.height");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, bitsPerPixel) == 1040, "FileInfoRecord.bitsPerPixel");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, imageSize) == 1048, "FileInfoRecord.imageSize");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, formatName) == 1052, "FileInfoRecord.formatName");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, fixedCode) == 1092, "FileInfoRecord.fixedCode");
JLS_STATIC_ASSERT(offsetof(FileInfoRecord, componentCode) == 1096, "FileInfoRecord.componentCode");

#if UINTPTR_MAX == 0xFFFFFFFFu
JLS_STATIC_ASSERT(offsetof(InfoRecord, fileHandle) == 8, "InfoRecord.fileHandle");
JLS_STATIC_ASSERT(offsetof(InfoRecord, fileInfo) == 12, "InfoRecord.fileInfo");
JLS_STATIC_ASSERT(offsetof(LoadRecord, fileName) == 0, "LoadRecord.fileName");
JLS_STATIC_ASSERT(offsetof(LoadRecord, bitmap) == 4, "LoadRecord.bitmap");
JLS_STATIC_ASSERT(offsetof(LoadRecord, rowCallback) == 12, "LoadRecord.rowCallback");
JLS_STATIC_ASSERT(offsetof(LoadRecord, userValue) == 16, "LoadRecord.userValue");
JLS_STATIC_ASSERT(offsetof(LoadRecord, callbackContext) == 56, "LoadRecord.callbackContext");
JLS_STATIC_ASSERT(offsetof(SaveRecord, fileName) == 0, "SaveRecord.fileName");
JLS_STATIC_ASSERT(offsetof(SaveRecord, bitmap) == 4, "SaveRecord.bitmap");
JLS_STATIC_ASSERT(offsetof(SaveRecord, bitsPerPixel) == 8, "SaveRecord.bitsPerPixel");
JLS_STATIC_ASSERT(offsetof(SaveRecord, formatCode) == 12, "SaveRecord.formatCode");
JLS_STATIC_ASSERT(offsetof(SaveRecord, saveFlags) == 16, "SaveRecord.saveFlags");
JLS_STATIC_ASSERT(offsetof(SaveRecord, passValue1) == 20, "SaveRecord.passValue1");
JLS_STATIC_ASSERT(offsetof(SaveRecord, passValue2) == 24, "SaveRecord.passValue2");
JLS_STATIC_ASSERT(offsetof(SaveRecord, quality) == 28, "SaveRecord.quality");
JLS_STATIC_ASSERT(offsetof(SaveRecord, prepareImage) == 880, "SaveRecord.prepareImage");
JLS_STATIC_ASSERT(offsetof(SaveRecord, releaseImage) == 884, "SaveRecord.releaseImage");
JLS_STATIC_ASSERT(offsetof(SaveRecord, getRows) == 888, "SaveRecord.getRows");
#endif

#endif /* JLSFILTER_JLSFILTER_H */
