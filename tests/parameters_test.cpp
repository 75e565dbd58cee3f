// Coding parameters: the derived values for common images, preset segments
// that keep or replace the thresholds, and the initial context store.
#include <gtest/gtest.h>

#include "codestream/parameters.h"

namespace {

JlsState StateFor(uint8_t p, uint8_t nearValue) {
    JlsState state;
    JlsClearState(&state);
    JlsSetInitialPresets(&state);
    state.P = p;
    state.scanNear = nearValue;
    return state;
}

}  // namespace

TEST(ParametersDerive, DefaultsTable) {
    struct Case {
        uint8_t p, nearValue;
        int32_t maxval, range, bpp, qbpp, limit, initialA;
        uint16_t t1, t2, t3;
    };
    const Case cases[] = {
        {8, 0, 255, 256, 8, 8, 32, 4, 3, 7, 21},
        {8, 2, 255, 52, 8, 6, 32, 2, 9, 17, 35},
        {10, 0, 1023, 1024, 10, 10, 40, 16, 6, 19, 72},
        {12, 0, 4095, 4096, 12, 12, 48, 64, 18, 67, 276},
        {16, 0, 65535, 65536, 16, 16, 64, 1024, 18, 67, 276},
        {16, 3, 65535, 9364, 16, 14, 64, 146, 27, 82, 297},
        {6, 0, 63, 64, 6, 6, 28, 2, 2, 3, 5},
        {7, 0, 127, 128, 7, 7, 30, 2, 2, 3, 10},
        // T3 would exceed MAXVAL and falls back to T2.
        {8, 40, 255, 5, 8, 3, 32, 2, 123, 207, 207},
        // 2^P - 1 is kept to 16 bits.
        {20, 0, 65535, 65536, 16, 16, 64, 1024, 18, 67, 276},
        {2, 0, 3, 4, 2, 2, 20, 2, 2, 3, 3},
    };
    for (const Case &c : cases) {
        JlsState state = StateFor(c.p, c.nearValue);
        state.RUNindex = 7;
        JlsDeriveParameters(&state);
        SCOPED_TRACE(testing::Message() << "P " << int{c.p} << " NEAR " << int{c.nearValue});
        EXPECT_EQ(+state.presetMaxval, c.maxval);
        EXPECT_EQ(+state.MAXVAL, c.maxval);
        EXPECT_EQ(+state.NEAR, c.nearValue);
        EXPECT_EQ(+state.RANGE, c.range);
        EXPECT_EQ(+state.bpp, c.bpp);
        EXPECT_EQ(+state.qbpp, c.qbpp);
        EXPECT_EQ(+state.LIMIT, c.limit);
        EXPECT_EQ(+state.RESET, 64);
        EXPECT_EQ(+state.T1, c.t1);
        EXPECT_EQ(+state.T2, c.t2);
        EXPECT_EQ(+state.T3, c.t3);
        EXPECT_EQ(+state.A[0], c.initialA);
        EXPECT_EQ(+state.A[366], c.initialA);
        EXPECT_EQ(+state.RUNindex, 7);  // left to the scan drivers
    }
}

TEST(ParametersDerive, PresetSegmentValues) {
    // MAXVAL given: thresholds and RESET stand as read, zeros included.
    JlsState zeros = StateFor(8, 0);
    zeros.presetMaxval = 255;
    zeros.T1 = zeros.T2 = zeros.T3 = 0;
    zeros.presetReset = 0;
    JlsDeriveParameters(&zeros);
    EXPECT_EQ(+zeros.T1 + zeros.T2 + zeros.T3, 0);
    EXPECT_EQ(+zeros.RESET, 0);

    // MAXVAL 0: defaults for 2^P - 1 replace the thresholds; RESET stays.
    JlsState asked = StateFor(8, 0);
    asked.T1 = 5;
    asked.T2 = 10;
    asked.T3 = 40;
    asked.presetReset = 31;
    JlsDeriveParameters(&asked);
    EXPECT_EQ(+asked.MAXVAL, 255);
    EXPECT_EQ(+asked.T1, 3);
    EXPECT_EQ(+asked.T2, 7);
    EXPECT_EQ(+asked.T3, 21);
    EXPECT_EQ(+asked.RESET, 31);

    // A small MAXVAL on a 16-bit image decides RANGE, bpp, qbpp and LIMIT.
    JlsState small = StateFor(16, 0);
    small.presetMaxval = 1000;
    small.T1 = 4;
    JlsDeriveParameters(&small);
    EXPECT_EQ(+small.RANGE, 1001);
    EXPECT_EQ(+small.bpp, 10);
    EXPECT_EQ(+small.qbpp, 10);
    EXPECT_EQ(+small.LIMIT, 40);
    EXPECT_EQ(+small.T1, 4);
}

TEST(ParametersContexts, InitialStoreAndReset) {
    JlsState state = StateFor(8, 0);
    JlsDeriveParameters(&state);
    const int32_t order[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2,  2,  3,  3,  3,  3,
                               4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Disturb everything the reset restores, and the fields it must not touch.
    for (int32_t i = 0; i < JlsContextCount; ++i) state.A[i] = state.N[i] = 99;
    for (int32_t i = 0; i < JlsRegularContextCount; ++i) state.B[i] = state.C[i] = -5;
    state.Nn[0] = state.Nn[1] = 3;
    state.J[10] = 0;
    state.RUNindex = 12;
    state.lineStartRc = 77;
    state.sampleInterleavedStartRc[1] = 9;
    state.T1 = 1;
    JlsResetContexts(&state);
    for (int32_t i = 0; i < JlsContextCount; ++i) {
        ASSERT_EQ(+state.A[i], 4) << i;
        ASSERT_EQ(+state.N[i], 1) << i;
    }
    for (int32_t i = 0; i < JlsRegularContextCount; ++i) {
        ASSERT_EQ(+state.B[i], 0) << i;
        ASSERT_EQ(+state.C[i], 0) << i;
    }
    for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(+state.J[i], order[i]) << i;
    EXPECT_EQ(+state.Nn[0] + state.Nn[1], 0);
    EXPECT_EQ(+state.RUNindex, 0);
    EXPECT_EQ(+state.lineStartRc, 0);
    EXPECT_EQ(+state.sampleInterleavedStartRc[1], 9);
    EXPECT_EQ(+state.T1, 1);
    EXPECT_EQ(+state.RANGE, 256);
}
