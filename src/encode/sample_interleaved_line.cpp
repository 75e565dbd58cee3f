// The sample-interleaved line encoder: X pixels of three components, one mode
// decision per pixel, one context store and one RUNindex for all three.
#include "codestream/line_coders.h"
#include "encode/line_encoders.h"

#include "encode/run_scan.h"
#include "encode/sample_steps.h"
#include "model/neighbourhood.h"

namespace {

// The pixel that ends a run before the line's end: each sample a type-0
// interruption predicted from the pixel above (Rb), coded into Rx. RUNindex
// steps down once, after the third.
JLS_LINE_CODER
inline void EncodeRunInterruption(JlsState *state, JlsBitWriter *w, const JlsLineParameters *p, const int32_t Ra[3],
                                  const int32_t Rb[3], const int32_t Ix[3], int32_t Rx[3]) {
    for (int m = 0; m < 3; ++m) {
        const int32_t sign = Ra[m] > Rb[m] ? -1 : 1;
        Rx[m] = JlsEncodeInterruptionSample(state, w, p, Ix[m], Rb[m], sign, 0);
    }
    JlsLowerRunIndex(state);
}

template <int32_t SampleBytes>
JLS_LINE_CODER int32_t EncodeLine(JlsState *state, const uint8_t *previous, uint8_t *current,
                                  JlsGradientCache *cache) {
    const int32_t X = state->lineWidth;
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state, cache);
    const int32_t NEAR = p.NEAR;
    JlsBitWriter w;
    JlsBitWriterBegin(&w, state);

    int32_t i = 0;
    while (i < X) {
        JlsNeighbours n[3];
        JlsSampleInterleavedNeighbours(state, previous, current, i, X, SampleBytes, n);
        const int32_t Ra[3] = {n[0].Ra, n[1].Ra, n[2].Ra};
        if (!JlsSampleInterleavedIsFlat(n, NEAR)) {
            int32_t Ix[3], Rx[3];
            JlsGetPixel(current, i, SampleBytes, Ix);
            for (int m = 0; m < 3; ++m)
                Rx[m] = JlsEncodeRegularSample<SampleBytes>(state, &w, &p, n[m].Ra, n[m].Rb, n[m].Rc, n[m].Rd, Ix[m]);
            JlsPutPixel(current, i, Rx, SampleBytes);
            ++i;
            continue;
        }

        // Run mode: pixels whose three samples all stay within NEAR of Ra.
        const int32_t runCount = JlsScanPixelRun<SampleBytes>(current, i, X, Ra, NEAR);
        i += runCount;
        if (i == X) {
            JlsEncodeRunLength(state, &w, runCount, true);
            break;
        }
        JlsEncodeRunLength(state, &w, runCount, false);

        int32_t above[3], source[3], Rx[3];
        JlsGetPixel(previous, i, SampleBytes, above);
        JlsGetPixel(current, i, SampleBytes, source);
        EncodeRunInterruption(state, &w, &p, Ra, above, source, Rx);
        JlsPutPixel(current, i, Rx, SampleBytes);
        ++i;
    }
    return JlsBitWriterEnd(&w, state);
}

}  // namespace

JLS_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsEncodeSampleInterleavedLine)(JlsState *state, const uint8_t *previous,
                                                                           uint8_t *current, JlsGradientCache *cache) {
    if (state->sampleBytes == 1) return EncodeLine<1>(state, previous, current, cache);
    return EncodeLine<2>(state, previous, current, cache);
}
