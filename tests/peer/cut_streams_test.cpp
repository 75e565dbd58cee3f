// Streams of the peer cut short, against the peer's decoding of the whole
// stream. Long runs code as strings of 1 bits, so the coded data is dense in
// 0xFF bytes, each followed by a byte with a stuffed bit; cut at every byte, the
// data then ends inside a word of the bit reader at every alignment, right after
// a 0xFF or right after its stuffed byte, with the end-of-image marker put back
// behind the cut or not. Both roads must answer the same status; a load that
// succeeds read every code before the cut and gives the peer's samples; the
// rows the file road hands over before it fails are the peer's rows. The
// memory road reads from an exactly sized copy, so the sanitizers see any read
// past the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Rows of one value broken by `breaks` samples (every third row by one more)
// at places that move from row to row, and every fifth row not broken at all.
Image LongRunsImage(uint32_t width, uint32_t height, int components, int bits, int nearValue, uint32_t breaks) {
    Image source = BlankImage(width, height, components, bits);
    const uint16_t flat = static_cast<uint16_t>(source.maxval() / 2);
    std::fill(source.samples.begin(), source.samples.end(), flat);
    for (uint32_t y = 0; y < height; ++y) {
        if (y % 5 == 4) continue;
        const uint16_t broken = static_cast<uint16_t>(flat + 7 + nearValue + y % 64);
        for (int c = 0; c < components; ++c) {
            const uint32_t first = (y * 997u + static_cast<uint32_t>(c) * 131u) % width;
            for (uint32_t k = 0; k < breaks; ++k) source.at((first + k * (width / breaks + 3)) % width, y, c) = broken;
            if (y % 3 == 0) source.at((first + 1 + y * 61u) % width, y, c) = broken;
        }
    }
    return source;
}

// A smooth slope with noise of up to `noise` on every other sample or so:
// near-lossless coding of it gives short regular codes, thick and fast.
Image TexturedImage(uint32_t width, uint32_t height, int components, int bits, int noise) {
    Image source = BlankImage(width, height, components, bits);
    std::mt19937 random(width * 31u + static_cast<uint32_t>(bits * 7 + components + noise));
    const int maxval = source.maxval();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const int slope = static_cast<int>((x + y) / 8 + static_cast<uint32_t>(c) * 40) + maxval / 3;
                const int wobble = static_cast<int>(random() % static_cast<uint32_t>(2 * noise + 1)) - noise;
                const int value = slope + (random() % 4 == 0 ? wobble : 0);
                source.at(x, y, c) = static_cast<uint16_t>(std::clamp(value, 0, maxval));
            }
    return source;
}

// Where the first scan's coded data starts (0 when no scan header is found).
size_t CodedDataStart(const std::vector<uint8_t> &stream) {
    for (size_t i = 2; i + 3 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return i + 2 + (size_t{stream[i + 2]} << 8 | stream[i + 3]);
    return 0;
}

struct CutCase {
    uint32_t width, height;
    int components, bits, ilv, nearValue;
    uint32_t breaks;  // 0: a textured image (TexturedImage, noise of NEAR)
};

std::string Name(const CutCase &c) {
    return std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.components) + "x" +
           std::to_string(c.bits) + " bits, ILV " + std::to_string(c.ilv) + ", NEAR " + std::to_string(c.nearValue);
}

// The stream's first `cut` bytes, with the end-of-image marker behind them or
// not, on both roads.
void ExpectCutLoadsAgree(const std::vector<uint8_t> &stream, size_t cut, bool markerAfter, const StreamShape &shape,
                         const Image &peer, const TempFile &file) {
    std::vector<uint8_t> cutShort(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    if (markerAfter) cutShort.insert(cutShort.end(), {0xFF, 0xD9});
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(stream.size()) +
                 (markerAfter ? ", marker after" : ""));
    const std::vector<uint8_t> exact(cutShort);
    const DecodedRows inMemory = LoadFromMemory(exact.data(), exact.size(), shape, shape.bits <= 8 ? 8 : 16);
    ASSERT_TRUE(file.write(cutShort));
    const bool packed = FileLoadPacks(shape);
    const FileLoadResult loaded = LoadFromFile(file.path(), shape, ReportedBitsPerPixel(shape),
                                               static_cast<uint32_t>(LoadedRowBytes(shape, packed)));
    ASSERT_EQ(inMemory.status, loaded.status) << "fltLoadBuffer and fltLoad answer differently";
    EXPECT_EQ(loaded.badRows, 0);
    EXPECT_EQ(TavkernBlocksHeld(), 0);
    const Image fromFile =
        FromFilterRows(loaded.rows.data(), shape.width, shape.height, shape.components, shape.bits, packed);
    if (inMemory.status == StatusSuccess) {
        EXPECT_TRUE(SamplesWithin(peer, RowsToImage(inMemory, shape), 0)) << "fltLoadBuffer";
        EXPECT_TRUE(SamplesWithin(peer, fromFile, 0)) << "fltLoad";
        return;
    }
    for (int32_t y = 0; y < loaded.rowsDelivered; ++y)
        for (uint32_t x = 0; x < shape.width; ++x)
            for (int c = 0; c < shape.components; ++c)
                ASSERT_EQ(fromFile.at(x, static_cast<uint32_t>(y), c), peer.at(x, static_cast<uint32_t>(y), c))
                    << "row " << y << " of " << loaded.rowsDelivered << " delivered, x " << x << ", component " << c;
}

// Every cut from the first coded byte to the end-of-image marker, and around
// the file road's window ends (every 10240 bytes) of a longer stream.
void ExpectEveryCutAgrees(const CutCase &c, bool everyByte, double *codedBitsPerSample = nullptr) {
    SCOPED_TRACE(Name(c));
    const Image source = c.breaks == 0 ? TexturedImage(c.width, c.height, c.components, c.bits, c.nearValue + 1)
                                       : LongRunsImage(c.width, c.height, c.components, c.bits, c.nearValue, c.breaks);
    PeerOptions options;
    options.ilv = c.ilv;
    options.nearValue = c.nearValue;
    std::string error;
    const std::vector<uint8_t> stream = PeerEncode(source, options, &error);
    ASSERT_FALSE(stream.empty()) << error;
    Image peer;
    ASSERT_TRUE(PeerDecode(stream, &peer, &error)) << error;
    const StreamShape shape{c.width, c.height, c.components, c.bits, c.ilv};
    const size_t start = CodedDataStart(stream);
    ASSERT_GT(start, 0u);
    if (codedBitsPerSample != nullptr)
        *codedBitsPerSample = 8.0 * static_cast<double>(stream.size()) /
                              (static_cast<double>(c.width) * c.height * c.components);
    const TempFile file("cut-stream");
    std::vector<size_t> cuts;
    for (size_t cut = start; cut + 2 <= stream.size(); ++cut) {
        const size_t fromWindowEnd = cut % 10240;
        if (everyByte || cut + 40 >= stream.size() || fromWindowEnd < 24 || fromWindowEnd > 10240 - 24)
            cuts.push_back(cut);
    }
    for (const size_t cut : cuts)
        for (const bool markerAfter : {false, true}) {
            ExpectCutLoadsAgree(stream, cut, markerAfter, shape, peer, file);
            if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return;
        }
}

TEST(PeerCutStreams, EveryCutOfStreamsDenseInFFBytes) {
    for (int bits : {8, 16})
        for (int components : {1, 3})
            for (int ilv = 0; ilv <= (components == 3 ? 2 : 0); ++ilv)
                for (int nearValue : {0, 3}) {
                    ExpectEveryCutAgrees({301, 7, components, bits, ilv, nearValue, 1}, true);
                    if (::testing::Test::HasFailure()) return;
                }
}

// Near-lossless textured lines of about one coded bit per sample, which the
// decoder reads through a register-held cache of the coded bits on 64-bit
// builds: the data then ends inside the cache at every bit offset.
TEST(PeerCutStreams, EveryCutOfTexturedNearLosslessStreams) {
    for (int bits : {8, 16})
        for (const auto &[components, ilv] : {std::pair{1, 0}, std::pair{3, 0}, std::pair{3, 1}})
            for (int nearValue : {1, 3}) {
                // 16-bit contexts start from larger codes and take longer to settle.
                if (bits == 16 && nearValue == 1) continue;
                double codedBitsPerSample = 0;
                ExpectEveryCutAgrees({97, bits == 8 ? 17u : 89u, components, bits, ilv, nearValue, 0}, true,
                                     &codedBitsPerSample);
                if (::testing::Test::HasFailure()) return;
                EXPECT_GT(codedBitsPerSample, 0.6);
                EXPECT_LT(codedBitsPerSample, 1.2);
            }
}

TEST(PeerCutStreams, CutsAroundTheFileWindowEndsOfLongStreams) {
    for (const auto &[components, ilv] : {std::pair{1, 0}, std::pair{3, 0}, std::pair{3, 1}, std::pair{3, 2}}) {
        ExpectEveryCutAgrees({1200, 256, components, 8, ilv, 0, 16}, false);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace jlstest
