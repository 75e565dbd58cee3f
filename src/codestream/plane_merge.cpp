// Plane merge.
#include "codestream/plane_merge.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jlsfilter/jlsfilter.h>

#include "codestream/markers.h"
#include "codestream/plane_shuffles.h"
#include "host/host.h"

namespace {

#if defined(__SSE2__)
// Four pixels held as 32-bit (8-bit samples) or two as 64-bit units (16-bit
// samples) whose top quarter is zero, packed into the first 12 bytes of the
// result (the last 4 bytes zero): each 64-bit lane drops its zero gaps, then
// the upper lane's 6 bytes move up against the lower lane's.
inline __m128i PackUnits(__m128i lanes) {
    return _mm_or_si128(_mm_move_epi64(lanes), _mm_slli_si128(_mm_srli_si128(lanes, 8), 6));
}

inline __m128i CloseQuarterGaps(__m128i units) {
    // In each 64-bit lane: the low pixel's 3 bytes, then the high pixel's 3.
    const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFFll);
    const __m128i high = _mm_set1_epi64x(0x0000FFFFFF000000ll);
    return _mm_or_si128(_mm_and_si128(units, low), _mm_and_si128(_mm_srli_epi64(units, 8), high));
}

inline void Store12(uint8_t *to, __m128i packed) { _mm_storeu_si128(reinterpret_cast<__m128i *>(to), packed); }

// Sixteen pixels of three 8-bit planes, 48 bytes; writes 4 bytes past them
// (the caller leaves room).
inline size_t InterleaveBytes3Wide(uint8_t *to, const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                                   size_t samples) {
    size_t j = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; j + 18 <= samples; j += 16, to += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + j));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p2 + j));
        const __m128i abLow = _mm_unpacklo_epi8(a, b), abHigh = _mm_unpackhi_epi8(a, b);
        const __m128i cLow = _mm_unpacklo_epi8(c, zero), cHigh = _mm_unpackhi_epi8(c, zero);
        Store12(to, PackUnits(CloseQuarterGaps(_mm_unpacklo_epi16(abLow, cLow))));
        Store12(to + 12, PackUnits(CloseQuarterGaps(_mm_unpackhi_epi16(abLow, cLow))));
        Store12(to + 24, PackUnits(CloseQuarterGaps(_mm_unpacklo_epi16(abHigh, cHigh))));
        Store12(to + 36, PackUnits(CloseQuarterGaps(_mm_unpackhi_epi16(abHigh, cHigh))));
    }
    return j;
}

// Eight pixels of three 16-bit planes, 48 bytes; writes 4 bytes past them.
inline size_t InterleavePairs3Wide(uint8_t *to, const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                                   size_t samples) {
    size_t j = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; j + 9 <= samples; j += 8, to += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + 2 * j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + 2 * j));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p2 + 2 * j));
        const __m128i abLow = _mm_unpacklo_epi16(a, b), abHigh = _mm_unpackhi_epi16(a, b);
        const __m128i cLow = _mm_unpacklo_epi16(c, zero), cHigh = _mm_unpackhi_epi16(c, zero);
        Store12(to, PackUnits(_mm_unpacklo_epi32(abLow, cLow)));
        Store12(to + 12, PackUnits(_mm_unpackhi_epi32(abLow, cLow)));
        Store12(to + 24, PackUnits(_mm_unpacklo_epi32(abHigh, cHigh)));
        Store12(to + 36, PackUnits(_mm_unpackhi_epi32(abHigh, cHigh)));
    }
    return j;
}
#endif

// The sample moves for each sample width, kept apart so that each inner loop is
// a plain byte or 16-bit copy; three components go 16 or 8 pixels at a time
// where the build has SSE2. Pixels first .. first + count - 1 move, component
// c's samples from planes[c].
void InterleaveBytes(uint8_t *to, const uint8_t *const *planes, uint32_t first, uint32_t count, uint32_t nf) {
    to += static_cast<size_t>(first) * nf;
    if (nf == 3) {
        // The common case in one pass, so each output pixel is written once.
        const uint8_t *p0 = planes[0] + first, *p1 = planes[1] + first, *p2 = planes[2] + first;
        size_t j = 0;
#if JLS_PLANE_SHUFFLES
        if (JlsPlaneShufflesApply()) j = JlsShuffleThreePlanesIn(to, p0, p1, p2, count);
#endif
#if defined(__SSE2__)
        if (j == 0) j = InterleaveBytes3Wide(to, p0, p1, p2, count);
#endif
        to += 3 * j;
        for (; j < count; ++j, to += 3) {
            to[0] = p0[j];
            to[1] = p1[j];
            to[2] = p2[j];
        }
        return;
    }
    for (uint32_t c = 0; c < nf; ++c) {
        const uint8_t *plane = planes[c] + first;
        for (uint32_t j = 0; j < count; ++j) to[j * nf + c] = plane[j];
    }
}

void InterleavePairs(uint8_t *to, const uint8_t *const *planes, uint32_t first, uint32_t count, uint32_t nf) {
    to += 2 * static_cast<size_t>(first) * nf;
    const size_t skip = 2 * static_cast<size_t>(first);
    uint32_t done = 0;
#if defined(__SSE2__)
    if (nf == 3)
        done = static_cast<uint32_t>(
            InterleavePairs3Wide(to, planes[0] + skip, planes[1] + skip, planes[2] + skip, count));
#endif
    for (uint32_t c = 0; c < nf; ++c) {
        const uint8_t *plane = planes[c] + skip;
        for (uint32_t j = done; j < count; ++j) {
            to[2 * (j * nf + c)] = plane[2 * j];
            to[2 * (j * nf + c) + 1] = plane[2 * j + 1];
        }
    }
}

void Interleave(uint8_t *to, const uint8_t *const *planes, uint32_t first, uint32_t count, uint32_t nf,
                int32_t sampleBytes) {
    if (sampleBytes == 1)
        InterleaveBytes(to, planes, first, count, nf);
    else
        InterleavePairs(to, planes, first, count, nf);
}

// Pixels first .. first + count - 1 all set to the pixel whose samples are
// sample `at` of each component line. The pixel (2, 3, 4 or 6 bytes) is
// repeated over 24 bytes, a whole number of pixels, held as three words worked
// out in registers; they go out whole as often as they fit, and the last,
// partial stretch goes out whole again, ending where the pixels end and
// overlapping the one before, so no byte outside the pixels is written. Fewer
// than 24 bytes go one at a time.
enum { kRepeatBytes = 24 };

bool FillsWithPixel(uint32_t pixelBytes) { return kRepeatBytes % pixelBytes == 0 && pixelBytes <= 8; }

// The pixel's bytes, little-endian: sample `at` of each component, in order.
uint64_t PixelAt(const uint8_t *const *planes, uint32_t at, uint32_t nf, uint32_t sampleBytes) {
    // Colour lines of 8-bit samples, the common case, without the loops.
    if (nf == 3 && sampleBytes == 1)
        return uint64_t{planes[0][at]} | uint64_t{planes[1][at]} << 8 | uint64_t{planes[2][at]} << 16;
    uint64_t pixel = 0;
    for (uint32_t c = 0; c < nf; ++c)
        for (uint32_t b = 0; b < sampleBytes; ++b)
            pixel |= static_cast<uint64_t>(planes[c][at * sampleBytes + b]) << (8 * (c * sampleBytes + b));
    return pixel;
}

// Bytes 8i .. 8i + 7 of the pixel repeated without end, for i = 0, 1, 2.
void RepeatedPixel(uint64_t pixel, uint32_t pixelBytes, uint64_t words[3]) {
    if (pixelBytes % 3 != 0) {
        // 2 or 4 bytes (or 1 or 8): every word is the same.
        const uint64_t word = pixelBytes == 8 ? pixel : pixel * (~0ull / ((1ull << (8 * pixelBytes)) - 1));
        words[0] = words[1] = words[2] = word;
        return;
    }
    // A 6-byte unit (two 3-byte pixels or one of 6) seen from bytes 0, 8 and
    // 16 on: from byte 8 it starts 2 bytes in, from byte 16 4 bytes in.
    const uint64_t unit = pixelBytes == 3 ? pixel | pixel << 24 : pixel;
    words[0] = unit | unit << 48;
    words[1] = unit >> 16 | unit << 32;
    words[2] = unit >> 32 | unit << 16;
}

void FillWithPixel(uint8_t *to, const uint8_t *const *planes, uint32_t at, uint32_t first, uint32_t count,
                   uint32_t nf, uint32_t sampleBytes) {
    const uint32_t pixelBytes = nf * sampleBytes;
    uint64_t words[3];
    RepeatedPixel(PixelAt(planes, at, nf, sampleBytes), pixelBytes, words);
    uint8_t *out = to + static_cast<size_t>(first) * pixelBytes;
    const size_t bytes = static_cast<size_t>(count) * pixelBytes;
    if (bytes < kRepeatBytes) {
        for (size_t b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(words[b / 8] >> (8 * (b % 8)));
        return;
    }
#if JLS_PLANE_SHUFFLES
    if (JlsPlaneShufflesApply() && bytes >= 2 * kRepeatBytes) {
        if (bytes >= 4 * kRepeatBytes && JlsProcessorHasAvx2())
            JlsRepeatWords24Wide(out, words[0], words[1], words[2], bytes);
        else
            JlsRepeatWords24(out, words[0], words[1], words[2], bytes);
        return;
    }
#endif
    size_t done = 0;
    for (; done + kRepeatBytes <= bytes; done += kRepeatBytes) memcpy(out + done, words, kRepeatBytes);
    if (done < bytes) memcpy(out + bytes - kRepeatBytes, words, kRepeatBytes);
}

// The component lines of x samples that lie one after another at from.
void PlanesOf(const uint8_t *from, uint32_t x, uint32_t nf, int32_t sampleBytes, const uint8_t **planes) {
    for (uint32_t c = 0; c < nf; ++c) planes[c] = from + static_cast<size_t>(c) * x * static_cast<uint32_t>(sampleBytes);
}

}  // namespace

void JlsMergePlanes(uint8_t *to, const uint8_t *from, uint32_t n, int32_t nf, int32_t sampleBytes) {
    if (nf <= 1) {
        HostCopy(to, from, n);
        return;
    }
    const uint32_t components = static_cast<uint32_t>(nf);
    const uint32_t samples = n / (components * static_cast<uint32_t>(sampleBytes));
    const uint8_t *planes[JlsMaxScans];
    PlanesOf(from, samples, components, sampleBytes, planes);
    Interleave(to, planes, 0, samples, components, sampleBytes);
}

void JlsMergePlanesAroundFlats(uint8_t *to, const uint8_t *from, uint32_t x, int32_t nf, int32_t sampleBytes,
                               uint32_t flatHead, uint32_t flatTail) {
    if (nf <= 1) {
        JlsMergePlanes(to, from, x * static_cast<uint32_t>(sampleBytes), nf, sampleBytes);
        return;
    }
    const uint8_t *planes[JlsMaxScans];
    PlanesOf(from, x, static_cast<uint32_t>(nf), sampleBytes, planes);
    JlsMergePlaneLinesAroundFlats(to, planes, x, nf, sampleBytes, flatHead, flatTail);
}

void JlsMergePlaneLinesAroundFlats(uint8_t *to, const uint8_t *const *planes, uint32_t x, int32_t nf,
                                   int32_t sampleBytes, uint32_t flatHead, uint32_t flatTail) {
    const uint32_t components = static_cast<uint32_t>(nf);
    const uint32_t bytes = static_cast<uint32_t>(sampleBytes);
    if (x == 0 || !FillsWithPixel(components * bytes)) {
        Interleave(to, planes, 0, x, components, sampleBytes);
        return;
    }
    const uint32_t head = flatHead < x ? flatHead : x;
    const uint32_t tail = flatTail > head ? (flatTail < x ? flatTail : x) : head;
    if (head > 0) FillWithPixel(to, planes, 0, 0, head, components, bytes);
    if (tail > head) Interleave(to, planes, head, tail - head, components, sampleBytes);
    if (tail < x) FillWithPixel(to, planes, x - 1, tail, x - tail, components, bytes);
}

uint32_t JlsPacked12LineBytes(uint32_t x) { return static_cast<uint32_t>((12ull * x + 31) / 32 * 4); }

