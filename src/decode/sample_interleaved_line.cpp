// One line of a sample-interleaved scan of three components (contract in
// line_decoders.h). The mode is chosen once per pixel over all three
// components, runs repeat whole pixels, and all three samples of a run
// interruption share the first run-interruption context.
#include <jlsfilter/jlsfilter.h>

#include "codestream/line_coders.h"
#include "decode/line_decoders.h"
#include "decode/sample_steps.h"

namespace {

// The pixel that ends a run before the line's end: each sample a type-0
// interruption predicted from the pixel above, in context 365, each k taken
// after the previous component's update. RUNindex steps down once, after the third.
JLS_LINE_CODER
[[nodiscard]] JLS_ALWAYS_INLINE bool DecodeRunInterruption(JlsState *state, JlsLineReader *reader, const int32_t Ra[3],
                                                const int32_t Rb[3], int32_t Rx[3]) {
    for (int32_t m = 0; m < 3; ++m) {
        const int32_t sign = Ra[m] > Rb[m] ? -1 : 1;
        if (!JlsDecodeInterruptionSample(state, reader, Rb[m], sign, 0, &Rx[m])) return false;
    }
    JlsLowerRunIndex(reader);
    return true;
}

// The pixel loop, specialised per sample width and for lossless lines like the component decoder's.
template <int32_t SampleBytes, bool Lossless>
JLS_LINE_CODER int32_t DecodeLine(JlsState *state, const uint8_t *above, uint8_t *current, JlsGradientCache *cache) {
    // Positions are 32-bit: a line may hold all 65535 pixels X can give.
    const int32_t X = state->X;
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state, cache);
    const int32_t NEAR = Lossless ? 0 : p.NEAR;
    JlsLineReader reader;
    JlsZeroRunMemo memo;
    JlsLineReaderBegin(&reader, &memo, state);

    // The neighbours of each component slide along the line as in component
    // lines (only the pixel's Rd is loaded after a regular pixel), and each
    // component's 9 Q2 with them; a run moves the position, so the pixel after
    // it loads them all again.
    const int32_t last = X - 1;
    JlsNeighbours n[3] = {};
    int32_t Q2x9[3] = {};
    const auto loadNeighbours = [&](int32_t at) {
        JlsSampleInterleavedNeighbours(state, above, current, at, X, SampleBytes, n);
        for (int32_t m = 0; m < 3; ++m) Q2x9[m] = JlsQuantizeAboveGradient<SampleBytes>(&p, &n[m]);
    };
    if (X > 0) loadNeighbours(0);
    int32_t status = StatusSuccess;
    for (int32_t i = 0; i < X;) {
        int32_t Rx[3];
        if (!JlsSampleInterleavedIsFlat(n, NEAR)) {
            bool decoded = true;
            for (int32_t m = 0; m < 3 && decoded; ++m)
                decoded = JlsDecodeRegularSampleWith<SampleBytes, Lossless>(state, &reader, &p, &n[m], &Q2x9[m], &Rx[m]);
            if (!decoded) {
                status = StatusNoCodedData;
                break;
            }
            JlsPutPixel(current, i++, Rx, SampleBytes);
            // Rd of the last pixel is its Rb: the index stops at the last one.
            const int32_t right = 3 * (i < last ? i + 1 : last);
            for (int32_t m = 0; m < 3; ++m) {
                // Ra as the line holds it (a MAXVAL beyond the sample width is cut there).
                n[m].Ra = Rx[m] & (SampleBytes == 1 ? 0xFF : 0xFFFF);
                n[m].Rc = n[m].Rb;
                n[m].Rb = n[m].Rd;
                n[m].Rd = JlsGetSample(above, right + m, SampleBytes);
            }
            continue;
        }

        int32_t run;
        bool endOfLine;
        if (!JlsDecodeRunLength(state, &reader, X - i, &run, &endOfLine)) {
            status = StatusNoCodedData;
            break;
        }
        const int32_t value[3] = {n[0].Ra, n[1].Ra, n[2].Ra};
        const int32_t runEnd = run < X - i ? i + run : X;
        JlsFillRun<SampleBytes, 3>(current, i, runEnd - i, value);
        i = runEnd;
        if (endOfLine) break;

        int32_t Rb[3];
        JlsGetPixel(above, i, SampleBytes, Rb);
        if (!DecodeRunInterruption(state, &reader, value, Rb, Rx)) {
            status = StatusNoCodedData;
            break;
        }
        JlsPutPixel(current, i++, Rx, SampleBytes);
        if (i < X) loadNeighbours(i);
    }

    JlsLineReaderEnd(&reader, state);
    return status;
}

}  // namespace

JLS_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsDecodeSampleInterleavedLine)(JlsState *state, const uint8_t *above,
                                                                           uint8_t *current, JlsGradientCache *cache) {
    return JlsLineOfKind<DecodeLine<1, true>, DecodeLine<1, false>, DecodeLine<2, true>, DecodeLine<2, false>>(
        state, above, current, cache);
}
