// Encoding the conformance pictures with the default parameters reproduces the
// conformance streams byte for byte, preset-parameters segments aside, through
// both save exports.
#include <gtest/gtest.h>

#include <sstream>

#include "save_toolkit.h"

namespace {

using savetest::Image;

const std::string kConformanceDir = JLS_CONFORMANCE_DIR;

// Reads a binary PGM or PPM; 16-bit samples are big-endian. A grey picture with
// maxval 4095 becomes a packed 12-bit image, as the filter saves 12 bits.
bool ReadPnm(const std::string &path, Image *image) {
    const std::vector<uint8_t> bytes = jlstest::ReadFileBytes(path);
    size_t p = 0;
    auto token = [&]() {
        std::string word;
        while (p < bytes.size()) {
            if (bytes[p] == '#') {
                while (p < bytes.size() && bytes[p] != '\n') ++p;
            } else if (isspace(bytes[p])) {
                if (!word.empty()) break;
                ++p;
            } else {
                word += static_cast<char>(bytes[p++]);
            }
        }
        return word;
    };
    const std::string magic = token();
    const int32_t width = std::stoi(token()), height = std::stoi(token()), maxval = std::stoi(token());
    ++p;  // the single whitespace before the raster
    const int32_t components = magic == "P6" ? 3 : 1;
    const int32_t bits = components == 3 ? 24 : maxval > 4095 ? 16 : maxval > 255 ? 12 : 8;
    const int32_t sampleBytes = maxval > 255 ? 2 : 1;
    *image = Image(width, height, bits);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < components; ++c) {
                if (p + sampleBytes > bytes.size()) return false;
                const int32_t v = sampleBytes == 2 ? (bytes[p] << 8) | bytes[p + 1] : bytes[p];
                p += sampleBytes;
                image->Set(x, y, v, c);
            }
    return true;
}

// The stream without its preset-parameters segments (0xFF 0xF8 and its length).
std::vector<uint8_t> WithoutPresetSegments(const std::vector<uint8_t> &stream) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < stream.size();) {
        if (i + 3 < stream.size() && stream[i] == 0xFF && stream[i + 1] == 0xF8) {
            i += 2 + ((stream[i + 2] << 8) | stream[i + 3]);
            continue;
        }
        out.push_back(stream[i++]);
    }
    return out;
}

struct Row {
    std::string stream, source;
    int32_t ilv, nearValue;
};

// The manifest rows whose streams an encoder with default parameters must give.
std::vector<Row> ExactEncodeRows() {
    std::vector<Row> rows;
    std::ifstream manifest(kConformanceDir + "/manifest.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::stringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (f.size() >= 10 && f[8] == "yes") rows.push_back({f[0], f[9], std::stoi(f[6]), std::stoi(f[7])});
    }
    return rows;
}

class ConformanceEncode : public ::testing::Test {
protected:
    void SetUp() override {
        if (kConformanceDir.empty())
            GTEST_SKIP() << "*** JLS_CONFORMANCE_DIR is not set: the conformance encodes did NOT run ***";
        rows_ = ExactEncodeRows();
        ASSERT_FALSE(rows_.empty()) << "no exact_encode rows in " << kConformanceDir << "/manifest.tsv";
    }
    std::vector<Row> rows_;
};

TEST_F(ConformanceEncode, BothExportsReproduceEveryExactStream) {
    for (const Row &row : rows_) {
        SCOPED_TRACE(row.stream);
        Image source;
        ASSERT_TRUE(ReadPnm(kConformanceDir + "/" + row.source, &source));
        const std::vector<uint8_t> expected =
            WithoutPresetSegments(jlstest::ReadFileBytes(kConformanceDir + "/" + row.stream));
        ASSERT_FALSE(expected.empty());

        std::vector<uint8_t> fromBuffer;
        ASSERT_EQ(savetest::SaveToBuffer(source, row.nearValue, row.ilv, &fromBuffer), StatusSuccess);
        EXPECT_TRUE(WithoutPresetSegments(fromBuffer) == expected) << "fltSaveBuffer differs";

        savetest::Toolkit toolkit;
        toolkit.image = source;
        const std::string path = jlstest::TempPath("conformance.jls");
        ASSERT_EQ(toolkit.Save(path, row.nearValue, savetest::FormatCode(row.ilv)), StatusSuccess);
        EXPECT_TRUE(WithoutPresetSegments(jlstest::ReadFileBytes(path)) == expected) << "fltSave differs";
        std::remove(path.c_str());
    }
}

}  // namespace
