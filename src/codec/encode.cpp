// The codec's encoding calls: the checked request, the bound of its output and
// the encoding of the caller's pixels into the caller's buffer.
#include <string.h>

#include <jlsfilter/codec.h>

#include "codec/codec_stream.h"
#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "encode/scan_drivers.h"
#include "host/host.h"

namespace {

constexpr uint32_t DefaultReset = 64;
constexpr uint32_t SmallestReset = 3;
constexpr uint64_t FurtherScanHeaderBytes = JlsFurtherScanHeaderBytes;
constexpr uint64_t EndOfImageBytes = 2;

// The shape of a request: precision, dimensions, components, interleave mode.
int32_t CheckShape(const JlsCodecParameters *request) {
    if (request->precision < JlsCodecMinPrecision || request->precision > JlsCodecMaxPrecision)
        return StatusInvalidArgument;
    if (request->width < 1 || request->width > JlsCodecMaxDimension || request->height < 1 ||
        request->height > JlsCodecMaxDimension)
        return StatusInvalidArgument;
    if (request->components != 1 && request->components != 3) return StatusUnsupportedComponents;
    if (request->interleave > 2 || (request->components == 1 && request->interleave != 0))
        return StatusInvalidArgument;
    if (request->colorTransform != 0) return StatusInvalidArgument;
    return StatusSuccess;
}

// MAXVAL, NEAR, the thresholds and RESET into the record, each 0 replaced by
// its default. Given values must lie where every decoder accepts them:
// 1 <= MAXVAL <= 2^P - 1, NEAR <= min(255, MAXVAL / 2),
// NEAR + 1 <= T1 <= T2 <= T3 <= MAXVAL, 3 <= RESET <= max(255, MAXVAL).
int32_t SetCodingParameters(JlsState *state, const JlsCodecParameters *request) {
    const uint32_t largest = JlsCodecLargestMaxval(request->precision);
    const uint32_t maxval = request->maxval == 0 ? largest : request->maxval;
    if (maxval > largest) return StatusInvalidArgument;
    const uint32_t nearCap = JlsCodecMaxNear;
    const uint32_t largestNear = maxval / 2 < nearCap ? maxval / 2 : nearCap;
    if (request->nearLossless > largestNear) return StatusInvalidArgument;
    if (request->t1 > maxval || request->t2 > maxval || request->t3 > maxval) return StatusInvalidArgument;
    const uint32_t nearValue = request->nearLossless;
    const uint16_t given[3] = {static_cast<uint16_t>(request->t1), static_cast<uint16_t>(request->t2),
                               static_cast<uint16_t>(request->t3)};
    JlsFillThresholds(state, static_cast<int32_t>(maxval), static_cast<int32_t>(nearValue), given);
    if (state->T1 < nearValue + 1 || state->T2 < state->T1 || state->T3 < state->T2) return StatusInvalidArgument;
    const uint32_t reset = request->reset == 0 ? DefaultReset : request->reset;
    if (reset < SmallestReset || reset > (maxval > 255 ? maxval : 255)) return StatusInvalidArgument;

    state->presetMaxval = static_cast<uint16_t>(maxval);
    state->presetReset = static_cast<uint16_t>(reset);
    state->scanNear = static_cast<uint8_t>(nearValue);
    return StatusSuccess;
}

// Fills the record from a request, ready for JlsDeriveParameters; the preset
// parameters are always explicit, so that the written segment carries them.
int32_t SetRequest(JlsState *state, const JlsCodecParameters *request) {
    JlsClearState(state);
    state->inMemory = 1;
    int32_t status = CheckShape(request);
    if (status == StatusSuccess) status = SetCodingParameters(state, request);
    if (status != StatusSuccess) return status;
    state->P = static_cast<uint8_t>(request->precision);
    state->X = static_cast<uint16_t>(request->width);
    state->Y = static_cast<uint16_t>(request->height);
    state->Nf = static_cast<uint8_t>(request->components);
    state->Ns = state->Nf;
    state->ILV = static_cast<int32_t>(request->interleave);
    JlsDeriveParameters(state);
    return StatusSuccess;
}

uint32_t ReadSample(const uint8_t *row, uint32_t i, uint32_t sampleBytes) {
    if (sampleBytes == 1) return row[i];
    return static_cast<uint32_t>(row[2 * i]) | static_cast<uint32_t>(row[2 * i + 1]) << 8;
}

// True when no sample exceeds maxval: a larger one would be coded as some
// other value, and the stream would not give the image back.
bool SamplesWithin(const uint8_t *pixels, const JlsBufferSizes *sizes, uint32_t width, uint32_t height,
                   uint32_t maxval) {
    const uint32_t sampleBytes = sizes->sampleBytes;
    if (maxval == (sampleBytes == 1 ? 0xFFu : 0xFFFFu)) return true;
    const uint32_t samples = sizes->pixelBytes / sampleBytes * width;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels + static_cast<size_t>(y) * sizes->lineStride;
        uint32_t largest = 0;
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t sample = ReadSample(row, i, sampleBytes);
            largest = sample > largest ? sample : largest;
        }
        if (largest > maxval) return false;
    }
    return true;
}

// The longest stream a request can give: every sample takes at most LIMIT
// bits, a coded byte carries at least 7 of them (a byte after 0xFF begins with
// a stuffed 0 bit), each scan ends in a partial byte, and the marker segments.
uint64_t WorstStreamBytes(const JlsState *state) {
    const uint64_t scans = state->ILV == 0 ? state->Nf : 1;
    const uint64_t samplesPerScan = static_cast<uint64_t>(state->X) * state->Y * (state->Nf / scans);
    const uint64_t bitsPerScan = samplesPerScan * static_cast<uint64_t>(state->LIMIT);
    const uint64_t bytesPerScan = (bitsPerScan + 6) / 7 + 2;
    return JlsHeaderBytes(state) + scans * bytesPerScan + (scans - 1) * FurtherScanHeaderBytes + EndOfImageBytes;
}

// Bytes of a stream the decoding calls can read back, and no more: the bound
// and the encoder's capacity are both held to it.
size_t ReadableCapacity(uint64_t bytes) {
    return bytes > JLS_CODEC_MAX_STREAM_BYTES ? JLS_CODEC_MAX_STREAM_BYTES : static_cast<size_t>(bytes);
}

// Headers and scans of a checked request. A non-interleaved colour image
// coded scan after scan is split into planes in place by the scan drivers, so
// they get a copy; coded side by side, and in every other layout, the caller's
// pixels are only read.
int32_t EncodeRequest(JlsState *state, const uint8_t *pixels, const JlsBufferSizes *sizes, uint8_t *output,
                      size_t capacity, size_t *written) {
    const size_t room = ReadableCapacity(capacity);
    if (JlsHeaderBytes(state) > room) return StatusNoCodedData;
    int32_t status = JlsWriteHeaders(state, output);
    if (status != StatusSuccess) return status;
    uint8_t *image = const_cast<uint8_t *>(pixels);
    uint8_t *copy = nullptr;
    if (JlsEncodeImageRearranges(state)) {
        copy = static_cast<uint8_t *>(JLS_ALLOC(sizes->imageBytes, 1, JLS_SOURCE_ENCODE));
        if (copy == nullptr) return StatusNoMemory;
        memcpy(copy, pixels, sizes->imageBytes);
        image = copy;
    }
    status = JlsEncodeImage(state, output, room, image, sizes->imageBytes);
    if (copy != nullptr) JLS_FREE(copy, JLS_SOURCE_ENCODE);
    if (status == StatusSuccess) *written = static_cast<size_t>(state->headerLength) + state->bitPos / 8;
    return status;
}

}  // namespace

size_t JlsCodecEncodeBound(const JlsCodecParameters *parameters) {
    if (parameters == nullptr) return 0;
    JlsState state;
    JlsBufferSizes sizes;
    if (SetRequest(&state, parameters) != StatusSuccess) return 0;
    if (JlsComputeBufferSizes(state.X, state.Y, state.Nf, state.P, &sizes) != StatusSuccess) return 0;
    return ReadableCapacity(WorstStreamBytes(&state));
}

int32_t JlsCodecEncode(const JlsCodecParameters *parameters, const uint8_t *pixels, size_t pixelBytes,
                       uint8_t *output, size_t capacity, size_t *written) {
    if (written == nullptr) return StatusInvalidArgument;
    *written = 0;
    if (parameters == nullptr || pixels == nullptr || output == nullptr) return StatusInvalidArgument;
    JlsState state;
    JlsBufferSizes sizes;
    int32_t status = SetRequest(&state, parameters);
    if (status == StatusSuccess) status = JlsComputeBufferSizes(state.X, state.Y, state.Nf, state.P, &sizes);
    if (status != StatusSuccess) return status;
    if (pixelBytes < sizes.imageBytes) return StatusInvalidArgument;
    if (!SamplesWithin(pixels, &sizes, state.X, state.Y, static_cast<uint32_t>(state.MAXVAL)))
        return StatusInvalidArgument;
    return EncodeRequest(&state, pixels, &sizes, output, capacity, written);
}
