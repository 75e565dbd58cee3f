// The component line encoder: X samples of one component, coded in regular or
// run mode and replaced by their reconstructed values.
#include "codestream/line_coders.h"
#include "encode/line_encoders.h"

#include "encode/run_scan.h"
#include "encode/sample_steps.h"
#include "model/neighbourhood.h"

namespace {

// Codes the source sample Ix that ends a run before the line's end, with Ra the
// run value and Rb the sample above; answers the reconstructed value.
template <bool Lossless>
JLS_VECTOR_LINE_CODER JLS_ALWAYS_INLINE int32_t EncodeRunInterruption(JlsState *state, JlsBitWriter *w,
                                                               const JlsLineParameters *p,
                                                               const JlsEncoderLineConstants *constants, int32_t Ra,
                                                               int32_t Rb, int32_t Ix) {
    const JlsInterruptionPrediction prediction = JlsPredictInterruption(Ra, Rb, Lossless ? 0 : p->NEAR);
    const int32_t Rx = JlsEncodeInterruptionSample<Lossless>(state, w, p, constants, Ix, prediction.Px,
                                                             prediction.sign, prediction.RItype);
    JlsLowerRunIndex(state);
    return Rx;
}

// The line loop, specialised by sample width (so that sample access compiles to
// plain 8-bit or 16-bit loads and stores) and for lossless lines.
template <int32_t SampleBytes, bool Lossless>
JLS_VECTOR_LINE_CODER int32_t EncodeLine(JlsState *state, const uint8_t *previous, uint8_t *current,
                                  JlsGradientCache *cache) {
    const int32_t X = state->lineWidth;
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state, cache);
    const int32_t NEAR = Lossless ? 0 : p.NEAR;
    JlsEncoderLineConstants constants;
    JlsEncoderLineConstantsFor(&constants, &p);
    JlsBitWriter w;
    JlsBitWriterBegin(&w, state);

    // The neighbours slide along the line in locals (Rc from Rb, Rb from Rd, Ra
    // from the reconstructed sample), and so does the quantised Rd - Rb, which
    // is the next sample's Rb - Rc: only Rd is loaded and one gradient
    // quantised afresh per regular sample. A run moves the position, so the
    // sample after its interruption loads Rb and Rd again.
    const int32_t last = X - 1;
    JlsNeighbours n{};
    if (X > 0) n = JlsComponentNeighbours(state, previous, current, 0, X, SampleBytes);
    int32_t Q2 = JlsLineQuantize<SampleBytes>(&p, n.Rb - n.Rc);
    int32_t b = 0;
    while (b < X) {
        if (!JlsIsFlat(&n, NEAR)) {
            const int32_t Ix = JlsGetSample(current, b, SampleBytes);
            const int32_t Q1 = JlsLineQuantize<SampleBytes>(&p, n.Rd - n.Rb);
            const int32_t Rx = JlsEncodeRegularSample<SampleBytes, Lossless>(state, &w, &p, &constants, &n, Q1, Q2, Ix);
            // A lossless line already holds its reconstructed samples.
            if (!Lossless) JlsPutSample(current, b, Rx, SampleBytes);
            ++b;
            // Ra as the line holds it: a MAXVAL beyond the sample width (in a
            // stream the frame does not restrict) is cut there as well.
            n.Ra = Rx & (SampleBytes == 1 ? 0xFF : 0xFFFF);
            n.Rc = n.Rb;
            n.Rb = n.Rd;
            // Rd of the last sample is its Rb: the index stops at the last one.
            n.Rd = JlsGetSample(previous, b < last ? b + 1 : last, SampleBytes);
            Q2 = Q1;
            continue;
        }

        // Run mode: every sample within NEAR of Ra takes Ra's value.
        const int32_t RUNval = n.Ra;
        const int32_t runCount = JlsScanComponentRun<SampleBytes, JLS_RUN_SCAN_SSE2_SURE>(current, b, X, RUNval, NEAR);
        b += runCount;
        if (b == X) {
            JlsEncodeRunLength(state, &w, runCount, true);
            break;
        }
        JlsEncodeRunLength(state, &w, runCount, false);

        // The sample that ended the run.
        const int32_t above = JlsGetSample(previous, b, SampleBytes);
        const int32_t Rx = EncodeRunInterruption<Lossless>(state, &w, &p, &constants, RUNval, above,
                                                           JlsGetSample(current, b, SampleBytes));
        JlsPutSample(current, b, Rx, SampleBytes);
        ++b;
        if (b < X) {
            // The next sample's Ra and Rc are the interruption sample, as the
            // line holds it, and the sample above that: the mode test takes Ra
            // from the register, not through the store just made.
            n.Ra = Rx & (SampleBytes == 1 ? 0xFF : 0xFFFF);
            n.Rc = above;
            n.Rb = JlsGetSample(previous, b, SampleBytes);
            n.Rd = JlsGetSample(previous, b < last ? b + 1 : last, SampleBytes);
            Q2 = JlsLineQuantize<SampleBytes>(&p, n.Rb - n.Rc);
        }
    }
    return JlsBitWriterEnd(&w, state);
}

}  // namespace

JLS_VECTOR_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsEncodeComponentLine)(JlsState *state, const uint8_t *previous,
                                                                   uint8_t *current, JlsGradientCache *cache) {
    return JlsLineOfKind<EncodeLine<1, true>, EncodeLine<1, false>, EncodeLine<2, true>, EncodeLine<2, false>>(
        state, previous, current, cache);
}
