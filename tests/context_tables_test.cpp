// The lookup forms of gradient quantisation and context numbering against the
// functions they stand for.
#include <gtest/gtest.h>

#include "model/context_tables.h"

namespace {

TEST(ContextTables, NarrowGradientTableMatchesQuantizerForEveryGradient) {
    struct Thresholds {
        int32_t T1, T2, T3, NEAR;
    };
    // Defaults, near-lossless, zeros and out-of-order values a preset segment may
    // carry, and thresholds at or below NEAR.
    const Thresholds cases[] = {{3, 7, 21, 0},   {5, 11, 27, 2},  {0, 0, 0, 0},     {1, 1, 1, 0},
                                {21, 7, 3, 0},   {9, 4, 30, 1},   {2, 2, 2, 3},     {255, 255, 255, 0},
                                {4, 6, 8, 127}, {1, 0, 300, 5}};
    for (const Thresholds &t : cases) {
        JlsState state;
        JlsClearState(&state);
        state.T1 = static_cast<uint16_t>(t.T1);
        state.T2 = static_cast<uint16_t>(t.T2);
        state.T3 = static_cast<uint16_t>(t.T3);
        state.NEAR = t.NEAR;
        JlsNarrowGradientTable table;
        JlsBuildNarrowGradientTable(&table, t.T1, t.T2, t.T3, t.NEAR);
        for (int32_t D = -255; D <= 255; ++D)
            ASSERT_EQ(table.Q[D + JlsNarrowGradientBias], JlsQuantizeGradient(&state, D))
                << "T=" << t.T1 << "," << t.T2 << "," << t.T3 << " NEAR=" << t.NEAR << " D=" << D;
    }
}

TEST(ContextTables, CombinedGradientsGiveContextAndSign) {
    for (int32_t Q1 = -4; Q1 <= 4; ++Q1)
        for (int32_t Q2 = -4; Q2 <= 4; ++Q2)
            for (int32_t Q3 = -4; Q3 <= 4; ++Q3) {
                int32_t sign = 0, tableSign = 0;
                const int32_t ctx = JlsContextIndex(Q1, Q2, Q3, &sign);
                ASSERT_EQ(JlsContextFromCombined(81 * Q1 + 9 * Q2 + Q3, &tableSign), ctx) << Q1 << Q2 << Q3;
                ASSERT_EQ(tableSign, sign) << Q1 << Q2 << Q3;
            }
}

}  // namespace
