// The context model that the line decoders and the line encoders share: gradient
// quantisation, context numbering, prediction, the Golomb parameter, the error
// mappings, reconstruction, and the updates of the regular and run-interruption
// contexts. Decoder and encoder must stay in exact step, so every step that both
// directions take is written once, here.
//
// Everything is inline: the line coders call these for every sample and the
// compiler folds them into the loops. Steps that read coding parameters also
// come in a `...With` form taking them as arguments: a line loop copies them
// into locals once, because every store into a line buffer would otherwise make
// the compiler load them from the record again.
//
// Arithmetic on the context counters wraps in 32 bits instead of overflowing.
// Streams that keep RESET at 0 (or very large) never halve A and N, so on a large
// noisy image A can outgrow 32 bits; wrapping keeps that well defined, and the
// bounded Golomb parameter keeps every later step finite.
#ifndef JLSFILTER_MODEL_CONTEXT_MODEL_H
#define JLSFILTER_MODEL_CONTEXT_MODEL_H

#include <bit>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codestream/state.h"

// ---- Wrapping 32-bit arithmetic. ----

inline int32_t JlsAddWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t JlsSubWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t JlsMulWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline int32_t JlsAbsWrap(int32_t a) {
    return a < 0 ? JlsSubWrap(0, a) : a;
}

// ---- Gradients and contexts. ----

// Quantises a local gradient into -4 .. 4 with the thresholds and NEAR of the
// record. The tests run in this order, so thresholds of 0 (allowed in a
// preset-parameters segment) put every D <= 0 into -4.
inline int32_t JlsQuantizeGradientWith(int32_t D, int32_t T1, int32_t T2, int32_t T3, int32_t NEAR) {
    if (D <= -T3) return -4;
    if (D <= -T2) return -3;
    if (D <= -T1) return -2;
    if (D < -NEAR) return -1;
    if (D <= NEAR) return 0;
    if (D < T1) return 1;
    if (D < T2) return 2;
    if (D < T3) return 3;
    return 4;
}

inline int32_t JlsQuantizeGradient(const JlsState *state, int32_t D) {
    return JlsQuantizeGradientWith(D, state->T1, state->T2, state->T3, state->NEAR);
}

// Folds the quantised gradients onto their positive half and numbers the
// context: 0 .. 323 when Q1 != 0, 324 .. 359 when only Q2 != 0, 360 .. 364
// otherwise. *sign is -1 when the gradients were negated, else +1.
constexpr int32_t JlsContextIndex(int32_t Q1, int32_t Q2, int32_t Q3, int32_t *sign) {
    if (Q1 < 0 || (Q1 == 0 && (Q2 < 0 || (Q2 == 0 && Q3 < 0)))) {
        Q1 = -Q1;
        Q2 = -Q2;
        Q3 = -Q3;
        *sign = -1;
    } else {
        *sign = 1;
    }
    if (Q1 != 0) return 81 * Q1 + 9 * Q2 + Q3 - 41;
    if (Q2 != 0) return 9 * Q2 + Q3 + 319;
    return Q3 + 360;
}

// ---- Signs. ----

// The mask of a context sign: 0 for +1, all ones for -1.
inline int32_t JlsSignMask(int32_t sign) { return sign >> 31; }

// value for sign +1, -value for sign -1, as (value ^ mask) - mask: GCC turns a
// select on the sign into a branch as often as not, and the sign is a coin toss.
inline int32_t JlsApplySignMask(int32_t value, int32_t mask) { return JlsSubWrap(value ^ mask, mask); }

inline int32_t JlsApplySign(int32_t value, int32_t sign) { return JlsApplySignMask(value, JlsSignMask(sign)); }

// ---- Prediction. ----

// The edge-detecting predictor: min(Ra, Rb) or max(Ra, Rb) at an edge, else the
// planar Ra + Rb - Rc.
inline int32_t JlsPredictEdge(int32_t Ra, int32_t Rb, int32_t Rc) {
    const int32_t high = Ra > Rb ? Ra : Rb;
    const int32_t low = Ra > Rb ? Rb : Ra;
    // Two independent selects rather than a chain of branches, which photos
    // mispredict; when both tests hold, Ra = Rb = Rc and either gives the same.
    int32_t Px = Ra + Rb - Rc;
    Px = Rc >= high ? low : Px;
    Px = Rc <= low ? high : Px;
    return Px;
}

// Applies the context's bias correction in the orientation of the sign (given
// as its mask) and clamps the prediction to 0 .. MAXVAL.
inline int32_t JlsCorrectPredictionMasked(int32_t Px, int32_t correction, int32_t signMask, int32_t MAXVAL) {
    Px += JlsApplySignMask(correction, signMask);
    // Outside 0 .. MAXVAL exactly when Px, taken unsigned, passes MAXVAL: one
    // test, which only predictions at the ends of the range pass.
    if (static_cast<uint32_t>(Px) > static_cast<uint32_t>(MAXVAL)) [[unlikely]] return Px < 0 ? 0 : MAXVAL;
    return Px;
}

inline int32_t JlsCorrectPredictionWith(int32_t Px, int32_t correction, int32_t sign, int32_t MAXVAL) {
    return JlsCorrectPredictionMasked(Px, correction, JlsSignMask(sign), MAXVAL);
}

inline int32_t JlsCorrectPrediction(const JlsState *state, int32_t Px, int32_t ctx, int32_t sign) {
    return JlsCorrectPredictionWith(Px, state->C[ctx], sign, state->MAXVAL);
}

// ---- Golomb parameter. ----

// The smallest k >= 0 with (n << k) >= a, never above 31. The bound ends the
// search when n << k would leave the 32-bit range before reaching a (RESET 0 lets
// A grow without halving). For the usual n >= 1 the answer comes from the bit
// widths of n and a instead of a loop.
inline int32_t JlsGolombParameter(int32_t n, int32_t a) {
    if (a <= n) return 0;
    if (n <= 0) {
        int32_t k = 0;
        while (k < 31 && (static_cast<int64_t>(n) * (int64_t{1} << k)) < a) ++k;
        return k;
    }
    // a > n >= 1: n << k0 has as many bits as a; one more doubling is enough when
    // it still falls short. Then 2 <= a < 2^31, so neither count meets a zero
    // (plain leading-zero counts, no zero tests) and k0 <= 30: k <= 31 needs no
    // bound, and n << k0, of a's bit width, fits in 32 bits (one shift on 32-bit
    // targets, where a 64-bit shift takes several instructions).
    const int32_t k0 = __builtin_clz(static_cast<uint32_t>(n)) - __builtin_clz(static_cast<uint32_t>(a));
    return (static_cast<uint32_t>(n) << k0) >= static_cast<uint32_t>(a) ? k0 : k0 + 1;
}

// ---- Regular-mode error mapping. ----

// True when the mapping of a regular sample takes its inverted form: lossless,
// k = 0 and a context biased towards negative errors (2 B <= -N, with B and N of
// the context before this sample's update).
inline bool JlsRegularMapInverted(int32_t NEAR, int32_t k, int32_t B, int32_t N) {
#if UINTPTR_MAX == 0xFFFFFFFFu
    // 2 B <= -N is B <= -ceil(N / 2) for integers, and ceil(N / 2) is
    // (N >> 1) + (N & 1) for every 32-bit N (within +-2^30, so negating it
    // cannot wrap): the test stays in 32 bits, where a 64-bit compare costs a
    // 32-bit target twenty instructions (64-bit targets do better with it).
    const int32_t halfN = (N >> 1) + (N & 1);
    return NEAR == 0 && k == 0 && B <= -halfN;
#else
    return NEAR == 0 && k == 0 && 2 * static_cast<int64_t>(B) <= -static_cast<int64_t>(N);
#endif
}

// Decoding: the signed Errval of a mapped value MErrval >= 0.
inline int32_t JlsErrvalFromMErrval(int32_t MErrval, int32_t NEAR, int32_t k, int32_t B, int32_t N) {
    const int32_t half = static_cast<int32_t>(static_cast<uint32_t>(MErrval) >> 1);
    // -half - 1 is ~half: the parity (flipped in the inverted form) picks it
    // through a mask, as a branch on the parity would mispredict half the time.
    const uint32_t negate = static_cast<uint32_t>(MErrval & 1) ^ (JlsRegularMapInverted(NEAR, k, B, N) ? 1u : 0u);
    return half ^ -static_cast<int32_t>(negate);
}

// -1 when JlsRegularMapInverted holds for a lossless code with k = 0, else 0.
// 64-bit targets work it out as the sign of 2 B + N - 1 (no compare and set
// between the context's B and the sample: the line decoders wait for it).
inline int32_t JlsZeroKMapInvertedMask(int32_t B, int32_t N) {
#if UINTPTR_MAX == 0xFFFFFFFFu
    return JlsRegularMapInverted(0, 0, B, N) ? -1 : 0;
#else
    return static_cast<int32_t>((2 * int64_t{B} + int64_t{N} - 1) >> 63);
#endif
}

// JlsErrvalFromMErrval(MErrval, 0, 0, B, N): the parity's sign is worked
// out from MErrval alone, and the inverted form flips all its bits.
inline int32_t JlsZeroKErrvalFromMErrval(int32_t MErrval, int32_t B, int32_t N) {
    const int32_t half = static_cast<int32_t>(static_cast<uint32_t>(MErrval) >> 1);
    return (half ^ -(MErrval & 1)) ^ JlsZeroKMapInvertedMask(B, N);
}

// JlsErrvalFromMErrval of a line known to be near-lossless (NEAR >= 1), where
// the inverted form never applies: its test of k, B and N drops out.
inline int32_t JlsNearErrvalFromMErrval(int32_t MErrval) {
    const int32_t half = static_cast<int32_t>(static_cast<uint32_t>(MErrval) >> 1);
    return half ^ -(MErrval & 1);
}

// Encoding: the mapped value of a reduced Errval.
inline int32_t JlsMErrvalFromErrval(int32_t Errval, int32_t NEAR, int32_t k, int32_t B, int32_t N) {
    // 2 Errval, or ~(2 Errval) = -2 Errval - 1 for a negative one; the inverted
    // form flips the parity. Masks rather than branches on the error's sign.
    const int32_t mapped = (2 * Errval) ^ (Errval >> 31);
    return mapped ^ (JlsRegularMapInverted(NEAR, k, B, N) ? 1 : 0);
}

// ---- Encoder-side error quantisation and reduction. ----

// Quantises a prediction error for NEAR (unchanged for NEAR = 0).
inline int32_t JlsQuantizeError(int32_t Errval, int32_t NEAR) {
    const int32_t step = 2 * NEAR + 1;
    if (Errval > 0) return (Errval + NEAR) / step;
    return -((NEAR - Errval) / step);
}

// The reciprocal that divides by 2 NEAR + 1 in JlsQuantizeErrorBy: the quotient of
// x by d is (x R) >> 32 with R = ceil(2^32 / d). Exact for every x below 2^17
// and d below 2^10: R exceeds 2^32 / d by less than 1, so (x R) / 2^32 exceeds
// x / d by less than 2^-15, which never reaches the next multiple of 1 / d.
// Prediction errors and NEAR stay below 2^16 and 2^8. 0 when NEAR is 0.
// The step is odd and above 1, so it does not divide 2^32 and R is
// floor((2^32 - 1) / d) + 1: a 32-bit division, which 32-bit targets do in
// one instruction rather than a library call.
inline uint32_t JlsStepReciprocal(int32_t NEAR) {
    if (NEAR <= 0) return 0;
    const uint32_t step = 2 * static_cast<uint32_t>(NEAR) + 1;
    return 0xFFFFFFFFu / step + 1u;
}

// JlsQuantizeError for NEAR >= 1 without a division (an integer division costs
// tens of cycles on the 32-bit targets), and with the error's sign applied as a
// mask rather than by branches.
inline int32_t JlsQuantizeErrorBy(int32_t Errval, int32_t NEAR, uint32_t reciprocal) {
    const int32_t mask = Errval > 0 ? 0 : -1;
    const uint32_t magnitude = static_cast<uint32_t>((Errval ^ mask) - mask + NEAR);
    const int32_t quotient = static_cast<int32_t>((static_cast<uint64_t>(magnitude) * reciprocal) >> 32);
    return (quotient ^ mask) - mask;
}

// Reduces a quantised error modulo RANGE into -(RANGE / 2) .. (RANGE - 1) / 2.
inline int32_t JlsReduceError(int32_t Errval, int32_t RANGE) {
    if (Errval < 0) Errval += RANGE;
    if (Errval >= (RANGE + 1) / 2) Errval -= RANGE;
    return Errval;
}

// ---- Reconstruction. ----

// The sample both directions hold: Px + sign Errval (2 NEAR + 1), brought back
// into range modulo RANGE (2 NEAR + 1) and clamped to 0 .. MAXVAL.
inline int32_t JlsReconstructMasked(int32_t Px, int32_t signMask, int32_t Errval, int32_t NEAR, int32_t MAXVAL,
                                    int32_t RANGE) {
    const int32_t step = 2 * NEAR + 1;
    const int32_t scaled = JlsMulWrap(Errval, step);
    int32_t Rx = JlsAddWrap(Px, JlsApplySignMask(scaled, signMask));
    // Rx lies outside -NEAR .. MAXVAL + NEAR exactly when Rx + NEAR, taken
    // unsigned, passes MAXVAL + 2 NEAR (below -NEAR it wraps to 2^31 or more):
    // one well predicted test where two were. Inside, a lossless Rx is already
    // in 0 .. MAXVAL.
    if (static_cast<uint32_t>(Rx) + static_cast<uint32_t>(NEAR) > static_cast<uint32_t>(MAXVAL + 2 * NEAR)) {
        const int32_t span = JlsMulWrap(RANGE, step);
        Rx = Rx < -NEAR ? JlsAddWrap(Rx, span) : JlsSubWrap(Rx, span);
    } else if (NEAR == 0) {
        return Rx;
    }
    if (Rx < 0) return 0;
    if (Rx > MAXVAL) return MAXVAL;
    return Rx;
}

inline int32_t JlsReconstructWith(int32_t Px, int32_t sign, int32_t Errval, int32_t NEAR, int32_t MAXVAL,
                                  int32_t RANGE) {
    return JlsReconstructMasked(Px, JlsSignMask(sign), Errval, NEAR, MAXVAL, RANGE);
}

inline int32_t JlsReconstruct(const JlsState *state, int32_t Px, int32_t sign, int32_t Errval) {
    return JlsReconstructWith(Px, sign, Errval, state->NEAR, state->MAXVAL, state->RANGE);
}

// ---- Regular-mode update. ----

// Updates a regular context with the sample's Errval: B and A accumulate, all
// three counters halve when N has reached RESET, N counts the sample, and the
// bias correction C moves by one when B leaves (-N, 0].
//
// Selects picks the form of that last step. Branches suit most lines: B
// seldom leaves the interval, and a predicted branch keeps C, which the next
// sample of the context reads for its prediction, off the chain of this
// update. On noisy lines (16-bit photos) B leaves it on about every other
// sample and the branches mispredict; with Selects both corrections are
// worked out and one kept by masks, the lower bound's first as in the chain
// of tests. Both forms give the same counters.
template <bool Selects = false>
inline void JlsRegularUpdateWith(JlsState *state, ptrdiff_t ctx, int32_t Errval, int32_t NEAR, int32_t RESET) {
    int32_t B = JlsAddWrap(state->B[ctx], JlsMulWrap(Errval, 2 * NEAR + 1));
    int32_t A = JlsAddWrap(state->A[ctx], JlsAbsWrap(Errval));
    int32_t N = state->N[ctx];
    if (N == RESET) {
        A >>= 1;
        B = B >= 0 ? B >> 1 : -(JlsSubWrap(1, B) >> 1);
        N >>= 1;
    }
    N = JlsAddWrap(N, 1);
    const int32_t negativeN = JlsSubWrap(0, N);
    int32_t C = state->C[ctx];
    if constexpr (Selects) {
        const bool low = B <= negativeN;
        const bool high = !low && B > 0;
        int32_t raised = JlsAddWrap(B, N);
        raised = raised <= negativeN ? JlsAddWrap(negativeN, 1) : raised;
        int32_t lowered = JlsSubWrap(B, N);
        lowered = lowered > 0 ? 0 : lowered;
        // Masks rather than conditional expressions, which the compiler turns
        // back into a branch around the correction it would otherwise skip.
        B ^= (B ^ raised) & (low ? -1 : 0);
        B ^= (B ^ lowered) & (high ? -1 : 0);
        C = C - (low && C > -128 ? 1 : 0) + (high && C < 127 ? 1 : 0);
    } else if (B <= negativeN) {
        B = JlsAddWrap(B, N);
        if (C > -128) --C;
        if (B <= negativeN) B = JlsAddWrap(negativeN, 1);
    } else if (B > 0) {
        B = JlsSubWrap(B, N);
        if (C < 127) ++C;
        if (B > 0) B = 0;
    }
    state->A[ctx] = A;
    state->B[ctx] = B;
    state->C[ctx] = C;
    state->N[ctx] = N;
}

inline void JlsRegularUpdate(JlsState *state, int32_t ctx, int32_t Errval) {
    JlsRegularUpdateWith(state, ctx, Errval, state->NEAR, state->RESET);
}

// ---- Run interruption. ----

// The prediction of the sample that interrupts a run of a component line, with
// Ra the run value and Rb the sample above: RItype 1 when they are within NEAR
// (predicted by Ra), else RItype 0 (predicted by Rb, sign -1 when Ra > Rb).
struct JlsInterruptionPrediction {
    int32_t RItype, Px, sign;
};

// The type follows the image's texture and would mispredict as a branch: the
// three answers are selects. |Ra - Rb| <= NEAR is one unsigned compare.
inline JlsInterruptionPrediction JlsPredictInterruption(int32_t Ra, int32_t Rb, int32_t NEAR) {
    const int32_t RItype = static_cast<uint32_t>(Ra - Rb + NEAR) <= 2 * static_cast<uint32_t>(NEAR) ? 1 : 0;
    const int32_t flipped = (RItype ^ 1) & (Ra > Rb ? 1 : 0);
    return {RItype, Rb ^ ((Ra ^ Rb) & -RItype), 1 - 2 * flipped};
}

// TEMP of a run-interruption sample: A[365] for RItype 0, A[366] + N[366] / 2 for
// RItype 1. The Golomb parameter is JlsGolombParameter(N[365 + RItype], TEMP).
// Both values are read and one kept by a mask, as the type is a coin toss on
// textured images.
inline int32_t JlsRunInterruptionTemp(const JlsState *state, int32_t RItype) {
    const uint32_t type0 = static_cast<uint32_t>(state->A[JlsRunContext0]);
    const uint32_t type1 = static_cast<uint32_t>(JlsAddWrap(state->A[JlsRunContext1], state->N[JlsRunContext1] >> 1));
    return static_cast<int32_t>(type0 ^ ((type0 ^ type1) & (0u - static_cast<uint32_t>(RItype))));
}

// True when 2 Nn[RItype] < N[365 + RItype]: the context has seen fewer negative
// errors than half its samples. Tested as Nn < ceil(N / 2), which holds for
// every pair of 32-bit counters and takes no 64-bit compare on 32-bit targets.
inline bool JlsRunInterruptionFewNegatives(const JlsState *state, int32_t RItype) {
    const int32_t N = state->N[JlsRunContext0 + RItype];
    return state->Nn[RItype] < (N >> 1) + (N & 1);
}

// Decoding: the signed Errval of a run-interruption value EMErrval >= 0.
inline int32_t JlsRunInterruptionErrval(const JlsState *state, int32_t EMErrval, int32_t RItype,
                                        int32_t k) {
    const uint32_t sum = static_cast<uint32_t>(EMErrval) + static_cast<uint32_t>(RItype);
    const uint32_t map = sum & 1u;
    const int32_t magnitude = static_cast<int32_t>((sum + map) >> 1);
    // Negative when map is 1, unless k is 0 and the context has seen few
    // negative errors, which turns either map around; the sign is applied
    // as a mask. The two tests are combined with &, not &&: compilers keep
    // the short circuit's flag as a byte in memory and load it back as a
    // word, which stalls the load.
    const uint32_t turned = static_cast<uint32_t>(k == 0) &
                            static_cast<uint32_t>(JlsRunInterruptionFewNegatives(state, RItype));
    const uint32_t negativeMask = 0u - (map ^ turned);
    return static_cast<int32_t>((static_cast<uint32_t>(magnitude) ^ negativeMask) - negativeMask);
}

// Encoding: the mapped value of a reduced run-interruption Errval.
inline int32_t JlsRunInterruptionEMErrval(const JlsState *state, int32_t Errval, int32_t RItype,
                                          int32_t k) {
    // Flags combined with & and |, not && and ||: each test depends on the
    // sample, and a chain of branches on them mispredicts.
    const int32_t fewNegatives = JlsRunInterruptionFewNegatives(state, RItype) ? 1 : 0;
    const int32_t kIsZero = k == 0 ? 1 : 0;
    const int32_t positive = Errval > 0 ? 1 : 0;
    const int32_t negative = Errval < 0 ? 1 : 0;
    const int32_t map = (kIsZero & positive & fewNegatives) | (negative & ((fewNegatives ^ 1) | (kIsZero ^ 1)));
    return 2 * JlsAbsWrap(Errval) - RItype - map;
}

// Updates a run-interruption context after its sample: Nn counts negative
// errors, A accumulates, A, N and Nn halve when N has reached RESET, N counts
// the sample. scaledErrval is Errval x (2 NEAR + 1); only its sign is used.
inline void JlsUpdateRunInterruptionContext(JlsState *state, int32_t EMErrval, int32_t scaledErrval,
                                            int32_t RItype, int32_t ctx, int32_t nnIndex) {
    state->Nn[nnIndex] = JlsAddWrap(state->Nn[nnIndex], scaledErrval < 0 ? 1 : 0);
    state->A[ctx] = JlsAddWrap(state->A[ctx], JlsSubWrap(JlsAddWrap(EMErrval, 1), RItype) >> 1);
    if (state->N[ctx] == state->RESET) {
        state->A[ctx] >>= 1;
        state->N[ctx] >>= 1;
        state->Nn[nnIndex] >>= 1;
    }
    state->N[ctx] = JlsAddWrap(state->N[ctx], 1);
}

// ---- Sample access in line buffers. ----
// Samples are unsigned 8-bit when sampleBytes is 1, else unsigned 16-bit in
// little-endian order. memcpy keeps 16-bit access valid on any alignment.

// The targets are little-endian, so a 16-bit sample is one 16-bit load or
// store (GCC does not always merge the two byte accesses into one).
static_assert(std::endian::native == std::endian::little, "16-bit samples are accessed as native words");

inline int32_t JlsGetSample(const uint8_t *line, ptrdiff_t i, int32_t sampleBytes) {
    if (sampleBytes == 1) return line[i];
    uint16_t sample;
    memcpy(&sample, line + 2 * static_cast<ptrdiff_t>(i), sizeof sample);
    return sample;
}

inline void JlsPutSample(uint8_t *line, ptrdiff_t i, int32_t value, int32_t sampleBytes) {
    if (sampleBytes == 1) {
        line[i] = static_cast<uint8_t>(value);
        return;
    }
    const uint16_t sample = static_cast<uint16_t>(value);
    memcpy(line + 2 * i, &sample, sizeof sample);
}

// The three samples of pixel i of a sample-interleaved line.
inline void JlsGetPixel(const uint8_t *line, int32_t i, int32_t sampleBytes, int32_t out[3]) {
    out[0] = JlsGetSample(line, 3 * i, sampleBytes);
    out[1] = JlsGetSample(line, 3 * i + 1, sampleBytes);
    out[2] = JlsGetSample(line, 3 * i + 2, sampleBytes);
}

// Stores the low 8 or 16 bits of three values as pixel i.
inline void JlsPutPixel(uint8_t *line, int32_t i, const int32_t values[3], int32_t sampleBytes) {
    JlsPutSample(line, 3 * i, values[0], sampleBytes);
    JlsPutSample(line, 3 * i + 1, values[1], sampleBytes);
    JlsPutSample(line, 3 * i + 2, values[2], sampleBytes);
}

#endif  // JLSFILTER_MODEL_CONTEXT_MODEL_H
