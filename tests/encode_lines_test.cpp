// Line encoders: the codes of small lines with fresh 8-bit lossless contexts,
// bit for bit, and what the lines leave in the record and in the line itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <jlsfilter/jlsfilter.h>

#include "codestream/parameters.h"
#include "codestream/state.h"
#include "encode/bit_output.h"
#include "encode/line_encoders.h"
#include "encode/sample_steps.h"
#include "model/context_model.h"

namespace {

// A copy of a field of the packed record: the test macros take their arguments
// by reference, which a packed member cannot bind to.
template <typename T>
T Value(T field) {
    return field;
}

// A record with fresh contexts for 8-bit samples, coding into a memory window.
struct LineCoder {
    JlsState state{};
    std::vector<uint8_t> window = std::vector<uint8_t>(512, 0x5C);

    LineCoder(int32_t X, int32_t Nf, int32_t nearValue = 0) {
        state.P = 8;
        state.X = static_cast<uint16_t>(X);
        state.Y = 1;
        state.Nf = static_cast<uint8_t>(Nf);
        state.scanNear = static_cast<uint8_t>(nearValue);
        JlsSetInitialPresets(&state);
        JlsDeriveParameters(&state);
        state.sampleBytes = 1;
        state.lineWidth = X;
        state.window = window.data();
        state.windowSize = static_cast<uint32_t>(window.size());
        state.inMemory = 1;
    }

    // The bits written so far, from bit 0 to bitPos.
    std::string Bits() const {
        std::string bits;
        for (uint32_t p = 0; p < state.bitPos; ++p) bits += (window[p >> 3] & (0x80 >> (p & 7))) ? '1' : '0';
        return bits;
    }

    std::string Component(const std::vector<uint8_t> &previous, std::vector<uint8_t> *current) {
        EXPECT_EQ(JlsEncodeComponentLine(&state, previous.data(), current->data()), StatusSuccess);
        return Bits();
    }

    std::string SampleInterleaved(const std::vector<uint8_t> &previous, std::vector<uint8_t> *current) {
        EXPECT_EQ(JlsEncodeSampleInterleavedLine(&state, previous.data(), current->data()), StatusSuccess);
        return Bits();
    }
};

TEST(EncodeLinesComponent, FirstLineExamples) {
    struct Case {
        std::vector<uint8_t> line;
        const char *bits;
        int32_t runIndex;
    };
    const Case cases[] = {
        {{0, 0, 0, 7}, "1110000101", 2},            // run of 3, interruption 7 (RItype 1, k 2)
        {{0, 0, 0, 0, 0, 0, 0, 0}, "111111", 6},    // segments 1, 1, 1, 1, 2, 2
        {{0, 0, 0, 0, 0}, "11111", 4},              // the last 1 stands for a partial segment
        // Interruption 200 reduces to -56: EMErrval 110 passes the limit 31 of
        // the run-interruption code: 22 zeros, a 1 and 109 in 8 bits.
        {{0, 200}, "10" "0000000000000000000000" "1" "01101101", 0},
    };
    for (const Case &c : cases) {
        LineCoder coder(static_cast<int32_t>(c.line.size()), 1);
        std::vector<uint8_t> previous(c.line.size(), 0), current = c.line;
        EXPECT_EQ(coder.Component(previous, &current), c.bits);
        EXPECT_EQ(Value(coder.state.RUNindex), c.runIndex);
        EXPECT_EQ(current, c.line) << "lossless lines reconstruct to themselves";
    }
    LineCoder coder(4, 1);
    std::vector<uint8_t> previous(4, 0), current = {0, 0, 0, 7};
    coder.Component(previous, &current);
    EXPECT_EQ(Value(coder.state.A[JlsRunContext1]), 10);
    EXPECT_EQ(Value(coder.state.N[JlsRunContext1]), 2);
}

// A regular sample whose MErrval >> k reaches LIMIT - qbpp - 1 is escaped in
// exactly LIMIT bits. The line of one sample also takes Rd = Rb: what lies
// after the line above must not matter.
TEST(EncodeLinesComponent, EscapeOnALineOfOneSample) {
    for (uint8_t beyond : {uint8_t{100}, uint8_t{7}}) {
        LineCoder coder(1, 1);
        coder.state.lineStartRc = 0;
        std::vector<uint8_t> previous = {100, beyond}, current = {160};
        EXPECT_EQ(coder.Component(previous, &current), "00000000000000000000000" "1" "01110111");
        EXPECT_EQ(Value(coder.state.lineStartRc), 100) << "lineStartRc takes the line's previous[0]";
    }
}

TEST(EncodeLinesComponent, NearLosslessLineHoldsTheReconstruction) {
    LineCoder coder(6, 1, 2);
    std::vector<uint8_t> previous(6, 0), current = {1, 2, 0, 2, 9, 30};
    coder.Component(previous, &current);
    // Samples within NEAR of the run value 0 become 0; the rest stay within NEAR.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(current.begin(), current.begin() + 4));
    EXPECT_LE(std::abs(current[4] - 9), 2);
    EXPECT_LE(std::abs(current[5] - 30), 2);
}

TEST(EncodeLinesSampleInterleaved, FirstLineExample) {
    LineCoder coder(2, 3);
    std::vector<uint8_t> previous(6, 0), current = {0, 0, 0, 5, 0, 0};
    // Run of one pixel (1, RUNindex 1), then 0 with no remainder bits; the
    // interruption pixel codes 00110, 1000 and 100 for its three components.
    EXPECT_EQ(coder.SampleInterleaved(previous, &current), "10001101000100");
    EXPECT_EQ(Value(coder.state.RUNindex), 0);
    EXPECT_EQ(Value(coder.state.A[JlsRunContext0]), 9);
    EXPECT_EQ(Value(coder.state.N[JlsRunContext0]), 4);
    EXPECT_EQ(current, (std::vector<uint8_t>{0, 0, 0, 5, 0, 0}));
}

TEST(EncodeLinesSampleInterleaved, CarriedStartValuesAndOnePixelLines) {
    // A one-pixel line takes Rd = Rb: the bytes after the line above don't count.
    std::string bits[2];
    int i = 0;
    for (uint8_t beyond : {uint8_t{0}, uint8_t{99}}) {
        LineCoder coder(1, 3);
        std::vector<uint8_t> previous = {10, 20, 30, beyond, beyond, beyond}, current = {12, 20, 90};
        coder.state.sampleInterleavedStartRc[0] = 1;
        bits[i++] = coder.SampleInterleaved(previous, &current);
        EXPECT_EQ(Value(coder.state.sampleInterleavedStartRc[0]), 10);
        EXPECT_EQ(Value(coder.state.sampleInterleavedStartRc[1]), 20);
        EXPECT_EQ(Value(coder.state.sampleInterleavedStartRc[2]), 30);
        EXPECT_EQ(current, (std::vector<uint8_t>{12, 20, 90}));
    }
    EXPECT_EQ(bits[0], bits[1]);
}

// A line whose codes do not fit the window stops at its capacity.
TEST(EncodeLinesCapacity, LineLongerThanTheWindowReportsItAndStaysInside) {
    LineCoder coder(64, 1);
    coder.state.windowSize = 10;
    std::vector<uint8_t> previous(64, 0), current(64);
    for (size_t i = 0; i < current.size(); ++i) current[i] = static_cast<uint8_t>(i * 97 + 13);
    EXPECT_EQ(JlsEncodeComponentLine(&coder.state, previous.data(), current.data()), StatusNoCodedData);
    for (size_t i = 10; i < coder.window.size(); ++i) ASSERT_EQ(coder.window[i], 0x5C) << i;
}

}  // namespace

// The near-lossless lines' one-multiply quantiser against the dividing one on
// every prediction error a 16-bit line can give, for every NEAR a scan header
// can carry (the dividend's bound is where an inexact reciprocal would show).
TEST(EncodeLinesQuantize, LiftedErrorQuantisationIsExactEverywhere) {
    for (int32_t NEAR = 1; NEAR <= 255; ++NEAR) {
        const JlsErrorQuantizer quantizer = JlsErrorQuantizerFor(NEAR);
        int32_t mismatches = 0;
        int32_t first = 0;
        for (int32_t Errval = -65535; Errval <= 65535; ++Errval) {
            if (JlsQuantizeErrorLifted(Errval, &quantizer) != JlsQuantizeError(Errval, NEAR) && mismatches++ == 0)
                first = Errval;
        }
        ASSERT_EQ(mismatches, 0) << "NEAR " << NEAR << ", first at Errval " << first;
    }
}

namespace {

// The run-length code written segment by segment with the one-bit writes, as
// the run-mode rules state it: a 1 per whole segment of 2^J[RUNindex] (RUNindex
// rising, at most 31), then a 1 for a partial segment at the line's end, or a
// 0 and the remainder in J[RUNindex] bits.
void ReferenceRunLength(JlsState *state, int32_t runCount, bool reachesLineEnd) {
    while (runCount >= (int32_t{1} << state->J[state->RUNindex])) {
        JlsWriteOne(state);
        runCount -= int32_t{1} << state->J[state->RUNindex];
        if (state->RUNindex < 31) state->RUNindex = state->RUNindex + 1;
    }
    if (reachesLineEnd) {
        if (runCount > 0) JlsWriteOne(state);
        return;
    }
    JlsWriteZero(state);
    JlsWriteBits(state, runCount, static_cast<uint16_t>(state->J[state->RUNindex]));
}

TEST(EncodeLinesRunLength, EveryRunFromEveryIndexCodesAsSegmentBySegment) {
    // Every length up to well past the segments counted at once, then lengths
    // spread to the longest line, from each RUNindex, after a few bits so that
    // the codes straddle bytes.
    std::vector<int32_t> counts;
    for (int32_t n = 0; n <= 1200; ++n) counts.push_back(n);
    for (int32_t n = 1201; n <= 65535; n += 997) counts.push_back(n);
    counts.push_back(65535);
    for (int32_t index = 0; index < 32; ++index)
        for (const int32_t runCount : counts)
            for (const bool reachesLineEnd : {false, true}) {
                LineCoder ref(1, 1), fast(1, 1);
                for (LineCoder *coder : {&ref, &fast}) {
                    coder->state.RUNindex = index;
                    JlsWriteBits(&coder->state, 5, 3);
                }
                ReferenceRunLength(&ref.state, runCount, reachesLineEnd);
                JlsBitWriter w;
                JlsBitWriterBegin(&w, &fast.state);
                JlsEncodeRunLength(&fast.state, &w, runCount, reachesLineEnd);
                ASSERT_EQ(JlsBitWriterEnd(&w, &fast.state), StatusSuccess);
                ASSERT_EQ(Value(fast.state.bitPos), Value(ref.state.bitPos))
                    << "RUNindex " << index << ", run " << runCount << ", line end " << reachesLineEnd;
                ASSERT_EQ(fast.window, ref.window) << "RUNindex " << index << ", run " << runCount;
                ASSERT_EQ(Value(fast.state.RUNindex), Value(ref.state.RUNindex)) << "RUNindex " << index;
            }
}

}  // namespace
