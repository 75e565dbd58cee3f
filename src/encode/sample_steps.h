// The coding steps that the component and the sample-interleaved line encoders
// share: one regular-mode sample, the run-length code, and one run-interruption
// sample. Each writes its code through the word-wide writer and updates the
// context store exactly as the decoder will.
#ifndef JLSFILTER_ENCODE_SAMPLE_STEPS_H
#define JLSFILTER_ENCODE_SAMPLE_STEPS_H

#include <stdint.h>

#include "codestream/parameters.h"
#include "codestream/state.h"
#include "encode/bit_writer.h"
#include "model/context_model.h"
#include "model/context_tables.h"
#include "model/neighbourhood.h"

// Px + sign Errval (2 NEAR + 1) for a quantised, not yet reduced Errval, clamped to
// 0 .. MAXVAL: the sample the decoder reconstructs, within NEAR of the source.
inline int32_t JlsEncoderReconstruct(const JlsLineParameters *p, int32_t Px, int32_t sign, int32_t Errval) {
    const int32_t scaled = Errval * (2 * p->NEAR + 1);
    const int32_t Rx = Px + JlsApplySign(scaled, sign);
    if (Rx < 0) return 0;
    if (Rx > p->MAXVAL) return p->MAXVAL;
    return Rx;
}

// The quantisation of prediction errors for a NEAR >= 1 in one multiply.
// Rounding an error e to the nearest multiple of the odd step 2 NEAR + 1 (what
// JlsQuantizeError does) is floor((e + NEAR) / step) for e of either sign.
// Lifted by `lift` steps the dividend x is positive for every |e| <= 65535,
// and the floor is (x R) >> 32 with the reciprocal R = ceil(2^32 / step): x
// stays below 2^18, so x R / 2^32 passes x / step by less than 2^-14, while
// x / step falls short of the next integer by at least 1 / step >= 2^-9.
// The sign tests and negations of JlsQuantizeErrorBy fall away.
struct JlsErrorQuantizer {
    uint32_t bias;        // NEAR + lift x step
    int32_t lift;         // 65535 / step + 1
    uint32_t reciprocal;  // JlsStepReciprocal(NEAR)
};

inline JlsErrorQuantizer JlsErrorQuantizerFor(int32_t NEAR) {
    const int32_t step = 2 * NEAR + 1;
    const int32_t lift = 65535 / step + 1;
    return {static_cast<uint32_t>(NEAR + lift * step), lift, JlsStepReciprocal(NEAR)};
}

// JlsQuantizeError(e, NEAR) for |e| <= 65535 and the quantizer of NEAR >= 1.
inline int32_t JlsQuantizeErrorLifted(int32_t e, const JlsErrorQuantizer *quantizer) {
    const uint32_t dividend = static_cast<uint32_t>(e) + quantizer->bias;
    const uint32_t lifted = static_cast<uint32_t>((static_cast<uint64_t>(dividend) * quantizer->reciprocal) >> 32);
    return static_cast<int32_t>(lifted) - quantizer->lift;
}

// What the regular codes of a line need beyond its parameters, worked out once
// per line: the single-field bounds of the Golomb codes, the half range from
// which a quantised error is reduced and the quantizer of near-lossless lines.
struct JlsEncoderLineConstants {
    JlsGolombFields golomb;
    int32_t reduceAt;  // (RANGE + 1) / 2
    JlsErrorQuantizer quantizer;
};

inline void JlsEncoderLineConstantsFor(JlsEncoderLineConstants *constants, const JlsLineParameters *p) {
    JlsGolombFieldsFor(&constants->golomb, p->LIMIT, p->qbpp);
    constants->reduceAt = (p->RANGE + 1) / 2;
    constants->quantizer = JlsErrorQuantizerFor(p->NEAR);
}

// JlsReduceError with (RANGE + 1) / 2 given.
inline int32_t JlsReduceErrorAt(int32_t Errval, int32_t RANGE, int32_t reduceAt) {
    if (Errval < 0) Errval += RANGE;
    if (Errval >= reduceAt) Errval -= RANGE;
    return Errval;
}

// The error the encoder codes for source sample Ix predicted as Px in the
// orientation of sign: quantised for NEAR and reduced modulo RANGE. *Rx
// receives the sample the decoder will reconstruct (Ix itself when lossless).
// Near-lossless lines have NEAR >= 1: the quantisation needs no test. It is
// odd in the error, so the error is quantised before the sign is applied and
// the reconstruction Px + sign (sign q) (2 NEAR + 1) is Px + q (2 NEAR + 1):
// the sign stays off the chain from the source sample to Rx, which the next
// sample's context waits for.
template <bool Lossless>
JLS_ALWAYS_INLINE int32_t JlsEncoderError(const JlsLineParameters *p, const JlsEncoderLineConstants *constants,
                                          int32_t Ix, int32_t Px, int32_t sign, int32_t *Rx) {
    int32_t quantized;
    *Rx = Ix;
    if constexpr (Lossless) {
        quantized = JlsApplySign(Ix - Px, sign);
    } else {
        const int32_t q = JlsQuantizeErrorLifted(Ix - Px, &constants->quantizer);
        *Rx = JlsEncoderReconstruct(p, Px, 1, q);
        quantized = JlsApplySign(q, sign);
    }
    return JlsReduceErrorAt(quantized, p->RANGE, constants->reduceAt);
}

// Codes the source sample Ix in regular mode from its neighbours and
// `combined`, 81 Q1 + 9 Q2 + Q3 of its quantised gradients, and answers the
// reconstructed value, with the line's parameters from p. Lossless (NEAR 0,
// known when compiling) folds NEAR out of the steps; SelectUpdate takes the
// context update's branch-free form (JlsRegularUpdateWith).
template <bool Lossless, bool SelectUpdate = false>
JLS_ALWAYS_INLINE int32_t JlsEncodeRegularSampleIn(JlsState *state, JlsBitWriter *w, const JlsLineParameters *p,
                                                   const JlsEncoderLineConstants *constants, const JlsNeighbours *n,
                                                   int32_t combined, int32_t Ix) {
    int32_t sign;
    const int32_t ctx = JlsContextFromCombined(combined, &sign);
    const int32_t Px = JlsCorrectPredictionWith(JlsPredictEdge(n->Ra, n->Rb, n->Rc), state->C[ctx], sign, p->MAXVAL);
    const int32_t NEAR = Lossless ? 0 : p->NEAR;
    int32_t Rx;
    const int32_t Errval = JlsEncoderError<Lossless>(p, constants, Ix, Px, sign, &Rx);
    const int32_t N = state->N[ctx];
    const int32_t k = JlsGolombParameter(N, state->A[ctx]);
    // The inverted mapping is for lossless lines only: 1 stands for any NEAR >= 1.
    const int32_t MErrval = JlsMErrvalFromErrval(Errval, Lossless ? 0 : 1, k, state->B[ctx], N);
    JlsBitWriterGolombWith(w, MErrval, k, p->LIMIT, p->qbpp, &constants->golomb);
    JlsRegularUpdateWith<SelectUpdate>(state, ctx, Errval, NEAR, p->RESET);
    return Rx;
}

// JlsEncodeRegularSampleIn with Q1 and Q2, the quantised Rd - Rb and Rb - Rc
// that the component line loop carries along the line, and Q3 quantised here
// (SampleBytes selects the gradient quantisation, as in the decoder). Lines
// of 16-bit samples update their contexts by selects: their low bits are
// noise, which moves B out of its interval on about every other sample.
template <int32_t SampleBytes, bool Lossless>
JLS_ALWAYS_INLINE int32_t JlsEncodeRegularSample(JlsState *state, JlsBitWriter *w, const JlsLineParameters *p,
                                                 const JlsEncoderLineConstants *constants, const JlsNeighbours *n, int32_t Q1,
                                                 int32_t Q2, int32_t Ix) {
    const int32_t combined = 81 * Q1 + 9 * Q2 + JlsLineQuantize<SampleBytes>(p, n->Rc - n->Ra);
    return JlsEncodeRegularSampleIn<Lossless, SampleBytes == 2>(state, w, p, constants, n, combined, Ix);
}

// Adds `count` 1 bits (the full run segments), as few fields as possible. The
// last field may be empty: a test of count against 0 would mispredict where
// runs shorter than a segment and longer ones alternate.
inline void JlsBitWriterOnes(JlsBitWriter *w, int32_t count) {
    while (count > JlsBitWriterMaxPut) {
        JlsBitWriterPut(w, (JlsBitAccumulator{1} << JlsBitWriterMaxPut) - 1u, JlsBitWriterMaxPut);
        count -= JlsBitWriterMaxPut;
    }
    JlsBitWriterPut(w, (JlsBitAccumulator{1} << count) - 1u, count);
}

// How many samples the first whole run segments from each RUNindex cover:
// JlsRunSegmentStarts.at[r][j] is the length of j segments of 2^J[r],
// 2^J[r + 1], ... (RUNindex stops at 31), for j = 0 .. JlsRunSegmentsAtOnce.
enum { JlsRunSegmentsAtOnce = 8 };
struct JlsRunSegmentStarts {
    int32_t at[32][JlsRunSegmentsAtOnce + 1];
};

constexpr JlsRunSegmentStarts JlsRunSegmentStartsFor() {
    JlsRunSegmentStarts starts{};
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t j = 1; j <= JlsRunSegmentsAtOnce; ++j) {
            const int32_t index = r + j - 1 < 31 ? r + j - 1 : 31;
            starts.at[r][j] = starts.at[r][j - 1] + (int32_t{1} << JlsRunOrder[index]);
        }
    return starts;
}

inline constexpr JlsRunSegmentStarts JlsRunSegments = JlsRunSegmentStartsFor();

// Codes a run of runCount samples (or pixels). At the line's end the run closes
// with a 1 bit for a partial segment; otherwise a 0 bit and the remainder in
// J[RUNindex] bits announce the interruption sample that follows.
JLS_ALWAYS_INLINE void JlsEncodeRunLength(JlsState *state, JlsBitWriter *w, int32_t runCount, bool reachesLineEnd) {
    int32_t RUNindex = state->RUNindex;
    // The whole segments of a photo's short runs are counted by compares
    // summed without a branch: a loop's exit after a varying number of
    // segments mispredicts on most runs. Longer runs go on segment by segment.
    const int32_t *starts = JlsRunSegments.at[RUNindex];
    int32_t ones = 0;
    for (int32_t j = 1; j <= JlsRunSegmentsAtOnce; ++j) ones += starts[j] <= runCount ? 1 : 0;
    runCount -= starts[ones];
    RUNindex = RUNindex + ones < 31 ? RUNindex + ones : 31;
    if (ones == JlsRunSegmentsAtOnce) for (;;) {
        const int32_t segment = int32_t{1} << state->J[RUNindex];
        if (runCount < segment) break;
        ++ones;
        runCount -= segment;
        if (RUNindex < 31) ++RUNindex;
    }
    state->RUNindex = RUNindex;
    if (reachesLineEnd) {
        JlsBitWriterOnes(w, ones + (runCount > 0 ? 1 : 0));
        return;
    }
    // The 0 bit and the remainder in J[RUNindex] <= 15 bits are one field
    // (runCount is below 2^J[RUNindex]), and the 1 bits join it when the
    // whole code fits one put, as the short runs' codes do.
    const int32_t J = state->J[RUNindex];
    if (ones + 1 + J <= JlsBitWriterMaxPut) {
        const JlsBitAccumulator segments = (JlsBitAccumulator{1} << ones) - 1u;
        JlsBitWriterPut(w, segments << (1 + J) | static_cast<JlsBitAccumulator>(runCount), ones + 1 + J);
        return;
    }
    JlsBitWriterOnes(w, ones);
    JlsBitWriterPut(w, static_cast<JlsBitAccumulator>(runCount), 1 + J);
}

// Codes one run-interruption sample Ix with prediction Px and sign in context
// 365 + RItype, and answers the reconstructed value. The caller lowers
// RUNindex (once per interruption sample or pixel) after the code.
template <bool Lossless>
JLS_ALWAYS_INLINE int32_t JlsEncodeInterruptionSample(JlsState *state, JlsBitWriter *w, const JlsLineParameters *p,
                                                      const JlsEncoderLineConstants *constants, int32_t Ix,
                                                      int32_t Px, int32_t sign, int32_t RItype) {
    int32_t Rx;
    const int32_t Errval = JlsEncoderError<Lossless>(p, constants, Ix, Px, sign, &Rx);
    const int32_t ctx = JlsRunContext0 + RItype;
    const int32_t k = JlsGolombParameter(state->N[ctx], JlsRunInterruptionTemp(state, RItype));
    const int32_t EMErrval = JlsRunInterruptionEMErrval(state, Errval, RItype, k);
    JlsBitWriterGolomb(w, EMErrval, k, p->LIMIT - state->J[state->RUNindex] - 1, p->qbpp);
    // The update needs the sign of Errval (2 NEAR + 1) only, which is Errval's.
    JlsUpdateRunInterruptionContext(state, EMErrval, Errval, RItype, ctx, RItype);
    return Rx;
}

inline void JlsLowerRunIndex(JlsState *state) {
    if (state->RUNindex > 0) state->RUNindex = state->RUNindex - 1;
}

#endif  // JLSFILTER_ENCODE_SAMPLE_STEPS_H
