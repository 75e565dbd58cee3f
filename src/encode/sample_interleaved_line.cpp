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
template <bool Lossless>
JLS_VECTOR_LINE_CODER JLS_ALWAYS_INLINE void EncodeRunInterruption(JlsState *state, JlsBitWriter *w,
                                                            const JlsLineParameters *p,
                                                            const JlsEncoderLineConstants *constants,
                                                            const int32_t Ra[3], const int32_t Rb[3],
                                                            const int32_t Ix[3], int32_t Rx[3]) {
    for (int m = 0; m < 3; ++m) {
        const int32_t sign = Ra[m] > Rb[m] ? -1 : 1;
        Rx[m] = JlsEncodeInterruptionSample<Lossless>(state, w, p, constants, Ix[m], Rb[m], sign, 0);
    }
    JlsLowerRunIndex(state);
}

// What the pixel steps of a line share.
struct LineCoding {
    JlsState *state;
    JlsBitWriter w;
    JlsLineParameters p;
    JlsEncoderLineConstants constants;
    const uint8_t *previous;
    uint8_t *current;
    int32_t X;
    bool zeroIsFlat;
};

// Codes pixel i from the neighbours of its three components and answers the
// next position (X once the line is coded).
template <int32_t SampleBytes, bool Lossless>
JLS_VECTOR_LINE_CODER JLS_ALWAYS_INLINE int32_t EncodePixel(LineCoding *line, int32_t i, const JlsNeighbours &n0,
                                                     const JlsNeighbours &n1, const JlsNeighbours &n2) {
    const JlsLineParameters *p = &line->p;
    const int32_t NEAR = Lossless ? 0 : p->NEAR;
    const int32_t combined0 = JlsLineCombinedGradients<SampleBytes>(p, n0);
    const int32_t combined1 = JlsLineCombinedGradients<SampleBytes>(p, n1);
    const int32_t combined2 = JlsLineCombinedGradients<SampleBytes>(p, n2);
    const JlsNeighbours n[3] = {n0, n1, n2};
    const bool flat = line->zeroIsFlat ? (combined0 | combined1 | combined2) == 0 : JlsSampleInterleavedIsFlat(n, NEAR);
    JlsState *state = line->state;
    JlsBitWriter *w = &line->w;
    uint8_t *current = line->current;
    int32_t Ix[3], Rx[3];
    if (!flat) {
        JlsGetPixel(current, i, SampleBytes, Ix);
        Rx[0] = JlsEncodeRegularSampleIn<Lossless>(state, w, p, &line->constants, &n0, combined0, Ix[0]);
        Rx[1] = JlsEncodeRegularSampleIn<Lossless>(state, w, p, &line->constants, &n1, combined1, Ix[1]);
        Rx[2] = JlsEncodeRegularSampleIn<Lossless>(state, w, p, &line->constants, &n2, combined2, Ix[2]);
        if (!Lossless) JlsPutPixel(current, i, Rx, SampleBytes);
        return i + 1;
    }

    // Run mode: pixels whose three samples all stay within NEAR of Ra.
    const int32_t X = line->X;
    const int32_t Ra[3] = {n0.Ra, n1.Ra, n2.Ra};
    const int32_t runCount = JlsScanPixelRun<SampleBytes, JLS_RUN_SCAN_SSE2_SURE>(current, i, X, Ra, NEAR);
    const int32_t end = i + runCount;
    JlsEncodeRunLength(state, w, runCount, end == X);
    if (end == X) return X;
    int32_t above[3];
    JlsGetPixel(line->previous, end, SampleBytes, above);
    JlsGetPixel(current, end, SampleBytes, Ix);
    EncodeRunInterruption<Lossless>(state, w, p, &line->constants, Ra, above, Ix, Rx);
    JlsPutPixel(current, end, Rx, SampleBytes);
    return end + 1;
}

// The pixel loop, specialised by sample width and for lossless lines like the
// component encoder's.
template <int32_t SampleBytes, bool Lossless>
JLS_VECTOR_LINE_CODER int32_t EncodeLine(JlsState *state, const uint8_t *previous, uint8_t *current,
                                  JlsGradientCache *cache) {
    const int32_t X = state->lineWidth;
    LineCoding line;
    line.state = state;
    line.previous = previous;
    line.current = current;
    line.X = X;
    JlsLineParametersLoad<SampleBytes>(&line.p, state, cache);
    JlsEncoderLineConstantsFor(&line.constants, &line.p);
    line.zeroIsFlat = JlsZeroGradientIsFlat(line.p.T1, line.p.T2, line.p.T3, Lossless ? 0 : line.p.NEAR);
    JlsBitWriterBegin(&line.w, state);

    // The pixels between the first and the last read their neighbours from
    // the two lines, where the samples to their left (reconstructed, run
    // values included) are in place by then; the first takes the carried
    // start values, and the last its Rb as Rd.
    if (X > 0) {
        JlsNeighbours first[3];
        JlsSampleInterleavedNeighbours(state, previous, current, 0, X, SampleBytes, first);
        int32_t i = EncodePixel<SampleBytes, Lossless>(&line, 0, first[0], first[1], first[2]);
        constexpr int32_t PixelBytes = 3 * SampleBytes;
        while (i < X - 1) {
            const uint8_t *left = current + (i - 1) * PixelBytes, *upLeft = previous + (i - 1) * PixelBytes;
            i = EncodePixel<SampleBytes, Lossless>(&line, i, JlsInnerPixelNeighbours(left, upLeft, 0, SampleBytes),
                                                   JlsInnerPixelNeighbours(left, upLeft, 1, SampleBytes),
                                                   JlsInnerPixelNeighbours(left, upLeft, 2, SampleBytes));
        }
        if (i == X - 1) {
            JlsNeighbours n[3];
            JlsSampleInterleavedNeighbours(state, previous, current, i, X, SampleBytes, n);
            (void)EncodePixel<SampleBytes, Lossless>(&line, i, n[0], n[1], n[2]);
        }
    }
    return JlsBitWriterEnd(&line.w, state);
}

}  // namespace

JLS_VECTOR_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsEncodeSampleInterleavedLine)(JlsState *state, const uint8_t *previous,
                                                                           uint8_t *current, JlsGradientCache *cache) {
    return JlsLineOfKind<EncodeLine<1, true>, EncodeLine<1, false>, EncodeLine<2, true>, EncodeLine<2, false>>(
        state, previous, current, cache);
}
