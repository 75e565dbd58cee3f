// The conformance streams: every stream with an expected decode gives exactly
// its samples through the memory load and through the file load on both roads;
// the streams without one end in a status, decoded or refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "load_support.h"
#include "support/pnm.h"

using namespace loadtest;

namespace {

// Decodes the streams listed in the manifest through LoadMemory and LoadFile. Rows that name a
// picture must give its samples, compared row by row by ExpectRows. Rows with "-" in that column
// only have to return with the guard intact and no more rows than the picture has. Both tests use
// the fixture, which skips them when no folder is configured, and both check after each stream
// that nothing is still held.
const std::string kFolder = JLS_CONFORMANCE_DIR;


struct Row {
    std::string stream, expected;
    uint32_t width, height, components, bits;
};

// A line counts only if all eight fields parse, which is why ilv and nearValue are read and then
// dropped. A manifest that cannot be opened gives an empty list.
std::vector<Row> Manifest() {
    std::vector<Row> rows;
    std::ifstream in(kFolder + "/manifest.tsv");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row row;
        int ilv = 0, nearValue = 0;
        if (fields >> row.stream >> row.expected >> row.width >> row.height >> row.components >> row.bits >> ilv >>
            nearValue)
            rows.push_back(row);
    }
    return rows;
}

// Compares the samples of each decoded row, padding aside.
void ExpectRows(const Bytes &got, uint32_t gotStride, const Bytes &want, uint32_t wantStride, uint32_t used,
                uint32_t height, const std::string &what) {
    // Checked first, because the comparisons below would otherwise read past the end of a short
    // result.
    ASSERT_GE(got.size(), static_cast<size_t>(gotStride) * height) << what;
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(0, std::memcmp(&got[y * gotStride], &want[y * wantStride], used)) << what << ", row " << y;
}

class ConformanceDecode : public testing::Test {
protected:
    void SetUp() override {
        // Skipping here returns from SetUp and keeps the test body from running.
        if (kFolder.empty())
            GTEST_SKIP() << "*** JLS_CONFORMANCE_DIR is not configured: the conformance streams are NOT decoded ***";
        TavkernResetControls();
    }
};

}  // namespace

TEST_F(ConformanceDecode, ExpectedDecodesOnEveryRoad) {
    const std::vector<Row> manifest = Manifest();
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << kFolder;
    int decoded = 0;
    for (const Row &row : manifest) {
        if (row.expected == "-") continue;
        SCOPED_TRACE(row.stream);
        const Bytes stream = jlstest::ReadFileBytes(kFolder + "/" + row.stream);
        jlstest::Image picture;
        ASSERT_TRUE(jlstest::ReadPnm(kFolder + "/" + row.expected, &picture)) << row.expected;
        ASSERT_EQ(picture.width, row.width);
        ASSERT_EQ(picture.height, row.height);
        ASSERT_EQ(static_cast<uint32_t>(picture.components), row.components);
        const Bytes pictureRows = jlstest::ToFilterRows(picture, false);
        const uint32_t stride = LineBytes(row.width, row.components, row.bits);
        // Sample bytes without padding: 10 RGB pixels of 8 bits use 30 bytes, 10 grey pixels of 16
        // bits use 20.
        const uint32_t used = row.width * row.components * (row.bits <= 8 ? 1 : 2);
        const uint32_t height = row.height;

        // The memory load is compared with unpacked rows at every depth, 12-bit grey included.
        const MemoryLoad memory = LoadMemory(stream, static_cast<size_t>(stride) * height);
        ASSERT_EQ(memory.status, StatusSuccess);
        EXPECT_TRUE(memory.guardIntact);
        ExpectRows(memory.pixels, stride, pictureRows, stride, used, height, "memory");

        // 12-bit grey files are delivered packed.
        const bool packed = row.bits == 12 && row.components == 1;
        const Bytes want = jlstest::ToFilterRows(picture, packed);
        // Packed rows are rounded up to 4 bytes: 10 pixels are 120 bits, so (120 + 31) / 32 * 4 =
        // 16. The whole stride is then compared, padding included.
        const uint32_t wantStride = packed ? (12 * row.width + 31) / 32 * 4 : stride;
        const uint32_t wantUsed = packed ? wantStride : used;
        const int32_t workBits = packed ? 12 : row.components == 3 ? 32 : row.bits <= 8 ? 8 : 16;
        for (const int32_t bitmapBits : {24, workBits}) {
            const FileLoad file = LoadFile(stream, bitmapBits, static_cast<int32_t>(row.width),
                                           static_cast<int32_t>(height));
            ASSERT_EQ(file.status, StatusSuccess) << bitmapBits << " bits";
            ASSERT_EQ(file.order.size(), height);
            // Rows lie at the bitmap's stride, not the samples': width 10 at 24 bits gives 32
            // bytes, of which an 8-bit grey row is compared over its first 10.
            const uint32_t rowBytes = (static_cast<uint32_t>(bitmapBits) * row.width + 31) / 32 * 4;
            ExpectRows(file.rows, rowBytes, want, wantStride, wantUsed, height,
                       bitmapBits == 24 ? "file, direct" : "file, work bitmap");
        }
        ExpectNothingHeld();
        ++decoded;
    }
    // Without a minimum, a manifest holding only "-" rows would pass with nothing decoded.
    EXPECT_GE(decoded, 10);
}

TEST_F(ConformanceDecode, StreamsWithoutExpectedDecodeEndInAStatus) {
    for (const Row &row : Manifest()) {
        if (row.expected != "-") continue;
        SCOPED_TRACE(row.stream);
        const Bytes stream = jlstest::ReadFileBytes(kFolder + "/" + row.stream);
        // Sized for 16-bit samples whatever depth the manifest gives.
        const size_t pixels = static_cast<size_t>(LineBytes(row.width, row.components, 16)) * row.height;
        const MemoryLoad memory = LoadMemory(stream, pixels);
        EXPECT_TRUE(memory.guardIntact);
        for (const int32_t bitmapBits : {24, 32}) {
            const FileLoad file = LoadFile(stream, bitmapBits, static_cast<int32_t>(row.width),
                                           static_cast<int32_t>(row.height));
            // A load refused midway may have delivered fewer rows, so only the upper bound is
            // fixed.
            EXPECT_LE(file.order.size(), row.height);
        }
        ExpectNothingHeld();
    }
}
