// The colour transforms a stream may name, and their inverse on finished lines
// (contract in color_transform.h).
#include "codestream/color_transform.h"

#include <jlsfilter/jlsfilter.h>

namespace {

// Samples are taken byte by byte: lines may start at any address, and 16-bit
// samples are little-endian whatever the host.
template <int SampleBytes>
uint32_t LoadSample(const uint8_t *at) {
    if constexpr (SampleBytes == 1) return at[0];
    // The bytes 0x34, 0x12 give 0x1234; both promote to int, so the shift loses no bits.
    return static_cast<uint32_t>(at[0] | (at[1] << 8));
}

template <int SampleBytes>
void StoreSample(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    if constexpr (SampleBytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
}

template <int SampleBytes, int Transform>
void UndoLine(uint8_t *line, uint32_t pixels) {
    // The modulus follows the storage width, not P, so it equals 2^P only for 8- and 16-bit
    // samples; JlsCheckColorTransform refuses a transform on others.
    constexpr uint32_t mask = SampleBytes == 1 ? 0xFFu : 0xFFFFu;
    constexpr uint32_t half = (mask + 1) / 2;
    constexpr uint32_t quarter = (mask + 1) / 4;
    for (uint32_t i = 0; i < pixels; ++i) {
        uint8_t *pixel = line + 3 * SampleBytes * i;
        // All three samples are read before any is stored, because the results overwrite the same
        // bytes.
        const uint32_t c0 = LoadSample<SampleBytes>(pixel);
        const uint32_t c1 = LoadSample<SampleBytes>(pixel + SampleBytes);
        const uint32_t c2 = LoadSample<SampleBytes>(pixel + 2 * SampleBytes);
        uint32_t r, g, b;
        if constexpr (Transform == 1) {
            g = c1;
            // Unsigned wrap-around and the mask give the modulo: with 8-bit c0 = 10 and g = 20, 30
            // - 128 wraps and masks to 158.
            r = (c0 + g - half) & mask;
            b = (c2 + g - half) & mask;
        } else if constexpr (Transform == 2) {
            g = c1;
            r = (c0 + g - half) & mask;
            // Needs the restored, masked r, so r must be computed first; r + g keeps its carry bit
            // for the shift.
            b = (c2 + ((r + g) >> 1) - half) & mask;
        } else {
            // c1 + c2 must stay unmasked before the shift: 200 + 200 gives 100, so c0 = 50 yields
            // 50 - 100 + 64 = 14.
            g = (c0 - ((c1 + c2) >> 2) + quarter) & mask;
            r = (c2 + g - half) & mask;
            b = (c1 + g - half) & mask;
        }
        StoreSample<SampleBytes>(pixel, r);
        StoreSample<SampleBytes>(pixel + SampleBytes, g);
        StoreSample<SampleBytes>(pixel + 2 * SampleBytes, b);
    }
}

// An ID outside 1 .. 3 matches no branch and leaves the line unchanged.
template <int SampleBytes>
void UndoLineOfWidth(int32_t transform, uint8_t *line, uint32_t pixels) {
    if (transform == 1) UndoLine<SampleBytes, 1>(line, pixels);
    if (transform == 2) UndoLine<SampleBytes, 2>(line, pixels);
    if (transform == 3) UndoLine<SampleBytes, 3>(line, pixels);
}

}  // namespace

void JlsReadColorTransformSegment(JlsState *state, const uint8_t *parameters) {
    if (parameters[0] != 'm' || parameters[1] != 'r' || parameters[2] != 'f' || parameters[3] != 'x') return;
    // The ID is stored unchecked, replacing any earlier one; JlsCheckColorTransform tests its
    // range.
    state->colorTransform = parameters[4];
}

int32_t JlsCheckColorTransform(const JlsState *state) {
    if (state->colorTransform > JlsColorTransformLast) return StatusInvalidStream;
    // Precision matters only when there is something to undo: a 12-bit grey image naming transform
    // 1 passes.
    if (JlsColorTransformApplies(state) && state->P != 8 && state->P != 16) return StatusInvalidStream;
    return StatusSuccess;
}

// Does not consult JlsColorTransformApplies itself, so the caller must, or grey samples would be
// treated as colour triples.
void JlsUndoColorTransform(const JlsState *state, uint8_t *line, uint32_t pixels) {
    if (state->P <= 8)
        UndoLineOfWidth<1>(state->colorTransform, line, pixels);
    else
        UndoLineOfWidth<2>(state->colorTransform, line, pixels);
}
