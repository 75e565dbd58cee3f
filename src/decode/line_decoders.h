// The line decoders: one line of one component, and one line of a
// sample-interleaved scan of three components.
//
// Both read from the record's input window at `bitPos` and leave it just after
// the line's last code bit, update the context store and RUNindex, and carry
// the first sample's Rc to the next line (lineStartRc for component lines,
// sampleInterleavedStartRc for sample-interleaved lines). `above` is the line above in
// the same layout (all zeros for a scan's first line); `current` receives X
// samples (X pixels of three samples), 8-bit when sampleBytes is 1, else 16-bit
// little-endian. Nothing outside those samples is written.
//
// Status: 1 when the whole line is decoded; -62 (StatusNoCodedData) right after
// the code or run-length read that found `endOfData` set. The samples from the
// failing one on are then left as they were, and so is the failing sample's
// context.
//
// `cache` holds the gradient tables of the scan's lines (model/context_tables.h):
// a driver gives every line of a scan the same one, so that they are painted
// once; null paints them for the one line. Its currentHolds tells what
// `current` holds already (see context_tables.h).
#ifndef JLSFILTER_DECODE_LINE_DECODERS_H
#define JLSFILTER_DECODE_LINE_DECODERS_H

#include <stdint.h>

#include "codestream/state.h"
#include "model/context_tables.h"

[[nodiscard]] int32_t JlsDecodeComponentLine(JlsState *state, const uint8_t *above, uint8_t *current,
                                             JlsGradientCache *cache = nullptr);

[[nodiscard]] int32_t JlsDecodeSampleInterleavedLine(JlsState *state, const uint8_t *above, uint8_t *current,
                                                     JlsGradientCache *cache = nullptr);

// The loop JlsDecodeComponentLine runs for the record's lines, in the build
// the processor runs (and for near-lossless streams with the reads that suit
// their coded bits per sample): a driver takes it once for a scan (whose
// sample width and NEAR stay as they are) and calls it for every line with the
// scan's cache (never null), so that no line chooses its build and loop again.
[[nodiscard]] JlsLineLoop JlsComponentLineLoopFor(const JlsState *state);

// The two builds behind them, for the line dispatch (codestream/line_coders.h).
#if JLS_CPU_DISPATCH
[[nodiscard]] JlsLineLoop JlsComponentLineLoopForBaseline(const JlsState *state);
[[nodiscard]] JlsLineLoop JlsComponentLineLoopForBmi(const JlsState *state);
[[nodiscard]] int32_t JlsDecodeComponentLineBaseline(JlsState *state, const uint8_t *above, uint8_t *current,
                                                     JlsGradientCache *cache);
[[nodiscard]] int32_t JlsDecodeComponentLineBmi(JlsState *state, const uint8_t *above, uint8_t *current,
                                                JlsGradientCache *cache);
[[nodiscard]] int32_t JlsDecodeSampleInterleavedLineBaseline(JlsState *state, const uint8_t *above, uint8_t *current,
                                                             JlsGradientCache *cache);
[[nodiscard]] int32_t JlsDecodeSampleInterleavedLineBmi(JlsState *state, const uint8_t *above, uint8_t *current,
                                                        JlsGradientCache *cache);
#endif

#endif  // JLSFILTER_DECODE_LINE_DECODERS_H
