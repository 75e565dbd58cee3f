// The decoding steps both line decoders share: one regular-mode sample, the
// run-length code, and one run-interruption sample. Inline, so that each decoder's loop keeps its cursor in
// registers.
#ifndef JLSFILTER_DECODE_SAMPLE_STEPS_H
#define JLSFILTER_DECODE_SAMPLE_STEPS_H

#include <bit>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codestream/parameters.h"
#include "codestream/state.h"
#include "decode/bit_reader.h"
#include "model/context_model.h"
#include "model/context_tables.h"
#include "model/neighbourhood.h"

// What a line decoder reads with: the cursor, the zero-run memo and the run
// index, held in locals for the line and written back to the record at its end.
// The memo is a local of its own: the long zero counts take its address, and
// the cursor stays in registers only while nothing takes the reader's.
struct JlsLineReader {
    JlsBitCursor cursor;
    JlsZeroRunMemo *memo;
    int32_t runIndex;
    int32_t regularZeros;  // JlsCommonZeros of the regular codes, worked out once per line
    int32_t shortZeros;    // and JlsShortZeros of it
    // The escape count of a run-interruption code with J[RUNindex] = 0; each
    // step of J lowers its length limit, and so the count, by one.
    int32_t interruptionZeros;
};

inline void JlsLineReaderBegin(JlsLineReader *reader, JlsZeroRunMemo *memo, const JlsState *state) {
    JlsCursorLoad(&reader->cursor, state);
    JlsZeroRunMemoClear(memo);
    reader->memo = memo;
    reader->runIndex = state->RUNindex;
    reader->regularZeros = JlsCommonZeros(state->LIMIT, state->qbpp);
    reader->shortZeros = JlsShortZeros(reader->regularZeros);
    reader->interruptionZeros = state->LIMIT - 1 - state->qbpp - 1;
}

inline void JlsLineReaderEnd(const JlsLineReader *reader, JlsState *state) {
    JlsCursorStore(&reader->cursor, state);
    state->RUNindex = reader->runIndex;
}

// Decodes one regular-mode sample into *Rx from its neighbours and `combined`,
// 81 Q1 + 9 Q2 + Q3 of its quantised gradients: context, corrected prediction
// and Golomb parameter, the code with length limit LIMIT, the error mapping
// with the context's B and N before their update, the update and the
// reconstruction. False when the code read found the end of the data; the
// context is then untouched. Lossless (NEAR 0, known when compiling) folds NEAR
// out of the steps.
template <int32_t SampleBytes, bool Lossless, bool Cached>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsDecodeRegularSampleIn(JlsState *state, JlsLineReader *reader,
                                                              const JlsLineParameters *p, const JlsNeighbours *n,
                                                              ptrdiff_t combined, int32_t *Rx) {
    const int32_t NEAR = Lossless ? 0 : p->NEAR;
    // The decoders number a regular context by its folded combined gradients:
    // the combined value has the sign of its first non-zero gradient, so
    // folding takes its magnitude, 1 .. 364 (0 is a flat sample), and no table
    // lies between the gradients and the context's counters. The numbering is
    // the decoders' own: every context of a store starts alike, and the
    // run-interruption contexts keep 365 and 366.
    const int32_t signMask = static_cast<int32_t>(combined >> (8 * sizeof combined - 1));
    const ptrdiff_t ctx = (combined ^ signMask) - signMask;
    const int32_t Px =
        JlsCorrectPredictionMasked(JlsPredictEdge(n->Ra, n->Rb, n->Rc), state->C[ctx], signMask, p->MAXVAL);
    const int32_t N = state->N[ctx];
    const int32_t A = state->A[ctx];
    int32_t MErrval;
    int32_t Errval;
    // k is 0 exactly when A <= N, for most samples of a smooth image: a common
    // code is then read as one of k 0, with no shifts. Any other code takes
    // the read for every k.
    if (A <= N && JlsCursorClearRegularCode<true, Cached>(&reader->cursor, 0, reader->regularZeros,
                                                          reader->shortZeros, &MErrval)) [[likely]] {
        Errval = Lossless ? JlsZeroKErrvalFromMErrval(MErrval, state->B[ctx], N) : JlsNearErrvalFromMErrval(MErrval);
    } else {
        const int32_t k = JlsGolombParameter(N, A);
        if (!JlsCursorRegularCode<Cached>(&reader->cursor, state, reader->memo, k, p->LIMIT, p->qbpp,
                                          reader->regularZeros, reader->shortZeros, &MErrval)) return false;
        Errval = Lossless ? JlsErrvalFromMErrval(MErrval, 0, k, state->B[ctx], N) : JlsNearErrvalFromMErrval(MErrval);
    }
    // 16-bit lines update by selects: their low bits are noise, which moves B
    // out of its interval on about every other sample.
    JlsRegularUpdateWith<SampleBytes == 2>(state, ctx, Errval, NEAR, p->RESET);
    *Rx = JlsReconstructMasked(Px, signMask, Errval, NEAR, p->MAXVAL, p->RANGE);
    return true;
}

// 9 Q(Rb - Rc) of a sample whose neighbours were loaded rather than slid.
template <int32_t SampleBytes>
inline int32_t JlsQuantizeAboveGradient(const JlsLineParameters *p, const JlsNeighbours *n) {
    return 9 * JlsLineQuantize<SampleBytes>(p, n->Rb - n->Rc);
}

// The run start table: JlsRunStarts.at[r] is the samples the full segments of
// RUNindex 0 .. r - 1 cover, and orderAt[r] the J of the RUNindex that r
// segments from 0 reach. Past index 31 every segment is the last one's; the
// table runs on to 31 + 64, so that a count of up to 64 segments indexes it
// without being capped first.
struct JlsRunStartTable {
    int32_t at[96];
    int32_t orderAt[96];
};

constexpr JlsRunStartTable JlsMakeRunStarts() {
    JlsRunStartTable table{};
    for (int32_t r = 0; r < 96; ++r) table.orderAt[r] = JlsRunOrder[r < 31 ? r : 31];
    for (int32_t r = 1; r < 96; ++r) table.at[r] = table.at[r - 1] + (int32_t{1} << table.orderAt[r - 1]);
    return table;
}

inline constexpr JlsRunStartTable JlsRunStarts = JlsMakeRunStarts();

// The samples that `count` full segments cover from RUNindex `index` on, and
// the RUNindex after them. count is at most 64: the result stays below 2^22.
inline int32_t JlsRunSegmentsLength(int32_t index, uint32_t count, int32_t *indexAfter) {
    const uint32_t to = static_cast<uint32_t>(index) + count;
    *indexAfter = static_cast<int32_t>(to < 31u ? to : 31u);
    return JlsRunStarts.at[to] - JlsRunStarts.at[index];
}

// J after `count` full segments from RUNindex `index` (that of the
// RUNindex JlsRunSegmentsLength gives), from the same sum.
inline uint32_t JlsRunOrderAfter(int32_t index, uint32_t count) {
    return static_cast<uint32_t>(JlsRunStarts.orderAt[static_cast<uint32_t>(index) + count]);
}

// One full or line-ending segment of a run's 1 bit: adds it to *length and
// raises *runIndex after a full one. True when the run reaches the line's end.
inline bool JlsTakeRunSegment(int32_t remaining, int32_t *length, int32_t *runIndex) {
    const int32_t segment = int32_t{1} << JlsRunOrder[*runIndex];
    const int32_t take = segment < remaining - *length ? segment : remaining - *length;
    *length += take;
    if (take == segment && *runIndex < 31) ++*runIndex;
    return remaining - *length == 0;
}

// Reads a run-length code at a position with `remaining` samples (or pixels)
// left in the line: 1 bits of 2^J[RUNindex] (fewer at the line's end) raising
// RUNindex, then a 0 bit and J[RUNindex] bits. Sets *endOfLine when the run
// reaches or passes the line's end (no interruption sample follows). False when
// the end of data was found; RUNindex keeps the increases made before it.
//
// The 1 bits are counted a peek at a time (a run of them may pass over a
// stuffed bit, as a peek holds the bits up to and including a 0xFF byte), and
// the 0 bit and the remainder come from the same peek when it holds them: the
// bits consumed and the segments taken are those of reading one bit at a time.
// The segments of a peek's 1 bits are summed from the run start table in one
// step; only a run that reaches the line's end among them takes them one by
// one, to find the bit it ends on.
template <bool Cached>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsDecodeRunLength(JlsState *state, JlsLineReader *reader, int32_t remaining,
                                                        int32_t *run, bool *endOfLine) {
    JlsBitCursor *cursor = &reader->cursor;
    int32_t *runIndex = &reader->runIndex;
#if UINTPTR_MAX == 0xFFFFFFFFu
    // 32-bit targets take a short code whole from 32 clear bits (at least 25
    // of them past the byte's first), where each shift is one instruction.
    if (JlsCursorIsClear(cursor)) [[likely]] {
        const uint32_t bits32 = JlsCursorClearBits32(cursor);
        const uint32_t ones = static_cast<uint32_t>(std::countl_one(bits32));
        int32_t indexAfter;
        const int32_t covered = JlsRunSegmentsLength(*runIndex, ones, &indexAfter);
        const uint32_t J = JlsRunOrderAfter(*runIndex, ones);
        const uint32_t used = ones + 1 + J;
        if (used <= 32u - (cursor->pos & 7u) && covered < remaining) [[likely]] {
            // The J bits after the 0 bit (none for J = 0).
            const int32_t rest = static_cast<int32_t>((((bits32 << ones) << 1) >> 1) >> (31 - J));
            cursor->pos += used;
            *runIndex = indexAfter;
            *run = covered + rest;
            *endOfLine = remaining - *run <= 0;
            return true;
        }
    }
#else
    // Cached lines take a code whole from the cache when it holds it: at
    // most 63 bits, so the bit after its ones is its 0 bit and every shift
    // stays below 64.
    if constexpr (Cached) {
        const uint64_t bits = cursor->cache;
        const uint32_t ones = static_cast<uint32_t>(std::countl_one(bits));
        int32_t indexAfter;
        const int32_t covered = JlsRunSegmentsLength(*runIndex, ones, &indexAfter);
        const uint32_t J = JlsRunOrderAfter(*runIndex, ones);
        const uint32_t used = ones + 1 + J;
        if (used <= cursor->cacheBits && covered < remaining) [[likely]] {
            // The J bits after the 0 bit (none for J = 0).
            const int32_t rest = static_cast<int32_t>((bits << ones) >> (63 - J));
            JlsCursorConsumeCache(cursor, used);
            *runIndex = indexAfter;
            *run = covered + rest;
            *endOfLine = remaining - *run <= 0;
            return true;
        }
    }
#endif
    int32_t length = 0;
    *endOfLine = false;
    for (;;) {
        JlsPeek peek;
        if (!JlsCursorView<Cached>(cursor, &peek)) {
            if (JlsCursorReadBit<Cached>(cursor, state) == 0) break;
            if (JlsTakeRunSegment(remaining, &length, runIndex)) {
                *run = length;
                *endOfLine = true;
                return true;
            }
            continue;
        }
        const uint32_t ones = static_cast<uint32_t>(std::countl_one(peek.bits));  // at most avail
        int32_t indexAfter;
        const int32_t covered = JlsRunSegmentsLength(*runIndex, ones, &indexAfter);
        if (covered < remaining - length) [[likely]] {
            length += covered;
            *runIndex = indexAfter;
        } else {
            for (uint32_t taken = 1; taken <= ones; ++taken) {
                if (JlsTakeRunSegment(remaining, &length, runIndex)) {
                    JlsCursorConsumeView<Cached>(cursor, &peek, taken);
                    *run = length;
                    *endOfLine = true;
                    return true;
                }
            }
        }
        if (ones == peek.avail) {
            JlsCursorConsumeView<Cached>(cursor, &peek, ones);
            continue;
        }
        const uint32_t J = static_cast<uint32_t>(JlsRunOrder[*runIndex]);
        if (ones + 1 + J <= peek.avail) {
            // The J bits after the 0 bit (none for J = 0, by the shift of 63 - J
            // after one of 1).
            length += static_cast<int32_t>((((peek.bits << ones) << 1) >> 1) >> (63 - J));
            JlsCursorConsumeView<Cached>(cursor, &peek, ones + 1 + J);
            *run = length;
            *endOfLine = remaining - length <= 0;
            return true;
        }
        JlsCursorConsumeView<Cached>(cursor, &peek, ones + 1);
        break;
    }
    length += static_cast<int32_t>(JlsCursorReadBits<Cached>(cursor, state, JlsRunOrder[*runIndex]));
    if (state->endOfData != 0) return false;
    *run = length;
    *endOfLine = remaining - length <= 0;
    return true;
}

// Writes `count` copies of the run value (one sample, or one pixel of three)
// from position `at` of a line, as storing them one by one would: a byte fill,
// 8-byte stores of the value repeated, or blocks of 8 pixels, so that a long
// flat run costs about what clearing its bytes would.
template <int32_t SampleBytes, int32_t Samples>
inline void JlsFillRun(uint8_t *line, int32_t at, int32_t count, const int32_t value[Samples]) {
    constexpr int32_t PatternBytes = SampleBytes * Samples;
    uint8_t *to = line + static_cast<size_t>(at) * PatternBytes;
    if constexpr (PatternBytes == 1) {
        memset(to, value[0], static_cast<size_t>(count));
    } else if constexpr (PatternBytes == 2) {
        const uint64_t word = static_cast<uint64_t>(value[0] & 0xFFFF) * 0x0001000100010001ull;
        int32_t j = 0;
        for (; j + 4 <= count; j += 4) memcpy(to + 2 * j, &word, 8);
        for (; j < count; ++j) JlsPutSample(to, j, value[0], 2);
    } else {
        int32_t j = 0;
        if (count >= 8) {
            uint8_t block[8 * PatternBytes];
            for (int32_t t = 0; t < 8; ++t)
                for (int32_t m = 0; m < Samples; ++m) JlsPutSample(block, t * Samples + m, value[m], SampleBytes);
            for (; j + 8 <= count; j += 8) memcpy(to + j * PatternBytes, block, sizeof block);
        }
        for (; j < count; ++j)
            for (int32_t m = 0; m < Samples; ++m) JlsPutSample(to, j * Samples + m, value[m], SampleBytes);
    }
}

// JlsFillRun for a run of one component in a line of X samples. Most runs of
// textured near-lossless images are short, and a library fill spends more on
// choosing its stores than on them: a run that fits in one word at its start,
// with the line going on past that word, is merged into it (the samples after
// the run are stored back as they were), one of up to two words takes two
// overlapping stores, and on 32-bit targets (whose library fill costs more) one
// of up to 32 bytes four overlapping 8-byte ones.
template <int32_t SampleBytes>
JLS_ALWAYS_INLINE void JlsFillComponentRun(uint8_t *line, int32_t at, int32_t count, int32_t X, int32_t value) {
    // The word of the target: 32-bit ones take their shifts in one register.
    using Word = std::conditional_t<(UINTPTR_MAX > 0xFFFFFFFFu), uint64_t, uint32_t>;
    constexpr int32_t PerWord = static_cast<int32_t>(sizeof(Word)) / SampleBytes;
    const Word pattern = SampleBytes == 1 ? static_cast<Word>(value & 0xFF) * (~Word{0} / 0xFF)
                                          : static_cast<Word>(value & 0xFFFF) * (~Word{0} / 0xFFFF);
    uint8_t *to = line + static_cast<size_t>(at) * SampleBytes;
#if defined(__SSE2__) && UINTPTR_MAX > 0xFFFFFFFFu
    // Runs of up to 32 bytes, with the line going on for 32 bytes or more,
    // are merged into the two 16-byte blocks at their start with byte masks:
    // no branch on the run's length, which textured images mispredict on a
    // third of their runs. Bytes past the run are stored back as they were.
    const int32_t runBytes = count * SampleBytes;
    if (runBytes <= 32 && (X - at) * SampleBytes >= 32) [[likely]] {
        const __m128i fill = _mm_set1_epi64x(static_cast<long long>(static_cast<uint64_t>(pattern)));
        const __m128i bytes = _mm_set1_epi8(static_cast<char>(runBytes));
        const __m128i low = _mm_cmpgt_epi8(bytes, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const __m128i high =
            _mm_cmpgt_epi8(bytes, _mm_setr_epi8(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31));
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                         _mm_or_si128(_mm_and_si128(low, fill), _mm_andnot_si128(low, first)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16),
                         _mm_or_si128(_mm_and_si128(high, fill), _mm_andnot_si128(high, second)));
        return;
    }
#endif
    if (count <= PerWord && X - at >= PerWord) [[likely]] {
        // The low count samples of the little-endian word; the shift in two
        // halves keeps a whole word's within the type's width.
        const uint32_t bits = static_cast<uint32_t>(count) * 8u * SampleBytes;
        const Word runMask = ~((~Word{0} << (bits / 2)) << (bits - bits / 2));
        Word word;
        memcpy(&word, to, sizeof word);
        word = (word & ~runMask) | (pattern & runMask);
        memcpy(to, &word, sizeof word);
    } else if (count >= PerWord && count <= 2 * PerWord) {
        memcpy(to, &pattern, sizeof pattern);
        memcpy(to + static_cast<size_t>(count - PerWord) * SampleBytes, &pattern, sizeof pattern);
    } else if (sizeof(Word) < 8 && count * SampleBytes >= 8 && count * SampleBytes <= 32) {
        const uint64_t block = SampleBytes == 1 ? static_cast<uint64_t>(value & 0xFF) * 0x0101010101010101ull
                                                : static_cast<uint64_t>(value & 0xFFFF) * 0x0001000100010001ull;
        const int32_t lastAt = count * SampleBytes - 8;
        memcpy(to, &block, 8);
        memcpy(to + (lastAt < 8 ? lastAt : 8), &block, 8);
        memcpy(to + (lastAt < 16 ? lastAt : 16), &block, 8);
        memcpy(to + lastAt, &block, 8);
    } else {
        JlsFillRun<SampleBytes, 1>(line, at, count, &value);
    }
}

// Decodes one run-interruption sample with prediction Px and sign in context
// 365 + RItype into *Rx. The caller lowers RUNindex (once per interruption
// sample or pixel) after the code. False when the code read found the end of
// the data; the context is then untouched.
//
// NEAR, MAXVAL and RANGE come from `line`: the record, or a line's copy of
// its parameters (JlsLineParameters), which 32-bit targets reach without
// first loading the record's pointer again.
template <bool Cached, typename LineValues>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsDecodeInterruptionSampleFrom(JlsState *state, JlsLineReader *reader,
                                                                     const LineValues *line, int32_t Px, int32_t sign,
                                                                     int32_t RItype, int32_t *Rx) {
    const int32_t ctx = JlsRunContext0 + RItype;
    int32_t EMErrval;
    int32_t Errval;
    if constexpr (Cached) {
        // k is 0 exactly when TEMP <= N, for nearly every interruption of a
        // textured near-lossless image: a common code is then read as one of
        // k 0, with no shifts, as the regular samples read theirs (2% faster
        // on such lines).
        const int32_t N = state->N[ctx];
        const int32_t temp = JlsRunInterruptionTemp(state, RItype);
        const int32_t J = JlsRunOrder[reader->runIndex];
        const int32_t commonZeros = JlsCommonZerosBelow(reader->interruptionZeros - J);
        if (temp <= N && JlsCursorClearRegularCode<true, true>(&reader->cursor, 0, commonZeros,
                                                               JlsShortZeros(commonZeros), &EMErrval)) [[likely]] {
            Errval = JlsRunInterruptionErrval(state, EMErrval, RItype, 0);
        } else {
            const int32_t k = JlsGolombParameter(N, temp);
            if (!JlsCursorInterruptionCode<true>(&reader->cursor, state, reader->memo, k, J, commonZeros, &EMErrval))
                return false;
            Errval = JlsRunInterruptionErrval(state, EMErrval, RItype, k);
        }
    } else {
        const int32_t k = JlsGolombParameter(state->N[ctx], JlsRunInterruptionTemp(state, RItype));
        const int32_t J = JlsRunOrder[reader->runIndex];
        if (!JlsCursorInterruptionCode<false>(&reader->cursor, state, reader->memo, k, J,
                                              JlsCommonZerosBelow(reader->interruptionZeros - J), &EMErrval))
            return false;
        Errval = JlsRunInterruptionErrval(state, EMErrval, RItype, k);
    }
    JlsUpdateRunInterruptionContext(state, EMErrval, JlsMulWrap(Errval, 2 * line->NEAR + 1), RItype, ctx, RItype);
    *Rx = JlsReconstructWith(Px, sign, Errval, line->NEAR, line->MAXVAL, line->RANGE);
    return true;
}

template <bool Cached>
[[nodiscard]] JLS_ALWAYS_INLINE bool JlsDecodeInterruptionSample(JlsState *state, JlsLineReader *reader, int32_t Px,
                                                                 int32_t sign, int32_t RItype, int32_t *Rx) {
    return JlsDecodeInterruptionSampleFrom<Cached>(state, reader, state, Px, sign, RItype, Rx);
}

inline void JlsLowerRunIndex(JlsLineReader *reader) {
    if (reader->runIndex > 0) --reader->runIndex;
}

#endif  // JLSFILTER_DECODE_SAMPLE_STEPS_H
