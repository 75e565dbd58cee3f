// Lookup forms of two context-model steps for the line loops, each built from
// the step it replaces so that both give the same answers by construction.
//
// Gradient quantisation: on 8-bit lines every local gradient D lies in
// -255 .. 255, so a 511-entry table filled from JlsQuantizeGradientWith replaces
// the chain of threshold tests (whose branches a photo mispredicts often).
//
// Context numbering: 81 Q1 + 9 Q2 + Q3 (-364 .. 364) identifies the three
// quantised gradients; a constant 729-entry table gives the context index and
// the sign that JlsContextIndex gives for them.
#ifndef JLSFILTER_MODEL_CONTEXT_TABLES_H
#define JLSFILTER_MODEL_CONTEXT_TABLES_H

#include <stdint.h>

#include "model/context_model.h"

enum { JlsNarrowGradientBias = 255, JlsNarrowGradientCount = 511, JlsCombinedGradientBias = 364 };

struct JlsNarrowGradientTable {
    int8_t Q[JlsNarrowGradientCount];  // Q of D at D + JlsNarrowGradientBias
};

inline void JlsBuildNarrowGradientTable(JlsNarrowGradientTable *table, int32_t T1, int32_t T2, int32_t T3,
                                        int32_t NEAR) {
    for (int32_t D = -JlsNarrowGradientBias; D <= JlsNarrowGradientBias; ++D)
        table->Q[D + JlsNarrowGradientBias] = static_cast<int8_t>(JlsQuantizeGradientWith(D, T1, T2, T3, NEAR));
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
// registers, and the gradient table of 8-bit lines (built only for them).
struct JlsLineParameters {
    int32_t NEAR, MAXVAL, RANGE, LIMIT, qbpp, RESET;
    int32_t T1, T2, T3;
    JlsNarrowGradientTable gradients;
};

inline void JlsLineParametersLoad(JlsLineParameters *p, const JlsState *state) {
    p->NEAR = state->NEAR;
    p->MAXVAL = state->MAXVAL;
    p->RANGE = state->RANGE;
    p->LIMIT = state->LIMIT;
    p->qbpp = state->qbpp;
    p->RESET = state->RESET;
    p->T1 = state->T1;
    p->T2 = state->T2;
    p->T3 = state->T3;
    if (state->sampleBytes == 1) JlsBuildNarrowGradientTable(&p->gradients, p->T1, p->T2, p->T3, p->NEAR);
}

// JlsQuantizeGradient for a line of SampleBytes-byte samples.
template <int32_t SampleBytes>
inline int32_t JlsLineQuantize(const JlsLineParameters *p, int32_t D) {
    if constexpr (SampleBytes == 1)
        return p->gradients.Q[D + JlsNarrowGradientBias];
    else
        return JlsQuantizeGradientWith(D, p->T1, p->T2, p->T3, p->NEAR);
}

#endif  // JLSFILTER_MODEL_CONTEXT_TABLES_H
