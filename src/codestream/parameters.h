// Coding parameters derived from the frame, preset and scan fields, and the
// initial state of the context store.
#ifndef JLSFILTER_CODESTREAM_PARAMETERS_H
#define JLSFILTER_CODESTREAM_PARAMETERS_H

#include <stdint.h>

#include "codestream/state.h"

// The run-length order table, J: run segment lengths are 2^J[RUNindex].
inline constexpr int32_t JlsRunOrder[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2,  2,  3,  3,  3,  3,
                                            4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Derives MAXVAL (2^P - 1 in 16 bits when the preset gives 0, together with
// the default thresholds), NEAR, RANGE, bpp, qbpp, LIMIT and RESET, and puts
// the context store, J and lineStartRc into their initial state. Thresholds and
// RESET given by a preset segment with a non-zero MAXVAL are kept as they are,
// zeros included. RUNindex and sampleInterleavedStartRc are left alone.
void JlsDeriveParameters(JlsState *state);

// Stores the default gradient thresholds for maxval and nearValue in T1, T2, T3.
// A threshold outside its lower bound .. maxval falls back to that bound.
void JlsDefaultThresholds(JlsState *state, int32_t maxval, int32_t nearValue);

// Stores T1, T2, T3: given[k] where it is not 0, else the default for maxval
// and nearValue, whose lower bound is the threshold before it as stored (so a
// given T1 bounds a default T2). All zeros give JlsDefaultThresholds.
void JlsFillThresholds(JlsState *state, int32_t maxval, int32_t nearValue, const uint16_t given[3]);

// Re-initialises the context store, J, lineStartRc and RUNindex from the
// current RANGE, as at the start of a scan; the parameters stay as they are.
void JlsResetContexts(JlsState *state);

#endif  // JLSFILTER_CODESTREAM_PARAMETERS_H
