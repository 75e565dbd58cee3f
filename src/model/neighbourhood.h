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

// The mode test: run mode when all three local gradients are within NEAR.
inline bool JlsIsFlat(const JlsNeighbours *n, int32_t NEAR) {
    return JlsWithinNear(n->Rd - n->Rb, NEAR) && JlsWithinNear(n->Rb - n->Rc, NEAR) &&
           JlsWithinNear(n->Rc - n->Ra, NEAR);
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
    return JlsIsFlat(&n[0], NEAR) && JlsIsFlat(&n[1], NEAR) && JlsIsFlat(&n[2], NEAR);
}

#endif  // JLSFILTER_MODEL_NEIGHBOURHOOD_H
