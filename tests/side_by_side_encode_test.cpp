// The side-by-side encoder of non-interleaved colour images in memory against
// coding the scans in turn: the same status, stream length and bytes in the
// whole output buffer (nothing past the capacity), for every capacity from too
// small for the first scan to more than enough, with scratch blocks large
// enough and too small for the scans. Into a file, the later scans coded ahead
// against coding in turn: the same file, the same number of writes, and with
// each write falling short in turn the same status and the same bytes written.
// The scans coded in turn from the pixel lines, and the road chosen by the
// image's work, give the same, and every road but the in-turn one leaves the
// pixels as they were.
#include <gtest/gtest.h>
#include <jlsfilter/jlsfilter.h>

#include <string>
#include <vector>

#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "codestream/sizes.h"
#include "encode/scan_drivers.h"
#include "host/host.h"
#include "support/image.h"
#include "support/temp_dir.h"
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

// The record as a save of a non-interleaved colour image sets it up, in
// memory or into a file, before the headers are written.
void SetUpColourSave(JlsState *state, const Image &image, int32_t nearValue, bool inMemory) {
    JlsClearState(state);
    state->inMemory = inMemory ? 1 : 0;
    state->P = static_cast<uint8_t>(image.bits);
    state->X = static_cast<uint16_t>(image.width);
    state->Y = static_cast<uint16_t>(image.height);
    state->Nf = state->Ns = 3;
    state->ILV = 0;
    state->scanNear = static_cast<uint8_t>(nearValue);
    JlsSetInitialPresets(state);
    JlsDeriveParameters(state);
}

// The record as a memory save sets it up, the headers written, the image coded.
Coded Encode(const Image &image, int32_t nearValue, size_t capacity, JlsPlaneRoad road, uint32_t scratchLimit) {
    JlsState state;
    SetUpColourSave(&state, image, nearValue, true);
    Coded coded;
    Bytes pixels = jlstest::ToFilterRows(image, false);  // working memory of the call
    coded.output.assign(JlsHeaderBytes(&state) + capacity + kGuard, 0xA7);
    EXPECT_EQ(JlsWriteHeaders(&state, coded.output.data()), StatusSuccess);
    coded.status = JlsEncodeImageBy(&state, coded.output.data(), JlsHeaderBytes(&state) + capacity,
                                    pixels.data(), pixels.size(), road, scratchLimit);
    if (coded.status == StatusSuccess) coded.length = static_cast<uint32_t>(state.headerLength) + state.bitPos / 8;
    EXPECT_EQ(TavkernBlocksHeld(), 0);
    if (road != JlsPlanesInTurn) {
        EXPECT_TRUE(pixels == jlstest::ToFilterRows(image, false)) << "pixels changed";
    }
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
        for (const size_t capacity : capacities) {
            const Coded turn = Encode(image, shape.nearValue, capacity, JlsPlanesInTurn, 0);
            auto expectSame = [&](const Coded &other, const std::string &what) {
                EXPECT_EQ(other.status, turn.status) << what;
                EXPECT_EQ(other.length, turn.length) << what;
                EXPECT_TRUE(other.output == turn.output) << what;
            };
            const std::string at = Name(shape) + ", capacity " + std::to_string(capacity);
            expectSame(Encode(image, shape.nearValue, capacity, JlsPlanesFromPixels, 0), at + ", from the pixels");
            expectSame(Encode(image, shape.nearValue, capacity, JlsPlanesByWork, 0), at + ", by work");
            for (const uint32_t scratchLimit : {0u, 16u, static_cast<uint32_t>(coded / 4)})
                expectSame(Encode(image, shape.nearValue, capacity, JlsPlanesSideBySide, scratchLimit),
                           at + ", scratch " + std::to_string(scratchLimit));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The road by work takes the threads for noisy and finely striped images, and
// codes a flat one from the pixel lines: line buffers alone, no scratch blocks.
TEST(SideBySideEncode, TheRoadByWorkTakesThreadsOnlyForEnoughCodingWork) {
    struct Case {
        Pattern pattern;
        bool threads;
    };
    for (const Case &c : {Case{Pattern::Flat, false}, Case{Pattern::Stripes, true}, Case{Pattern::Noise, true}}) {
        const Image image = jlstest::MakeImage(256, 256, 3, 8, c.pattern, 7);
        const size_t capacity = 2 * jlstest::ToFilterRows(image, false).size();
        TavkernResetControls();
        ASSERT_EQ(Encode(image, 0, capacity, JlsPlanesByWork, 0).status, StatusSuccess);
        const int32_t allocations = TavkernAllocationCount();
        EXPECT_TRUE(c.threads ? allocations >= 5 : allocations == 1)
            << jlstest::PatternName(c.pattern) << ": " << allocations << " allocations";
    }
    TavkernResetControls();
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

// ---- Into a file. ----

struct Saved {
    int32_t status = 0;
    int32_t writes = 0;  // write calls of the coding, the headers' one not counted
    int32_t allocations = 0;
    Bytes file;
};

struct FileRoad {
    uint32_t gatherBytes;  // coded bytes the window gathers before it is written (0: every line)
    JlsPlaneRoad road;
    uint32_t chunkBytes;  // side by side: bytes a look-ahead chunk gathers (0: the default)
    int32_t shortWrite;   // the nth write of the coding moves half of its bytes (0: none)
    int32_t failAllocation = 0;  // the nth allocation of the coding fails (0: none)
};

// The record as a file save sets it up, the headers written to the file, the
// image coded through the window.
Saved EncodeToFile(const Image &image, int32_t nearValue, const FileRoad &how) {
    JlsState state;
    SetUpColourSave(&state, image, nearValue, false);
    JlsImageSizes sizes;
    EXPECT_EQ(JlsSizesFor(&state, &sizes), StatusSuccess);
    Bytes window(sizes.windowBytes + how.gatherBytes);
    Bytes pixels = jlstest::ToFilterRows(image, false);
    EXPECT_EQ(JlsWriteHeaders(&state, window.data()), StatusSuccess);
    state.windowSize = static_cast<uint32_t>(window.size());
    state.windowBits = static_cast<int32_t>(8 * how.gatherBytes);

    Saved saved;
    const jlstest::TempFile file("side-by-side-save");
    state.handle = HostOpen(file.name(), HostOpenWriteFlags, HostOpenWritePermission);
    EXPECT_NE(state.handle, -1);
    const int32_t headerBytes = state.headerLength;
    EXPECT_EQ(HostWrite(state.handle, window.data(), static_cast<uint32_t>(headerBytes)), headerBytes);
    TavkernResetControls();
    if (how.shortWrite != 0) TavkernShortWrite(how.shortWrite, -1);
    if (how.failAllocation != 0) TavkernFailAllocation(how.failAllocation, 0);
    saved.status = JlsEncodeImageBy(&state, window.data(), window.size(), pixels.data(), pixels.size(), how.road,
                                    how.chunkBytes);
    saved.writes = TavkernWriteCount();
    saved.allocations = TavkernAllocationCount();
    TavkernResetControls();
    HostClose(state.handle);
    saved.file = file.read();
    EXPECT_EQ(TavkernBlocksHeld(), 0);
    return saved;
}

TEST(SideBySideEncode, FileSavesMakeTheWritesOfCodingInTurn) {
    for (const Shape &shape : kShapes) {
        const Image image = jlstest::MakeImage(shape.width, shape.height, 3, shape.bits, shape.pattern, 5);
        for (const uint32_t gather : {0u, 5u, 64u, 65536u})
            for (const uint32_t chunk : {0u, 1u, 40u}) {
                const std::string what = Name(shape) + ", window " + std::to_string(gather) + ", chunks of " +
                                         std::to_string(chunk);
                const Saved turn = EncodeToFile(image, shape.nearValue, {gather, JlsPlanesInTurn, 0, 0});
                ASSERT_EQ(turn.status, StatusSuccess) << what;
                // No write falling short, and with chunks of a line or less
                // (a chunk handed on after every line) and a window of a few
                // lines every write in turn.
                const int32_t lastCut = chunk == 1 && gather == 64 ? turn.writes : 0;
                for (int32_t nth = 0; nth <= lastCut; ++nth) {
                    const Saved cut = nth == 0 ? turn : EncodeToFile(image, shape.nearValue, {gather, JlsPlanesInTurn, 0, nth});
                    std::vector<FileRoad> roads = {{gather, JlsPlanesSideBySide, chunk, nth}};
                    if (chunk == 0) {  // the chunks play no part in the roads in turn
                        roads.push_back({gather, JlsPlanesFromPixels, 0, nth});
                        roads.push_back({gather, JlsPlanesByWork, chunk, nth});
                    }
                    for (const FileRoad &road : roads) {
                        const Saved other = EncodeToFile(image, shape.nearValue, road);
                        const std::string by = what + ", road " + std::to_string(road.road) + ", short write " +
                                               std::to_string(nth);
                        EXPECT_EQ(other.status, cut.status) << by;
                        EXPECT_EQ(other.writes, cut.writes) << by;
                        EXPECT_TRUE(other.file == cut.file) << by;
                    }
                    if (::testing::Test::HasFailure()) return;
                }
            }
    }
}

// Every allocation of the file road side by side failing in turn: refused
// with -1 and nothing held.
TEST(SideBySideEncode, FileSavesReportEveryFailedAllocation) {
    const Image image = jlstest::MakeImage(40, 30, 3, 8, Pattern::NoisyGradient, 3);
    FileRoad side = {64, JlsPlanesSideBySide, 16, 0};
    ASSERT_EQ(EncodeToFile(image, 0, side).status, StatusSuccess);
    int32_t nth = 1;
    for (;; ++nth) {
        side.failAllocation = nth;
        const Saved saved = EncodeToFile(image, 0, side);
        if (saved.status == StatusSuccess) break;
        EXPECT_EQ(saved.status, StatusNoMemory) << "allocation " << nth;
    }
    EXPECT_GE(nth, 4);  // line buffers of three scans and the look-ahead of two
    TavkernResetControls();
}

// The look-ahead of the later scans grows with what they code: a flat image
// keeps the first small chunk of each, noise takes more, the same ones on
// every save, and each of them failing ends the save as a failed allocation.
TEST(SideBySideEncode, FileSaveLookAheadGrowsWithTheCodedScans) {
    if (!JLS_THREADS) GTEST_SKIP() << "a build without threads codes the scans in turn";
    const FileRoad side = {65536, JlsPlanesSideBySide, 0, 0};
    const FileRoad turn = {65536, JlsPlanesInTurn, 0, 0};
    const int32_t upFront = 5;  // line buffers of three scans, a first chunk for two
    const Image flat = jlstest::MakeImage(360, 300, 3, 8, Pattern::Flat, 1);
    const Saved flatSide = EncodeToFile(flat, 0, side);
    ASSERT_EQ(flatSide.status, StatusSuccess);
    EXPECT_TRUE(flatSide.file == EncodeToFile(flat, 0, turn).file);
    EXPECT_EQ(flatSide.allocations, upFront);

    const Image noise = jlstest::MakeImage(360, 300, 3, 8, Pattern::Noise, 2);
    const Saved noiseTurn = EncodeToFile(noise, 0, turn);
    const Saved noiseSide = EncodeToFile(noise, 0, side);
    ASSERT_EQ(noiseSide.status, StatusSuccess);
    EXPECT_EQ(noiseSide.writes, noiseTurn.writes);
    EXPECT_TRUE(noiseSide.file == noiseTurn.file);
    EXPECT_GT(noiseSide.allocations, upFront + 2);
    for (int32_t nth = upFront + 1; nth <= noiseSide.allocations; ++nth) {
        FileRoad failing = side;
        failing.failAllocation = nth;
        EXPECT_EQ(EncodeToFile(noise, 0, failing).status, StatusNoMemory) << "allocation " << nth;
        EXPECT_EQ(EncodeToFile(noise, 0, side).allocations, noiseSide.allocations);
    }
}

}  // namespace
