// Lookup forms of two context-model steps for the line loops, each built from
// the step it replaces so that both give the same answers by construction.
//
// Gradient quantisation: a table painted from the tests of
// JlsQuantizeGradientWith (see JlsQuantizeSpan) replaces the chain of
// threshold tests (whose branches a photo mispredicts often). On 8-bit lines
// every local gradient D lies in -255 .. 255 and the table covers all of them. Beyond max(T1, T2, T3, NEAR + 1) =: L every test of the chain
// comes out the same (Q is 4 for D >= L and -4 for D <= -L, whatever the
// thresholds' order), so on wider lines a table over -L .. L with D clamped to
// it is exact as well, when L is small enough for one (as the defaults are).
//
// Context numbering: 81 Q1 + 9 Q2 + Q3 (-364 .. 364) identifies the three
// quantised gradients; a constant 729-entry table gives the context index and
// the sign that JlsContextIndex gives for them.
#ifndef JLSFILTER_MODEL_CONTEXT_TABLES_H
#define JLSFILTER_MODEL_CONTEXT_TABLES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codestream/line_coders.h"
#include "model/context_model.h"
#include "model/neighbourhood.h"

enum { JlsNarrowGradientBias = 255, JlsGradientTableReach = 511, JlsCombinedGradientBias = 364 };

struct JlsGradientTable {
    int8_t Q[2 * JlsGradientTableReach + 1];  // Q of D at D + reach, for D in -reach .. reach
    int32_t reach;
};

// The L above for these parameters.
inline int32_t JlsGradientSaturation(int32_t T1, int32_t T2, int32_t T3, int32_t NEAR) {
    int32_t L = NEAR + 1;
    L = T1 > L ? T1 : L;
    L = T2 > L ? T2 : L;
    return T3 > L ? T3 : L;
}

// Gives every D <= last in -reach .. reach the value Q.
inline void JlsPaintGradients(int8_t *atZero, int32_t reach, int32_t last, int32_t Q) {
    const int32_t end = last < reach ? last : reach;
    if (end >= -reach) memset(atZero - reach, Q, static_cast<size_t>(end + reach + 1));
}

// Stores Q of every D in -reach .. reach at atZero[D]. Each test of the
// quantiser's chain holds for a prefix of the gradients (D <= c, or D < c, that
// is D <= c - 1), and the first test that holds decides; so painting each
// test's prefix with its answer, the last test first, leaves every D with the
// quantiser's answer, whatever the thresholds' order. Nine fills per line cost
// far less than a chain of tests for every entry.
inline void JlsQuantizeSpan(int8_t *atZero, int32_t reach, int32_t T1, int32_t T2, int32_t T3, int32_t NEAR) {
    JlsPaintGradients(atZero, reach, reach, 4);
    JlsPaintGradients(atZero, reach, T3 - 1, 3);
    JlsPaintGradients(atZero, reach, T2 - 1, 2);
    JlsPaintGradients(atZero, reach, T1 - 1, 1);
    JlsPaintGradients(atZero, reach, NEAR, 0);
    JlsPaintGradients(atZero, reach, -NEAR - 1, -1);
    JlsPaintGradients(atZero, reach, -T1, -2);
    JlsPaintGradients(atZero, reach, -T2, -3);
    JlsPaintGradients(atZero, reach, -T3, -4);
}

// Fills Q for D in -reach .. reach (reach 0 .. JlsGradientTableReach).
inline void JlsBuildGradientTable(JlsGradientTable *table, int32_t reach, int32_t T1, int32_t T2, int32_t T3,
                                  int32_t NEAR) {
    table->reach = reach;
    JlsQuantizeSpan(table->Q + reach, reach, T1, T2, T3, NEAR);
}

// The table of 8-bit lines: Q of D at D + 255 for every D they can give.
inline void JlsBuildNarrowGradientTable(int8_t Q[2 * JlsNarrowGradientBias + 1], int32_t T1, int32_t T2, int32_t T3,
                                        int32_t NEAR) {
    JlsQuantizeSpan(Q + JlsNarrowGradientBias, JlsNarrowGradientBias, T1, T2, T3, NEAR);
}

// Q of any D from a table whose reach is at least the saturation L.
inline int32_t JlsClampedGradient(const JlsGradientTable *table, int32_t D) {
    const int32_t reach = table->reach;
    D = D < -reach ? -reach : D;
    D = D > reach ? reach : D;
    return table->Q[D + reach];
}

// Each entry is 2 x context index, plus 1 when the sign is -1.
struct JlsContextTable {
    uint16_t entry[2 * JlsCombinedGradientBias + 1];
};

constexpr JlsContextTable JlsMakeContextTable() {
    JlsContextTable table{};
    for (int32_t Q1 = -4; Q1 <= 4; ++Q1)
        for (int32_t Q2 = -4; Q2 <= 4; ++Q2)
            for (int32_t Q3 = -4; Q3 <= 4; ++Q3) {
                int32_t sign = 1;
                const int32_t ctx = JlsContextIndex(Q1, Q2, Q3, &sign);
                table.entry[81 * Q1 + 9 * Q2 + Q3 + JlsCombinedGradientBias] =
                    static_cast<uint16_t>(2 * ctx + (sign < 0 ? 1 : 0));
            }
    return table;
}

inline constexpr JlsContextTable JlsContextLookup = JlsMakeContextTable();

// JlsContextIndex(Q1, Q2, Q3, sign) from 81 Q1 + 9 Q2 + Q3.
inline int32_t JlsContextFromCombined(int32_t combined, int32_t *sign) {
    const int32_t entry = JlsContextLookup.entry[combined + JlsCombinedGradientBias];
    *sign = 1 - 2 * (entry & 1);
    return entry >> 1;
}

// The coding parameters a line loop (decoding or encoding) reads for every
// sample, copied out of the record once per line so that they stay in
// registers, and the gradient table of the line's width, which the line reads
// where its scan's cache holds it (a copy of 511 bytes or more a line costs
// as much as a flat line's whole decoding).
struct JlsLineParameters {
    int32_t NEAR, MAXVAL, RANGE, LIMIT, qbpp, RESET;
    int32_t T1, T2, T3;
    uint32_t stepReciprocal;  // JlsStepReciprocal(NEAR)
    const int8_t *narrow;     // 8-bit lines: Q of D at narrow[D], D in -255 .. 255
    bool gradientTable;       // wide lines: `wide` holds every Q
    const JlsGradientTable *wide;
};

// The gradient tables of JlsLineParameters as painted for one set of
// thresholds, NEAR and sample width. All lines of a scan take the same ones,
// so a scan driver keeps one cache for its lines (each thread its own): the
// tables are painted at the first line and read from the cache at the others
// (nine fills of up to 1 KB, whose start-up alone is a few hundred cycles a
// line, as much as a flat line's whole decoding).
struct JlsGradientCache {
    int32_t T1, T2, T3, NEAR;
    int32_t sampleBytes;  // 0 while nothing is painted
    int8_t narrow[2 * JlsNarrowGradientBias + 1];
    bool gradientTable;
    JlsGradientTable wide;
    // What the component line decoder tells of the line it decoded last, for
    // the merge into pixel order: its samples before flatHead all hold its
    // first sample (a run from its start) and those from flatTail on its last
    // one (the run that ended it); 0 and X when no run did.
    int32_t flatHead, flatTail;
    // What a driver may tell the component line decoder of the line it is to
    // write: the value all its X samples hold already (the line it decoded
    // there before was flat), or -1 when it does not know. A line that is one
    // run of that value then needs no fill.
    int32_t currentHolds;
};

// The thresholds are cleared too, though sampleBytes 0 alone forces a paint:
// the cache test reads them beside it, which compilers that do not follow the
// short circuit report as a read of unset fields.
inline void JlsClearGradientCache(JlsGradientCache *cache) {
    cache->T1 = cache->T2 = cache->T3 = cache->NEAR = 0;
    cache->sampleBytes = 0;
    cache->currentHolds = -1;
}

template <int32_t SampleBytes>
inline void JlsPaintGradientCache(JlsGradientCache *cache, int32_t T1, int32_t T2, int32_t T3, int32_t NEAR) {
    cache->T1 = T1;
    cache->T2 = T2;
    cache->T3 = T3;
    cache->NEAR = NEAR;
    cache->sampleBytes = SampleBytes;
    if constexpr (SampleBytes == 1) {
        cache->gradientTable = false;
        JlsBuildNarrowGradientTable(cache->narrow, T1, T2, T3, NEAR);
    } else {
        const int32_t saturation = JlsGradientSaturation(T1, T2, T3, NEAR);
        cache->gradientTable = saturation <= JlsGradientTableReach;
        cache->wide.reach = 0;
        if (cache->gradientTable) JlsBuildGradientTable(&cache->wide, saturation, T1, T2, T3, NEAR);
    }
}

// Loads the parameters of a line from the record, with the gradient tables
// of `cache`, painted there first unless it holds them for these parameters.
// The line reads the tables in the cache, which must outlive it and stay
// unchanged while it runs.
template <int32_t SampleBytes>
inline void JlsLineParametersLoad(JlsLineParameters *p, const JlsState *state, JlsGradientCache *cache) {
    p->NEAR = state->NEAR;
    p->MAXVAL = state->MAXVAL;
    p->RANGE = state->RANGE;
    p->LIMIT = state->LIMIT;
    p->qbpp = state->qbpp;
    p->RESET = state->RESET;
    p->T1 = state->T1;
    p->T2 = state->T2;
    p->T3 = state->T3;
    p->stepReciprocal = JlsStepReciprocal(p->NEAR);
    if (cache->sampleBytes != SampleBytes || cache->T1 != p->T1 || cache->T2 != p->T2 || cache->T3 != p->T3 ||
        cache->NEAR != p->NEAR)
        JlsPaintGradientCache<SampleBytes>(cache, p->T1, p->T2, p->T3, p->NEAR);
    p->gradientTable = cache->gradientTable;
    p->narrow = cache->narrow + JlsNarrowGradientBias;
    p->wide = &cache->wide;
}

// JlsQuantizeGradient for a line of SampleBytes-byte samples.
template <int32_t SampleBytes>
inline int32_t JlsLineQuantize(const JlsLineParameters *p, int32_t D) {
    if constexpr (SampleBytes == 1) {
        return p->narrow[D];
    } else {
        if (p->gradientTable) return JlsClampedGradient(p->wide, D);
        return JlsQuantizeGradientWith(D, p->T1, p->T2, p->T3, p->NEAR);
    }
}

// JlsLineQuantize of a gradient worked out at the width of an address, so that
// an 8-bit line's table lookup needs no widening of it first.
template <int32_t SampleBytes>
inline int32_t JlsLineQuantizeAt(const JlsLineParameters *p, ptrdiff_t D) {
    if constexpr (SampleBytes == 1) return p->narrow[D];
    return JlsLineQuantize<SampleBytes>(p, static_cast<int32_t>(D));
}

// 81 Q1 + 9 Q2 + Q3 of a sample's quantised Rd - Rb, Rb - Rc and Rc - Ra,
// gradients worked out at the width of an address: 0 exactly when all three
// quantise to 0 (each Q lies in -4 .. 4, so the sum is unique to them).
template <int32_t SampleBytes>
inline int32_t JlsLineCombinedGradients(const JlsLineParameters *p, const JlsNeighbours &n) {
    const ptrdiff_t Ra = n.Ra, Rb = n.Rb, Rc = n.Rc, Rd = n.Rd;
    return 81 * JlsLineQuantizeAt<SampleBytes>(p, Rd - Rb) + 9 * JlsLineQuantizeAt<SampleBytes>(p, Rb - Rc) +
           JlsLineQuantizeAt<SampleBytes>(p, Rc - Ra);
}

// A line loop of a line coder (decoder or encoder), as its entry point calls it:
// the line above and the current line, and the scan's gradient cache.
using JlsLineLoop = int32_t (*)(JlsState *state, const uint8_t *above, uint8_t *current, JlsGradientCache *cache);

// Runs the loop built for the line's sample width (8 or 16 bits) and for its
// kind: lossless lines are the common case and fold NEAR out of every step.
// A null cache paints the gradient tables for this line alone.
template <JlsLineLoop Lossless8, JlsLineLoop NearLossless8, JlsLineLoop Lossless16, JlsLineLoop NearLossless16>
[[nodiscard]] JLS_ALWAYS_INLINE int32_t JlsLineOfKind(JlsState *state, const uint8_t *above, uint8_t *current,
                                                      JlsGradientCache *cache) {
    JlsGradientCache own;
    if (cache == nullptr) {
        JlsClearGradientCache(&own);
        cache = &own;
    }
    const bool lossless = state->NEAR == 0;
    if (state->sampleBytes == 1)
        return lossless ? Lossless8(state, above, current, cache) : NearLossless8(state, above, current, cache);
    return lossless ? Lossless16(state, above, current, cache) : NearLossless16(state, above, current, cache);
}

#endif  // JLSFILTER_MODEL_CONTEXT_TABLES_H
