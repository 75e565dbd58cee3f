// Plane split and 12-bit unpacking for the encoding scan drivers.
#include "codestream/plane_split.h"

#include <string.h>

#include "codestream/plane_merge.h"
#include "codestream/plane_shuffles.h"
#include "host/host.h"

namespace {

// Gathers component c of `used` pixels into a plane, lines of X pixels of
// pixelBytes each plus the line padding; one loop per sample width so that the
// inner loop is a plain byte or byte-pair move.
template <size_t SampleBytes>
void GatherPlane(uint8_t *plane, const uint8_t *buffer, size_t c, size_t used, size_t X, size_t pixelBytes,
                 size_t sourceLineBytes) {
    // i counts samples over the whole plane, while source is recomputed for each line so that the
    // padding is skipped. The last line may be cut short by used. X must not be 0 while used is
    // above 0, or i would never advance; the caller's used is 0 when X is.
    size_t i = 0;
    for (size_t line = 0; i < used; ++line) {
        const uint8_t *source = buffer + line * sourceLineBytes + c * SampleBytes;
        const size_t count = X < used - i ? X : used - i;
        for (size_t x = 0; x < count; ++x, ++i)
            for (size_t b = 0; b < SampleBytes; ++b) plane[i * SampleBytes + b] = source[x * pixelBytes + b];
    }
}

// The three planes of three components in one pass over the pixels: each
// pixel is read once, and each line's inner loop is three plain moves.
template <size_t SampleBytes>
void GatherThreePlanes(uint8_t *to, size_t planeSamples, const uint8_t *buffer, size_t used, size_t X,
                       size_t sourceLineBytes) {
    // The planes lie planeSamples apart, not used apart, so each keeps its full size even when the
    // image fills only part of it.
    uint8_t *p0 = to, *p1 = to + planeSamples * SampleBytes, *p2 = to + 2 * planeSamples * SampleBytes;
    size_t i = 0;
#if JLS_PLANE_SHUFFLES
    // The shuffles move single bytes, so 16-bit samples stay with the plain loop. With one byte a
    // sample, i also serves directly as the byte offset into the planes below.
    const bool shuffles = SampleBytes == 1 && JlsPlaneShufflesApply();
#endif
    for (size_t line = 0; i < used; ++line) {
        const uint8_t *source = buffer + line * sourceLineBytes;
        const size_t count = X < used - i ? X : used - i;
        size_t x = 0;
#if JLS_PLANE_SHUFFLES
        if (shuffles) {
            // For a line of 20 pixels the shuffles move 16 and source advances 48 bytes; the loop
            // below then carries on at x = 16 for the last 4.
            x = JlsShuffleThreePlanesOut(p0 + i, p1 + i, p2 + i, source, count);
            source += 3 * x;
        }
#endif
        for (; x < count; ++x, source += 3 * SampleBytes) {
            memcpy(p0 + (i + x) * SampleBytes, source, SampleBytes);
            memcpy(p1 + (i + x) * SampleBytes, source + SampleBytes, SampleBytes);
            memcpy(p2 + (i + x) * SampleBytes, source + 2 * SampleBytes, SampleBytes);
        }
        i += count;
    }
}

// Zeros in every plane after its `used` samples and after the last plane, the
// bytes that no sample fills.
void ClearPlaneTails(uint8_t *to, size_t byteCount, int32_t planes, size_t planeBytes, size_t usedBytes) {
    // usedBytes must not exceed planeBytes, or the subtraction would wrap. The counts fit 32 bits
    // because the caller comes here only when byteCount does.
    for (int32_t c = 0; c < planes; ++c)
        HostFill(to + static_cast<size_t>(c) * planeBytes + usedBytes, 0, static_cast<uint32_t>(planeBytes - usedBytes));
    const size_t allPlanes = static_cast<size_t>(planes) * planeBytes;
    HostFill(to + allPlanes, 0, static_cast<uint32_t>(byteCount - allPlanes));
}

}  // namespace

void JlsSplitPlanesInto(uint8_t *to, const uint8_t *from, size_t byteCount, int32_t planes, const JlsState *state) {
    const size_t sampleBytes = static_cast<size_t>(state->sampleBytes);
    const size_t X = static_cast<size_t>(state->lineWidth);
    // Division rounds down, so up to a few bytes can remain after the last plane. For 5 x 4 pixels
    // of three 8-bit components in 16-byte lines, byteCount is 64 and planeSamples 21; 20 are
    // used, leaving one zero byte at the end of each plane and one after the last.
    const size_t planeSamples = byteCount / static_cast<size_t>(planes) / sampleBytes;
    const size_t imageSamples = X * state->Y;
    const size_t used = planeSamples < imageSamples ? planeSamples : imageSamples;
    if (byteCount <= UINT32_MAX) ClearPlaneTails(to, byteCount, planes, planeSamples * sampleBytes, used * sampleBytes);
    const size_t pixelBytes = sampleBytes * static_cast<size_t>(planes);
    // The line length follows from planes, not from the record's pixelBytes, so planes has to
    // match the components actually interleaved in the source.
    const size_t sourceLineBytes = X * pixelBytes + static_cast<size_t>(state->linePadding);
    if (planes == 3) {
        if (sampleBytes == 1)
            GatherThreePlanes<1>(to, planeSamples, from, used, X, sourceLineBytes);
        else
            GatherThreePlanes<2>(to, planeSamples, from, used, X, sourceLineBytes);
        return;
    }
    for (int32_t c = 0; c < planes; ++c) {
        uint8_t *plane = to + static_cast<size_t>(c) * planeSamples * sampleBytes;
        if (sampleBytes == 1)
            GatherPlane<1>(plane, from, static_cast<size_t>(c), used, X, pixelBytes, sourceLineBytes);
        else
            GatherPlane<2>(plane, from, static_cast<size_t>(c), used, X, pixelBytes, sourceLineBytes);
    }
}

int32_t JlsSplitPlanes(uint8_t *buffer, size_t byteCount, int32_t planes, const JlsState *state) {
    if (planes == 1) return StatusSuccess;
    // The allocation and the copy take 32-bit counts, so a larger size is refused before it could
    // be narrowed.
    if (byteCount > UINT32_MAX) return StatusNoMemory;
    uint8_t *scratch = static_cast<uint8_t *>(JLS_ALLOC(static_cast<uint32_t>(byteCount), 1, JLS_SOURCE_SHARED));
    if (scratch == nullptr) return StatusNoMemory;
    // A scratch block is needed because writing a plane in place would overwrite pixels not yet
    // read. Samples and cleared tails together set every byte of it, so the full copy back carries
    // no uninitialised memory.
    JlsSplitPlanesInto(scratch, buffer, byteCount, planes, state);
    HostCopy(buffer, scratch, static_cast<uint32_t>(byteCount));
    JLS_FREE(scratch, JLS_SOURCE_SHARED);
    return StatusSuccess;
}

void JlsTakeComponent(uint8_t *line, const uint8_t *pixels, int32_t c, const JlsState *state) {
    const size_t X = state->X, step = static_cast<size_t>(state->pixelBytes);
    if (state->sampleBytes == 1) {
        size_t x = 0;
#if JLS_PLANE_SHUFFLES
        // The shuffle masks assume pixels of exactly three bytes; other pixel sizes go through the
        // loop below from x = 0.
        if (step == 3 && JlsPlaneShufflesApply()) x = JlsShuffleOnePlaneOut(line, pixels, c, X);
#endif
        for (; x < X; ++x) line[x] = pixels[x * step + static_cast<size_t>(c)];
        return;
    }
    for (size_t x = 0; x < X; ++x) {
        // Both bytes are moved in their stored order. With 6-byte pixels, c = 1 and x = 2, bytes
        // 14 and 15 go to line bytes 4 and 5.
        line[2 * x] = pixels[x * step + 2 * static_cast<size_t>(c)];
        line[2 * x + 1] = pixels[x * step + 2 * static_cast<size_t>(c) + 1];
    }
}

void JlsUnpack12Line(const JlsState *state, uint8_t *destination, const uint8_t *image, int32_t y) {
    const int32_t X = state->lineWidth;
    // The whole stride is cleared first, so the padding after the last sample is zero; destination
    // must hold lineStride bytes.
    HostFill(destination, 0, static_cast<uint32_t>(state->lineStride));
    const uint8_t *source = image + static_cast<size_t>(y) * JlsPacked12LineBytes(static_cast<uint32_t>(X));
    int32_t i = 0;
    for (; i + 1 < X; i += 2, source += 3) {
        // Two samples share three bytes, low bits first: 0x21 0x43 0x65 gives v = 0x654321, first
        // 0x321 and second 0x654, stored as 21 03 54 06.
        const uint32_t v = source[0] | (uint32_t{source[1]} << 8) | (uint32_t{source[2]} << 16);
        const uint32_t first = v & 0xFFFu, second = (v >> 12) & 0xFFFu;
        destination[2 * i] = static_cast<uint8_t>(first);
        destination[2 * i + 1] = static_cast<uint8_t>(first >> 8);
        destination[2 * i + 2] = static_cast<uint8_t>(second);
        destination[2 * i + 3] = static_cast<uint8_t>(second >> 8);
    }
    // Reached only for an odd X: with X = 5 the pairs end at i = 4. The mask drops the upper four
    // bits of the second byte, which do not belong to this sample.
    if (i < X) {
        const uint32_t v = (source[0] | (uint32_t{source[1]} << 8)) & 0xFFFu;
        destination[2 * i] = static_cast<uint8_t>(v);
        destination[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}
