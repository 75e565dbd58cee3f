// Lines that start or end flat, against the peer: the decoder fills the pixels
// of a run from a line's start and of the run that ends it in one block each
// and interleaves only the pixels between, so the lengths of those flat ends
// matter where they meet, are one pixel, cover the whole line, or differ from
// one component to the next. Every width from 1 to 40, 8 and 16 bits, grey and
// three components in every interleave mode, NEAR 0 to 3; rows of all those
// kinds, coded by the peer and decoded on both of the filter's roads, and (for
// the layouts the filter writes) coded by the filter and decoded by the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filter_roads.h"
#include "peer_codec.h"
#include "tavkern_controls.h"
#include "../support/image.h"
#include "../support/image_checks.h"

namespace jlstest {
namespace {

// A row of one component: `head` samples of the flat value, `tail` samples of
// the tail value at its end (both may cover the whole row), noise between.
// Flat samples wander by up to NEAR now and then, which still codes as a run.
void PaintRow(Image *image, uint32_t y, int c, uint32_t head, uint32_t tail, uint16_t flat, uint16_t tailValue,
              int nearValue, std::mt19937 &random) {
    const uint32_t width = image->width;
    const int maxval = image->maxval();
    const bool wander = nearValue > 0 && random() % 3 == 0;
    auto near = [&](uint16_t value) {
        if (!wander) return value;
        const int moved = value + static_cast<int>(random() % static_cast<uint32_t>(nearValue + 1));
        return static_cast<uint16_t>(std::min(moved, maxval));
    };
    for (uint32_t x = 0; x < width; ++x) {
        uint16_t value;
        if (x < head)
            value = near(flat);
        else if (x >= width - tail)
            value = near(tailValue);
        else
            value = static_cast<uint16_t>(random() % static_cast<uint32_t>(maxval + 1));
        image->at(x, y, c) = value;
    }
}

// Rows of every kind of flat ends for a width: whole rows flat (a run across
// the line, also the same row again), heads and tails of 0, 1 and W - 1
// samples, heads and tails that meet with another value, and random lengths,
// each component with lengths of its own.
Image FlatEndsImage(uint32_t width, int components, int bits, int nearValue, uint32_t seed) {
    std::mt19937 random(seed);
    const uint32_t height = 24;
    Image image = BlankImage(width, height, components, bits);
    const uint16_t flat = static_cast<uint16_t>(image.maxval() / 3);
    const uint16_t other = static_cast<uint16_t>(image.maxval() - 5);
    for (uint32_t y = 0; y < height; ++y) {
        for (int c = 0; c < components; ++c) {
            const uint32_t kind = (y + static_cast<uint32_t>(c) * 5) % 12;
            uint32_t head = 0, tail = 0;
            uint16_t tailValue = flat;
            switch (kind) {
                case 0: head = width; break;                                           // whole line flat
                case 1: head = 1; tail = 1; break;                                     // one pixel each end
                case 2: head = width - 1; break;                                       // all but the last
                case 3: tail = width - 1; break;                                       // all but the first
                case 4: head = width / 2; tail = width - head; tailValue = other; break;  // ends meet
                case 5: head = width; break;                                           // whole line again
                case 6: head = 0; tail = 0; break;                                     // no flat end
                case 7: tail = width; tailValue = other; break;                        // whole line, other value
                case 8: head = 1; tail = width - 1; tailValue = other; break;          // meet after one
                default: {
                    head = static_cast<uint32_t>(random() % (width + 1));
                    tail = static_cast<uint32_t>(random() % (width - head + 1));
                    if (random() % 2 == 0) tailValue = other;
                }
            }
            PaintRow(&image, y, c, head, tail, flat, tailValue, nearValue, random);
        }
    }
    return image;
}

std::string Name(uint32_t width, int components, int bits, int ilv, int nearValue) {
    return std::to_string(width) + " wide, " + std::to_string(components) + "x" + std::to_string(bits) +
           " bits, ILV " + std::to_string(ilv) + ", NEAR " + std::to_string(nearValue);
}

// Both decode roads give exactly `expected` for the stream.
void ExpectFilterDecodes(const std::vector<uint8_t> &stream, const Image &expected) {
    const TempFile file("flat-ends", stream);
    const InfoResult info = QueryInfo(file.path());
    ASSERT_EQ(info.status, StatusSuccess);
    StreamShape shape;
    ASSERT_TRUE(ShapeFromInfo(info.info, &shape));
    const int wanted = shape.bits <= 8 ? 8 : 16;
    const DecodedRows inMemory = LoadFromMemory(stream.data(), stream.size(), shape, wanted);
    ASSERT_EQ(inMemory.status, StatusSuccess);
    EXPECT_TRUE(SamplesWithin(expected, RowsToImage(inMemory, shape), 0)) << "fltLoadBuffer";
    Image fromFile;
    const FileLoadResult loaded = LoadFileAsReported(file.path(), shape, &fromFile);
    ASSERT_EQ(loaded.status, StatusSuccess);
    EXPECT_EQ(loaded.badRows, 0);
    EXPECT_TRUE(SamplesWithin(expected, fromFile, 0)) << "fltLoad";
    EXPECT_EQ(TavkernBlocksHeld(), 0);
}

// The peer codes source; both decode roads give what the peer decodes of it.
void ExpectFilterDecodesPeerStream(const Image &source, int ilv, int nearValue) {
    PeerOptions options;
    options.ilv = ilv;
    options.nearValue = nearValue;
    std::string error;
    const std::vector<uint8_t> stream = PeerEncode(source, options, &error);
    ASSERT_FALSE(stream.empty()) << error;
    Image peer;
    ASSERT_TRUE(PeerDecode(stream, &peer, &error)) << error;
    ExpectFilterDecodes(stream, peer);
}

TEST(PeerFlatLineEnds, PeerStreamsDecodeAsThePeerDecodes) {
    for (uint32_t width = 1; width <= 40; ++width)
        for (int bits : {8, 16})
            for (int components : {1, 3})
                for (int ilv = 0; ilv <= (components == 3 ? 2 : 0); ++ilv)
                    for (int nearValue = 0; nearValue <= 3; ++nearValue) {
                        SCOPED_TRACE(Name(width, components, bits, ilv, nearValue));
                        const Image source =
                            FlatEndsImage(width, components, bits, nearValue, width * 977u + bits * 13u + ilv);
                        ExpectFilterDecodesPeerStream(source, ilv, nearValue);
                        if (::testing::Test::HasFailure()) return;
                    }
}

TEST(PeerFlatLineEnds, FilterStreamsDecodeInThePeer) {
    for (uint32_t width = 1; width <= 40; ++width)
        for (const auto &[components, bits] : {std::pair{1, 8}, std::pair{1, 16}, std::pair{3, 8}})
            for (int ilv = 0; ilv <= (components == 3 ? 2 : 0); ++ilv)
                for (int nearValue = 0; nearValue <= 3; ++nearValue) {
                    SCOPED_TRACE(Name(width, components, bits, ilv, nearValue));
                    const Image source = FlatEndsImage(width, components, bits, nearValue, width * 31u + ilv);
                    const TempFile saved("flat-ends-save");
                    const FileSaveResult written = SaveToFile(saved.path(), source, ilv, nearValue);
                    ASSERT_EQ(written.status, StatusSuccess);
                    const std::vector<uint8_t> stream = saved.read();
                    Image peer;
                    std::string error;
                    ASSERT_TRUE(PeerDecode(stream, &peer, &error)) << error;
                    EXPECT_TRUE(SamplesWithin(source, peer, nearValue));
                    ExpectFilterDecodes(stream, peer);
                    if (::testing::Test::HasFailure()) return;
                }
}

// Long runs code as strings of 1 bits, so their codes cross stuffed bytes
// after 0xFF at every alignment, and lines end in the middle of a run: rows
// of one value broken by one or two samples at places that move from row to
// row, or by none (a run to the line's end that carries on into the next).
TEST(PeerFlatLineEnds, LongRunsAcrossStuffedBytesDecodeAsThePeerDecodes) {
    const uint32_t width = 2500, height = 48;
    for (int bits : {8, 16})
        for (int components : {1, 3})
            for (int ilv = 0; ilv <= (components == 3 ? 2 : 0); ++ilv)
                for (int nearValue : {0, 1, 3}) {
                    SCOPED_TRACE(Name(width, components, bits, ilv, nearValue));
                    Image source = BlankImage(width, height, components, bits);
                    const uint16_t flat = static_cast<uint16_t>(source.maxval() / 2);
                    for (uint32_t y = 0; y < height; ++y)
                        for (int c = 0; c < components; ++c) {
                            const uint32_t first = (y * 997u + static_cast<uint32_t>(c) * 131u) % width;
                            const uint32_t second = (first + 1 + y * 61u) % width;
                            for (uint32_t x = 0; x < width; ++x) {
                                const bool broken = y % 5 != 4 && (x == first || (y % 3 == 0 && x == second));
                                source.at(x, y, c) = broken ? static_cast<uint16_t>(flat + 7 + nearValue + y) : flat;
                            }
                        }
                    ExpectFilterDecodesPeerStream(source, ilv, nearValue);
                    if (::testing::Test::HasFailure()) return;
                }
}

}  // namespace
}  // namespace jlstest
