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
JLS_LINE_CODER
inline int32_t EncodeRunInterruption(JlsState *state, JlsBitWriter *w, const JlsLineParameters *p, int32_t Ra,
                                     int32_t Rb, int32_t Ix) {
    const JlsInterruptionPrediction prediction = JlsPredictInterruption(Ra, Rb, p->NEAR);
    const int32_t Rx = JlsEncodeInterruptionSample(state, w, p, Ix, prediction.Px, prediction.sign, prediction.RItype);
    JlsLowerRunIndex(state);
    return Rx;
}

// The line loop, specialised by sample width so that sample access compiles to
// plain 8-bit or 16-bit loads and stores.
template <int32_t SampleBytes>
JLS_LINE_CODER int32_t EncodeLine(JlsState *state, const uint8_t *previous, uint8_t *current,
                                  JlsGradientCache *cache) {
    const int32_t X = state->lineWidth;
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state, cache);
    const int32_t NEAR = p.NEAR;
    JlsBitWriter w;
    JlsBitWriterBegin(&w, state);

    int32_t b = 0;
    while (b < X) {
        const JlsNeighbours n = JlsComponentNeighbours(state, previous, current, b, X, SampleBytes);
        if (!JlsIsFlat(&n, NEAR)) {
            const int32_t Ix = JlsGetSample(current, b, SampleBytes);
            const int32_t Rx = JlsEncodeRegularSample<SampleBytes>(state, &w, &p, n.Ra, n.Rb, n.Rc, n.Rd, Ix);
            JlsPutSample(current, b, Rx, SampleBytes);
            ++b;
            continue;
        }

        // Run mode: every sample within NEAR of Ra takes Ra's value.
        const int32_t RUNval = n.Ra;
        const int32_t runCount = JlsScanComponentRun<SampleBytes>(current, b, X, RUNval, NEAR);
        b += runCount;
        if (b == X) {
            JlsEncodeRunLength(state, &w, runCount, true);
            break;
        }
        JlsEncodeRunLength(state, &w, runCount, false);

        // The sample that ended the run.
        const int32_t Rx = EncodeRunInterruption(state, &w, &p, RUNval, JlsGetSample(previous, b, SampleBytes),
                                                 JlsGetSample(current, b, SampleBytes));
        JlsPutSample(current, b, Rx, SampleBytes);
        ++b;
    }
    return JlsBitWriterEnd(&w, state);
}

}  // namespace

JLS_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsEncodeComponentLine)(JlsState *state, const uint8_t *previous,
                                                                   uint8_t *current, JlsGradientCache *cache) {
    if (state->sampleBytes == 1) return EncodeLine<1>(state, previous, current, cache);
    return EncodeLine<2>(state, previous, current, cache);
}
