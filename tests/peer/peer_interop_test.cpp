// The filter against the peer JPEG-LS library, both ways round:
//  - streams the peer writes (every depth, odd widths, every interleave mode and a
//    range of NEAR, custom thresholds and RESET, extra segments) decode through
//    fltLoadBuffer and fltLoad to exactly what the peer's own decoder gives;
//  - streams the filter writes through fltSaveBuffer and fltSave decode in the
//    peer to exactly what the filter's decoder gives, which is the source for
//    lossless coding and within NEAR of it otherwise.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "filter_roads.h"
#include "peer_codec.h"
#include "stream_case.h"
#include "tavkern_controls.h"
#include "../support/image.h"
#include "../support/image_checks.h"

namespace jlstest {
namespace {

// ---------------------------------------------------------------------------
// The peer writes, the filter reads.

// A stream case and what else the peer may be asked to write into the stream.
struct PeerStreamCase : StreamCase {
    std::optional<PeerPresets> presets = std::nullopt;
    bool spiff = false;
    std::string comment = {};
    int colorTransform = 0;
};

std::string CaseName(const PeerStreamCase &c) {
    std::string name = CaseName(static_cast<const StreamCase &>(c));
    if (c.presets)
        name += "_maxval" + std::to_string(c.presets->maxval) + "_t" + std::to_string(c.presets->t1) + "_" +
                std::to_string(c.presets->t2) + "_" + std::to_string(c.presets->t3) + "_reset" +
                std::to_string(c.presets->reset);
    if (c.spiff) name += "_spiff";
    if (!c.comment.empty()) name += "_comment";
    if (c.colorTransform != 0) name += "_transform" + std::to_string(c.colorTransform);
    return name;
}

void PrintTo(const PeerStreamCase &c, std::ostream *out) { *out << CaseName(c); }

std::vector<PeerStreamCase> PeerStreamCases() {
    std::vector<PeerStreamCase> cases;
    // Every precision the standard allows, grey; below 8 bits the filter refuses.
    for (int bits = 2; bits <= 16; ++bits) {
        cases.push_back({19, 7, 1, bits, 0, 0, Pattern::NoisyGradient});
        cases.push_back({19, 7, 1, bits, 0, 0, Pattern::Noise});
        // The largest NEAR the standard allows is MAXVAL / 2.
        cases.push_back({19, 7, 1, bits, 0, std::min(3, ((1 << bits) - 1) / 2), Pattern::NoisyGradient});
    }
    // Odd widths and one-line images for every kind of layout.
    const Pattern rotation[] = {Pattern::NoisyGradient, Pattern::Stripes, Pattern::Noise, Pattern::Gradient};
    size_t turn = 0;
    for (uint32_t width : {1u, 2u, 3u, 5u, 17u, 255u}) {
        for (uint32_t height : {1u, 6u}) {
            const Pattern pattern = rotation[turn++ % 4];
            const int nearValue = static_cast<int>(turn % 3 == 0 ? 1 : 0);
            cases.push_back({width, height, 1, 8, 0, nearValue, pattern});
            cases.push_back({width, height, 1, 16, 0, nearValue, pattern});
            for (int ilv = 0; ilv <= 2; ++ilv) cases.push_back({width, height, 3, 8, ilv, nearValue, pattern});
        }
    }
    // Colour of 8, 12 and 16 bits in every interleave mode across NEAR.
    for (int bits : {8, 16}) {
        for (int ilv = 0; ilv <= 2; ++ilv) {
            for (int nearValue : {0, 1, 3, 10}) {
                cases.push_back({23, 11, 3, bits, ilv, nearValue, Pattern::NoisyGradient});
                cases.push_back({23, 11, 3, bits, ilv, nearValue, Pattern::Stripes});
            }
        }
    }
    for (int ilv = 0; ilv <= 2; ++ilv) cases.push_back({13, 6, 3, 12, ilv, 0, Pattern::NoisyGradient});
    // Grey content kinds across NEAR at the depths the filter also writes.
    for (int bits : {8, 12, 16}) {
        for (int nearValue : {0, 1, 3, 10}) {
            for (Pattern pattern : {Pattern::Noise, Pattern::Flat, Pattern::Gradient, Pattern::Stripes})
                cases.push_back({33, 9, 1, bits, 0, nearValue, pattern});
        }
    }
    // Preset thresholds and RESET. Not with sample interleaving, where the peer
    // writes streams it cannot read back itself, and not with a MAXVAL below
    // 2^P - 1, where the peer's decoding is not the one the filter follows.
    const PeerPresets nine{255, 9, 9, 9, 31};
    const PeerPresets tight{255, 2, 3, 4, 3};
    const PeerPresets wide{255, 10, 40, 100, 200};
    for (const PeerPresets &presets : {nine, tight, wide}) {
        cases.push_back({31, 12, 1, 8, 0, 0, Pattern::NoisyGradient, presets});
        cases.push_back({31, 12, 3, 8, 0, 1, Pattern::Noise, presets});
        cases.push_back({31, 12, 3, 8, 1, 0, Pattern::Stripes, presets});
    }
    cases.push_back({31, 12, 1, 8, 0, 2, Pattern::NoisyGradient, PeerPresets{255, 5, 9, 30, 17}});
    cases.push_back({31, 12, 1, 16, 0, 0, Pattern::NoisyGradient, PeerPresets{0, 100, 400, 2000, 1000}});
    // Segments the reader skips.
    cases.push_back({20, 10, 1, 8, 0, 0, Pattern::NoisyGradient, std::nullopt, true});
    cases.push_back({20, 10, 3, 8, 1, 0, Pattern::NoisyGradient, std::nullopt, false, "made by the peer"});
    // Colour coded after each of the peer's colour transforms, which it offers
    // for 8 and 16 bits: decoded back to the source, in every interleave mode
    // (non-interleaved planes carry the segment but are coded as they are).
    for (int transform = 1; transform <= 3; ++transform) {
        for (int bits : {8, 16}) {
            for (int ilv = 0; ilv <= 2; ++ilv) {
                PeerStreamCase c{23, 11, 3, bits, ilv, 0, Pattern::Noise};
                c.colorTransform = transform;
                cases.push_back(c);
            }
        }
        PeerStreamCase photo{300, 100, 3, 8, transform - 1, 0, Pattern::NoisyGradient};
        photo.colorTransform = transform;
        cases.push_back(photo);
        PeerStreamCase nearLossless{23, 11, 3, 8, 2, 2, Pattern::Stripes};
        nearLossless.colorTransform = transform;
        cases.push_back(nearLossless);
    }
    // Streams far longer than the file load's 10240-byte window, which refills
    // inside lines (and, non-interleaved, repositions for every component line).
    cases.push_back({300, 200, 1, 16, 0, 0, Pattern::Noise});
    cases.push_back({300, 100, 3, 8, 0, 0, Pattern::Noise});
    cases.push_back({300, 100, 3, 8, 1, 0, Pattern::Noise});
    cases.push_back({300, 100, 3, 8, 2, 2, Pattern::Noise});
    cases.push_back({1000, 40, 1, 12, 0, 0, Pattern::Noise});
    return cases;
}

class PeerStreams : public ::testing::TestWithParam<PeerStreamCase> {};

TEST_P(PeerStreams, DecodeAsThePeerDecodes) {
    const PeerStreamCase &c = GetParam();
    const Image source = MakeImage(c.width, c.height, c.components, c.bits, c.pattern,
                                   c.width * 131u + c.height * 7u + static_cast<uint32_t>(c.bits));
    PeerOptions options;
    options.ilv = c.ilv;
    options.nearValue = c.nearValue;
    options.presets = c.presets;
    options.spiffHeader = c.spiff;
    options.comment = c.comment;
    options.colorTransform = c.colorTransform;
    std::string error;
    const std::vector<uint8_t> stream = PeerEncode(source, options, &error);
    ASSERT_FALSE(stream.empty()) << error;
    Image reference;
    ASSERT_TRUE(PeerDecode(stream, &reference, &error)) << error;
    if (c.nearValue == 0) {
        ASSERT_EQ(MaxDifference(reference, source), 0) << "the peer is not lossless";
    }

    const StreamShape shape{c.width, c.height, c.components, c.bits, c.ilv};
    TempFile file("peer-stream");
    ASSERT_TRUE(file.write(stream));
    const InfoResult info = QueryInfo(file.path());

    if (c.bits < 8) {
        // Precisions below 8 bits are refused by the query and the memory load;
        // the file load does not check them and decodes into an 8-bit bitmap.
        EXPECT_EQ(info.status, StatusInvalidStream);
        EXPECT_EQ(LoadFromMemory(stream.data(), stream.size(), shape, 8).status, StatusInvalidStream);
        const FileLoadResult loaded = LoadFromFile(file.path(), shape, 8, static_cast<uint32_t>(FilterStride(c.width, 1, 8)));
        ASSERT_EQ(loaded.status, StatusSuccess);
        Image ours = FromFilterRows(loaded.rows.data(), c.width, c.height, 1, 8, false);
        ours.bits = c.bits;
        EXPECT_EQ(MaxDifference(ours, reference), 0) << FirstDifference(ours, reference);
        return;
    }
    ASSERT_EQ(info.status, StatusSuccess);
    EXPECT_EQ(info.info.width, static_cast<int32_t>(c.width));
    EXPECT_EQ(info.info.height, static_cast<int32_t>(c.height));
    EXPECT_EQ(info.info.bitsPerPixel, ReportedBitsPerPixel(shape));
    EXPECT_EQ(info.info.formatCode, FormatCodeOfIlv(c.ilv));

    // Memory road, unpacked; and packed as well for 12-bit grey.
    std::vector<int> bitsWanted{c.bits <= 8 ? 8 : 16};
    if (c.bits == 12 && c.components == 1) bitsWanted.push_back(12);
    for (int wanted : bitsWanted) {
        SCOPED_TRACE("fltLoadBuffer, bits wanted " + std::to_string(wanted));
        const DecodedRows decoded = LoadFromMemory(stream.data(), stream.size(), shape, wanted);
        ASSERT_EQ(decoded.status, StatusSuccess) << JlsStatusName(decoded.status);
        const Image ours = RowsToImage(decoded, shape);
        EXPECT_EQ(MaxDifference(ours, reference), 0) << FirstDifference(ours, reference);
    }

    // File road into the bitmap the information query asks for.
    Image ours;
    const FileLoadResult loaded = LoadFileAsReported(file.path(), shape, &ours);
    ASSERT_EQ(loaded.status, StatusSuccess) << "fltLoad: " << JlsStatusName(loaded.status);
    EXPECT_EQ(loaded.rowsDelivered, static_cast<int32_t>(c.height));
    EXPECT_EQ(loaded.badRows, 0) << "rows out of order or with wrong flags";
    EXPECT_EQ(MaxDifference(ours, reference), 0) << "fltLoad: " << FirstDifference(ours, reference);
    EXPECT_EQ(TavkernFilesOpen(), 0);
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerStreams, ::testing::ValuesIn(PeerStreamCases()),
                         [](const ::testing::TestParamInfo<PeerStreamCase> &param) { return CaseName(param.param); });

// ---------------------------------------------------------------------------
// The filter writes, the peer reads.

using FilterStreamCase = StreamCase;  // bits: 8, 12 or 16 grey; 8 colour

std::vector<FilterStreamCase> FilterStreamCases() {
    struct Kind {
        int components, bits, ilv;
    };
    const Kind kinds[] = {{1, 8, 0}, {1, 12, 0}, {1, 16, 0}, {3, 8, 0}, {3, 8, 1}, {3, 8, 2}};
    struct Size {
        uint32_t width, height;
    };
    // Wide enough that the image's padded size, which is the capacity the
    // memory save assumes, holds the headers and the coded data.
    const Size sizes[] = {{17, 9}, {1, 40}, {255, 2}, {5, 13}, {64, 64}, {3, 30}};
    std::vector<FilterStreamCase> cases;
    size_t turn = 0;
    for (const Kind &kind : kinds) {
        for (int nearValue : {0, 1, 3, 10, 127}) {
            for (Pattern pattern : {Pattern::NoisyGradient, Pattern::Gradient, Pattern::Stripes, Pattern::Flat}) {
                const Size size = sizes[turn++ % std::size(sizes)];
                cases.push_back({size.width, size.height, kind.components, kind.bits, kind.ilv, nearValue, pattern});
            }
        }
    }
    // Far more coded data than one file-save window of two raw lines.
    cases.push_back({400, 50, 1, 16, 0, 0, Pattern::NoisyGradient});
    cases.push_back({400, 50, 3, 8, 0, 0, Pattern::NoisyGradient});
    return cases;
}

class FilterStreams : public ::testing::TestWithParam<FilterStreamCase> {};

TEST_P(FilterStreams, PeerDecodesWhatTheFilterDecodes) {
    const FilterStreamCase &c = GetParam();
    const Image source = MakeImage(c.width, c.height, c.components, c.bits, c.pattern,
                                   c.width * 17u + c.height + static_cast<uint32_t>(c.nearValue));
    const EncodedStream encoded = SaveToMemory(source, c.ilv, c.nearValue);
    ASSERT_EQ(encoded.status, StatusSuccess) << "fltSaveBuffer: " << JlsStatusName(encoded.status);
    ASSERT_FALSE(encoded.bytes.empty());

    Image peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(encoded.bytes, &peer, &error)) << error;
    ASSERT_EQ(peer.bits, c.bits);

    const StreamShape shape{c.width, c.height, c.components, c.bits, c.ilv};
    const DecodedRows decoded = LoadFromMemory(encoded.bytes.data(), encoded.bytes.size(), shape, c.bits);
    ASSERT_EQ(decoded.status, StatusSuccess) << "fltLoadBuffer: " << JlsStatusName(decoded.status);
    const Image ours = RowsToImage(decoded, shape);
    EXPECT_EQ(MaxDifference(peer, ours), 0) << FirstDifference(peer, ours);
    EXPECT_TRUE(SamplesWithin(source, ours, c.nearValue));

    // The file save writes the same bytes.
    TempFile file("filter-stream");
    const FileSaveResult saved = SaveToFile(file.path(), source, c.ilv, c.nearValue);
    ASSERT_EQ(saved.status, StatusSuccess) << "fltSave: " << JlsStatusName(saved.status);
    EXPECT_EQ(saved.releaseCalls, 1);
    EXPECT_TRUE(file.read() == encoded.bytes) << "fltSave and fltSaveBuffer wrote different streams";
    EXPECT_EQ(TavkernFilesOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peer, FilterStreams, ::testing::ValuesIn(FilterStreamCases()),
                         [](const ::testing::TestParamInfo<FilterStreamCase> &param) { return CaseName(param.param); });

// An image that codes to more than its own padded size cannot fit the capacity
// the memory save assumes: the save must fail, report no length, and write
// nothing past the buffer.
TEST(PeerFilterCapacity, IncompressibleImageFailsWithoutOverrun) {
    for (const auto &[components, bits] : {std::pair{1, 8}, std::pair{1, 16}, std::pair{3, 8}}) {
        SCOPED_TRACE(std::to_string(components) + " components of " + std::to_string(bits) + " bits");
        const Image source = MakeImage(64, 64, components, bits, Pattern::Noise, 99);
        std::vector<uint8_t> rows = ToFilterRows(source, false);
        const size_t capacity = rows.size();
        constexpr size_t guard = 256;
        std::vector<uint8_t> output(capacity + guard, 0xA5);
        const std::vector<uint8_t> header =
            BitmapInfoHeader(64, 64, static_cast<uint16_t>(SaveBitsPerPixel(source)));
        int32_t length = -1;
        const int32_t status =
            fltSaveBuffer(rows.data(), header.data(), output.data(), &length, 0, 0, FormatJlsSampleInterleaved, 0, 0);
        EXPECT_NE(status, StatusSuccess);
        EXPECT_EQ(length, 0);
        for (size_t i = capacity; i < output.size(); ++i) ASSERT_EQ(output[i], 0xA5) << "written at " << i;
    }
}

}  // namespace
}  // namespace jlstest
