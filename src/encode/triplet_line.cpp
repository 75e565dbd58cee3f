// The sample-interleaved line encoder: X pixels of three components, one mode
// decision per pixel, one context store and one RUNindex for all three.
#include "encode/line_encoders.h"

#include "encode/sample_coding.h"

namespace {

inline bool WithinNear(int32_t difference, int32_t NEAR) {
    return difference <= NEAR && difference >= -NEAR;
}

// Works in place: each coded pixel in current is overwritten with its reconstructed samples, so
// the Ra read at the next pixel is the value a decoder will have, not the source sample.
template <int32_t SampleBytes>
int32_t EncodeLine(JlsState *state, const uint8_t *previous, uint8_t *current) {
    const int32_t X = state->lineWidth;
    const int32_t NEAR = state->NEAR;
    JlsBitWriter w;
    JlsBitWriterBegin(&w, state);

    int32_t i = 0;
    while (i < X) {
        int32_t Ra[3], Rb[3], Rc[3], Rd[3], Ix[3];
        JlsGetTriplet(previous, i, SampleBytes, Rb);
        JlsGetTriplet(current, i, SampleBytes, Ix);
        if (i == 0) {
            // No pixel lies to the left, so Ra takes the sample above. Rc comes from
            // tripletStartRc, which must be read before it is replaced with this line's Rb for the
            // next line's start.
            for (int m = 0; m < 3; ++m) {
                Ra[m] = Rb[m];
                Rc[m] = state->tripletStartRc[m];
                state->tripletStartRc[m] = Rb[m];
            }
            if (X > 1)
                JlsGetTriplet(previous, 1, SampleBytes, Rd);
            else
                for (int m = 0; m < 3; ++m) Rd[m] = Rb[m];
        } else {
            JlsGetTriplet(current, i - 1, SampleBytes, Ra);
            JlsGetTriplet(previous, i - 1, SampleBytes, Rc);
            if (i == X - 1)
                for (int m = 0; m < 3; ++m) Rd[m] = Rb[m];
            else
                JlsGetTriplet(previous, i + 1, SampleBytes, Rd);
        }

        // One component out of range sends all three to regular coding: with NEAR 2, a single Rd -
        // Rb of 3 is enough. Ix takes no part, so a decoder can repeat the choice.
        bool flat = true;
        for (int m = 0; m < 3; ++m)
            flat = flat && WithinNear(Rd[m] - Rb[m], NEAR) && WithinNear(Rb[m] - Rc[m], NEAR) &&
                   WithinNear(Rc[m] - Ra[m], NEAR);
        if (!flat) {
            int32_t Rx[3];
            for (int m = 0; m < 3; ++m) Rx[m] = JlsEncodeRegularSample(state, &w, Ra[m], Rb[m], Rc[m], Rd[m], Ix[m]);
            JlsPutTriplet(current, i, Rx, SampleBytes);
            ++i;
            continue;
        }

        // Run mode: pixels whose three samples all stay within NEAR of Ra.
        int32_t runCount = 0;
        // Ra stays fixed for the whole run, so errors cannot drift: with NEAR 2 and Ra 100,
        // samples 102 and 98 continue it and 103 ends it. The count may be 0.
        while (i + runCount < X) {
            int32_t sample[3];
            JlsGetTriplet(current, i + runCount, SampleBytes, sample);
            if (!WithinNear(sample[0] - Ra[0], NEAR) || !WithinNear(sample[1] - Ra[1], NEAR) ||
                !WithinNear(sample[2] - Ra[2], NEAR))
                break;
            JlsPutTriplet(current, i + runCount, Ra, SampleBytes);
            ++runCount;
        }
        i += runCount;
        // A run that reaches the line's end has no interrupting pixel, and reading one would pass
        // the line.
        if (i == X) {
            JlsEncodeRunLength(state, &w, runCount, true);
            break;
        }
        JlsEncodeRunLength(state, &w, runCount, false);

        // The interrupting pixel: every component as a type-0 interruption
        // predicted from the pixel above.
        int32_t above[3], source[3], Rx[3];
        // Rb belongs to the pixel where the run began; i has since moved, so the samples above are
        // fetched again.
        JlsGetTriplet(previous, i, SampleBytes, above);
        JlsGetTriplet(current, i, SampleBytes, source);
        for (int m = 0; m < 3; ++m) {
            // Ra 50 over above 40 gives -1; equal values give 1.
            const int32_t sign = Ra[m] > above[m] ? -1 : 1;
            Rx[m] = JlsEncodeInterruptionSample(state, &w, source[m], above[m], sign, 0);
        }
        // Lowered once per interrupting pixel, after all three components are coded, because they
        // share one RUNindex.
        JlsLowerRunIndex(state);
        JlsPutTriplet(current, i, Rx, SampleBytes);
        ++i;
    }
    return JlsBitWriterEnd(&w, state);
}

}  // namespace

int32_t JlsEncodeTripletLine(JlsState *state, const uint8_t *previous, uint8_t *current) {
    if (state->sampleBytes == 1) return EncodeLine<1>(state, previous, current);
    return EncodeLine<2>(state, previous, current);
}
