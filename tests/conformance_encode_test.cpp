// Encoding the conformance pictures with the default parameters reproduces the
// conformance streams byte for byte, preset-parameters segments aside, through
// both save exports.
#include <gtest/gtest.h>

#include <sstream>

#include "save_toolkit.h"
#include "support/pnm.h"

namespace {

using savetest::Image;

const std::string kConformanceDir = JLS_CONFORMANCE_DIR;

// A conformance picture as the save exports take it: grey depths other than 8,
// 12 and 16 are saved at the next of those.
bool ReadPicture(const std::string &path, Image *image) {
    if (!jlstest::ReadPnm(path, image)) return false;
    if (image->bits > 8 && image->bits < 12) image->bits = 12;
    if (image->bits > 12 && image->bits < 16) image->bits = 16;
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
        ASSERT_TRUE(ReadPicture(kConformanceDir + "/" + row.source, &source));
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
