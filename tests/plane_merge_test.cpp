// Plane merge and 12-bit packing: pixel order for each sample width, and the
// packed layout with its odd tail and zero padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codestream/line_coders.h"
#include "codestream/plane_merge.h"
#include "codestream/plane_split.h"
#include "filter/memory_rows.h"

using Bytes = std::vector<uint8_t>;

namespace {

// The moves of 8-bit three-component lines take byte shuffles where the
// processor runs the second line coder build: each test runs in the baseline
// build and, where the processor has it, in that one, given back to the
// processor's choice however it ends.
struct EveryBuild {
    std::vector<int32_t> builds{JlsLineCodersBaseline};
    EveryBuild() {
        if (JlsProcessorRunsBmiLineCoders()) builds.push_back(JlsLineCodersBmi);
    }
    ~EveryBuild() { EXPECT_TRUE(JlsForceLineCoders(-1)); }
};

}  // namespace

TEST(PlaneMerge, ComponentLinesBecomePixelOrder) {
    struct Case {
        int32_t nf, sampleBytes;
        Bytes planes, pixels;
    };
    const Case cases[] = {
        {1, 1, {1, 2, 3}, {1, 2, 3}},
        {3, 1, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
        {2, 1, {1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6}},
        // 16-bit samples move as pairs of bytes: 0x0201, 0x0403 | 0x0605, 0x0807 | 0x0A09, 0x0C0B.
        {3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 5, 6, 9, 10, 3, 4, 7, 8, 11, 12}},
    };
    for (const Case &c : cases) {
        Bytes buffer(c.planes.size(), 0xEE);
        JlsMergePlanes(buffer.data(), c.planes.data(), static_cast<uint32_t>(buffer.size()), c.nf, c.sampleBytes);
        EXPECT_EQ(buffer, c.pixels) << "Nf " << c.nf << ", " << c.sampleBytes << " bytes a sample";
    }
}

// Three components go through a wide path a block of pixels at a time with a
// plain tail: every line length up to a few blocks, in an output of exactly
// its size, against sample j of component c at j * 3 + c.
TEST(PlaneMerge, EveryLengthOfThreeComponentsMatchesThePlainOrder) {
    const EveryBuild every;
    for (const int32_t build : every.builds) {
        ASSERT_TRUE(JlsForceLineCoders(build));
        for (const int32_t sampleBytes : {1, 2}) {
            for (uint32_t samples = 0; samples <= 70; ++samples) {
                const uint32_t n = 3 * samples * static_cast<uint32_t>(sampleBytes);
                Bytes planes(n), expected(n);
                for (uint32_t b = 0; b < n; ++b) planes[b] = static_cast<uint8_t>(b * 37 + 11);
                for (uint32_t c = 0; c < 3; ++c)
                    for (uint32_t j = 0; j < samples; ++j)
                        for (int32_t b = 0; b < sampleBytes; ++b)
                            expected[(j * 3 + c) * sampleBytes + b] = planes[(c * samples + j) * sampleBytes + b];
                Bytes merged(n, 0xEE);
                JlsMergePlanes(merged.data(), planes.data(), n, 3, sampleBytes);
                EXPECT_EQ(merged, expected) << samples << " samples of " << sampleBytes << " bytes, build " << build;
            }
        }
    }
}

// Lines whose first `head` and last X - tail samples of every component are
// flat: the fills at both ends and the merge between give exactly the plain
// merge, for every head and tail (meeting, past the line, or none), into an
// output of exactly the line's size.
TEST(PlaneMerge, MergeAroundFlatEndsMatchesThePlainMerge) {
    const EveryBuild every;
    for (const int32_t build : every.builds) {
        ASSERT_TRUE(JlsForceLineCoders(build));
        for (const int32_t nf : {2, 3}) {
            for (const int32_t sampleBytes : {1, 2}) {
                for (const uint32_t X : {1u, 2u, 17u, 40u, 70u}) {
                    for (uint32_t head = 0; head <= X + 1; ++head) {
                        for (uint32_t tail = 0; tail <= X + 1; ++tail) {
                            const uint32_t n = X * static_cast<uint32_t>(nf * sampleBytes);
                            Bytes planes(n);
                            for (uint32_t b = 0; b < n; ++b) planes[b] = static_cast<uint8_t>(b * 37 + 11);
                            const uint32_t sb = static_cast<uint32_t>(sampleBytes);
                            for (uint32_t c = 0; c < static_cast<uint32_t>(nf); ++c)
                                for (uint32_t j = 0; j < X; ++j)
                                    for (uint32_t b = 0; b < sb; ++b) {
                                        // Flat ends that meet make the whole line one value.
                                        uint8_t *sample = &planes[(c * X + j) * sb + b];
                                        if (j < head || head > tail) *sample = planes[(c * X) * sb + b];
                                        else if (j >= tail) *sample = static_cast<uint8_t>(0xC0 + c * 2 + b);
                                    }
                            Bytes expected(n, 0xEE), merged(n, 0xEE);
                            JlsMergePlanes(expected.data(), planes.data(), n, nf, sampleBytes);
                            JlsMergePlanesAroundFlats(merged.data(), planes.data(), X, nf, sampleBytes, head, tail);
                            ASSERT_EQ(merged, expected) << "Nf " << nf << ", " << sampleBytes << " bytes, X " << X
                                                        << ", head " << head << ", tail " << tail << ", build " << build;
                        }
                    }
                }
            }
        }
    }
}

// The other way, line by line as the encoders split: every line length up to
// a few blocks of pixels, each component on its own (the non-interleaved
// scans) and all three at once (the line-interleaved ones), from lines of
// exactly their size, against byte 3j + c of the pixels.
TEST(PlaneSplit, EveryLineLengthOfThreeComponentsMatchesThePlainOrder) {
    const EveryBuild every;
    for (const int32_t build : every.builds) {
        ASSERT_TRUE(JlsForceLineCoders(build));
        for (uint16_t X = 1; X <= 70; ++X) {
            JlsState state{};
            state.X = X;
            state.lineWidth = X;
            state.Y = 1;
            state.sampleBytes = 1;
            state.pixelBytes = 3;
            Bytes pixels(3u * X);
            for (size_t b = 0; b < pixels.size(); ++b) pixels[b] = static_cast<uint8_t>(b * 37 + 11);
            Bytes planes(3u * X);
            for (uint32_t c = 0; c < 3; ++c)
                for (uint32_t j = 0; j < X; ++j) planes[c * X + j] = pixels[3 * j + c];
            for (int32_t c = 0; c < 3; ++c) {
                Bytes line(X, 0xEE);
                JlsTakeComponent(line.data(), pixels.data(), c, &state);
                EXPECT_TRUE(std::equal(line.begin(), line.end(), planes.begin() + c * X))
                    << "component " << c << " of " << X << " pixels, build " << build;
            }
            Bytes split(3u * X, 0xEE);
            JlsSplitPlanesInto(split.data(), pixels.data(), split.size(), 3, &state);
            EXPECT_EQ(split, planes) << X << " pixels, build " << build;
        }
    }
}

// The split gathers each component of X x Y pixels (lines with padding) into
// a plane of byteCount / planes bytes, zeros after the samples and after the
// last plane; three components take a one-pass path of their own.
TEST(PlaneSplit, PlanesHoldEachComponentInRasterOrderThenZeros) {
    for (const int32_t planes : {2, 3}) {
        for (const int32_t sampleBytes : {1, 2}) {
            for (const int32_t extra : {0, 7}) {
                JlsState state{};
                state.sampleBytes = sampleBytes;
                state.lineWidth = 5;
                state.Y = 3;
                state.linePadding = 3;
                const size_t pixelBytes = static_cast<size_t>(planes * sampleBytes);
                const size_t sourceLine = 5 * pixelBytes + 3;
                Bytes source(3 * sourceLine);
                for (size_t b = 0; b < source.size(); ++b) source[b] = static_cast<uint8_t>(b * 29 + 3);
                const size_t byteCount = static_cast<size_t>(planes) * (15 * sampleBytes + extra) + 1;
                const size_t planeBytes = byteCount / static_cast<size_t>(planes) / sampleBytes * sampleBytes;
                Bytes expected(byteCount, 0);
                for (int32_t c = 0; c < planes; ++c)
                    for (size_t i = 0; i < 15; ++i)
                        for (int32_t b = 0; b < sampleBytes; ++b)
                            expected[c * planeBytes + i * sampleBytes + b] =
                                source[i / 5 * sourceLine + (i % 5) * pixelBytes + c * sampleBytes + b];
                Bytes split(byteCount, 0xEE);
                JlsSplitPlanesInto(split.data(), source.data(), byteCount, planes, &state);
                EXPECT_EQ(split, expected) << planes << " planes, " << sampleBytes << " bytes, " << extra << " extra";
            }
        }
    }
}

TEST(PlaneMerge, Pack12Layout) {
    // Samples as 16-bit little-endian; bits above the low 12 are dropped.
    const Bytes source = {0x23, 0x01, 0x56, 0x04, 0x89, 0xF7, 0xBC, 0x0A};
    struct Case {
        uint16_t x;
        Bytes packed;
    };
    const Case cases[] = {
        {1, {0x23, 0x01, 0x00, 0x00}},
        {2, {0x23, 0x61, 0x45, 0x00}},
        {3, {0x23, 0x61, 0x45, 0x89, 0x07, 0x00, 0x00, 0x00}},
        {4, {0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(JlsPacked12LineBytes(c.x), c.packed.size()) << c.x;
        Bytes out(c.packed.size(), 0xEE);
        JlsPack12Line(c.x, source.data(), out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_EQ(out, c.packed) << "X " << c.x;
    }
    EXPECT_EQ(JlsPacked12LineBytes(100), 152u);
    EXPECT_EQ(JlsPacked12LineBytes(65535), 98304u);
}
