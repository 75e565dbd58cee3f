// Coding parameters and the initial context store.
#include "codestream/parameters.h"

namespace {

// Smallest n >= 0 with 2^n >= value (value is at most 65536 here).
int32_t BitsFor(int32_t value) {
    int32_t n = 0;
    while ((int64_t{1} << n) < value) ++n;
    return n;
}

// value when lowerBound <= value <= maxval, else lowerBound; stored in 16 bits
// as the record keeps its thresholds.
uint16_t ClampThreshold(int32_t value, int32_t lowerBound, int32_t maxval) {
    const int32_t kept = value >= lowerBound && value <= maxval ? value : lowerBound;
    return static_cast<uint16_t>(kept);
}

void InitialiseContextStore(JlsState *state) {
    int32_t initialA = (state->RANGE + 32) / 64;
    if (initialA < 2) initialA = 2;
    for (int32_t i = 0; i < JlsContextCount; ++i) {
        state->A[i] = initialA;
        state->N[i] = 1;
    }
    for (int32_t i = 0; i < JlsRegularContextCount; ++i) {
        state->B[i] = 0;
        state->C[i] = 0;
    }
    state->Nn[0] = 0;
    state->Nn[1] = 0;
    for (int32_t i = 0; i < 32; ++i) state->J[i] = JlsRunOrder[i];
    state->lineStartRc = 0;
}

}  // namespace

void JlsFillThresholds(JlsState *state, int32_t maxval, int32_t nearValue, const uint16_t given[3]) {
    // Each threshold not given takes its default, bounded below by the one
    // before it as it finally stands (given or defaulted).
    int32_t basic[3];
    if (maxval >= 128) {
        const int32_t factor = ((maxval < 4095 ? maxval : 4095) + 128) / 256;
        basic[0] = factor + 2 + 3 * nearValue;
        basic[1] = 4 * factor + 3 + 5 * nearValue;
        basic[2] = 17 * factor + 4 + 7 * nearValue;
    } else {
        const int32_t factor = 256 / (maxval + 1);
        const int32_t t1 = 3 / factor + 3 * nearValue;
        const int32_t t2 = 7 / factor + 5 * nearValue;
        const int32_t t3 = 21 / factor + 7 * nearValue;
        basic[0] = t1 > 2 ? t1 : 2;
        basic[1] = t2 > 3 ? t2 : 3;
        basic[2] = t3 > 4 ? t3 : 4;
    }
    state->T1 = given[0] != 0 ? given[0] : ClampThreshold(basic[0], nearValue + 1, maxval);
    state->T2 = given[1] != 0 ? given[1] : ClampThreshold(basic[1], state->T1, maxval);
    state->T3 = given[2] != 0 ? given[2] : ClampThreshold(basic[2], state->T2, maxval);
}

void JlsDefaultThresholds(JlsState *state, int32_t maxval, int32_t nearValue) {
    const uint16_t none[3] = {0, 0, 0};
    JlsFillThresholds(state, maxval, nearValue, none);
}

void JlsDeriveParameters(JlsState *state) {
    if (state->presetMaxval == 0) {
        // 2^P - 1 kept to 16 bits: every P from 16 on gives 65535.
        const uint32_t p = state->P;
        state->presetMaxval = static_cast<uint16_t>(p >= 16 ? 0xFFFFu : (1u << p) - 1);
        JlsDefaultThresholds(state, state->presetMaxval, state->scanNear);
    }
    const int32_t nearValue = state->scanNear;
    const int32_t maxval = state->presetMaxval;
    state->NEAR = nearValue;
    state->MAXVAL = maxval;
    state->RANGE = (maxval + 2 * nearValue) / (2 * nearValue + 1) + 1;
    const int32_t bpp = BitsFor(maxval + 1);
    state->bpp = bpp < 2 ? 2 : bpp;
    state->qbpp = BitsFor(state->RANGE);
    state->LIMIT = 2 * (state->bpp + (state->bpp > 8 ? state->bpp : 8));
    state->RESET = state->presetReset;
    InitialiseContextStore(state);
}

void JlsResetContexts(JlsState *state) {
    InitialiseContextStore(state);
    state->RUNindex = 0;
}
