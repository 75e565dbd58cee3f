// Round trips: images saved through both save exports and decoded again with
// fltLoadBuffer come back exactly (lossless) or within NEAR in every sample.
#include <gtest/gtest.h>

#include "save_toolkit.h"

namespace {

using savetest::Image;
using savetest::Pattern;

// Decodes stream into an image of the given save shape (12 bits delivered packed).
int32_t Load(const std::vector<uint8_t> &stream, int32_t width, int32_t height, int32_t bits, Image *image) {
    const Image shape = savetest::BlankSaveImage(width, height, bits);
    const bool packed = bits == 12;
    std::vector<uint8_t> rows(jlstest::FilterRowBytes(shape, packed) * shape.height);
    const int32_t status =
        fltLoadBuffer(stream.data(), static_cast<uint32_t>(stream.size()), rows.data(), 0, 0, 0, bits, 0, 0);
    *image = jlstest::FromFilterRows(rows.data(), shape.width, shape.height, shape.components, shape.bits, packed);
    return status;
}

struct Mode {
    int32_t bits, ilv;
};

TEST(RoundTrip, EveryDepthInterleaveNearAndShape) {
    const Mode modes[] = {{8, 0}, {12, 0}, {16, 0}, {24, 0}, {24, 1}, {24, 2}};
    const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {1, 9}, {9, 1}, {13, 7}, {64, 20}};
    const Pattern contents[] = {Pattern::Noise, Pattern::Flat, Pattern::Gradient, Pattern::NoisyGradient,
                                Pattern::Stripes};
    const std::string path = jlstest::TempPath("roundtrip.jls");
    for (const Mode mode : modes)
        for (const int32_t nearValue : {0, 1, 2, 7, 255})
            for (const auto &[width, height] : shapes)
                for (const Pattern content : contents) {
                    SCOPED_TRACE(::testing::Message() << mode.bits << " bits, ILV " << mode.ilv << ", NEAR " << nearValue
                                                      << ", " << width << "x" << height << ", content "
                                                      << jlstest::PatternName(content));
                    const Image source = savetest::SaveImage(width, height, mode.bits, content,
                                                             static_cast<uint32_t>(width * 131 + height + nearValue));
                    savetest::Toolkit toolkit;
                    toolkit.image = source;
                    ASSERT_EQ(toolkit.Save(path, nearValue, savetest::FormatCode(mode.ilv)), StatusSuccess);
                    const std::vector<uint8_t> file = jlstest::ReadFileBytes(path);
                    Image decoded;
                    ASSERT_EQ(Load(file, width, height, mode.bits, &decoded), StatusSuccess);
                    ASSERT_TRUE(savetest::SamplesWithin(source, decoded, nearValue));

                    // The buffer export writes the same stream whenever the image
                    // is not too small for it and the stream fits its capacity.
                    std::vector<uint8_t> stream;
                    const int32_t status = savetest::SaveToBuffer(source, nearValue, mode.ilv, &stream);
                    if (status == StatusNoCodedData || status == StatusImageTooSmall) continue;
                    ASSERT_EQ(status, StatusSuccess);
                    ASSERT_EQ(stream, file);
                }
    std::remove(path.c_str());
}

// Wide lines with long runs and busy stretches, lossless and near-lossless;
// one longer than 32767 samples.
TEST(RoundTrip, WideLinesAndLongRuns) {
    for (const auto &[bits, width] : {std::pair{16, 4099}, std::pair{24, 4099}, std::pair{8, 40000}}) {
        const int32_t span = (bits == 24 ? 255 : (1 << bits) - 1) + 1;
        const Image source = jlstest::ImageFrom(static_cast<uint32_t>(width), 3, bits == 24 ? 3 : 1, bits == 24 ? 8 : bits,
                                                [span](uint32_t x, uint32_t y, int c) {
                                                    return (x / 1500 + y) % 2 != 0 ? (static_cast<int32_t>(x) * 37 + c) % span
                                                                                   : 1234 % span;
                                                });
        for (const int32_t nearValue : {0, 3}) {
            savetest::Toolkit toolkit;
            toolkit.image = source;
            const std::string path = jlstest::TempPath("wide.jls");
            ASSERT_EQ(toolkit.Save(path, nearValue, FormatJlsSampleInterleaved), StatusSuccess);
            Image decoded;
            ASSERT_EQ(Load(jlstest::ReadFileBytes(path), width, 3, bits, &decoded), StatusSuccess);
            EXPECT_TRUE(savetest::SamplesWithin(source, decoded, nearValue)) << bits << " bits, NEAR " << nearValue;
            std::remove(path.c_str());
        }
    }
}

}  // namespace

namespace {

// A scan whose last coded byte is 0xFF: the byte after it holds only the
// stuffed bit, is padded to 0x00, and the EOI follows.
TEST(RoundTrip, ScanEndingInAnFFByte) {
    Image source = savetest::BlankSaveImage(4, 1, 8);
    source.samples = {233, 65, 188, 127};
    savetest::Toolkit toolkit;
    toolkit.image = source;
    const std::string path = jlstest::TempPath("ff_end.jls");
    ASSERT_EQ(toolkit.Save(path, 0, FormatJlsNonInterleaved), StatusSuccess);
    const std::vector<uint8_t> file = jlstest::ReadFileBytes(path);
    std::remove(path.c_str());
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 4, file.end()), (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0xD9}));
    Image decoded;
    ASSERT_EQ(Load(file, 4, 1, 8, &decoded), StatusSuccess);
    EXPECT_TRUE(savetest::SamplesWithin(source, decoded, 0));
}

}  // namespace
