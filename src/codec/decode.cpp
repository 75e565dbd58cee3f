// The codec's decoding calls: the headers of a stream held in memory, and its
// pixels into the caller's memory or row by row into the caller's sink.
#include <jlsfilter/codec.h>

#include "codec/codec_stream.h"
#include "codestream/color_transform.h"
#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "codestream/stream_setup.h"
#include "decode/bit_input.h"
#include "decode/scan_drivers.h"
#include "host/host.h"

namespace {

// What the codec decodes beyond what the drivers can hold: P 2 .. 16, one or
// three components, ILV 0 .. 2 (0 for one component), a frame with lines and
// samples, and a MAXVAL that P bits can carry (a larger one would give samples
// the caller's P-bit layout cannot hold).
int32_t CheckDecodable(const JlsState *state) {
    if (state->P < JlsCodecMinPrecision || state->P > JlsCodecMaxPrecision) return StatusInvalidStream;
    if (state->X == 0 || state->Y == 0) return StatusInvalidStream;
    if (state->Nf != 1 && state->Nf != 3) return StatusUnsupportedComponents;
    if (state->ILV < 0 || state->ILV > 2 || (state->Nf == 1 && state->ILV != 0)) return StatusInvalidStream;
    if (static_cast<uint32_t>(state->MAXVAL) > JlsCodecLargestMaxval(state->P)) return StatusInvalidStream;
    return StatusSuccess;
}

// Parses the headers of the stream and derives its parameters, once.
int32_t ReadStream(JlsState *state, const uint8_t *stream, size_t length) {
    JlsClearState(state);
    if (stream == nullptr || length > JLS_CODEC_MAX_STREAM_BYTES) return StatusInvalidArgument;
    state->inMemory = 1;
    JlsSetInitialPresets(state);
    const int32_t status = JlsParseHeaders(state, stream, static_cast<uint32_t>(length));
    if (status != StatusSuccess) return status;
    JlsDeriveParameters(state);
    return CheckDecodable(state);
}

void Describe(const JlsState *state, JlsCodecParameters *parameters) {
    parameters->width = state->X;
    parameters->height = state->Y;
    parameters->components = state->Nf;
    parameters->precision = state->P;
    parameters->interleave = static_cast<uint32_t>(state->ILV);
    parameters->nearLossless = static_cast<uint32_t>(state->NEAR);
    parameters->maxval = static_cast<uint32_t>(state->MAXVAL);
    parameters->t1 = state->T1;
    parameters->t2 = state->T2;
    parameters->t3 = state->T3;
    parameters->reset = static_cast<uint32_t>(state->RESET);
    // Only a transform the drivers undo is reported: the pixels are then RGB.
    parameters->colorTransform = JlsColorTransformApplies(state) ? state->colorTransform : 0;
}

// Sets the stream up for decoding, parsing its headers once, fills
// *parameters (when given) and sizes its pixels. An image too large for one
// memory buffer gets no sizes (all 0): it still decodes row by row. The
// drivers take the set-up of the load's checks, then the codec's own.
int32_t OpenStream(JlsState *state, const uint8_t *stream, size_t length, JlsCodecParameters *parameters,
                   JlsBufferSizes *sizes) {
    const JlsCodecParameters none = {};
    if (parameters != nullptr) *parameters = none;
    if (stream == nullptr || length > JLS_CODEC_MAX_STREAM_BYTES) return StatusInvalidArgument;
    JlsOpenMemoryInput(state, stream, static_cast<uint32_t>(length));
    const JlsHeaderSource source = JlsInputHeaderSource(state);
    int32_t status = JlsSetUpStream(state, &source, JlsSetUpForFileLoad);
    if (status == StatusSuccess) status = CheckDecodable(state);
    if (status != StatusSuccess) return status;
    if (parameters != nullptr) Describe(state, parameters);
    if (JlsComputeBufferSizes(state->X, state->Y, state->Nf, state->P, sizes) != StatusSuccess) {
        const JlsBufferSizes unsized = {0, 0, 0, 0, 0, 0};
        *sizes = unsized;
    }
    return StatusSuccess;
}

// Rows one after another in the caller's memory.
struct RowCopy {
    uint8_t *next;
    uint32_t stride;
};

int32_t CopyRow(void *context, const uint8_t *line, int32_t) {
    RowCopy *rows = static_cast<RowCopy *>(context);
    HostCopy(rows->next, line, rows->stride);
    rows->next += rows->stride;
    return StatusSuccess;
}

// Rows handed to the caller's sink as they are finished.
struct RowHandOver {
    JlsCodecRowSink sink;
    void *context;
};

int32_t HandOverRow(void *context, const uint8_t *line, int32_t row) {
    const RowHandOver *handOver = static_cast<const RowHandOver *>(context);
    return handOver->sink(handOver->context, line, static_cast<uint32_t>(row));
}

}  // namespace

int32_t JlsCodecReadHeader(const uint8_t *stream, size_t length, JlsCodecParameters *parameters) {
    if (parameters == nullptr) return StatusInvalidArgument;
    const JlsCodecParameters none = {};
    *parameters = none;
    // The headers alone: a stream whose image is too large for one memory
    // buffer still has headers to read, and rows to decode one by one.
    JlsState state;
    const int32_t status = ReadStream(&state, stream, length);
    if (status == StatusSuccess) Describe(&state, parameters);
    return status;
}

int32_t JlsCodecDecode(const uint8_t *stream, size_t length, uint8_t *pixels, size_t capacity,
                       JlsCodecParameters *parameters) {
    JlsState state;
    JlsBufferSizes sizes;
    const int32_t status = OpenStream(&state, stream, length, parameters, &sizes);
    if (status != StatusSuccess) return status;
    if (pixels == nullptr || sizes.imageBytes == 0 || capacity < sizes.imageBytes) return StatusInvalidArgument;
    RowCopy rows = {pixels, sizes.lineStride};
    const JlsLineSink lines = {CopyRow, &rows, nullptr};
    return JlsDecodeScans(&state, &lines);
}

int32_t JlsCodecDecodeRows(const uint8_t *stream, size_t length, JlsCodecRowSink sink, void *context,
                           JlsCodecParameters *parameters) {
    JlsState state;
    JlsBufferSizes sizes;
    int32_t status = OpenStream(&state, stream, length, parameters, &sizes);
    if (status != StatusSuccess) return status;
    if (sink == nullptr) return StatusInvalidArgument;
    RowHandOver handOver = {sink, context};
    const JlsLineSink lines = {HandOverRow, &handOver, nullptr};
    return JlsDecodeScans(&state, &lines);
}
