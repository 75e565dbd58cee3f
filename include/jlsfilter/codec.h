/* jlsfilter codec API: JPEG-LS streams in memory at every precision, beside the
 * five filter exports.
 *
 * The filter exports serve the toolkit and its table of depths (8, 12, 16 bits
 * grey and 24-bit colour). These calls reach the same codec for any sample
 * precision P from 2 to 16, one or three components, every interleave mode,
 * near-lossless coding and preset parameters (MAXVAL, thresholds, RESET).
 *
 * Linking. On Linux the calls are exported by libjlsfilter itself
 * (pkg-config package jlsfilter, CMake target jlsfilter::jlsfilter). The Windows
 * DLL exports exactly the five filter functions and nothing else, so Windows
 * programs link these calls from the static library jlsfilter_codec (CMake
 * target jlsfilter::jlsfilter_codec, which is jlsfilter::jlsfilter elsewhere).
 *
 * Pixel layout. Every pixel buffer is laid out as the buffer-size helpers of
 * jlsfilter.h describe, with the sizes JlsComputeBufferSizes(width, height,
 * components, precision) gives:
 *   - rows from the top row down, row y at byte y x lineStride; the whole image
 *     takes imageBytes = lineStride x height bytes;
 *   - in a row, pixels from left to right, the components of a pixel in
 *     component order (red, green, blue for colour images, whatever the
 *     interleave mode of the stream);
 *   - a sample takes one byte when P <= 8, and two bytes, little-endian,
 *     otherwise; it holds its value (0 .. MAXVAL) in its low P bits;
 *   - each row is padded with 0 to 3 bytes to a multiple of 4: decoding writes
 *     them as zeros, encoding never reads them as samples.
 * These calls never use the packed 12-bit layout of the filter's exports.
 *
 * Buffer sizes. Pixel buffers: JlsBufferSizes.imageBytes (one row,
 * JlsBufferSizes.lineStride, for the row sink). Encoded output:
 * JlsCodecEncodeBound of the request. Streams: at most
 * JLS_CODEC_MAX_STREAM_BYTES.
 *
 * Statuses are those of jlsfilter.h: StatusSuccess, or a negative failure, never
 * a partial success. The calls keep no state between calls and may run on
 * several threads at once; they allocate through the toolkit's memory services
 * (jlsfilter/toolkit.h) and release everything before they return. */
#ifndef JLSFILTER_CODEC_H
#define JLSFILTER_CODEC_H

#include <jlsfilter/jlsfilter.h>

#if defined(_WIN32)
#define JLS_CODEC_API /* linked statically on Windows */
#else
#define JLS_CODEC_API __attribute__((visibility("default")))
#endif

/* The longest stream the calls handle, in bytes (512 MiB - 1): a longer stream
 * is refused on decoding (StatusInvalidArgument), and encoding gives no stream
 * longer than this (StatusNoCodedData when the image would need more). */
#define JLS_CODEC_MAX_STREAM_BYTES 0x1FFFFFFFu

#ifdef __cplusplus
extern "C" {
#endif

/* What a stream holds, or what an encoding request asks for.
 *
 * Encoding: 0 in maxval, t1, t2, t3 and reset asks for the default value of
 * each: MAXVAL 2^P - 1; the default thresholds for that MAXVAL and NEAR, each
 * bounded below by the threshold before it as it stands (so a given T1 bounds a
 * default T2); RESET 64. A request is refused with StatusInvalidArgument unless
 * 1 <= MAXVAL <= 2^P - 1, NEAR <= min(255, MAXVAL / 2),
 * NEAR + 1 <= T1 <= T2 <= T3 <= MAXVAL and 3 <= RESET <= max(255, MAXVAL);
 * colorTransform must be 0. Every stream carries a preset-parameters segment
 * with the values it was coded with, the defaults written out; a MAXVAL below
 * 2^P - 1 is coded with (RANGE, the code lengths and every clamp follow it), so
 * a decoder that ignores the segment's MAXVAL misreads such a stream.
 *
 * Decoding: the values the decoder uses, the defaults derived where the stream
 * carries none. A preset-parameters segment with a non-zero MAXVAL keeps its
 * thresholds and RESET as written, zeros included. */
typedef struct JlsCodecParameters {
    uint32_t width;          /* X: 1 .. 65535 */
    uint32_t height;         /* Y: 1 .. 65535 */
    uint32_t components;     /* Nf: 1 or 3 (2 or more than 3: StatusUnsupportedComponents) */
    uint32_t precision;      /* P: 2 .. 16 */
    uint32_t interleave;     /* ILV: 0 non-interleaved, 1 line, 2 sample; 0 for one component */
    uint32_t nearLossless;   /* NEAR: 0 lossless; every decoded sample lies within NEAR of its source */
    uint32_t maxval;         /* MAXVAL */
    uint32_t t1, t2, t3;     /* gradient thresholds */
    uint32_t reset;          /* RESET */
    uint32_t colorTransform; /* decoding: 0, or 1 .. 3 for the colour transform the stream
                                names, already undone in the decoded pixels; encoding: 0 */
} JlsCodecParameters;

/* Reads the marker segments up to the first scan header and fills *parameters
 * with the values the decoder will use (cleared when the headers cannot be
 * read). Fails with StatusInvalidArgument (stream or parameters NULL, length
 * above JLS_CODEC_MAX_STREAM_BYTES), StatusInvalidStream (not a stream of
 * JPEG-LS marker segments, P outside 2 .. 16, no lines or samples, an
 * interleave mode outside 0 .. 2 or an interleaved grey scan, a MAXVAL above
 * 2^P - 1, a colour transform it cannot undo), StatusUnsupportedComponents
 * (Nf other than 1 and 3), StatusNoCodedData (the stream ends before a scan
 * header). */
JLS_CODEC_API int32_t JlsCodecReadHeader(const uint8_t *stream, size_t length, JlsCodecParameters *parameters);

/* Decodes the whole stream into pixels, which holds capacity bytes: at least
 * JlsBufferSizes.imageBytes of the stream's shape (StatusInvalidArgument
 * otherwise, before anything is written). parameters may be NULL; when given it
 * is filled as JlsCodecReadHeader fills it, also when decoding fails later.
 * Besides the header failures: StatusNoCodedData when the coded data ends
 * inside a line, StatusNoMemory when a line buffer cannot be had; the pixels
 * are then incomplete. */
JLS_CODEC_API int32_t JlsCodecDecode(const uint8_t *stream, size_t length, uint8_t *pixels, size_t capacity,
                                     JlsCodecParameters *parameters);

/* Receives one decoded row, top row first (rowIndex 0 .. height - 1, in
 * order), lineStride bytes in the layout above. The row is the decoder's own
 * memory, readable during the call only. Any answer other than StatusSuccess
 * stops decoding and becomes the result of JlsCodecDecodeRows. */
typedef int32_t (*JlsCodecRowSink)(void *context, const uint8_t *row, uint32_t rowIndex);

/* Decodes the stream row by row into sink (called with context), holding a few
 * lines whatever the image's height: the memory for the whole image is never
 * needed. parameters and the failures as for JlsCodecDecode; a NULL sink is
 * StatusInvalidArgument. Rows handed over before a failure stay handed over. */
JLS_CODEC_API int32_t JlsCodecDecodeRows(const uint8_t *stream, size_t length, JlsCodecRowSink sink,
                                         void *context, JlsCodecParameters *parameters);

/* The output capacity that JlsCodecEncode of such a request never exceeds, or 0
 * for a request it refuses. It allows every sample its longest code (LIMIT
 * bits, 20 to 64 depending on MAXVAL), so it is several times the image's size;
 * a caller may give less and retry with more on StatusNoCodedData. It is at
 * most JLS_CODEC_MAX_STREAM_BYTES. */
JLS_CODEC_API size_t JlsCodecEncodeBound(const JlsCodecParameters *parameters);

/* Encodes pixels (pixelBytes bytes, at least JlsBufferSizes.imageBytes of the
 * request's shape) into output, which holds capacity bytes, and sets *written to
 * the stream's length. The pixels are only read. *written is 0 on every
 * failure: StatusInvalidArgument (a NULL argument, a request outside the rules
 * of JlsCodecParameters, pixelBytes too small, an image of more than 4 GiB of
 * pixels, which JlsComputeBufferSizes refuses, a sample above MAXVAL, which no
 * stream could give back), StatusUnsupportedComponents (Nf other than 1 and 3),
 * StatusNoMemory, and StatusNoCodedData for a stream that would not fit in
 * capacity; nothing is ever written past capacity. */
JLS_CODEC_API int32_t JlsCodecEncode(const JlsCodecParameters *parameters, const uint8_t *pixels, size_t pixelBytes,
                                     uint8_t *output, size_t capacity, size_t *written);

/* The segments a stream carries beside its image, from its start up to the
 * first scan header. */
typedef struct JlsCodecSegments {
    uint32_t applicationMarkers; /* bit n set: an APPn segment (0 .. 15) is present */
    uint32_t presetSegments;     /* preset-parameters segments */
    uint32_t commentCount;       /* COM segments */
    size_t commentOffset;        /* the first COM segment's text: its offset in the stream, */
    size_t commentLength;        /* and its length in bytes (0 when there is none) */
} JlsCodecSegments;

/* Lists the segments of a stream that JlsCodecReadHeader accepts; answers its
 * status otherwise (with *segments cleared). */
JLS_CODEC_API int32_t JlsCodecListSegments(const uint8_t *stream, size_t length, JlsCodecSegments *segments);

/* The version of the library linked at run time, "MAJOR.MINOR.PATCH" (the
 * shared library's SONAME carries MAJOR). */
JLS_CODEC_API const char *JlsCodecVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* JLSFILTER_CODEC_H */
