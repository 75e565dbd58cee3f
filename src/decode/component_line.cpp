// One line of one component (contract in line_decoders.h).
#include <bit>
#include <string.h>

#include <jlsfilter/jlsfilter.h>

#include "codestream/line_coders.h"
#include "decode/line_decoders.h"
#include "decode/sample_steps.h"

namespace {

// The sample that ends a run before the line's end, with Ra the run value.
// 32-bit targets take NEAR, MAXVAL and RANGE from the line's parameters p, as
// the record's pointer is rarely in a register there; 64-bit ones from the
// record, which measures faster there (its fields are loaded once needed).
template <bool Cached>
JLS_LINE_CODER [[nodiscard]] JLS_ALWAYS_INLINE bool DecodeRunInterruption(JlsState *state, JlsLineReader *reader,
                                                                          const JlsLineParameters *p, int32_t Ra,
                                                                          int32_t Rb, int32_t *Rx) {
#if UINTPTR_MAX == 0xFFFFFFFFu
    const JlsLineParameters *line = p;
#else
    (void)p;
    const JlsState *line = state;
#endif
    const JlsInterruptionPrediction prediction = JlsPredictInterruption(Ra, Rb, line->NEAR);
    if (!JlsDecodeInterruptionSampleFrom<Cached>(state, reader, line, prediction.Px, prediction.sign,
                                                 prediction.RItype, Rx))
        return false;
    JlsLowerRunIndex(reader);
    return true;
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// 32-bit targets peek at the 4 bytes from bitPos's on, in one register: their
// bits up to the end of the first 0xFF among them (the stuffed bit after it is
// passed over when a read ends there) or, for a marker's, up to its start, as
// JlsCursorPeekNearFF takes 8 bytes. False where no peek is exact (beyond
// fastEnd) or a marker lies at bitPos.
struct FourBytePeek {
    uint32_t bits;
    uint32_t avail;
    uint32_t stuffAt;
};

inline bool PeekFourBytes(const JlsBitCursor *cursor, FourBytePeek *peek) {
    const uint32_t index = cursor->pos >> 3;
    if (static_cast<int32_t>(index) > cursor->fastEnd) return false;
    const uint32_t offset = cursor->pos & 7u;
    uint32_t word;
    memcpy(&word, cursor->window + index, sizeof word);
    const uint32_t inverted = ~word;
    const uint32_t ffFlags = (inverted - 0x01010101u) & ~inverted & 0x80808080u;
    peek->bits = __builtin_bswap32(word) << offset;
    peek->avail = 32 - offset;
    peek->stuffAt = JlsNoStuffedBit;
    if (ffFlags == 0) return true;
    const uint32_t first = static_cast<uint32_t>(std::countr_zero(ffFlags)) >> 3;
    const bool marker = cursor->window[index + first + 1] >= 0x80;
    const int32_t avail = 8 * static_cast<int32_t>(first + (marker ? 0 : 1)) - static_cast<int32_t>(offset);
    if (avail <= 0) return false;
    peek->bits &= ~0u << (32 - avail);
    peek->avail = static_cast<uint32_t>(avail);
    if (!marker) peek->stuffAt = peek->avail;
    return true;
}
#endif

// A line that is one run to its end, as most lines of flat images are: its
// first sample is flat and the first 1 bits of the run-length code, all in
// one peek, reach the line's end. Such a line needs none of the loop's
// set-up, so it is tried first; its one peek needs no search for the clear
// bytes ahead either, as it looks at the 0xFF bytes of its own word, and the
// line is not filled where the cache tells that it holds the run's value
// already. The line, the record and the cache then stand as the loop leaves
// them; any other line answers false with nothing changed.
template <int32_t SampleBytes>
JLS_LINE_CODER JLS_ALWAYS_INLINE bool DecodeLineOfOneRun(JlsState *state, const uint8_t *above, uint8_t *current,
                                                         JlsGradientCache *cache) {
    const int32_t X = state->X;
    if (X < 2) return false;
    const int32_t Rb = JlsGetSample(above, 0, SampleBytes);
    const JlsNeighbours n{Rb, Rb, state->lineStartRc, JlsGetSample(above, 1, SampleBytes)};
    if (!JlsIsFlat(&n, state->NEAR)) return false;
    JlsBitCursor cursor;
    JlsCursorLoad(&cursor, state);
#if UINTPTR_MAX == 0xFFFFFFFFu
    FourBytePeek peek;
    if (!PeekFourBytes(&cursor, &peek)) return false;
#else
    cursor.searchEnd = INT32_MAX;
    JlsPeek peek;
    if (!JlsCursorPeekNearFF(&cursor, &peek)) return false;
#endif
    int32_t runIndex = state->RUNindex;
    int32_t indexAfter;
    if (JlsRunSegmentsLength(runIndex, static_cast<uint32_t>(std::countl_one(peek.bits)), &indexAfter) < X)
        return false;
    // The 1 bits up to the one whose segment reaches the line's end.
    int32_t length = 0;
    uint32_t taken = 0;
    do {
        ++taken;
    } while (!JlsTakeRunSegment(X, &length, &runIndex));
    cursor.pos += taken + (taken == peek.stuffAt ? 1u : 0u);
    if (cache->currentHolds != Rb) JlsFillComponentRun<SampleBytes>(current, 0, X, X, Rb);
    JlsCursorStore(&cursor, state);
    state->RUNindex = runIndex;
    state->lineStartRc = static_cast<uint16_t>(Rb);
    cache->flatHead = X;
    cache->flatTail = 0;
    return true;
}

// The line loop, specialised per sample width (and for lossless lines) so that sample access and the
// gradient quantisation compile to their narrow or wide form, and for the mode test: with the usual
// thresholds (ZeroIsFlat) a sample is flat exactly when its three gradients quantise to 0, which a
// regular sample needs worked out anyway.
//
// The loop starts on a 64-byte boundary, so that its hot blocks keep their
// places in the cache lines whatever code comes before it: placed just after
// that code, the same instructions measured up to 4% apart on textured
// near-lossless lines from one build to the next.
template <int32_t SampleBytes, bool Lossless, bool ZeroIsFlat, bool Cached>
JLS_LINE_CODER [[gnu::aligned(64)]] int32_t DecodeLineWith(JlsState *state, const uint8_t *above, uint8_t *current,
                                                            JlsGradientCache *cache,
                                                            const JlsLineParameters *parameters) {
    // Positions are 32-bit: a line may hold all 65535 samples X can give.
    const int32_t X = state->X;
    const JlsLineParameters p = *parameters;
    const int32_t NEAR = Lossless ? 0 : p.NEAR;
    JlsLineReader reader;
    JlsZeroRunMemo memo;
    JlsLineReaderBegin(&reader, &memo, state);

    // A regular sample loads its neighbours above from the line (the one at
    // the line's end takes Rb as Rd), takes Ra from the sample before it, and
    // takes the quantised Rb - Rc, 9 Q2, as the 9 Q1 of the sample before;
    // after a run they are all worked out again for the sample that follows.
    JlsNeighbours n{};
    if (X > 0) n = JlsComponentNeighbours(state, above, current, 0, X, SampleBytes);
    ptrdiff_t Q2x9 = JlsQuantizeAboveGradient<SampleBytes>(&p, &n);
    int32_t status = StatusSuccess;
    cache->flatHead = 0;
    cache->flatTail = X;
    int32_t i = 0;
    while (i < X) {
        // The regular samples up to the next flat one or the line's end, with
        // the neighbours and the position at the width of an address, so that
        // the gradients and the position index the tables and lines as they are.
        ptrdiff_t Ra = n.Ra, Rb = n.Rb, Rc = n.Rc, Rd = n.Rd;
        ptrdiff_t at = i;
        const ptrdiff_t last = X - 1;
        for (;;) {
            const ptrdiff_t Q1x9 = 9 * ptrdiff_t{JlsLineQuantizeAt<SampleBytes>(&p, Rd - Rb)};
            const ptrdiff_t combined = 9 * Q1x9 + Q2x9 + ptrdiff_t{JlsLineQuantizeAt<SampleBytes>(&p, Rc - Ra)};
            const JlsNeighbours slid{static_cast<int32_t>(Ra), static_cast<int32_t>(Rb), static_cast<int32_t>(Rc),
                                     static_cast<int32_t>(Rd)};
            if (ZeroIsFlat ? combined == 0 : JlsIsFlat(&slid, NEAR)) break;
            Q2x9 = Q1x9;
            int32_t Rx;
            if (!JlsDecodeRegularSampleIn<SampleBytes, Lossless, Cached>(state, &reader, &p, &slid, combined, &Rx)) {
                status = StatusNoCodedData;
                goto lineEnd;
            }
            JlsPutSample(current, at++, Rx, SampleBytes);
            // Ra as the line holds it: a MAXVAL beyond the sample width (in a
            // stream the frame does not restrict) is cut there as well.
            Ra = Rx & (SampleBytes == 1 ? 0xFF : 0xFFFF);
            // The neighbours above are loaded again rather than slid along from
            // this sample's: held across the code read they would take
            // registers that the read and the context update need.
            if (at < last) [[likely]] {
                Rc = JlsGetSample(above, at - 1, SampleBytes);
                Rb = JlsGetSample(above, at, SampleBytes);
                Rd = JlsGetSample(above, at + 1, SampleBytes);
                continue;
            }
            if (at == X) goto lineEnd;
            Rc = JlsGetSample(above, at - 1, SampleBytes);
            Rb = JlsGetSample(above, at, SampleBytes);
            Rd = Rb;  // the last sample's Rd is its Rb
        }
        i = static_cast<int32_t>(at);
        n.Ra = static_cast<int32_t>(Ra);

        int32_t run;
        bool endOfLine;
        if (!JlsDecodeRunLength<Cached>(state, &reader, X - i, &run, &endOfLine)) {
            status = StatusNoCodedData;
            break;
        }
        const int32_t runEnd = run < X - i ? i + run : X;
        JlsFillComponentRun<SampleBytes>(current, i, runEnd - i, X, n.Ra);
        if (i == 0) cache->flatHead = runEnd;
        if (endOfLine) {
            cache->flatTail = i;
            break;
        }
        i = runEnd;

        int32_t Rx;
        const int32_t RbInterruption = JlsGetSample(above, i, SampleBytes);
        if (!DecodeRunInterruption<Cached>(state, &reader, &p, n.Ra, RbInterruption, &Rx)) {
            status = StatusNoCodedData;
            break;
        }
        JlsPutSample(current, i++, Rx, SampleBytes);
        if (i < X) {
            // The sample after the interruption has it as Ra (as the line
            // holds it) and the sample above it as Rc.
            n.Ra = Rx & (SampleBytes == 1 ? 0xFF : 0xFFFF);
            n.Rc = RbInterruption;
            n.Rb = JlsGetSample(above, i, SampleBytes);
            n.Rd = JlsGetSample(above, i < last ? i + 1 : last, SampleBytes);
            Q2x9 = JlsQuantizeAboveGradient<SampleBytes>(&p, &n);
        }
    }

lineEnd:
    JlsLineReaderEnd(&reader, state);
    return status;
}

// Every line but one that is a run to its end, apart, so that those lines
// pay none of its register saves.
template <int32_t SampleBytes, bool Lossless, bool Cached>
[[gnu::noinline]] JLS_LINE_CODER int32_t DecodeLoopLine(JlsState *state, const uint8_t *above, uint8_t *current,
                                                        JlsGradientCache *cache) {
    JlsLineParameters p;
    JlsLineParametersLoad<SampleBytes>(&p, state, cache);
    if (JlsZeroGradientIsFlat(p.T1, p.T2, p.T3, p.NEAR)) [[likely]]
        return DecodeLineWith<SampleBytes, Lossless, true, Cached>(state, above, current, cache, &p);
    return DecodeLineWith<SampleBytes, Lossless, false, Cached>(state, above, current, cache, &p);
}

template <int32_t SampleBytes, bool Lossless, bool Cached = false>
JLS_LINE_CODER int32_t DecodeLine(JlsState *state, const uint8_t *above, uint8_t *current, JlsGradientCache *cache) {
    if (DecodeLineOfOneRun<SampleBytes>(state, above, current, cache)) return StatusSuccess;
    return DecodeLoopLine<SampleBytes, Lossless, Cached>(state, above, current, cache);
}

// Whether a scan's lines read through the cursor's cache (see
// JlsCursorCachedReads): near-lossless streams of a quarter to 1.2 coded bits
// per sample, textured images whose short codes come thick and fast. Measured
// on 512 x 512 photos: those of 0.6 to 0.95 bits per sample decode 5 to 11%
// faster with it, those of 1.4 bits and more 5 to 12% slower, and flat
// graphics (a few hundredths of a bit, nearly all runs) the same or slightly
// slower; lossless codes are longer still.
bool CachedLinesPay(const JlsState *state) {
    if (!JlsCursorCachedReads || state->NEAR == 0) return false;
    const uint64_t samples = uint64_t{state->X} * state->Y * state->Nf;
    const uint64_t bits = 8 * uint64_t{state->streamLength};
    return 4 * bits >= samples && 5 * bits < 6 * samples;
}

template <int32_t SampleBytes>
JlsLineLoop NearLosslessLineLoop(const JlsState *state) {
    if constexpr (JlsCursorCachedReads) {
        if (CachedLinesPay(state)) return DecodeLine<SampleBytes, false, true>;
    }
    return DecodeLine<SampleBytes, false>;
}

// A near-lossless line on its own, with the reads its stream's loop takes.
template <int32_t SampleBytes>
JLS_LINE_CODER int32_t DecodeNearLosslessLine(JlsState *state, const uint8_t *above, uint8_t *current,
                                              JlsGradientCache *cache) {
    return NearLosslessLineLoop<SampleBytes>(state)(state, above, current, cache);
}

}  // namespace

JLS_LINE_CODER int32_t JLS_LINE_CODER_NAME(JlsDecodeComponentLine)(JlsState *state, const uint8_t *above,
                                                                   uint8_t *current, JlsGradientCache *cache) {
    return JlsLineOfKind<DecodeLine<1, true>, DecodeNearLosslessLine<1>, DecodeLine<2, true>,
                         DecodeNearLosslessLine<2>>(state, above, current, cache);
}

JlsLineLoop JLS_LINE_CODER_NAME(JlsComponentLineLoopFor)(const JlsState *state) {
    const bool lossless = state->NEAR == 0;
    if (state->sampleBytes == 1) return lossless ? DecodeLine<1, true> : NearLosslessLineLoop<1>(state);
    return lossless ? DecodeLine<2, true> : NearLosslessLineLoop<2>(state);
}
