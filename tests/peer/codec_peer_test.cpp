// The codec calls against the peer JPEG-LS library, at every precision the
// format allows: the streams the codec writes are the peer's, byte for byte,
// once the preset-parameters segments are set aside; the codec decodes the
// peer's streams as the peer does; and the peer decodes the codec's streams to
// the codec's own decoding.
#include <gtest/gtest.h>

#include <jlsfilter/codec.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "codec_calls.h"
#include "peer_codec.h"
#include "stream_case.h"
#include "../support/image.h"
#include "../support/image_checks.h"

namespace jlstest {
namespace {

using CodecPeerCase = StreamCase;

std::vector<CodecPeerCase> CodecPeerCases() {
    std::vector<CodecPeerCase> cases;
    for (int bits = 2; bits <= 16; ++bits) {
        // The largest NEAR a precision allows is MAXVAL / 2.
        const int nearValue = std::min(3, ((1 << bits) - 1) / 2);
        cases.push_back({19, 7, 1, bits, 0, 0, Pattern::NoisyGradient});
        cases.push_back({19, 7, 1, bits, 0, 0, Pattern::Noise});
        cases.push_back({19, 7, 1, bits, 0, nearValue, Pattern::NoisyGradient});
        for (int ilv = 0; ilv <= 2; ++ilv) {
            cases.push_back({13, 6, 3, bits, ilv, 0, Pattern::NoisyGradient});
            cases.push_back({13, 6, 3, bits, ilv, 0, Pattern::Stripes});
        }
        cases.push_back({13, 6, 3, bits, bits % 3, nearValue, Pattern::Noise});
    }
    for (int bits : {5, 8, 12, 16}) {
        for (int ilv = 0; ilv <= 2; ++ilv) {
            for (int nearValue : {1, 7}) cases.push_back({23, 11, 3, bits, ilv, nearValue, Pattern::NoisyGradient});
        }
    }
    // Non-interleaved colour large enough for its scans to be coded side by side.
    cases.push_back({161, 103, 3, 8, 0, 0, Pattern::NoisyGradient});
    cases.push_back({160, 120, 3, 12, 0, 3, Pattern::Noise});
    // Long runs and line ends of every kind of width.
    for (uint32_t width : {1u, 2u, 3u, 255u}) {
        cases.push_back({width, 5, 1, 10, 0, 0, Pattern::Flat});
        cases.push_back({width, 5, 3, 4, 2, 0, Pattern::Stripes});
    }
    return cases;
}

// The stream without its preset-parameters segments, which the codec always
// writes and the peer writes only when a parameter is not the default.
std::vector<uint8_t> WithoutPresetSegments(const std::vector<uint8_t> &stream) {
    std::vector<uint8_t> kept;
    size_t p = 0;
    while (p + 4 <= stream.size() && stream[p] == 0xFF && stream[p + 1] != 0xDA) {
        if (stream[p + 1] == 0xD8) {
            kept.insert(kept.end(), stream.begin() + static_cast<long>(p), stream.begin() + static_cast<long>(p + 2));
            p += 2;
            continue;
        }
        const size_t end = p + 2 + (stream[p + 2] << 8 | stream[p + 3]);
        if (stream[p + 1] != 0xF8)
            kept.insert(kept.end(), stream.begin() + static_cast<long>(p),
                        stream.begin() + static_cast<long>(std::min(end, stream.size())));
        p = end;
    }
    if (p < stream.size()) kept.insert(kept.end(), stream.begin() + static_cast<long>(p), stream.end());
    return kept;
}

// What follows the first scan header: the coded data and every later scan.
std::vector<uint8_t> CodedData(const std::vector<uint8_t> &stream) {
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) {
            const size_t start = i + 2 + (stream[i + 2] << 8 | stream[i + 3]);
            return std::vector<uint8_t>(stream.begin() + static_cast<long>(std::min(start, stream.size())), stream.end());
        }
    }
    return {};
}

class CodecAgainstPeer : public ::testing::TestWithParam<CodecPeerCase> {
protected:
    Image Source() const {
        const CodecPeerCase &c = GetParam();
        return MakeImage(c.width, c.height, c.components, c.bits, c.pattern, c.width * 31 + static_cast<uint32_t>(c.bits));
    }
    JlsCodecParameters Request(const Image &image) const {
        return CodecRequest(image, static_cast<uint32_t>(GetParam().ilv), static_cast<uint32_t>(GetParam().nearValue));
    }
    PeerOptions Options() const {
        PeerOptions options;
        options.ilv = GetParam().ilv;
        options.nearValue = GetParam().nearValue;
        return options;
    }
};

TEST_P(CodecAgainstPeer, StreamIsThePeersApartFromPresetSegments) {
    const Image image = Source();
    std::string error;
    const std::vector<uint8_t> peer = PeerEncode(image, Options(), &error);
    ASSERT_FALSE(peer.empty()) << error;
    const CodecStream ours = CodecEncode(Request(image), image);
    ASSERT_EQ(ours.status, StatusSuccess);
    EXPECT_EQ(WithoutPresetSegments(ours.bytes), WithoutPresetSegments(peer));
}

TEST_P(CodecAgainstPeer, DecodesThePeersStreamAsThePeerDoes) {
    const Image image = Source();
    std::string error;
    const std::vector<uint8_t> peer = PeerEncode(image, Options(), &error);
    ASSERT_FALSE(peer.empty()) << error;
    Image expected;
    ASSERT_TRUE(PeerDecode(peer, &expected, &error)) << error;
    const CodecImage decoded = CodecDecode(peer);
    ASSERT_EQ(decoded.status, StatusSuccess);
    EXPECT_EQ(decoded.image.samples, expected.samples) << FirstDifference(decoded.image, expected);
    const CodecRows rows = CodecDecodeRows(peer);
    EXPECT_EQ(rows.status, StatusSuccess);
    EXPECT_EQ(rows.rows, decoded.rows);
}

TEST_P(CodecAgainstPeer, PeerDecodesTheCodecsStreamAsTheCodecDoes) {
    const Image image = Source();
    const CodecStream ours = CodecEncode(Request(image), image);
    ASSERT_EQ(ours.status, StatusSuccess);
    Image peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(ours.bytes, &peer, &error)) << error;
    const CodecImage decoded = CodecDecode(ours.bytes);
    ASSERT_EQ(decoded.status, StatusSuccess);
    EXPECT_EQ(peer.samples, decoded.image.samples) << FirstDifference(peer, decoded.image);
    EXPECT_TRUE(SamplesWithin(image, decoded.image, GetParam().nearValue));
}

INSTANTIATE_TEST_SUITE_P(Peer, CodecAgainstPeer, ::testing::ValuesIn(CodecPeerCases()),
                         [](const ::testing::TestParamInfo<CodecPeerCase> &param) { return CaseName(param.param); });

// Streams the peer writes after one of its colour transforms decode to the
// source image, with the transform reported.
TEST(CodecColorTransformAgainstPeer, DecodesToTheSourceAndNamesTheTransform) {
    for (int bits : {8, 16}) {
        for (int ilv : {1, 2}) {
            for (int transform = 1; transform <= 3; ++transform) {
                SCOPED_TRACE("P " + std::to_string(bits) + " ILV " + std::to_string(ilv) + " transform " +
                             std::to_string(transform));
                const Image image = MakeImage(17, 6, 3, bits, Pattern::NoisyGradient, 9);
                PeerOptions options;
                options.ilv = ilv;
                options.colorTransform = transform;
                std::string error;
                const std::vector<uint8_t> peer = PeerEncode(image, options, &error);
                ASSERT_FALSE(peer.empty()) << error;
                const CodecImage decoded = CodecDecode(peer);
                ASSERT_EQ(decoded.status, StatusSuccess);
                EXPECT_EQ(decoded.header.colorTransform, static_cast<uint32_t>(transform));
                EXPECT_EQ(decoded.image.samples, image.samples) << FirstDifference(decoded.image, image);
                EXPECT_EQ(CodecDecodeRows(peer).rows, decoded.rows);
            }
        }
    }
}

// A MAXVAL below 2^P - 1 is not compared with the peer's stream of that MAXVAL
// (the peer codes such streams with 2^P - 1 while writing the smaller value);
// instead, a precision carrying the MAXVAL that is another precision's default
// codes exactly as the peer codes that other precision.
TEST(CodecMaxvalAgainstPeer, CodesAsThePeerCodesThePrecisionWhoseDefaultItIs) {
    struct Case {
        int bits, defaultBits, components, ilv, nearValue;
    };
    const Case cases[] = {{12, 8, 1, 0, 0}, {16, 10, 1, 0, 2}, {4, 2, 3, 1, 0},
                          {9, 8, 3, 2, 1},  {16, 12, 3, 0, 0}, {15, 14, 1, 0, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE("P " + std::to_string(c.bits) + " with the MAXVAL of P " + std::to_string(c.defaultBits));
        for (Pattern pattern : {Pattern::Noise, Pattern::NoisyGradient, Pattern::Stripes}) {
            const Image reference = MakeImage(21, 9, c.components, c.defaultBits, pattern, 8);
            PeerOptions options;
            options.ilv = c.ilv;
            options.nearValue = c.nearValue;
            std::string error;
            const std::vector<uint8_t> peer = PeerEncode(reference, options, &error);
            ASSERT_FALSE(peer.empty()) << error;
            Image wide = reference;
            wide.bits = c.bits;
            const CodecStream ours = CodecEncode(CodecRequest(wide, static_cast<uint32_t>(c.ilv),
                                                              static_cast<uint32_t>(c.nearValue),
                                                              static_cast<uint32_t>(reference.maxval())),
                                                 wide);
            ASSERT_EQ(ours.status, StatusSuccess);
            EXPECT_EQ(CodedData(ours.bytes), CodedData(peer)) << PatternName(pattern);
        }
    }
}

}  // namespace
}  // namespace jlstest
