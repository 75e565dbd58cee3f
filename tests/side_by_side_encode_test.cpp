// The side-by-side encoder of non-interleaved colour images in memory against
// coding the scans in turn: the same status, stream length and bytes in the
// whole output buffer (nothing past the capacity), for every capacity from too
// small for the first scan to more than enough, with scratch blocks large
// enough and too small for the scans.
#include <gtest/gtest.h>
#include <jlsfilter/jlsfilter.h>

#include <string>
#include <vector>

#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "encode/scan_drivers.h"
#include "support/image.h"
#include "tavkern_controls.h"

namespace {

using Bytes = std::vector<uint8_t>;
using jlstest::Image;
using jlstest::Pattern;

constexpr size_t kGuard = 64;

struct Coded {
    int32_t status = 0;
    uint32_t length = 0;  // on success: header and coded bytes
    Bytes output;         // the whole buffer, guard band included
};

// The record as a memory save sets it up, the headers written, the image coded.
Coded Encode(const Image &image, int32_t nearValue, size_t capacity, JlsPlaneRoad road, uint32_t scratchLimit) {
    JlsState state;
    JlsClearState(&state);
    state.inMemory = 1;
    state.P = static_cast<uint8_t>(image.bits);
    state.X = static_cast<uint16_t>(image.width);
    state.Y = static_cast<uint16_t>(image.height);
    state.Nf = state.Ns = 3;
    state.ILV = 0;
    state.scanNear = static_cast<uint8_t>(nearValue);
    JlsSetInitialPresets(&state);
    JlsDeriveParameters(&state);
    Coded coded;
    Bytes pixels = jlstest::ToFilterRows(image, false);  // working memory of the call
    coded.output.assign(JlsHeaderBytes(&state) + capacity + kGuard, 0xA7);
    EXPECT_EQ(JlsWriteHeaders(&state, coded.output.data()), StatusSuccess);
    coded.status = JlsEncodeImageBy(&state, coded.output.data(), JlsHeaderBytes(&state) + capacity,
                                    pixels.data(), pixels.size(), road, scratchLimit);
    if (coded.status == StatusSuccess) coded.length = static_cast<uint32_t>(state.headerLength) + state.bitPos / 8;
    EXPECT_EQ(TavkernBlocksHeld(), 0);
    return coded;
}

struct Shape {
    uint32_t width, height;
    int bits;
    Pattern pattern;
    int32_t nearValue;
};

// Runs, noise, near-lossless, two-byte samples, a single line.
const Shape kShapes[] = {
    {30, 4, 8, Pattern::Flat, 0},      {7, 63, 8, Pattern::Stripes, 0},  {33, 64, 8, Pattern::NoisyGradient, 0},
    {17, 130, 8, Pattern::Noise, 3},   {96, 50, 8, Pattern::Noise, 0},   {21, 19, 16, Pattern::NoisyGradient, 0},
    {200, 1, 8, Pattern::Gradient, 2},
};

std::string Name(const Shape &s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " " + std::to_string(s.bits) + " bits " +
           jlstest::PatternName(s.pattern) + " NEAR " + std::to_string(s.nearValue);
}

TEST(SideBySideEncode, EveryCapacityGivesTheBytesAndStatusOfCodingInTurn) {
    for (const Shape &shape : kShapes) {
        const Image image = jlstest::MakeImage(shape.width, shape.height, 3, shape.bits, shape.pattern, 11);
        const size_t full = jlstest::ToFilterRows(image, false).size();
        const Coded whole = Encode(image, shape.nearValue, 2 * full + 1024, JlsPlanesInTurn, 0);
        ASSERT_EQ(whole.status, StatusSuccess) << Name(shape);
        // Capacities across the whole stream, and one byte either side of its end.
        std::vector<size_t> capacities = {full};
        const size_t coded = whole.length - (whole.output.size() - (2 * full + 1024) - kGuard);
        for (size_t i = 0; i <= 24; ++i) capacities.push_back(coded * i / 24);
        capacities.push_back(coded - 1);
        capacities.push_back(coded + 1);
        for (const size_t capacity : capacities)
            for (const uint32_t scratchLimit : {0u, 16u, static_cast<uint32_t>(coded / 4)}) {
                const std::string what = Name(shape) + ", capacity " + std::to_string(capacity) + ", scratch " +
                                         std::to_string(scratchLimit);
                const Coded turn = Encode(image, shape.nearValue, capacity, JlsPlanesInTurn, 0);
                const Coded side = Encode(image, shape.nearValue, capacity, JlsPlanesSideBySide, scratchLimit);
                EXPECT_EQ(side.status, turn.status) << what;
                EXPECT_EQ(side.length, turn.length) << what;
                EXPECT_TRUE(side.output == turn.output) << what;
                if (::testing::Test::HasFailure()) return;
            }
    }
}

// Every allocation of the side-by-side road failing in turn: refused with -1,
// nothing held, whichever scan's buffers were still missing.
TEST(SideBySideEncode, EveryFailedAllocationIsReportedAndNothingStaysHeld) {
    const Image image = jlstest::MakeImage(40, 30, 3, 8, Pattern::NoisyGradient, 3);
    const size_t capacity = jlstest::ToFilterRows(image, false).size();
    TavkernResetControls();
    ASSERT_EQ(Encode(image, 0, capacity, JlsPlanesSideBySide, 0).status, StatusSuccess);
    const int32_t count = TavkernAllocationCount();
    EXPECT_GE(count, 5);  // line buffers of three scans, two scratch blocks
    for (int32_t nth = 1; nth <= count; ++nth) {
        TavkernResetControls();
        TavkernFailAllocation(nth, 0);
        EXPECT_EQ(Encode(image, 0, capacity, JlsPlanesSideBySide, 0).status, StatusNoMemory) << "allocation " << nth;
    }
    TavkernResetControls();
}

}  // namespace
