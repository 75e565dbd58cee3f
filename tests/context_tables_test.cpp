// The lookup forms of gradient quantisation and context numbering against the
// functions they stand for.
#include <gtest/gtest.h>

#include "model/context_tables.h"

namespace {

// Compares table lookups with the direct computations they replace. Both gradient tests build a
// table from each threshold set and check it against Reference, which runs JlsQuantizeGradient on
// a state holding the same values. The last test needs no thresholds and walks all 729 triples of
// quantised gradients.
struct Thresholds {
    int32_t T1, T2, T3, NEAR;
};

// Defaults (8 and 16 bits), near-lossless, zeros and out-of-order values a
// preset segment may carry, thresholds at or below NEAR, and saturation at the
// largest reach a table takes.
const Thresholds kThresholdCases[] = {{3, 7, 21, 0},  {5, 11, 27, 2}, {18, 67, 276, 0}, {0, 0, 0, 0},
                                      {1, 1, 1, 0},   {21, 7, 3, 0},  {9, 4, 30, 1},     {2, 2, 2, 3},
                                      {255, 255, 255, 0}, {4, 6, 8, 127}, {1, 0, 300, 5}, {511, 40, 2, 0},
                                      {3, 7, 21, 510}};

int32_t Reference(const Thresholds &t, int32_t D) {
    JlsState state;
    // Cleared first, since only the thresholds and NEAR are set below.
    JlsClearState(&state);
    state.T1 = static_cast<uint16_t>(t.T1);
    state.T2 = static_cast<uint16_t>(t.T2);
    state.T3 = static_cast<uint16_t>(t.T3);
    state.NEAR = t.NEAR;
    return JlsQuantizeGradient(&state, D);
}

TEST(ContextTables, NarrowGradientTableMatchesQuantizerForEveryGradient) {
    for (const Thresholds &t : kThresholdCases) {
        int8_t Q[2 * JlsNarrowGradientBias + 1];
        JlsBuildNarrowGradientTable(Q, t.T1, t.T2, t.T3, t.NEAR);
        // Gradients are negative too, so D is stored at D + JlsNarrowGradientBias, with index 0
        // for the lowest.
        for (int32_t D = -255; D <= 255; ++D)
            ASSERT_EQ(Q[D + JlsNarrowGradientBias], Reference(t, D))
                << "T=" << t.T1 << "," << t.T2 << "," << t.T3 << " NEAR=" << t.NEAR << " D=" << D;
    }
}

TEST(ContextTables, ClampedGradientTableMatchesQuantizerOverTheWideRange) {
    for (const Thresholds &t : kThresholdCases) {
        const int32_t reach = JlsGradientSaturation(t.T1, t.T2, t.T3, t.NEAR);
        // The reach depends on the thresholds and must fit the table before it is built.
        ASSERT_LE(reach, JlsGradientTableReach);
        JlsGradientTable table;
        JlsBuildGradientTable(&table, reach, t.T1, t.T2, t.T3, t.NEAR);
        // These are the extreme differences of two 16-bit samples; gradients beyond the reach test
        // the clamping.
        for (int32_t D = -65535; D <= 65535; ++D)
            ASSERT_EQ(JlsClampedGradient(&table, D), Reference(t, D))
                << "T=" << t.T1 << "," << t.T2 << "," << t.T3 << " NEAR=" << t.NEAR << " D=" << D;
    }
}

TEST(ContextTables, CombinedGradientsGiveContextAndSign) {
    for (int32_t Q1 = -4; Q1 <= 4; ++Q1)
        for (int32_t Q2 = -4; Q2 <= 4; ++Q2)
            for (int32_t Q3 = -4; Q3 <= 4; ++Q3) {
                int32_t sign = 0, tableSign = 0;
                const int32_t ctx = JlsContextIndex(Q1, Q2, Q3, &sign);
                // Each gradient has nine values, so weights 81, 9 and 1 give every triple its own
                // sum: (1, -2, 3) becomes 81 - 18 + 3 = 66.
                ASSERT_EQ(JlsContextFromCombined(81 * Q1 + 9 * Q2 + Q3, &tableSign), ctx) << Q1 << Q2 << Q3;
                ASSERT_EQ(tableSign, sign) << Q1 << Q2 << Q3;
            }
}

}  // namespace
