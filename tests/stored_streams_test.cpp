// Stored streams (tests/data/valid and tests/data/invalid, listed in
// tests/data/manifest.txt): each goes through fltLoadBuffer, fltLoad and fltInfo
// and must give the status the manifest states for each. Where a load succeeds,
// its rows must have the manifest's checksum; where fltInfo succeeds, it must
// report the manifest's shape; streams the filter wrote must come out of
// fltSaveBuffer again byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "load_support.h"
#include "support/temp_dir.h"
#include "tavkern_controls.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDataFolder = JLS_TEST_DATA_DIR;

// One line of the manifest.
struct Entry {
    std::string file;  // relative to the data folder
    int32_t loadBufferStatus = 0, loadStatus = 0, infoStatus = 0;
    int32_t width = 0, height = 0, bitsPerPixel = 0;  // the bitmap loaded into; what fltInfo reports
    std::string formatCode;                           // what fltInfo reports, or "-"
    std::string checksum;                             // of the decoded rows, or "-"
    std::string origin;                               // "peer", "filter" (re-saved) or "edited"
    int line = 0;
};

std::vector<Entry> ReadManifest() {
    std::ifstream in(kDataFolder + "/manifest.txt");
    std::vector<Entry> entries;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Entry e;
        e.line = number;
        fields >> e.file >> e.loadBufferStatus >> e.loadStatus >> e.infoStatus >> e.width >> e.height >>
            e.bitsPerPixel >> e.formatCode >> e.checksum >> e.origin;
        EXPECT_TRUE(static_cast<bool>(fields)) << "manifest line " << number << ": " << text;
        entries.push_back(e);
    }
    return entries;
}

// 64-bit FNV-1a of the samples of decoded rows, as 16 hexadecimal digits: each
// row of the entry's bitmap (padded to 4 bytes) without its padding.
std::string Checksum(const Bytes &rows, const Entry &e) {
    const size_t bits = static_cast<size_t>(e.bitsPerPixel) * static_cast<size_t>(e.width);
    const size_t stride = (bits + 31) / 32 * 4, samples = (bits + 7) / 8;
    uint64_t hash = 1469598103934665603ull;
    for (size_t row = 0; row + stride <= rows.size(); row += stride)
        for (size_t i = row; i < row + samples; ++i) {
            hash ^= rows[i];
            hash *= 1099511628211ull;
        }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The shape the stream's frame header declares: X, Y, Nf, P (zeros when the
// bytes hold no frame header).
struct Frame {
    uint32_t X = 0, Y = 0, Nf = 0, P = 0;
};

Frame FrameOf(const Bytes &stream) {
    Frame frame;
    for (size_t i = 0; i + 9 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xF7) {
            frame.P = stream[i + 4];
            frame.Y = static_cast<uint32_t>(stream[i + 5] << 8 | stream[i + 6]);
            frame.X = static_cast<uint32_t>(stream[i + 7] << 8 | stream[i + 8]);
            frame.Nf = stream[i + 9];
            break;
        }
    return frame;
}

struct InfoAnswer {
    int32_t status = 0;
    FileInfoRecord info{};
};

InfoAnswer QueryInfoOf(const Bytes &stream) {
    InfoAnswer answer;
    answer.status = loadtest::QueryInfo(stream, &answer.info);
    return answer;
}

// fltSaveBuffer of decoded rows, as the stream's own request would be made.
Bytes Resave(const Bytes &rows, const Entry &e, int32_t formatCode) {
    uint8_t header[40] = {};
    const int32_t size = 40;
    const uint16_t bits = static_cast<uint16_t>(e.bitsPerPixel);
    std::memcpy(header, &size, 4);
    std::memcpy(header + 4, &e.width, 4);
    std::memcpy(header + 8, &e.height, 4);
    std::memcpy(header + 14, &bits, 2);
    const uint32_t w = static_cast<uint32_t>(e.width), h = static_cast<uint32_t>(e.height);
    Bytes pixels(rows);
    pixels.resize(JlsSaveBufferPixelBytes(w, h, e.bitsPerPixel));
    Bytes output(JlsSaveBufferOutputBytes(w, h, e.bitsPerPixel));
    int32_t length = 0;
    const int32_t status =
        fltSaveBuffer(pixels.data(), header, output.data(), &length, 0, 0, formatCode, 0, 0);
    EXPECT_EQ(status, StatusSuccess) << e.file << ": re-saving";
    output.resize(status == StatusSuccess ? static_cast<size_t>(length) : 0);
    return output;
}

void CheckEntry(const Entry &e) {
    SCOPED_TRACE(e.file + " (manifest line " + std::to_string(e.line) + ")");
    const Bytes stream = jlstest::ReadFileBytes(kDataFolder + "/" + e.file);
    ASSERT_FALSE(stream.empty()) << "cannot read " << e.file;

    // fltLoadBuffer into exactly the bytes the public helper gives for the frame.
    const Frame frame = FrameOf(stream);
    uint32_t bytes = JlsLoadBufferBytes(frame.X, frame.Y, frame.Nf, frame.P, e.bitsPerPixel);
    if (bytes == 0) bytes = 64;  // no shape to size by: the load must refuse before writing
    const loadtest::MemoryLoad memory = loadtest::LoadMemory(stream, bytes, e.bitsPerPixel);
    EXPECT_EQ(memory.status, e.loadBufferStatus) << "fltLoadBuffer";
    EXPECT_TRUE(memory.guardIntact) << "fltLoadBuffer wrote past the image";
    if (memory.status == StatusSuccess && e.checksum != "-") {
        EXPECT_EQ(Checksum(memory.pixels, e), e.checksum) << "fltLoadBuffer rows";
    }

    // fltLoad into a bitmap of the manifest's shape.
    const loadtest::FileLoad file = loadtest::LoadFile(stream, e.bitsPerPixel, e.width, e.height);
    EXPECT_EQ(file.status, e.loadStatus) << "fltLoad";
    if (file.status == StatusSuccess && e.checksum != "-") {
        EXPECT_EQ(file.order.size(), static_cast<size_t>(e.height)) << "fltLoad rows delivered";
        EXPECT_EQ(Checksum(file.rows, e), e.checksum) << "fltLoad rows";
    }

    const InfoAnswer info = QueryInfoOf(stream);
    EXPECT_EQ(info.status, e.infoStatus) << "fltInfo";
    if (info.status == StatusSuccess) {
        EXPECT_EQ(info.info.width, e.width);
        EXPECT_EQ(info.info.height, e.height);
        EXPECT_EQ(info.info.bitsPerPixel, e.bitsPerPixel);
        EXPECT_EQ(std::to_string(info.info.formatCode), e.formatCode);
    }

    if (e.origin == "filter" && memory.status == StatusSuccess) {
        EXPECT_EQ(Resave(memory.pixels, e, info.info.formatCode), stream) << "fltSaveBuffer writes another stream";
    }

    EXPECT_EQ(TavkernBlocksHeld(), 0);
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
    EXPECT_EQ(TavkernFilesOpen(), 0);
}

TEST(StoredStreams, ValidStreamsDecodeToTheirChecksums) {
    int count = 0;
    for (const Entry &e : ReadManifest())
        if (e.file.rfind("valid/", 0) == 0) {
            EXPECT_EQ(e.loadBufferStatus, StatusSuccess) << e.file << ": a valid stream is listed as failing";
            CheckEntry(e);
            ++count;
        }
    EXPECT_GT(count, 0) << "no valid streams in " << kDataFolder;
}

TEST(StoredStreams, InvalidStreamsGiveTheirStatuses) {
    int count = 0;
    for (const Entry &e : ReadManifest())
        if (e.file.rfind("invalid/", 0) == 0) {
            EXPECT_NE(e.loadBufferStatus, StatusSuccess) << e.file << ": an invalid stream is listed as decoding";
            CheckEntry(e);
            ++count;
        }
    EXPECT_GT(count, 0) << "no invalid streams in " << kDataFolder;
}

}  // namespace
