// The SSSE3 plane shuffles (contract in plane_shuffles.h).
#include "codestream/plane_shuffles.h"

#if JLS_PLANE_SHUFFLES

#include <immintrin.h>
#include <tmmintrin.h>

// Moves 8-bit samples between pixel order and three component lines with vector shuffles, and
// fills memory with a repeated 24-byte pattern. A table of shuffle indices built at compile time
// drives the plane functions through Pick3, which merges three source vectors into one result
// vector. Those functions stop after the last full group of 16 pixels and leave the rest to the
// caller, while the fills finish their own tails with overlapping stores. The target attributes
// let these functions use instructions the baseline lacks, so the processor has to be tested
// before a call.
#define JLS_SSSE3 __attribute__((target("ssse3")))
#define JLS_AVX2 __attribute__((target("avx2")))

namespace {

constexpr uint8_t kZero = 0x80;  // a shuffle index that gives a zero byte

// Byte 3p + c of 48 bytes of pixels is sample p of component c. Into pixel
// order: in result vector v, byte b takes sample (16v + b) / 3 of component c
// where (16v + b) % 3 is c. Out of pixel order: in the line of component c,
// byte p takes byte (3p + c) % 16 of source vector v where (3p + c) / 16 is v.
struct ShuffleMasks {
    uint8_t in[3][3][16];   // [v][c]
    uint8_t out[3][3][16];  // [c][v]
};

constexpr ShuffleMasks MakeShuffleMasks() {
    ShuffleMasks masks{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 16; ++b) {
                const int k = 16 * v + b;
                // Byte 0 of result vector 1 has k = 16: 16 % 3 is 1 and 16 / 3 is 5, so it takes
                // sample 5 of component 1, and the masks of components 0 and 2 hold kZero there.
                masks.in[v][c][b] = k % 3 == c ? static_cast<uint8_t>(k / 3) : kZero;
                // Sample 6 of component 0 is source byte 18, so the mask for v = 1 holds index 2
                // and the other two hold kZero.
                const int source = 3 * b + c;
                masks.out[c][v][b] = source / 16 == v ? static_cast<uint8_t>(source % 16) : kZero;
            }
    return masks;
}

constexpr ShuffleMasks kMasks = MakeShuffleMasks();

JLS_SSSE3 inline __m128i Mask(const uint8_t *bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

JLS_SSSE3 inline __m128i Load(const uint8_t *bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

JLS_SSSE3 inline void Store(uint8_t *bytes, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), v); }

JLS_SSSE3 inline __m128i Pick3(__m128i a, __m128i b, __m128i c, const uint8_t (*masks)[16]) {
    // For each result byte exactly one of the three masks holds an index and the others give zero,
    // so the ORs join bytes without mixing them.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Mask(masks[0])), _mm_shuffle_epi8(b, Mask(masks[1]))),
                        _mm_shuffle_epi8(c, Mask(masks[2])));
}

}  // namespace

JLS_SSSE3 size_t JlsShuffleThreePlanesIn(uint8_t *to, const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                                         size_t samples) {
    size_t j = 0;
    // For 40 samples the loop runs at j = 0 and 16 and the answer is 32; below 16 samples nothing
    // is touched and it is 0.
    for (; j + 16 <= samples; j += 16, to += 48) {
        const __m128i a = Load(p0 + j), b = Load(p1 + j), c = Load(p2 + j);
        Store(to, Pick3(a, b, c, kMasks.in[0]));
        Store(to + 16, Pick3(a, b, c, kMasks.in[1]));
        Store(to + 32, Pick3(a, b, c, kMasks.in[2]));
    }
    return j;
}

JLS_SSSE3 size_t JlsShuffleThreePlanesOut(uint8_t *p0, uint8_t *p1, uint8_t *p2, const uint8_t *from,
                                          size_t samples) {
    size_t j = 0;
    for (; j + 16 <= samples; j += 16, from += 48) {
        const __m128i a = Load(from), b = Load(from + 16), c = Load(from + 32);
        Store(p0 + j, Pick3(a, b, c, kMasks.out[0]));
        Store(p1 + j, Pick3(a, b, c, kMasks.out[1]));
        Store(p2 + j, Pick3(a, b, c, kMasks.out[2]));
    }
    return j;
}

JLS_SSSE3 size_t JlsShuffleOnePlaneOut(uint8_t *plane, const uint8_t *from, int32_t c, size_t samples) {
    // c selects the row of the table, so it must be 0, 1 or 2.
    const uint8_t(*masks)[16] = kMasks.out[c];
    size_t j = 0;
    for (; j + 16 <= samples; j += 16, from += 48) Store(plane + j, Pick3(Load(from), Load(from + 16), Load(from + 32), masks));
    return j;
}

JLS_SSSE3 void JlsRepeatWords24(uint8_t *to, uint64_t w0, uint64_t w1, uint64_t w2, size_t bytes) {
    // 48 bytes, twice the 24: words 0 1, 2 0 and 1 2.
    const __m128i v0 = _mm_set_epi64x(static_cast<int64_t>(w1), static_cast<int64_t>(w0));
    // _mm_set_epi64x takes the high half first, so the word that comes first in memory is the
    // second argument.
    const __m128i v1 = _mm_set_epi64x(static_cast<int64_t>(w0), static_cast<int64_t>(w2));
    const __m128i v2 = _mm_set_epi64x(static_cast<int64_t>(w2), static_cast<int64_t>(w1));
    size_t done = 0;
    for (; done + 48 <= bytes; done += 48) {
        Store(to + done, v0);
        Store(to + done + 16, v1);
        Store(to + done + 32, v2);
    }
    if (done == bytes) return;
    // With 150 bytes of 3-byte pixels the loop stops at 144 and this block starts at 102, a pixel
    // boundary, so the overlapped bytes get the values they already have. Below 48 bytes it would
    // start before to.
    Store(to + bytes - 48, v0);
    Store(to + bytes - 32, v1);
    Store(to + bytes - 16, v2);
}

bool JlsProcessorHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

JLS_AVX2 void JlsRepeatWords24Wide(uint8_t *to, uint64_t w0, uint64_t w1, uint64_t w2, size_t bytes) {
    // 96 bytes, four times the 24: words 0 1 2 0, 1 2 0 1 and 2 0 1 2.
    const auto word = [](uint64_t w) { return static_cast<long long>(w); };
    const __m256i v0 = _mm256_set_epi64x(word(w0), word(w2), word(w1), word(w0));
    // 96 is the least common multiple of 24 and 32, so the pattern is back at w0 after three
    // stores. This one begins at word 4 of the repetition, which is w1.
    const __m256i v1 = _mm256_set_epi64x(word(w1), word(w0), word(w2), word(w1));
    const __m256i v2 = _mm256_set_epi64x(word(w2), word(w1), word(w0), word(w2));
    size_t done = 0;
    for (; done + 96 <= bytes; done += 96) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + done), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + done + 32), v1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + done + 64), v2);
    }
    if (done == bytes) return;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + bytes - 96), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + bytes - 64), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + bytes - 32), v2);
}

#endif  // JLS_PLANE_SHUFFLES
