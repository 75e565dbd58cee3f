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
JLS_ALWAYS_INLINE void EncodeRunInterruption(JlsState *state, JlsBitWriter *w, const JlsLineParameters *p, const int32_t Ra[3],
                                  const int32_t Rb[3], const int32_t Ix[3], int32_t Rx[3]) {
    for (int m = 0; m < 3; ++m) {
        const int32_t sign = Ra[m] > Rb[m] ? -1 : 1;
        Rx[m] = JlsEncodeInterruptionSample(state, w, p, Ix[m], Rb[m], sign, 0);
    }
    JlsLowerRunIndex(state);
}

// The neighbours of pixel i and the quantised Rb - Rc of each component.
template <int32_t SampleBytes>
inline void LoadNeighbours(JlsState *state, const JlsLineParameters *p, const uint8_t *previous,
                           const uint8_t *current, int32_t i, int32_t X, JlsNeighbours n[3], int32_t Q2[3]) {
    JlsSampleInterleavedNeighbours(state, previous, current, i, X, SampleBytes, n);
    for (int m = 0; m < 3; ++m) Q2[m] = JlsLineQuantize<SampleBytes>(p, n[m].Rb - n[m].Rc);
}

// The pixel loop, specialised by sample width and for lossless lines like the
// component encoder's.
template <int32_t SampleBytes, bool Lossless>
JLS_LINE_CODER int32_t EncodeLine(JlsState *state, const uint8_t *previous, uint8_t *current,
                                  JlsGradientCache *cache) {
    const int32_t X = state->lineWidth;
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state, cache);
    const int32_t NEAR = Lossless ? 0 : p.NEAR;
    JlsEncoderLineConstants constants;
    JlsEncoderLineConstantsFor(&constants, &p);
    JlsBitWriter w;
    JlsBitWriterBegin(&w, state);

    // The neighbours and the quantised Rd - Rb slide along the line as in the
    // component encoder, one set per component.
    const int32_t last = X - 1;
    JlsNeighbours n[3] = {};
    int32_t Q2[3] = {};
    if (X > 0) LoadNeighbours<SampleBytes>(state, &p, previous, current, 0, X, n, Q2);
    int32_t i = 0;
    while (i < X) {
        if (!JlsSampleInterleavedIsFlat(n, NEAR)) {
            int32_t Ix[3], Rx[3];
            JlsGetPixel(current, i, SampleBytes, Ix);
            const int32_t next = i + 1 < last ? i + 2 : last;
            for (int m = 0; m < 3; ++m) {
                const int32_t Q1 = JlsLineQuantize<SampleBytes>(&p, n[m].Rd - n[m].Rb);
                Rx[m] = JlsEncodeRegularSample<SampleBytes, Lossless>(state, &w, &p, &constants, &n[m], Q1, Q2[m], Ix[m]);
                Q2[m] = Q1;
                n[m].Ra = Rx[m] & (SampleBytes == 1 ? 0xFF : 0xFFFF);
                n[m].Rc = n[m].Rb;
                n[m].Rb = n[m].Rd;
                n[m].Rd = JlsGetSample(previous, 3 * next + m, SampleBytes);
            }
            if (!Lossless) JlsPutPixel(current, i, Rx, SampleBytes);
            ++i;
            continue;
        }

        // Run mode: pixels whose three samples all stay within NEAR of Ra.
        const int32_t Ra[3] = {n[0].Ra, n[1].Ra, n[2].Ra};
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
        if (i < X) LoadNeighbours<SampleBytes>(state, &p, previous, current, i, X, n, Q2);
    }
    return JlsBitWriterEnd(&w, state);
}

}  // namespace

JLS_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsEncodeSampleInterleavedLine)(JlsState *state, const uint8_t *previous,
                                                                           uint8_t *current, JlsGradientCache *cache) {
    return JlsLineOfKind<EncodeLine<1, true>, EncodeLine<1, false>, EncodeLine<2, true>, EncodeLine<2, false>>(
        state, previous, current, cache);
}
