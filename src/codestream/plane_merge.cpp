// Plane merge.
#include "codestream/plane_merge.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jlsfilter/jlsfilter.h>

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
// where the build has SSE2.
void InterleaveBytes(uint8_t *to, const uint8_t *from, uint32_t samples, uint32_t nf) {
    if (nf == 3) {
        // The common case in one pass, so each output pixel is written once.
        const uint8_t *p0 = from, *p1 = from + samples, *p2 = from + 2 * samples;
        size_t j = 0;
#if JLS_PLANE_SHUFFLES
        if (JlsPlaneShufflesApply()) j = JlsShuffleThreePlanesIn(to, p0, p1, p2, samples);
#endif
#if defined(__SSE2__)
        if (j == 0) j = InterleaveBytes3Wide(to, p0, p1, p2, samples);
#endif
        to += 3 * j;
        for (; j < samples; ++j, to += 3) {
            to[0] = p0[j];
            to[1] = p1[j];
            to[2] = p2[j];
        }
        return;
    }
    for (uint32_t c = 0; c < nf; ++c) {
        const uint8_t *plane = from + c * samples;
        for (uint32_t j = 0; j < samples; ++j) to[j * nf + c] = plane[j];
    }
}

void InterleavePairs(uint8_t *to, const uint8_t *from, uint32_t samples, uint32_t nf) {
    uint32_t done = 0;
#if defined(__SSE2__)
    if (nf == 3) done = static_cast<uint32_t>(InterleavePairs3Wide(to, from, from + 2 * samples, from + 4 * samples, samples));
#endif
    for (uint32_t c = 0; c < nf; ++c) {
        const uint8_t *plane = from + 2 * c * samples;
        for (uint32_t j = done; j < samples; ++j) {
            to[2 * (j * nf + c)] = plane[2 * j];
            to[2 * (j * nf + c) + 1] = plane[2 * j + 1];
        }
    }
}

}  // namespace

void JlsMergePlanes(uint8_t *to, const uint8_t *from, uint32_t n, int32_t nf, int32_t sampleBytes) {
    if (nf <= 1) {
        HostCopy(to, from, n);
        return;
    }
    const uint32_t components = static_cast<uint32_t>(nf);
    const uint32_t samples = n / (components * static_cast<uint32_t>(sampleBytes));
    if (sampleBytes == 1)
        InterleaveBytes(to, from, samples, components);
    else
        InterleavePairs(to, from, samples, components);
}

uint32_t JlsPacked12LineBytes(uint32_t x) { return static_cast<uint32_t>((12ull * x + 31) / 32 * 4); }

