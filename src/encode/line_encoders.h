// The line encoders: one line of one component, and one line of a
// sample-interleaved three-component image.
//
// Both code the source samples in *current* at the record's bitPos (regular or
// run mode, with the shared context model), replace them with the reconstructed
// samples that the decoder will produce, and leave bitPos and the window as the
// one-bit writes would. *previous* is the reconstructed line above (all zeros for
// a scan's first line). Lines may be up to 65535 samples long.
//
// They answer 1, or -62 when the line's codes would pass the window's capacity
// (the record's windowSize): nothing is written at or past it, and the scan
// must stop.
//
// `cache` holds the gradient tables of the scan's lines (model/context_tables.h):
// a driver gives every line of a scan the same one, so that they are painted
// once; null paints them for the one line.
#ifndef JLSFILTER_ENCODE_LINE_ENCODERS_H
#define JLSFILTER_ENCODE_LINE_ENCODERS_H

#include <stdint.h>

#include "codestream/state.h"

struct JlsGradientCache;

// X samples of one component; carries lineStartRc and RUNindex of the record.
[[nodiscard]] int32_t JlsEncodeComponentLine(JlsState *state, const uint8_t *previous, uint8_t *current,
                                             JlsGradientCache *cache = nullptr);

// X pixels of three samples each; carries sampleInterleavedStartRc and RUNindex.
[[nodiscard]] int32_t JlsEncodeSampleInterleavedLine(JlsState *state, const uint8_t *previous, uint8_t *current,
                                                     JlsGradientCache *cache = nullptr);

// The two builds behind them, for the line dispatch (codestream/line_coders.h).
#if JLS_CPU_DISPATCH
[[nodiscard]] int32_t JlsEncodeComponentLineBaseline(JlsState *state, const uint8_t *previous, uint8_t *current,
                                                     JlsGradientCache *cache);
[[nodiscard]] int32_t JlsEncodeComponentLineBmi(JlsState *state, const uint8_t *previous, uint8_t *current,
                                                JlsGradientCache *cache);
[[nodiscard]] int32_t JlsEncodeSampleInterleavedLineBaseline(JlsState *state, const uint8_t *previous, uint8_t *current,
                                                             JlsGradientCache *cache);
[[nodiscard]] int32_t JlsEncodeSampleInterleavedLineBmi(JlsState *state, const uint8_t *previous, uint8_t *current,
                                                        JlsGradientCache *cache);
#endif

#endif  // JLSFILTER_ENCODE_LINE_ENCODERS_H
