// One line of a sample-interleaved scan of three components (contract in
// line_decoders.h). The mode is chosen once per pixel over all three
// components, runs repeat whole pixels, and all three samples of a run
// interruption share the first run-interruption context.
#include <jlsfilter/jlsfilter.h>

#include "codestream/line_coders.h"
#include "decode/line_decoders.h"
#include "decode/sample_steps.h"

namespace {

// On 32-bit targets the second build's pixel loop also takes SSE2 and SSSE3
// (the run-time choice requires them with BMI2), which lets the compiler keep
// pixels in vector registers: flat graphics decode about 5% faster, photos the
// same. 64-bit lines measured 1 to 3% slower with SSSE3 and keep the plain mark.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define JLS_PIXEL_LINE_CODER JLS_VECTOR_LINE_CODER
#else
#define JLS_PIXEL_LINE_CODER JLS_LINE_CODER
#endif

// The pixel that ends a run before the line's end: each sample a type-0
// interruption predicted from the pixel above, in context 365, each k taken
// after the previous component's update. RUNindex steps down once, after the third.
JLS_PIXEL_LINE_CODER
[[nodiscard]] JLS_ALWAYS_INLINE bool DecodeRunInterruption(JlsState *state, JlsLineReader *reader, const int32_t Ra[3],
                                                const int32_t Rb[3], int32_t Rx[3]) {
    for (int32_t m = 0; m < 3; ++m) {
        const int32_t sign = Ra[m] > Rb[m] ? -1 : 1;
        if (!JlsDecodeInterruptionSample<false>(state, reader, Rb[m], sign, 0, &Rx[m])) return false;
    }
    JlsLowerRunIndex(reader);
    return true;
}

// What the pixel steps of a line share.
struct LineCoding {
    JlsState *state;
    JlsLineReader reader;
    JlsLineParameters p;
    const uint8_t *above;
    uint8_t *current;
    int32_t X;
    bool zeroIsFlat;
};

// The mode test of a pixel on lines whose thresholds do not make it the test
// of its quantised gradients for 0 (see JlsZeroGradientIsFlat): out of line,
// loading the neighbours again, so that the pixel loop need not keep its twelve
// neighbours past the gradients for this rare case (on 32-bit targets it kept
// them on the stack for every pixel).
template <int32_t SampleBytes>
JLS_PIXEL_LINE_CODER [[gnu::noinline]] bool IsFlatPixel(const uint8_t *left, const uint8_t *upLeft, int32_t NEAR) {
    const JlsNeighbours n[3] = {JlsInnerPixelNeighbours(left, upLeft, 0, SampleBytes),
                                JlsInnerPixelNeighbours(left, upLeft, 1, SampleBytes),
                                JlsInnerPixelNeighbours(left, upLeft, 2, SampleBytes)};
    return JlsSampleInterleavedIsFlat(n, NEAR);
}

// Decodes pixel i, whose neighbours `left` and `upLeft` give (see
// JlsInnerPixelNeighbours), and answers the next position (X at the line's
// end), or -1 when a read found the end of the data. The regular samples are
// decoded in a loop over the components, each loading its neighbours again,
// so that the line holds one copy of the sample's code.
template <int32_t SampleBytes, bool Lossless>
JLS_PIXEL_LINE_CODER JLS_ALWAYS_INLINE int32_t DecodePixel(LineCoding *line, int32_t i, const uint8_t *left,
                                                     const uint8_t *upLeft) {
    const JlsLineParameters *p = &line->p;
    const int32_t NEAR = Lossless ? 0 : p->NEAR;
    const JlsNeighbours n[3] = {JlsInnerPixelNeighbours(left, upLeft, 0, SampleBytes),
                                JlsInnerPixelNeighbours(left, upLeft, 1, SampleBytes),
                                JlsInnerPixelNeighbours(left, upLeft, 2, SampleBytes)};
    int32_t combined[3];
    for (int32_t m = 0; m < 3; ++m) combined[m] = JlsLineCombinedGradients<SampleBytes>(p, n[m]);
    const bool flat = line->zeroIsFlat ? (combined[0] | combined[1] | combined[2]) == 0
                                       : IsFlatPixel<SampleBytes>(left, upLeft, NEAR);
    JlsState *state = line->state;
    JlsLineReader *reader = &line->reader;
    int32_t Rx[3];
    if (!flat) {
        for (int32_t m = 0; m < 3; ++m) {
            const JlsNeighbours nm = JlsInnerPixelNeighbours(left, upLeft, m, SampleBytes);
            if (!JlsDecodeRegularSampleIn<SampleBytes, Lossless, false>(state, reader, p, &nm, combined[m], &Rx[m]))
                return -1;
        }
        JlsPutPixel(line->current, i, Rx, SampleBytes);
        return i + 1;
    }

    const int32_t X = line->X;
    int32_t run;
    bool endOfLine;
    if (!JlsDecodeRunLength<false>(state, reader, X - i, &run, &endOfLine)) return -1;
    const int32_t value[3] = {n[0].Ra, n[1].Ra, n[2].Ra};
    const int32_t runEnd = run < X - i ? i + run : X;
    JlsFillRun<SampleBytes, 3>(line->current, i, runEnd - i, value);
    if (endOfLine) return X;
    int32_t Rb[3];
    JlsGetPixel(line->above, runEnd, SampleBytes, Rb);
    if (!DecodeRunInterruption(state, reader, value, Rb, Rx)) return -1;
    JlsPutPixel(line->current, runEnd, Rx, SampleBytes);
    return runEnd + 1;
}

// The pixel loop, specialised per sample width and for lossless lines like the component decoder's.
// It reads at bitPos (see JlsCursorCachedReads): with the cursor's cache its
// near-lossless lines measured 2 to 5% slower, textured ones included.
template <int32_t SampleBytes, bool Lossless>
JLS_PIXEL_LINE_CODER int32_t DecodeLine(JlsState *state, const uint8_t *above, uint8_t *current, JlsGradientCache *cache) {
    // Positions are 32-bit: a line may hold all 65535 pixels X can give.
    const int32_t X = state->X;
    if (X == 0) return StatusSuccess;
    LineCoding line;
    line.state = state;
    line.above = above;
    line.current = current;
    line.X = X;
    JlsLineParametersLoad<SampleBytes>(&line.p, state, cache);
    JlsZeroRunMemo memo;
    JlsLineReaderBegin(&line.reader, &memo, state);
    line.zeroIsFlat = JlsZeroGradientIsFlat(line.p.T1, line.p.T2, line.p.T3, Lossless ? 0 : line.p.NEAR);

    // The pixels between the first and the last read their neighbours from
    // the two lines, where the samples to their left (run values included)
    // are in place by then; the first takes the carried start values, and the
    // last its Rb as Rd.
    constexpr int32_t PixelBytes = 3 * SampleBytes;
    uint8_t edgeLeft[PixelBytes], edgeAbove[3 * PixelBytes];
    JlsNeighbours first[3];
    JlsSampleInterleavedNeighbours(state, above, current, 0, X, SampleBytes, first);
    for (int32_t m = 0; m < 3; ++m) {
        JlsPutSample(edgeLeft, m, first[m].Ra, SampleBytes);
        JlsPutSample(edgeAbove, m, first[m].Rc, SampleBytes);
        JlsPutSample(edgeAbove, 3 + m, first[m].Rb, SampleBytes);
        JlsPutSample(edgeAbove, 6 + m, first[m].Rd, SampleBytes);
    }
    int32_t i = DecodePixel<SampleBytes, Lossless>(&line, 0, edgeLeft, edgeAbove);
    while (i > 0 && i < X - 1)
        i = DecodePixel<SampleBytes, Lossless>(&line, i, current + (i - 1) * PixelBytes, above + (i - 1) * PixelBytes);
    if (i > 0 && i == X - 1) {
        memcpy(edgeAbove, above + (i - 1) * PixelBytes, 2 * PixelBytes);
        memcpy(edgeAbove + 2 * PixelBytes, above + i * PixelBytes, PixelBytes);
        i = DecodePixel<SampleBytes, Lossless>(&line, i, current + (i - 1) * PixelBytes, edgeAbove);
    }

    JlsLineReaderEnd(&line.reader, state);
    return i < 0 ? StatusNoCodedData : StatusSuccess;
}

}  // namespace

JLS_PIXEL_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsDecodeSampleInterleavedLine)(JlsState *state, const uint8_t *above,
                                                                           uint8_t *current, JlsGradientCache *cache) {
    return JlsLineOfKind<DecodeLine<1, true>, DecodeLine<1, false>, DecodeLine<2, true>, DecodeLine<2, false>>(
        state, above, current, cache);
}
