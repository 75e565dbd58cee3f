// The shared context model: quantisation, context numbering, the Golomb
// parameter, the error mappings and the context updates.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "model/context_model.h"

namespace {

JlsState EightBitLossless() {
    JlsState state;
    JlsClearState(&state);
    state.NEAR = 0;
    state.MAXVAL = 255;
    state.RANGE = 256;
    state.T1 = 3;
    state.T2 = 7;
    state.T3 = 21;
    state.RESET = 64;
    return state;
}

}  // namespace

TEST(ModelQuantize, GradientBandsFollowThresholds) {
    JlsState state = EightBitLossless();
    state.NEAR = 1;
    const struct { int32_t D, Q; } cases[] = {
        {-300, -4}, {-21, -4}, {-20, -3}, {-7, -3}, {-6, -2}, {-3, -2}, {-2, -1}, {-1, 0},
        {1, 0},     {2, 1},    {3, 2},    {6, 2},   {7, 3},   {20, 3},  {21, 4},  {300, 4},
    };
    for (const auto &c : cases) EXPECT_EQ(JlsQuantizeGradient(&state, c.D), c.Q) << "D=" << c.D;

    // Thresholds of 0 are taken as they stand: every D <= 0 falls into -4.
    state.NEAR = 0;
    state.T1 = state.T2 = state.T3 = 0;
    EXPECT_EQ(JlsQuantizeGradient(&state, 0), -4);
    EXPECT_EQ(JlsQuantizeGradient(&state, 1), 4);
}

TEST(ModelContext, IndicesCoverAllContextsOnceWithSignFolding) {
    int seen[365] = {};
    for (int q1 = -4; q1 <= 4; ++q1)
        for (int q2 = -4; q2 <= 4; ++q2)
            for (int q3 = -4; q3 <= 4; ++q3) {
                int32_t sign = 0;
                const int32_t ctx = JlsContextIndex(q1, q2, q3, &sign);
                ASSERT_GE(ctx, 0);
                ASSERT_LT(ctx, 365);
                int32_t mirrorSign = 0;
                EXPECT_EQ(JlsContextIndex(-q1, -q2, -q3, &mirrorSign), ctx);
                if (q1 || q2 || q3) {
                    EXPECT_EQ(sign, -mirrorSign);
                }
                if (sign > 0) ++seen[ctx];
            }
    for (int ctx = 0; ctx < 365; ++ctx) EXPECT_EQ(seen[ctx], 1) << ctx;
}

TEST(ModelPrediction, EdgePredictorAndCorrectionClamp) {
    EXPECT_EQ(JlsPredictEdge(10, 20, 25), 10);
    EXPECT_EQ(JlsPredictEdge(10, 20, 5), 20);
    EXPECT_EQ(JlsPredictEdge(10, 20, 15), 15);
    JlsState state = EightBitLossless();
    state.C[7] = 100;
    EXPECT_EQ(JlsCorrectPrediction(&state, 200, 7, +1), 255);
    EXPECT_EQ(JlsCorrectPrediction(&state, 50, 7, -1), 0);
    EXPECT_EQ(JlsCorrectPrediction(&state, 120, 7, -1), 20);
}

TEST(ModelGolomb, ParameterMatchesTheDefiningSearchAndIsBounded) {
    for (int32_t n = 1; n < 300; n += 7)
        for (int32_t a : {-5, 0, 1, 2, 3, 4, 5, 8, 9, 63, 64, 65, 1000, 4096, 65535, 1 << 20, (1 << 30) + 1, INT32_MAX}) {
            int32_t k = 0;
            while ((static_cast<int64_t>(n) << k) < a) ++k;
            EXPECT_EQ(JlsGolombParameter(n, a), k) << n << " " << a;
        }
    EXPECT_EQ(JlsGolombParameter(1, INT32_MAX), 31);
    EXPECT_EQ(JlsGolombParameter(0, 5), 31);
    EXPECT_EQ(JlsGolombParameter(-3, 5), 31);
}

TEST(ModelMapping, RegularMappingsAreInverse) {
    for (int32_t near : {0, 3})
        for (int32_t k : {0, 2})
            for (int32_t B : {0, -10})
                for (int32_t e = -128; e < 128; ++e) {
                    const int32_t m = JlsMErrvalFromErrval(e, near, k, B, 5);
                    ASSERT_GE(m, 0);
                    EXPECT_EQ(JlsErrvalFromMErrval(m, near, k, B, 5), e);
                    if (near > 0) {
                        EXPECT_EQ(JlsNearErrvalFromMErrval(m), e);
                    }
                }
}

// The inverted form's test of 2 B <= -N, done in 32 bits, against the 64-bit
// compare on both sides of the bound, for counters of every size the
// wrapping arithmetic can leave (N and B anywhere in 32 bits).
TEST(ModelMapping, InvertedFormBoundHoldsForEvery32BitCounter) {
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -(1 << 30) - 1, -(1 << 30), -(1 << 30) + 1, -65, -64,
                             -2, -1, 0, 1, 2, 3, 64, 65, (1 << 30) - 1, 1 << 30, INT32_MAX - 1, INT32_MAX};
    const auto expected = [](int32_t B, int32_t N) {
        return 2 * static_cast<int64_t>(B) <= -static_cast<int64_t>(N);
    };
    for (int32_t N : edges) {
        const int64_t bound = -((static_cast<int64_t>(N) + 1) >> 1);  // the largest B that passes
        std::vector<int64_t> Bs(std::begin(edges), std::end(edges));
        for (int64_t d = -2; d <= 2; ++d) Bs.push_back(bound + d);
        for (int64_t B : Bs) {
            if (B < INT32_MIN || B > INT32_MAX) continue;
            const int32_t b = static_cast<int32_t>(B);
            EXPECT_EQ(JlsRegularMapInverted(0, 0, b, N), expected(b, N)) << "B " << b << " N " << N;
            EXPECT_FALSE(JlsRegularMapInverted(1, 0, b, N));
            EXPECT_FALSE(JlsRegularMapInverted(0, 1, b, N));
        }
    }
}

// The test of 2 Nn < N, done in 32 bits, against the 64-bit compare around
// the bound for counters anywhere in 32 bits.
TEST(ModelMapping, FewNegativesTestHoldsForEvery32BitCounter) {
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -(1 << 30) - 1, -(1 << 30), -3, -2, -1, 0, 1, 2, 3,
                             64, 65, (1 << 30) - 1, 1 << 30, INT32_MAX - 1, INT32_MAX};
    JlsState state = EightBitLossless();
    for (const int32_t N : edges) {
        const int64_t bound = (static_cast<int64_t>(N) + 1) >> 1;  // the smallest Nn that fails
        std::vector<int64_t> Nns(std::begin(edges), std::end(edges));
        for (int64_t d = -2; d <= 2; ++d) Nns.push_back(bound + d);
        for (const int64_t Nn : Nns) {
            if (Nn < INT32_MIN || Nn > INT32_MAX) continue;
            for (const int32_t RItype : {0, 1}) {
                state.Nn[RItype] = static_cast<int32_t>(Nn);
                state.N[JlsRunContext0 + RItype] = N;
                EXPECT_EQ(JlsRunInterruptionFewNegatives(&state, RItype), 2 * Nn < N) << "Nn " << Nn << " N " << N;
            }
        }
    }
}

TEST(ModelMapping, RunInterruptionMappingsAreInverse) {
    JlsState state = EightBitLossless();
    for (int32_t RItype : {0, 1})
        for (int32_t nn : {0, 3})
            for (int32_t k : {0, 1, 4})
                for (int32_t e = -128; e < 128; ++e) {
                    if (RItype == 1 && e == 0) continue;  // a type-1 interruption never has error 0
                    state.Nn[RItype] = nn;
                    state.N[JlsRunContext0 + RItype] = 4;
                    const int32_t em = JlsRunInterruptionEMErrval(&state, e, RItype, k);
                    ASSERT_GE(em, 0) << e;
                    EXPECT_EQ(JlsRunInterruptionErrval(&state, em, RItype, k), e)
                        << "RItype " << RItype << " nn " << nn << " k " << k;
                }
    // Errval 0 with RItype 0 maps to 0; EMErrval 0 with RItype 1 means |Errval| = 1.
    EXPECT_EQ(JlsRunInterruptionEMErrval(&state, 0, 0, 2), 0);
    EXPECT_EQ(JlsAbsWrap(JlsRunInterruptionErrval(&state, 0, 1, 2)), 1);
}

// Each row worked out by hand with RESET 64: B and A accumulate first; at
// N = RESET all three halve (negative B towards minus infinity); N counts the
// sample; then C moves by one, saturating at -128 and 127, while B is brought
// back into (-N, 0].
TEST(ModelUpdate, RegularUpdateAgainstWorkedExamples) {
    const struct {
        int32_t A, B, C, N, NEAR, errval;
        int32_t wantA, wantB, wantC, wantN;
    } cases[] = {
        {40, -1, 0, 64, 0, 0, 20, -1, 0, 33},       // halving keeps -1
        {40, -3, 0, 64, 0, 0, 20, -2, 0, 33},       // -3 halves to -2
        {40, 6, 0, 64, 0, 0, 20, -30, 1, 33},       // 3 > 0: 3 - 33
        {41, 5, 0, 64, 0, 3, 22, -29, 1, 33},       // accumulate (B 8, A 44) before halving
        {40, -70, 0, 64, 0, 0, 20, -2, -1, 33},     // -35 <= -33: -35 + 33
        {40, -140, 0, 64, 0, 0, 20, -32, -1, 33},   // -70 + 33 is still <= -33: 1 - N
        {40, 140, 0, 64, 0, 0, 20, 0, 1, 33},       // 70 - 33 is still > 0: 0
        {10, 0, 0, 5, 0, 3, 13, -3, 1, 6},          // no halving below RESET
        {10, 0, 0, 5, 2, -2, 12, -4, -1, 6},        // B moves by Errval (2 NEAR + 1) = -10
        {10, -20, -128, 3, 0, 0, 10, -3, -128, 4},  // C saturates low; B: -16, then 1 - N
        {0, 0, 127, 2, 0, 10, 10, 0, 127, 3},       // C saturates high; B: 7, then 0
    };
    for (const auto &c : cases) {
        JlsState state = EightBitLossless();
        state.NEAR = c.NEAR;
        state.A[3] = c.A;
        state.B[3] = c.B;
        state.C[3] = c.C;
        state.N[3] = c.N;
        JlsRegularUpdate(&state, 3, c.errval);
        EXPECT_EQ(+state.A[3], c.wantA) << "B " << c.B << " errval " << c.errval;
        EXPECT_EQ(+state.B[3], c.wantB) << "B " << c.B << " errval " << c.errval;
        EXPECT_EQ(+state.C[3], c.wantC) << "B " << c.B << " errval " << c.errval;
        EXPECT_EQ(+state.N[3], c.wantN) << "B " << c.B << " errval " << c.errval;
    }
}

// The two forms of the update agree on every B around the interval's ends,
// for counts just below, at and past RESET and C at and near its limits.
TEST(ModelUpdate, RegularUpdateBySelectsMatchesBranches) {
    for (const int32_t N : {1, 2, 3, 7, 63, 64, 65})
        for (const int32_t C : {-128, -127, 0, 126, 127})
            for (int32_t B = -3 * N - 2; B <= 2; ++B)
                for (const int32_t errval : {-300, -9, -1, 0, 1, 4, 255}) {
                    JlsState branches = EightBitLossless(), selects = EightBitLossless();
                    for (JlsState *state : {&branches, &selects}) {
                        state->A[5] = 100;
                        state->B[5] = B;
                        state->C[5] = C;
                        state->N[5] = N;
                    }
                    JlsRegularUpdateWith<false>(&branches, 5, errval, 1, 64);
                    JlsRegularUpdateWith<true>(&selects, 5, errval, 1, 64);
                    const std::string row = "N " + std::to_string(N) + " C " + std::to_string(C) + " B " +
                                            std::to_string(B) + " errval " + std::to_string(errval);
                    ASSERT_EQ(+selects.A[5], +branches.A[5]) << row;
                    ASSERT_EQ(+selects.B[5], +branches.B[5]) << row;
                    ASSERT_EQ(+selects.C[5], +branches.C[5]) << row;
                    ASSERT_EQ(+selects.N[5], +branches.N[5]) << row;
                }
}

TEST(ModelUpdate, RunInterruptionUpdateOrder) {
    JlsState state = EightBitLossless();
    state.A[JlsRunContext1] = 4;
    state.N[JlsRunContext1] = 1;
    // Line 0,0,0,7: EMErrval 13 in RItype 1 leaves A 10 and N 2.
    JlsUpdateRunInterruptionContext(&state, 13, 7, 1, JlsRunContext1, 1);
    EXPECT_EQ(+state.A[JlsRunContext1], 10);
    EXPECT_EQ(+state.N[JlsRunContext1], 2);
    EXPECT_EQ(+state.Nn[1], 0);
    state.N[JlsRunContext0] = 64;
    state.A[JlsRunContext0] = 100;
    state.Nn[0] = 9;
    JlsUpdateRunInterruptionContext(&state, 4, -3, 0, JlsRunContext0, 0);
    EXPECT_EQ(+state.Nn[0], 5);
    EXPECT_EQ(+state.A[JlsRunContext0], 51);
    EXPECT_EQ(+state.N[JlsRunContext0], 33);
}

TEST(ModelReconstruct, ModuloCorrectionAndClamp) {
    JlsState state = EightBitLossless();
    EXPECT_EQ(JlsReconstruct(&state, 250, +1, 10), 4);   // wraps modulo RANGE
    EXPECT_EQ(JlsReconstruct(&state, 5, -1, 10), 251);
    state.NEAR = 3;
    state.RANGE = 38;
    EXPECT_EQ(JlsReconstruct(&state, 100, +1, 2), 114);
    EXPECT_EQ(JlsQuantizeError(14, 3), 2);
    EXPECT_EQ(JlsQuantizeError(-14, 3), -2);
    EXPECT_EQ(JlsReduceError(-20, 38), 18);
    EXPECT_EQ(JlsReduceError(19, 38), -19);
    EXPECT_EQ(JlsReduceError(-19, 38), -19);
}

// The division-free quantiser against the dividing one on every prediction
// error a 16-bit line can give, for every NEAR a scan header can carry.
// The single-test fold against its definition (below -NEAR add RANGE (2 NEAR
// + 1), above MAXVAL + NEAR subtract it, then clamp), for every prediction and
// the errors around and far beyond the bounds a corrupt stream can give.
TEST(ModelReconstruct, SingleTestFoldMatchesTheDefinition) {
    const auto reference = [](int32_t Px, int32_t sign, int32_t Errval, int32_t NEAR, int32_t MAXVAL, int32_t RANGE) {
        const int32_t step = 2 * NEAR + 1;
        int32_t Rx = JlsAddWrap(Px, JlsApplySign(JlsMulWrap(Errval, step), sign));
        if (Rx < -NEAR)
            Rx = JlsAddWrap(Rx, JlsMulWrap(RANGE, step));
        else if (Rx > MAXVAL + NEAR)
            Rx = JlsSubWrap(Rx, JlsMulWrap(RANGE, step));
        return Rx < 0 ? 0 : Rx > MAXVAL ? MAXVAL : Rx;
    };
    const struct { int32_t NEAR, MAXVAL; } kinds[] = {{0, 255}, {3, 255}, {0, 4095}, {1, 1023}, {7, 65535}, {255, 65535}};
    for (const auto &kind : kinds) {
        const int32_t step = 2 * kind.NEAR + 1;
        const int32_t RANGE = (kind.MAXVAL + 2 * kind.NEAR) / step + 1;
        std::vector<int32_t> errors = {INT32_MIN, INT32_MIN + 1, -(1 << 24), 1 << 24, INT32_MAX - 1, INT32_MAX};
        for (int32_t e = -RANGE - 3; e <= RANGE + 3; e += RANGE > 600 ? 97 : 1) errors.push_back(e);
        for (int32_t Px = 0; Px <= kind.MAXVAL; Px += kind.MAXVAL > 255 ? 251 : 1)
            for (int32_t sign : {1, -1})
                for (int32_t e : errors)
                    ASSERT_EQ(JlsReconstructWith(Px, sign, e, kind.NEAR, kind.MAXVAL, RANGE),
                              reference(Px, sign, e, kind.NEAR, kind.MAXVAL, RANGE))
                        << "Px " << Px << " sign " << sign << " Errval " << e << " NEAR " << kind.NEAR;
    }
}

TEST(ModelQuantize, ErrorQuantisationWithoutDivisionIsExactEverywhere) {
    for (int32_t NEAR = 1; NEAR <= 255; ++NEAR) {
        const uint32_t reciprocal = JlsStepReciprocal(NEAR);
        int32_t mismatches = 0;
        int32_t first = 0;
        for (int32_t Errval = -65535; Errval <= 65535; ++Errval) {
            if (JlsQuantizeErrorBy(Errval, NEAR, reciprocal) != JlsQuantizeError(Errval, NEAR) && mismatches++ == 0)
                first = Errval;
        }
        ASSERT_EQ(mismatches, 0) << "NEAR " << NEAR << ", first at Errval " << first;
    }
}
