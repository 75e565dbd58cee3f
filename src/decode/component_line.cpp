// One line of one component (contract in line_decoders.h).
#include <jlsfilter/jlsfilter.h>

#include "codestream/line_coders.h"
#include "decode/line_decoders.h"
#include "decode/sample_steps.h"

namespace {

// The sample that ends a run before the line's end, with Ra the run value.
JLS_LINE_CODER
[[nodiscard]] JLS_ALWAYS_INLINE bool DecodeRunInterruption(JlsState *state, JlsLineReader *reader, int32_t Ra, int32_t Rb,
                                                int32_t *Rx) {
    const JlsInterruptionPrediction prediction = JlsPredictInterruption(Ra, Rb, state->NEAR);
    if (!JlsDecodeInterruptionSample(state, reader, prediction.Px, prediction.sign, prediction.RItype, Rx))
        return false;
    JlsLowerRunIndex(reader);
    return true;
}

// The line loop, specialised per sample width (and for lossless lines) so that sample access and the
// gradient quantisation compile to their narrow or wide form.
template <int32_t SampleBytes, bool Lossless>
JLS_LINE_CODER int32_t DecodeLine(JlsState *state, const uint8_t *above, uint8_t *current, JlsGradientCache *cache) {
    // Positions are 32-bit: a line may hold all 65535 samples X can give.
    const int32_t X = state->X;
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state, cache);
    const int32_t NEAR = Lossless ? 0 : p.NEAR;
    JlsLineReader reader;
    JlsZeroRunMemo memo;
    JlsLineReaderBegin(&reader, &memo, state);

    // The neighbours slide along the line in locals (Rc from Rb, Rb from Rd, Ra
    // from the decoded sample): only Rd is loaded per regular sample. A run
    // moves the position, so the next sample after it loads all four again.
    const int32_t last = X - 1;
    // Q2x9 slides with them: the quantised Rb - Rc, 9 Q2, of a sample with slid
    // neighbours is the 9 Q1 of the sample before.
    JlsNeighbours n{};
    if (X > 0) n = JlsComponentNeighbours(state, above, current, 0, X, SampleBytes);
    int32_t Q2x9 = JlsQuantizeAboveGradient<SampleBytes>(&p, &n);
    int32_t status = StatusSuccess;
    cache->flatHead = 0;
    cache->flatTail = X;
    for (int32_t i = 0; i < X;) {
        if (!JlsIsFlat(&n, NEAR)) {
            int32_t Rx;
            if (!JlsDecodeRegularSampleWith<SampleBytes, Lossless>(state, &reader, &p, &n, &Q2x9, &Rx)) {
                status = StatusNoCodedData;
                break;
            }
            JlsPutSample(current, i++, Rx, SampleBytes);
            // Ra as the line holds it: a MAXVAL beyond the sample width (in a
            // stream the frame does not restrict) is cut there as well.
            n.Ra = Rx & (SampleBytes == 1 ? 0xFF : 0xFFFF);
            n.Rc = n.Rb;
            n.Rb = n.Rd;
            // Rd of the last sample is its Rb: the index stops at the last one.
            n.Rd = JlsGetSample(above, i < last ? i + 1 : last, SampleBytes);
            continue;
        }

        int32_t run;
        bool endOfLine;
        if (!JlsDecodeRunLength(state, &reader, X - i, &run, &endOfLine)) {
            status = StatusNoCodedData;
            break;
        }
        const int32_t runEnd = run < X - i ? i + run : X;
        JlsFillComponentRun<SampleBytes>(current, i, runEnd - i, X, n.Ra);
        if (i == 0) cache->flatHead = runEnd;
        if (endOfLine) {
            cache->flatTail = i;
            break;
        }
        i = runEnd;

        int32_t Rx;
        const int32_t RbInterruption = JlsGetSample(above, i, SampleBytes);
        if (!DecodeRunInterruption(state, &reader, n.Ra, RbInterruption, &Rx)) {
            status = StatusNoCodedData;
            break;
        }
        JlsPutSample(current, i++, Rx, SampleBytes);
        if (i < X) {
            // The sample after the interruption has it as Ra (as the line
            // holds it) and the sample above it as Rc.
            n.Ra = Rx & (SampleBytes == 1 ? 0xFF : 0xFFFF);
            n.Rc = RbInterruption;
            n.Rb = JlsGetSample(above, i, SampleBytes);
            n.Rd = JlsGetSample(above, i < last ? i + 1 : last, SampleBytes);
            Q2x9 = JlsQuantizeAboveGradient<SampleBytes>(&p, &n);
        }
    }

    JlsLineReaderEnd(&reader, state);
    return status;
}

}  // namespace

JLS_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsDecodeComponentLine)(JlsState *state, const uint8_t *above,
                                                                   uint8_t *current, JlsGradientCache *cache) {
    return JlsLineOfKind<DecodeLine<1, true>, DecodeLine<1, false>, DecodeLine<2, true>, DecodeLine<2, false>>(
        state, above, current, cache);
}

JlsLineLoop JLS_LINE_CODER_NAME(JlsComponentLineLoopFor)(const JlsState *state) {
    const bool lossless = state->NEAR == 0;
    if (state->sampleBytes == 1) return lossless ? DecodeLine<1, true> : DecodeLine<1, false>;
    return lossless ? DecodeLine<2, true> : DecodeLine<2, false>;
}
