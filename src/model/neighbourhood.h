// The causal neighbourhood of a sample and the mode test, shared by the line
// decoders and the line encoders so that both directions see the same Ra, Rb,
// Rc, Rd and take the same mode.
//
// For position i of a line, Rb is the sample above, Rc the one above-left, Rd the
// one above-right and Ra the reconstructed sample to the left. The first sample of
// a line takes Ra = Rb and the carried start value as Rc, and the carried value
// becomes its Rb (so it is always the first sample two lines up); the last sample
// takes Rd = Rb.
#ifndef JLSFILTER_MODEL_NEIGHBOURHOOD_H
#define JLSFILTER_MODEL_NEIGHBOURHOOD_H

#include <stdint.h>

#include "codestream/state.h"
#include "model/context_model.h"

struct JlsNeighbours {
    int32_t Ra, Rb, Rc, Rd;
};

inline bool JlsWithinNear(int32_t difference, int32_t NEAR) {
    return difference <= NEAR && difference >= -NEAR;
}

// -NEAR <= difference <= NEAR as one unsigned distance: difference + NEAR, which
// is at most 2 NEAR exactly when the difference is within NEAR (below -NEAR it
// wraps to a large number). Differences of samples never come near the wrap.
inline uint32_t JlsNearDistance(int32_t difference, int32_t NEAR) {
    return static_cast<uint32_t>(difference) + static_cast<uint32_t>(NEAR);
}

inline uint32_t JlsLargerDistance(uint32_t a, uint32_t b) { return a > b ? a : b; }

// The largest near distance of the three local gradients.
inline uint32_t JlsGradientDistance(const JlsNeighbours *n, int32_t NEAR) {
    const uint32_t above = JlsLargerDistance(JlsNearDistance(n->Rd - n->Rb, NEAR), JlsNearDistance(n->Rb - n->Rc, NEAR));
    return JlsLargerDistance(above, JlsNearDistance(n->Rc - n->Ra, NEAR));
}

// The mode test: run mode when all three local gradients are within NEAR. One
// compare of the largest distance: the outcome is well predicted, but separate
// tests of each gradient are not and would cost a branch each.
inline bool JlsIsFlat(const JlsNeighbours *n, int32_t NEAR) {
    return JlsGradientDistance(n, NEAR) <= 2 * static_cast<uint32_t>(NEAR);
}

// The neighbours of sample i of a component line; at i = 0 the record's
// lineStartRc is read as Rc and replaced by Rb.
inline JlsNeighbours JlsComponentNeighbours(JlsState *state, const uint8_t *above, const uint8_t *current,
                                            int32_t i, int32_t X, int32_t sampleBytes) {
    JlsNeighbours n;
    n.Rb = JlsGetSample(above, i, sampleBytes);
    if (i == 0) {
        n.Ra = n.Rb;
        n.Rc = state->lineStartRc;
        state->lineStartRc = static_cast<uint16_t>(n.Rb);
        n.Rd = X > 1 ? JlsGetSample(above, 1, sampleBytes) : n.Rb;
    } else {
        n.Ra = JlsGetSample(current, i - 1, sampleBytes);
        n.Rc = JlsGetSample(above, i - 1, sampleBytes);
        n.Rd = i == X - 1 ? n.Rb : JlsGetSample(above, i + 1, sampleBytes);
    }
    return n;
}

// The neighbours of pixel i of a sample-interleaved line, per component, with
// one carried start value per component in sampleInterleavedStartRc.
inline void JlsSampleInterleavedNeighbours(JlsState *state, const uint8_t *above, const uint8_t *current, int32_t i,
                                 int32_t X, int32_t sampleBytes, JlsNeighbours n[3]) {
    int32_t Ra[3], Rb[3], Rc[3], Rd[3];
    JlsGetPixel(above, i, sampleBytes, Rb);
    if (i == 0) {
        for (int32_t m = 0; m < 3; ++m) {
            Ra[m] = Rb[m];
            Rc[m] = state->sampleInterleavedStartRc[m];
            state->sampleInterleavedStartRc[m] = Rb[m];
        }
        if (X > 1)
            JlsGetPixel(above, 1, sampleBytes, Rd);
        else
            for (int32_t m = 0; m < 3; ++m) Rd[m] = Rb[m];
    } else {
        JlsGetPixel(current, i - 1, sampleBytes, Ra);
        JlsGetPixel(above, i - 1, sampleBytes, Rc);
        if (i == X - 1)
            for (int32_t m = 0; m < 3; ++m) Rd[m] = Rb[m];
        else
            JlsGetPixel(above, i + 1, sampleBytes, Rd);
    }
    for (int32_t m = 0; m < 3; ++m) n[m] = JlsNeighbours{Ra[m], Rb[m], Rc[m], Rd[m]};
}

// The pixel test of a sample-interleaved line: run mode only when all nine
// gradients are within NEAR.
inline bool JlsSampleInterleavedIsFlat(const JlsNeighbours n[3], int32_t NEAR) {
    const uint32_t distance = JlsLargerDistance(
        JlsLargerDistance(JlsGradientDistance(&n[0], NEAR), JlsGradientDistance(&n[1], NEAR)),
        JlsGradientDistance(&n[2], NEAR));
    return distance <= 2 * static_cast<uint32_t>(NEAR);
}

// The neighbours of component m of a sample-interleaved pixel between a line's
// first and last, read from the lines: `left` points to the pixel before it in
// the current line, `upLeft` to the one before it in the line above (the pixel
// above and the one after that, Rd, follow it).
inline JlsNeighbours JlsInnerPixelNeighbours(const uint8_t *left, const uint8_t *upLeft, int32_t m,
                                             int32_t sampleBytes) {
    const uint8_t *up = upLeft + 3 * sampleBytes;
    return JlsNeighbours{JlsGetSample(left, m, sampleBytes), JlsGetSample(up, m, sampleBytes),
                         JlsGetSample(upLeft, m, sampleBytes), JlsGetSample(up, m + 3, sampleBytes)};
}

// True when a local gradient quantises to 0 exactly when it lies within NEAR,
// as it does when every threshold exceeds NEAR (the default ones do): the mode
// test of a pixel is then that its quantised gradients, which a regular pixel
// needs anyway, are all 0. (A threshold of NEAR or less puts some gradients
// within NEAR into a non-zero Q.)
inline bool JlsZeroGradientIsFlat(int32_t T1, int32_t T2, int32_t T3, int32_t NEAR) {
    return T1 > NEAR && T2 > NEAR && T3 > NEAR;
}

#endif  // JLSFILTER_MODEL_NEIGHBOURHOOD_H
