/* jlsfilter codec API: JPEG-LS streams in memory at every precision, beside the
 * five filter exports.
 *
 * The filter exports serve the toolkit and its table of depths (8, 12, 16 bits
 * grey and 24-bit colour). These calls reach the same codec for any sample
 * precision P from 2 to 16, one or three components, every interleave mode,
 * near-lossless coding and preset parameters (MAXVAL, thresholds, RESET).
 *
 * Linking. On Linux the calls are exported by libjlsfilter itself. The Windows
 * DLL exports exactly the five filter functions and nothing else, so Windows
 * programs link these calls from the static library jlsfilter_codec.
 *
 * Pixel layout. The pixel buffers use the layout described with the buffer-size
 * helpers in jlsfilter.h: rows from the top down, each JlsBufferSizes.lineStride
 * bytes (padded with zeros to a multiple of 4), pixels left to right, components
 * in order, one byte per sample for P <= 8 and two little-endian bytes otherwise.
 * Size every buffer with JlsComputeBufferSizes (pixels) and
 * JlsCodecEncodeBound (encoded output).
 *
 * Statuses are those of jlsfilter.h: StatusSuccess, or a negative failure. The
 * calls keep no state between calls and may run on several threads at once; they
 * allocate through the same host services as the filter and release everything
 * before they return. */
#ifndef JLSFILTER_CODEC_H
#define JLSFILTER_CODEC_H

#include <jlsfilter/jlsfilter.h>

#if defined(_WIN32)
#define JLS_CODEC_API /* linked statically on Windows */
#else
#define JLS_CODEC_API __attribute__((visibility("default")))
#endif

/* The longest stream the calls handle, in bytes (512 MiB - 1): a longer stream
 * is refused on decoding, and encoding gives no stream longer than this. */
#define JLS_CODEC_MAX_STREAM_BYTES 0x1FFFFFFFu

#ifdef __cplusplus
extern "C" {
#endif

/* What a stream holds, or what an encoding request asks for. On encoding, 0 in
 * maxval, t1, t2, t3 and reset asks for the default value; a maxval below
 * 2^P - 1 is written in a preset-parameters segment and coded with. */
typedef struct JlsCodecParameters {
    uint32_t width;          /* X: 1 .. 65535 */
    uint32_t height;         /* Y: 1 .. 65535 */
    uint32_t components;     /* Nf: 1 or 3 */
    uint32_t precision;      /* P: 2 .. 16 */
    uint32_t interleave;     /* ILV: 0 non-interleaved, 1 line, 2 sample; 0 for one component */
    uint32_t nearLossless;   /* NEAR: 0 lossless */
    uint32_t maxval;         /* MAXVAL */
    uint32_t t1, t2, t3;     /* gradient thresholds */
    uint32_t reset;          /* RESET */
    uint32_t colorTransform; /* decoding: 0, or 1 .. 3 for the colour transform the stream
                                names, already undone in the decoded pixels; encoding: 0 */
} JlsCodecParameters;

/* Reads the marker segments up to the first scan header and fills *parameters
 * with the values the decoder will use (defaults derived where the stream
 * carries none). */
JLS_CODEC_API int32_t JlsCodecReadHeader(const uint8_t *stream, size_t length, JlsCodecParameters *parameters);

/* Decodes the whole stream into pixels, which holds capacity bytes (at least
 * JlsBufferSizes.imageBytes of the stream's shape), and fills *parameters as
 * JlsCodecReadHeader does. */
JLS_CODEC_API int32_t JlsCodecDecode(const uint8_t *stream, size_t length, uint8_t *pixels, size_t capacity,
                                     JlsCodecParameters *parameters);

/* Receives one decoded row, top row first (rowIndex 0), lineStride bytes in the
 * layout above. Any answer other than StatusSuccess stops decoding and becomes
 * the result of JlsCodecDecodeRows. */
typedef int32_t (*JlsCodecRowSink)(void *context, const uint8_t *row, uint32_t rowIndex);

/* Decodes the stream row by row into sink, holding a few lines whatever the
 * image's height. */
JLS_CODEC_API int32_t JlsCodecDecodeRows(const uint8_t *stream, size_t length, JlsCodecRowSink sink,
                                         void *context, JlsCodecParameters *parameters);

/* The output capacity that JlsCodecEncode of such a request never exceeds, or 0
 * for a request it refuses. */
JLS_CODEC_API size_t JlsCodecEncodeBound(const JlsCodecParameters *parameters);

/* Encodes pixels (pixelBytes bytes, at least JlsBufferSizes.imageBytes of the
 * request's shape) into output, which holds capacity bytes, and sets *written to
 * the stream's length. A stream that would not fit is refused with
 * StatusNoCodedData and *written 0; nothing is written past capacity. */
JLS_CODEC_API int32_t JlsCodecEncode(const JlsCodecParameters *parameters, const uint8_t *pixels, size_t pixelBytes,
                                     uint8_t *output, size_t capacity, size_t *written);

#ifdef __cplusplus
}
#endif

#endif /* JLSFILTER_CODEC_H */
