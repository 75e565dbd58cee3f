// The encoder's run scans: how many samples (or pixels) from a position on stay
// within NEAR of the run value, each of them replaced by the run value in the
// line (the reconstruction the decoder makes of a run). The answer is exactly
// that of testing one sample after another; lossless runs only test more at
// once, comparing 8-byte words with the run value repeated, and long
// near-lossless runs of 8-bit samples (or pixels) test eight bytes per word
// against the range of accepted values. Component runs test sixteen bytes at
// a time first with SSE2: always on x86-64, and on 32-bit x86 (whose baseline
// lacks it) where the processor runs the second line coder build, which asks
// for SSE2 (codestream/line_coders.h).
#ifndef JLSFILTER_ENCODE_RUN_SCAN_H
#define JLSFILTER_ENCODE_RUN_SCAN_H

#include <bit>
#include <stdint.h>
#include <string.h>

#include "codestream/line_coders.h"
#include "model/context_model.h"

// The SSE2 kernels: inline where the target has SSE2; on 32-bit x86 built for
// SSE2 whatever the target, and called only where the processor has it. The
// same code in every build of the line coders, so one copy serves them all.
#if defined(__SSE2__) || (JLS_CPU_DISPATCH && defined(__GNUC__) && defined(__i386__))
#include <emmintrin.h>
#define JLS_RUN_SCAN_SSE2 1
#if defined(__SSE2__)
#define JLS_SSE2_KERNEL inline
inline bool JlsRunScanSse2Applies(int32_t) { return true; }
#else
#define JLS_SSE2_KERNEL inline __attribute__((target("sse2")))
// Runs too short for a whole vector skip the processor's choice.
inline bool JlsRunScanSse2Applies(int32_t count) {
    return count >= 16 && JlsActiveLineCoders() == JlsLineCodersBmi;
}
#endif
#else
#define JLS_RUN_SCAN_SSE2 0
#endif

static_assert(std::endian::native == std::endian::little, "the run scans read line words little-endian");

// The index, within the word, of the first byte that `flags` marks (not 0).
// 32-bit targets count in halves: a 64-bit count is a library call there.
inline int32_t JlsFirstFlaggedByte(uint64_t flags) {
#if UINTPTR_MAX == 0xFFFFFFFFu
    const uint32_t low = static_cast<uint32_t>(flags);
    if (low != 0) return std::countr_zero(low) >> 3;
    return 4 + (std::countr_zero(static_cast<uint32_t>(flags >> 32)) >> 3);
#else
    return std::countr_zero(flags) >> 3;
#endif
}

inline uint64_t JlsLoadWord(const uint8_t *bytes) {
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

#if JLS_RUN_SCAN_SSE2
// How many of the 16 bytes `flags` marks (bit b for byte b, a byte movemask)
// lead the first that is not marked; callers pass flags with one unmarked.
JLS_SSE2_KERNEL int32_t JlsLeadingMarkedBytes(int32_t flags) {
    return std::countr_zero(static_cast<uint32_t>(flags) ^ 0xFFFFu);
}

// Bytes from `bytes` on, 16 at a time up to the last whole 16 of count, that
// repeat the two bytes of `pair` (low byte first); answers where the first
// different byte is, or the first byte not tested.
JLS_SSE2_KERNEL int32_t JlsMatchingBytesWide(const uint8_t *bytes, int32_t count, uint32_t pair) {
    const __m128i pattern = _mm_set1_epi16(static_cast<int16_t>(pair));
    int32_t at = 0;
    for (; at + 16 <= count; at += 16) {
        const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const int32_t same = _mm_movemask_epi8(_mm_cmpeq_epi8(word, pattern));
        if (same != 0xFFFF) return at + JlsLeadingMarkedBytes(same);
    }
    return at;
}

// Bytes from `bytes` on, 16 at a time up to the last whole 16 of count, in
// low .. high (a byte is out when it saturates above high or below low);
// answers where the first byte out is, or the first byte not tested.
JLS_SSE2_KERNEL int32_t JlsBytesWithinWide(const uint8_t *bytes, int32_t count, uint32_t low, uint32_t high) {
    const __m128i lows = _mm_set1_epi8(static_cast<char>(low));
    const __m128i highs = _mm_set1_epi8(static_cast<char>(high));
    int32_t at = 0;
    for (; at + 16 <= count; at += 16) {
        const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const __m128i out = _mm_or_si128(_mm_subs_epu8(word, highs), _mm_subs_epu8(lows, word));
        const int32_t in = _mm_movemask_epi8(_mm_cmpeq_epi8(out, _mm_setzero_si128()));
        if (in != 0xFFFF) return at + JlsLeadingMarkedBytes(in);
    }
    return at;
}

// Pixels of three 8-bit samples from `bytes` on, 16 at a time (48 bytes, over
// which the pattern of three repeats in three vectors) up to the last whole 48
// of n bytes, whose samples lie in the ranges that lows and highs (48 bytes
// each, from the run's first sample on) give; answers where the first sample
// out is, or the first byte not tested (a multiple of 48).
JLS_SSE2_KERNEL int32_t JlsPixelBytesWithinWide(const uint8_t *bytes, int32_t n, const uint8_t *lows,
                                                const uint8_t *highs) {
    __m128i low[3], high[3];
    for (int32_t v = 0; v < 3; ++v) {
        low[v] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lows + 16 * v));
        high[v] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(highs + 16 * v));
    }
    int32_t at = 0;
    for (; at + 48 <= n; at += 48)
        for (int32_t v = 0; v < 3; ++v) {
            const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at + 16 * v));
            const __m128i out = _mm_or_si128(_mm_subs_epu8(word, high[v]), _mm_subs_epu8(low[v], word));
            const int32_t in = _mm_movemask_epi8(_mm_cmpeq_epi8(out, _mm_setzero_si128()));
            if (in != 0xFFFF) return at + 16 * v + JlsLeadingMarkedBytes(in);
        }
    return at;
}

// 16 bytes of 0xFF, then 16 of 0: the 16 bytes from 16 - n on mark the first n.
alignas(16) inline constexpr uint8_t JlsLeadingBytesMask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The first 16 samples of a near-lossless 8-bit run, at least 16 of them from
// `bytes` on, in one test: answers how many lead the first farther than NEAR
// from RUNval (16 when none is) and gives those the run value, storing the
// others back as they were. Photos at small NEARs have runs of a few samples:
// one answer without a loop spares the mispredicted exit of a scalar scan.
JLS_SSE2_KERNEL int32_t JlsNearRunHead(uint8_t *bytes, int32_t RUNval, int32_t NEAR) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i value = _mm_set1_epi8(static_cast<char>(RUNval));
    // |sample - RUNval| by saturating differences, then how far beyond NEAR.
    const __m128i distance = _mm_or_si128(_mm_subs_epu8(word, value), _mm_subs_epu8(value, word));
    const __m128i beyond = _mm_subs_epu8(distance, _mm_set1_epi8(static_cast<char>(NEAR)));
    const int32_t in = _mm_movemask_epi8(_mm_cmpeq_epi8(beyond, _mm_setzero_si128()));
    const int32_t run = std::countr_zero(static_cast<uint32_t>(in) ^ 0x1FFFFu);
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i *>(JlsLeadingBytesMask + 16 - run));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes),
                     _mm_or_si128(_mm_and_si128(lead, value), _mm_andnot_si128(lead, word)));
    return run;
}

// Gives the length >= 16 bytes from `bytes` on the value. Up to
// JlsShortRunFill bytes go 16 at a time and the last 16 again where they
// overlap the ones before, storing nothing past the run: photos' runs of a
// few dozen samples make no library call, which on 32-bit targets costs
// more than the fill (x86-64's library fill is as fast). The long runs of
// graphics go to the library's fill, which stores wider.
constexpr int32_t JlsShortRunFill = 128;

JLS_SSE2_KERNEL void JlsFillRun(uint8_t *bytes, int32_t length, int32_t value) {
    if (length > JlsShortRunFill) {
        memset(bytes, value, static_cast<size_t>(length));
        return;
    }
    const __m128i repeated = _mm_set1_epi8(static_cast<char>(value));
    for (int32_t at = 0; at + 16 <= length; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + at), repeated);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + length - 16), repeated);
}

// The first pixels of a near-lossless run of 8-bit pixels (count of them from
// `bytes` on, with run pixel `value`: three bytes, low first), five per vector
// test of 16 bytes while six or more lie ahead, up to the first 15. Those found
// take the run value, the other bytes stay as they were. Answers how many were
// found, and sets *ended when a pixel with a sample farther than NEAR from its
// run value ends the run there; otherwise the count is a multiple of 5 (0 with
// fewer than six ahead) and the run may go on.
//
// The run value goes in 15 bytes per five pixels, by two 8-byte stores within
// them, and the pixels before the first out by one store of the tested bytes
// merged: no store reaches a byte that a later test loads, so that every load
// finds its bytes in one store or in the line.
JLS_SSE2_KERNEL int32_t JlsNearPixelRunHead(uint8_t *bytes, int32_t count, uint32_t value, int32_t NEAR,
                                            bool *ended) {
    // The pixel repeated over 16 bytes: the three phases of a 4-byte lane.
    const __m128i pattern = _mm_setr_epi32(static_cast<int32_t>(value | value << 24),
                                           static_cast<int32_t>(value >> 8 | value << 16),
                                           static_cast<int32_t>(value >> 16 | value << 8),
                                           static_cast<int32_t>(value | value << 24));
    const __m128i nearBytes = _mm_set1_epi8(static_cast<char>(NEAR));
    int32_t run = 0;
    *ended = false;
    for (; run < 15 && count - run >= 6; run += 5) {
        uint8_t *at = bytes + 3 * run;
        const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        // |sample - value| by saturating differences, then how far beyond NEAR.
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(word, pattern), _mm_subs_epu8(pattern, word));
        const int32_t in =
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(distance, nearBytes), _mm_setzero_si128()));
        // Bytes before the first out (16 when none is), in whole pixels: b / 3 for b in 0 .. 16.
        const int32_t leading = std::countr_zero(static_cast<uint32_t>(in) ^ 0x1FFFFu);
        const int32_t found = (leading * 11) >> 5;
        if (found < 5) {
            const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i *>(JlsLeadingBytesMask + 16 - 3 * found));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at),
                             _mm_or_si128(_mm_and_si128(lead, pattern), _mm_andnot_si128(lead, word)));
            *ended = true;
            return run + found;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(at), pattern);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(at + 7), _mm_srli_si128(pattern, 7));
    }
    return run;
}
#endif

// Bytes from `bytes` on (count of them) that equal the repeating pattern of
// Period bytes (1, 2, 3 or 6), which starts at pattern[0].
template <int32_t Period>
inline int32_t JlsMatchingBytes(const uint8_t *bytes, int32_t count, const uint8_t *pattern) {
    int32_t at = 0;
#if JLS_RUN_SCAN_SSE2
    // Periods that divide 16 repeat in every 16-byte vector from the run's start.
    if constexpr (Period == 1 || Period == 2) {
        if (JlsRunScanSse2Applies(count)) {
            at = JlsMatchingBytesWide(bytes, count, pattern[0] | uint32_t{pattern[Period - 1]} << 8);
            while (at < count && bytes[at] == pattern[at % Period]) ++at;
            return at;
        }
    }
#endif
    // 8 bytes read at a position r (mod Period) into the run must hold the
    // pattern from its byte r on: the word at repeated + r.
    uint8_t repeated[8 + Period];
    for (int32_t t = 0; t < 8 + Period; ++t) repeated[t] = pattern[t % Period];
    constexpr int32_t step = 8 % Period;
    int32_t phase = 0;
    for (; at + 8 <= count; at += 8) {
        const uint64_t differ = JlsLoadWord(bytes + at) ^ JlsLoadWord(repeated + phase);
        if (differ != 0) return at + JlsFirstFlaggedByte(differ);
        phase += step;
        phase = phase >= Period ? phase - Period : phase;
    }
    while (at < count && bytes[at] == pattern[at % Period]) ++at;
    return at;
}

// |sample - RUNval| <= NEAR as one unsigned compare.
inline bool JlsInRun(int32_t sample, int32_t RUNval, int32_t NEAR) {
    return static_cast<uint32_t>(sample - RUNval + NEAR) <= 2 * static_cast<uint32_t>(NEAR);
}

// Byte lanes of a word: lane-wise arithmetic with no carry between bytes.
constexpr uint64_t JlsLaneOnes = 0x0101010101010101u;
constexpr uint64_t JlsLaneHigh = 0x8080808080808080u;
constexpr uint64_t JlsLaneLow = 0x7F7F7F7F7F7F7F7Fu;

// The high bit of each byte of x that is above the same byte of y, unsigned.
// The low seven bits compare through the carry into bit 7 of (x & 0x7F) +
// (0x7F - (y & 0x7F)), which never leaves its byte; the high bits decide
// where they differ.
inline uint64_t JlsBytesAbove(uint64_t x, uint64_t y) {
    const uint64_t lowAbove = (x & JlsLaneLow) + (JlsLaneLow - (y & JlsLaneLow));
    return ((x & ~y) | (~(x ^ y) & lowAbove)) & JlsLaneHigh;
}

// The samples of an 8-bit run from `bytes` on (count of them) that lie in
// low .. high, eight at a time: a byte is out when it is below low or above
// high. Answers how many lead the first that is out.
inline int32_t JlsBytesWithin(const uint8_t *bytes, int32_t count, uint32_t low, uint32_t high) {
    int32_t at = 0;
#if JLS_RUN_SCAN_SSE2
    if (JlsRunScanSse2Applies(count)) at = JlsBytesWithinWide(bytes, count, low, high);
#endif
    const uint64_t lows = low * JlsLaneOnes;
    const uint64_t highs = high * JlsLaneOnes;
    for (; at + 8 <= count; at += 8) {
        const uint64_t word = JlsLoadWord(bytes + at);
        const uint64_t out = JlsBytesAbove(word, highs) | JlsBytesAbove(lows, word);
        if (out != 0) return at + JlsFirstFlaggedByte(out);
    }
    while (at < count && bytes[at] >= low && bytes[at] <= high) ++at;
    return at;
}

// 16 copies of the three bytes of pixel at to, by doubling.
inline void JlsRepeatPixel(uint8_t to[48], const uint8_t pixel[3]) {
    memcpy(to, pixel, 3);
    memcpy(to + 3, to, 3);
    memcpy(to + 6, to, 6);
    memcpy(to + 12, to, 12);
    memcpy(to + 24, to, 24);
}

// The pixels of an 8-bit sample-interleaved run from `bytes` on (count of
// them) whose three samples lie in low[m] .. high[m], eight bytes at a time
// against the ranges repeated in the phase of each word (48 at a time with
// SSE2 first, where 64-bit words are pairs of registers on 32-bit targets).
// Answers how many lead the first pixel with a sample out.
inline int32_t JlsPixelBytesWithin(const uint8_t *bytes, int32_t count, const uint8_t low[3], const uint8_t high[3]) {
    uint8_t lows[48], highs[48];
    JlsRepeatPixel(lows, low);
    JlsRepeatPixel(highs, high);
    const int32_t n = 3 * count;
    int32_t at = 0, phase = 0;
#if JLS_RUN_SCAN_SSE2
    // A sample out within the tested bytes ends the run there; otherwise the
    // words go on from a multiple of 48 bytes, at the pattern's phase 0 (a
    // sample out at such a multiple is the first the words find).
    if (JlsRunScanSse2Applies(count)) {
        at = JlsPixelBytesWithinWide(bytes, n, lows, highs);
        if (at % 48 != 0) return at / 3;
    }
#endif
    for (; at + 8 <= n; at += 8) {
        const uint64_t word = JlsLoadWord(bytes + at);
        const uint64_t out = JlsBytesAbove(word, JlsLoadWord(highs + phase)) | JlsBytesAbove(JlsLoadWord(lows + phase), word);
        if (out != 0) return (at + JlsFirstFlaggedByte(out)) / 3;
        phase = phase == 0 ? 2 : phase - 1;  // 8 bytes on is 2 samples on in the pattern of 3
    }
    while (at < n && bytes[at] >= low[at % 3] && bytes[at] <= high[at % 3]) ++at;
    return at / 3;
}

// Samples of a near-lossless run tested one at a time before the word test.
constexpr int32_t JlsNearRunScalarSamples = 8;

// True in a line coder build that runs only where SSE2 is: every x86-64 build,
// and on 32-bit x86 the second build, which the processor takes only when it
// has SSE2. The caller's build passes it, so the test costs nothing per run.
#if defined(__SSE2__) || (JLS_RUN_SCAN_SSE2 && JLS_LINE_CODERS_BMI)
#define JLS_RUN_SCAN_SSE2_SURE true
#else
#define JLS_RUN_SCAN_SSE2_SURE false
#endif

// On 32-bit x86 the run scans of the build sure of SSE2 take that build's
// instruction set, so that the SSE2 kernels they call inline into them: a
// kernel compiled for SSE2 does not inline into a function compiled for the
// baseline, and a call for every run costs a few percent on photos. Only that
// build instantiates the scans with Sse2Sure (the baseline build's have it
// false, other names), and the tests, which call them only where that build
// runs, so no baseline caller can share that code. x86-64 builds need
// nothing: SSE2 is their baseline.
#if JLS_RUN_SCAN_SSE2 && !defined(__SSE2__)
#define JLS_RUN_SCAN_SURE_TARGET JLS_VECTOR_LINE_CODER
#else
#define JLS_RUN_SCAN_SURE_TARGET
#endif

// The run of a component line from sample `from` (below X) on, with run value
// RUNval (0 .. MAXVAL). Sse2Sure is JLS_RUN_SCAN_SSE2_SURE of the caller's build.
template <int32_t SampleBytes, bool Sse2Sure = false>
JLS_RUN_SCAN_SURE_TARGET inline int32_t JlsScanComponentRun(uint8_t *line, int32_t from, int32_t X, int32_t RUNval, int32_t NEAR) {
    uint8_t *start = line + from * SampleBytes;
    const int32_t count = X - from;
    if (NEAR == 0) {
        // The run's samples already are RUNval: nothing to store.
        const uint8_t pattern[2] = {static_cast<uint8_t>(RUNval), static_cast<uint8_t>(RUNval >> 8)};
        return JlsMatchingBytes<SampleBytes>(start, count * SampleBytes, pattern) / SampleBytes;
    }
#if JLS_RUN_SCAN_SSE2
    // 8-bit runs with 16 samples ahead: the first 16 in one vector test, and a
    // run that outlasts them (as on graphics) on by the wide test, filled after.
    if (SampleBytes == 1 && Sse2Sure && count >= 16) {
        const int32_t head = JlsNearRunHead(start, RUNval, NEAR);
        if (head < 16 || count == 16) return head;
        const uint32_t low = RUNval > NEAR ? static_cast<uint32_t>(RUNval - NEAR) : 0u;
        const uint32_t high = RUNval + NEAR < 255 ? static_cast<uint32_t>(RUNval + NEAR) : 255u;
        const int32_t rest = JlsBytesWithin(start + 16, count - 16, low, high);
#if UINTPTR_MAX == 0xFFFFFFFFu
        JlsFillRun(start, 16 + rest, RUNval);
#else
        memset(start + 16, RUNval, static_cast<size_t>(rest));
#endif
        return 16 + rest;
    }
#endif
    // Near-lossless runs are short on photos, where a word test's set-up and
    // the fill afterwards cost more than they save: the first samples go one at
    // a time, and only a run that outlasts them (as on graphics) goes on eight
    // 8-bit samples at a time, filled at the end.
    int32_t run = 0;
    const int32_t scalar = SampleBytes == 1 && count > JlsNearRunScalarSamples ? JlsNearRunScalarSamples : count;
    while (run < scalar && JlsInRun(JlsGetSample(start, run, SampleBytes), RUNval, NEAR)) {
        JlsPutSample(start, run, RUNval, SampleBytes);
        ++run;
    }
    if (run < scalar || run == count) return run;
    // |sample - RUNval| <= NEAR is sample in low .. high, clipped to the bytes.
    const uint32_t low = RUNval > NEAR ? static_cast<uint32_t>(RUNval - NEAR) : 0u;
    const uint32_t high = RUNval + NEAR < 255 ? static_cast<uint32_t>(RUNval + NEAR) : 255u;
    const int32_t rest = JlsBytesWithin(start + run, count - run, low, high);
    memset(start + run, RUNval, static_cast<size_t>(rest));
    return run + rest;
}

// The run of pixels of a sample-interleaved line from pixel `from` (below X)
// on, with the run values RUNval[3]. Sse2Sure is JLS_RUN_SCAN_SSE2_SURE of the
// caller's build.
template <int32_t SampleBytes, bool Sse2Sure = false>
JLS_RUN_SCAN_SURE_TARGET inline int32_t JlsScanPixelRun(uint8_t *line, int32_t from, int32_t X, const int32_t RUNval[3], int32_t NEAR) {
    constexpr int32_t PixelBytes = 3 * SampleBytes;
    uint8_t *start = line + from * PixelBytes;
    const int32_t count = X - from;
    if (NEAR == 0) {
        uint8_t pattern[PixelBytes];
        for (int32_t m = 0; m < 3; ++m) JlsPutSample(pattern, m, RUNval[m], SampleBytes);
        return JlsMatchingBytes<PixelBytes>(start, count * PixelBytes, pattern) / PixelBytes;
    }
    // As for component runs: the first pixels one at a time, and an 8-bit run
    // that outlasts them on eight bytes at a time, filled at the end.
    int32_t scalar = SampleBytes == 1 && count > JlsNearRunScalarSamples ? JlsNearRunScalarSamples : count;
    int32_t run = 0;
#if JLS_RUN_SCAN_SSE2
    // With SSE2, the first pixels five per vector test (see
    // JlsNearPixelRunHead), which spares photos' short runs a branch per pixel
    // and the mispredicted exit; then fewer than six left go one at a time, and
    // more on by the wide test.
    if (SampleBytes == 1 && Sse2Sure) {
        bool ended;
        run = JlsNearPixelRunHead(start, count, static_cast<uint32_t>(RUNval[0] | RUNval[1] << 8 | RUNval[2] << 16),
                                  NEAR, &ended);
        if (ended) return run;
        scalar = count - run < 6 ? count : run;
    }
#endif
    for (; run < scalar; ++run) {
        uint8_t *pixel = start + run * PixelBytes;
        // One branch per pixel: the three tests combine as flags.
        const bool inRun = JlsInRun(JlsGetSample(pixel, 0, SampleBytes), RUNval[0], NEAR) &
                           JlsInRun(JlsGetSample(pixel, 1, SampleBytes), RUNval[1], NEAR) &
                           JlsInRun(JlsGetSample(pixel, 2, SampleBytes), RUNval[2], NEAR);
        if (!inRun) break;
        for (int32_t m = 0; m < 3; ++m) JlsPutSample(pixel, m, RUNval[m], SampleBytes);
    }
    if (run < scalar || run == count) return run;
    uint8_t low[3], high[3];
    for (int32_t m = 0; m < 3; ++m) {
        low[m] = static_cast<uint8_t>(RUNval[m] > NEAR ? RUNval[m] - NEAR : 0);
        high[m] = static_cast<uint8_t>(RUNval[m] + NEAR < 255 ? RUNval[m] + NEAR : 255);
    }
    const int32_t rest = JlsPixelBytesWithin(start + run * PixelBytes, count - run, low, high);
    // The pixels of the run (8-bit samples here) take the run value: whole
    // copies of 16 pixels of it, then the rest.
    uint8_t block[48];
    const uint8_t value[3] = {static_cast<uint8_t>(RUNval[0]), static_cast<uint8_t>(RUNval[1]),
                              static_cast<uint8_t>(RUNval[2])};
    JlsRepeatPixel(block, value);
    uint8_t *fill = start + run * 3;
    int32_t filled = 0;
    for (; filled + 16 <= rest; filled += 16) memcpy(fill + filled * 3, block, sizeof block);
    memcpy(fill + filled * 3, block, static_cast<size_t>(rest - filled) * 3);
    return run + rest;
}

#endif  // JLSFILTER_ENCODE_RUN_SCAN_H
