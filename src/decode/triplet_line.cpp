// One line of a sample-interleaved scan of three components (contract in
// line_decoders.h). The mode is chosen once per pixel over all three
// components, runs repeat whole pixels, and all three samples of a run
// interruption share the first run-interruption context.
#include <jlsfilter/jlsfilter.h>

#include "decode/line_decoders.h"
#include "decode/line_steps.h"

namespace {

// The three samples that end a run of pixels before the line's end: each in
// context 365 with RItype 0, Px = Rb, each k taken after the previous
// component's update. RUNindex steps down once, after the third.
[[nodiscard]] inline bool DecodeTripletInterruption(JlsState *state, JlsLineReader *reader, const int32_t Ra[3],
                                                    const int32_t Rb[3], int32_t Rx[3]) {
    const int32_t step = 2 * state->NEAR + 1;
    const int32_t L = state->LIMIT - state->J[reader->runIndex] - 1;
    for (int32_t m = 0; m < 3; ++m) {
        const int32_t sign = Ra[m] > Rb[m] ? -1 : 1;
        const int32_t k = JlsGolombParameter(state->N[JlsRunContext0], state->A[JlsRunContext0]);
        const int32_t EMErrval = JlsCursorGolomb(&reader->cursor, state, &reader->memo, k, L, state->qbpp);
        if (state->endOfData != 0) return false;
        const int32_t Errval = JlsRunInterruptionErrval(state, EMErrval, 0, k);
        JlsUpdateRunInterruptionContext(state, EMErrval, JlsMulWrap(Errval, step), 0, JlsRunContext0, 0);
        Rx[m] = JlsReconstruct(state, Rb[m], sign, Errval);
    }
    if (reader->runIndex > 0) --reader->runIndex;
    return true;
}

// The pixel loop, specialised per sample width like the component decoder's.
template <int32_t SampleBytes>
int32_t DecodeLine(JlsState *state, const uint8_t *above, uint8_t *current) {
    // Positions are 32-bit: a line may hold all 65535 pixels X can give.
    const int32_t X = state->X;
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state);
    const int32_t NEAR = p.NEAR;
    JlsLineReader reader;
    JlsLineReaderBegin(&reader, state);

    int32_t status = StatusSuccess;
    for (int32_t i = 0; i < X;) {
        JlsNeighbours n[3];
        JlsTripletNeighbours(state, above, current, i, X, SampleBytes, n);
        int32_t Rx[3];
        if (!JlsTripletIsFlat(n, NEAR)) {
            bool decoded = true;
            for (int32_t m = 0; m < 3 && decoded; ++m) decoded = JlsDecodeRegularSample<SampleBytes>(state, &reader, &p, &n[m], &Rx[m]);
            if (!decoded) {
                status = StatusNoCodedData;
                break;
            }
            JlsPutTriplet(current, i++, Rx, SampleBytes);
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
        for (; i < runEnd; ++i) JlsPutTriplet(current, i, value, SampleBytes);
        if (endOfLine) break;

        int32_t Rb[3];
        JlsGetTriplet(above, i, SampleBytes, Rb);
        if (!DecodeTripletInterruption(state, &reader, value, Rb, Rx)) {
            status = StatusNoCodedData;
            break;
        }
        JlsPutTriplet(current, i++, Rx, SampleBytes);
    }

    JlsLineReaderEnd(&reader, state);
    return status;
}

}  // namespace

int32_t JlsDecodeTripletLine(JlsState *state, const uint8_t *above, uint8_t *current) {
    if (state->sampleBytes == 1) return DecodeLine<1>(state, above, current);
    return DecodeLine<2>(state, above, current);
}
