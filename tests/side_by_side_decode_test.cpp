// The side-by-side decoders of non-interleaved colour streams, in memory and
// from a file (and the drivers on a record per component), against the
// one-thread driver: the same lines in the same order
// and the same status, on whole, cut and damaged streams, with a sink that
// refuses a line, and with every allocation failing in turn; from a file also
// the same reads between the same lines, with every read failing in turn.
#include <gtest/gtest.h>
#include <jlsfilter/jlsfilter.h>

#include <random>
#include <string>
#include <vector>

#include "codestream/stream_setup.h"
#include "decode/bit_input.h"
#include "decode/scan_drivers.h"
#include "filter/memory_rows.h"
#include "save_toolkit.h"
#include "support/temp_dir.h"
#include "tavkern_controls.h"

namespace {

using Bytes = std::vector<uint8_t>;
using savetest::Pattern;

struct Decoded {
    int32_t status = 0;
    std::vector<int32_t> rows;
    Bytes pixels;
    std::vector<int32_t> readsBeforeRow;  // file loads: the toolkit's reads so far, at each row
    int32_t reads = 0, seeks = 0;
};

struct Collector {
    Decoded *decoded;
    uint32_t lineBytes;
    int32_t refuseRow;
};

int32_t CollectLine(void *context, const uint8_t *line, int32_t row) {
    Collector *collector = static_cast<Collector *>(context);
    collector->decoded->rows.push_back(row);
    collector->decoded->readsBeforeRow.push_back(TavkernReadCount());
    collector->decoded->pixels.insert(collector->decoded->pixels.end(), line, line + collector->lineBytes);
    return row == collector->refuseRow ? 0 : StatusSuccess;
}

// The memory drivers: the one-thread one that moves the context stores, the
// one on a record per component, and the side-by-side one.
enum class Driver { OneThread, OnRecords, SideBySide };

// The stream set up as a memory load sets it up, then decoded by one driver:
// into the collector, or with intoRows into memory rows that start filled
// with 0xEE (the side-by-side driver then merges into them on its threads).
Decoded DecodeWith(const Bytes &stream, Driver driver, int32_t refuseRow, bool intoRows) {
    Decoded decoded;
    JlsState state;
    JlsOpenMemoryInput(&state, stream.data(), static_cast<uint32_t>(stream.size()));
    const JlsHeaderSource source = JlsInputHeaderSource(&state);
    decoded.status = JlsSetUpStream(&state, &source, JlsSetUpForMemoryLoad);
    if (decoded.status != StatusSuccess) return decoded;
    Collector collector{&decoded, static_cast<uint32_t>(state.lineStride), refuseRow};
    JlsMemoryRows rows;
    JlsLineSink sink{CollectLine, &collector, nullptr};
    if (intoRows) {
        decoded.pixels.assign(static_cast<size_t>(state.lineStride) * static_cast<size_t>(state.Y), 0xEE);
        JlsOpenMemoryRows(&rows, &state, decoded.pixels.data(), false);
        sink = JlsMemoryRowsSink(&rows);
    }
    decoded.status = driver == Driver::SideBySide  ? JlsDecodeNonInterleavedSideBySide(&state, &sink)
                     : driver == Driver::OnRecords ? JlsDecodeNonInterleavedOnRecords(&state, &sink)
                                                   : JlsDecodeNonInterleaved(&state, &sink);
    return decoded;
}

Decoded Decode(const Bytes &stream, Driver driver, int32_t refuseRow = -1) {
    return DecodeWith(stream, driver, refuseRow, false);
}

Decoded DecodeIntoRows(const Bytes &stream, Driver driver) { return DecodeWith(stream, driver, -1, true); }

void ExpectSameDecoding(const Bytes &stream, const std::string &what, int32_t refuseRow = -1) {
    const Decoded one = Decode(stream, Driver::OneThread, refuseRow);
    for (const Driver driver : {Driver::OnRecords, Driver::SideBySide}) {
        const Decoded other = Decode(stream, driver, refuseRow);
        const std::string by = what + (driver == Driver::OnRecords ? " (records)" : " (side by side)");
        EXPECT_EQ(other.status, one.status) << by;
        EXPECT_EQ(other.rows, one.rows) << by;
        EXPECT_TRUE(other.pixels == one.pixels) << by;
    }
    if (refuseRow >= 0) return;  // rows take every line
    const Decoded oneRows = DecodeIntoRows(stream, Driver::OneThread);
    const Decoded otherRows = DecodeIntoRows(stream, Driver::SideBySide);
    EXPECT_EQ(otherRows.status, oneRows.status) << what << " (into rows)";
    EXPECT_TRUE(otherRows.pixels == oneRows.pixels) << what << " (into rows)";
}

// The file drivers: the one-thread one, the one on a record per component
// (each through its scan's window) and the served one.
enum class FileDriver { OneThread, OnRecords, Served };

// The stream in a file, set up as a file load sets it up, then decoded by one
// file driver; read number failRead (0: none) moves at most shortTo bytes
// (negative: half); allocation number failAllocation (0: none) fails.
Decoded DecodeFile(const Bytes &stream, FileDriver driver, int32_t refuseRow = -1, int32_t failRead = 0,
                   int32_t shortTo = 0, int32_t failAllocation = 0) {
    const jlstest::TempFile file("served", stream);
    TavkernResetControls();
    TavkernShortRead(failRead, shortTo);
    if (failAllocation > 0) TavkernFailAllocation(failAllocation, 0);
    Decoded decoded;
    const int32_t handle = HostOpen(file.name(), HostOpenReadFlags, HostOpenReadPermission);
    JlsState state;
    decoded.status = JlsOpenInput(handle, &state);
    if (decoded.status == StatusSuccess) {
        const JlsHeaderSource source = JlsInputHeaderSource(&state);
        decoded.status = JlsSetUpStream(&state, &source, JlsSetUpForFileLoad);
        Collector collector{&decoded, static_cast<uint32_t>(state.lineStride), refuseRow};
        const JlsLineSink sink{CollectLine, &collector, nullptr};
        if (decoded.status == StatusSuccess)
            decoded.status = driver == FileDriver::Served      ? JlsDecodeNonInterleavedServed(&state, &sink)
                             : driver == FileDriver::OnRecords ? JlsDecodeNonInterleavedOnRecords(&state, &sink)
                                                               : JlsDecodeNonInterleaved(&state, &sink);
        JlsCloseInput(&state);
    }
    HostClose(handle);
    decoded.reads = TavkernReadCount();
    decoded.seeks = TavkernSeekCount();
    EXPECT_EQ(TavkernBlocksHeld(), 0);
    TavkernResetControls();
    return decoded;
}

void ExpectSameFileDecoding(const Bytes &stream, const std::string &what, int32_t refuseRow = -1,
                            int32_t failRead = 0, int32_t shortTo = 0) {
    const Decoded one = DecodeFile(stream, FileDriver::OneThread, refuseRow, failRead, shortTo);
    for (const FileDriver driver : {FileDriver::OnRecords, FileDriver::Served}) {
        const Decoded other = DecodeFile(stream, driver, refuseRow, failRead, shortTo);
        const std::string by = what + (driver == FileDriver::OnRecords ? " (records)" : " (served)");
        EXPECT_EQ(other.status, one.status) << by;
        EXPECT_EQ(other.rows, one.rows) << by;
        EXPECT_EQ(other.readsBeforeRow, one.readsBeforeRow) << by;
        EXPECT_EQ(other.reads, one.reads) << by;
        EXPECT_EQ(other.seeks, one.seeks) << by;
        EXPECT_TRUE(other.pixels == one.pixels) << by;
    }
}

// Fails the first allocation, then the second, and so on until a decoding
// succeeds: each failure is reported as such before any line is given, and
// nothing stays held.
template <typename DecodeFailingAllocation>
void ExpectEveryFailedAllocationReported(const DecodeFailingAllocation &decode) {
    bool succeeded = false;
    for (int32_t nth = 1; nth < 50 && !succeeded; ++nth) {
        const Decoded decoded = decode(nth);
        ASSERT_TRUE(decoded.status == StatusNoMemory || decoded.status == StatusSuccess) << decoded.status;
        if (decoded.status == StatusNoMemory) {
            EXPECT_TRUE(decoded.rows.empty()) << "allocation " << nth;
        }
        EXPECT_EQ(TavkernBlocksHeld(), 0) << "allocation " << nth;
        succeeded = decoded.status == StatusSuccess;
    }
    TavkernResetControls();
    EXPECT_TRUE(succeeded);
}

// The stream cut at `cuts` even steps (dropping the tail), then `damages`
// copies with a marker or a stray byte put into the coded data at random,
// each handed to `expect` with its name.
template <typename Expect>
void ForCutAndDamagedStreams(const Bytes &stream, const std::string &name, int cuts, int damages, std::mt19937 *rng,
                             const Expect &expect) {
    for (int i = 1; i < cuts; ++i) {
        const size_t cut = stream.size() * static_cast<size_t>(i) / static_cast<size_t>(cuts);
        expect(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
               name + " cut to " + std::to_string(cut));
    }
    for (int trial = 0; trial < damages; ++trial) {
        Bytes damaged = stream;
        const size_t at = 30 + (*rng)() % (damaged.size() - 30);
        damaged[at] = trial % 2 ? 0xFF : static_cast<uint8_t>((*rng)());
        if (at + 1 < damaged.size() && trial % 4 == 1) damaged[at + 1] = 0x90;
        expect(damaged, name + " damaged at " + std::to_string(at));
    }
}

Bytes Encode(int32_t width, int32_t height, Pattern pattern, int32_t nearValue) {
    Bytes stream;
    EXPECT_EQ(savetest::SaveToBuffer(savetest::SaveImage(width, height, 24, pattern, 5), nearValue, 0, &stream),
              StatusSuccess);
    return stream;
}

struct Shape {
    int32_t width, height;
    Pattern pattern;
    int32_t nearValue;
};

// Heights below, at and past a band of lines; runs, noise and near-lossless;
// the last two with enough coded data for the bands to go to worker threads
// (their cut streams fall on both sides of that limit), the last with more
// bands than the threads keep at once.
const Shape kShapes[] = {
    {30, 4, Pattern::Flat, 0},     {7, 63, Pattern::Stripes, 0},          {33, 64, Pattern::NoisyGradient, 0},
    {40, 65, Pattern::Flat, 0},    {17, 130, Pattern::Noise, 3},          {96, 200, Pattern::NoisyGradient, 2},
    {160, 150, Pattern::NoisyGradient, 0}, {64, 700, Pattern::NoisyGradient, 0},
};

std::string Name(const Shape &s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " " + jlstest::PatternName(s.pattern) +
           " NEAR " + std::to_string(s.nearValue);
}

TEST(SideBySideDecode, WholeStreamsAndRefusedLinesMatchTheOneThreadDriver) {
    for (const Shape &shape : kShapes) {
        const Bytes stream = Encode(shape.width, shape.height, shape.pattern, shape.nearValue);
        ExpectSameDecoding(stream, Name(shape));
        const Decoded whole = Decode(stream, Driver::SideBySide);
        EXPECT_EQ(whole.status, StatusSuccess) << Name(shape);
        EXPECT_EQ(whole.rows.size(), static_cast<size_t>(shape.height)) << Name(shape);
        for (const int32_t refuse : {0, shape.height / 2, shape.height - 1})
            ExpectSameDecoding(stream, Name(shape) + " refusing row " + std::to_string(refuse), refuse);
    }
}

// Noise lines between wholly flat ones whose value changes from band to band
// (two bands apart it comes back, so a band line may hold it already) and
// stretches of flat lines one after another, with enough coded data for the
// bands to go to the threads: the flat lines the band decoder neither fills
// nor copies again must still come out right, also when a stream is cut.
Bytes FlatLinesBetweenNoise(int32_t width, int32_t height) {
    jlstest::Image image = savetest::SaveImage(width, height, 24, Pattern::Noise, 9);
    for (int32_t y = 0; y < height; ++y) {
        const bool flat = y % 3 == 0 || y % 64 >= 40;
        for (int32_t x = 0; flat && x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c) =
                    static_cast<uint16_t>((y / 64) % 2 == 0 ? 30 + c : c == 1 ? 30 : 200);
    }
    Bytes stream;
    EXPECT_EQ(savetest::SaveToBuffer(image, 0, 0, &stream), StatusSuccess);
    return stream;
}

TEST(SideBySideDecode, FlatLinesBetweenNoiseMatchTheOneThreadDriver) {
    const Bytes stream = FlatLinesBetweenNoise(96, 600);
    ASSERT_GT(stream.size(), 40000u);
    ExpectSameDecoding(stream, "flat lines between noise");
    std::mt19937 rng(5);
    ForCutAndDamagedStreams(stream, "flat lines between noise", 12, 12, &rng,
                            [](const Bytes &s, const std::string &what) { ExpectSameDecoding(s, what); });
}

// Cut streams end inside one of the three scans (or drop scan headers);
// damaged ones put markers and stray bytes into the coded data, so each scan
// fails, or finishes early, at its own line.
TEST(SideBySideDecode, CutAndDamagedStreamsGiveTheSameLinesAndStatus) {
    std::mt19937 rng(17);
    for (const Shape &shape : kShapes) {
        const Bytes stream = Encode(shape.width, shape.height, shape.pattern, shape.nearValue);
        ForCutAndDamagedStreams(stream, Name(shape), 25, 40, &rng,
                                [](const Bytes &s, const std::string &what) { ExpectSameDecoding(s, what); });
    }
}

TEST(SideBySideDecode, EveryFailedAllocationIsReportedAndNothingStaysHeld) {
    const Bytes stream = Encode(50, 70, Pattern::NoisyGradient, 0);
    for (const Driver driver : {Driver::OnRecords, Driver::SideBySide}) {
        ExpectEveryFailedAllocationReported([&](int32_t nth) {
            TavkernResetControls();
            TavkernFailAllocation(nth, 0);
            return Decode(stream, driver);
        });
    }
    const Bytes threaded = Encode(160, 150, Pattern::NoisyGradient, 0);
    ExpectEveryFailedAllocationReported([&](int32_t nth) {
        TavkernResetControls();
        TavkernFailAllocation(nth, 0);
        return DecodeIntoRows(threaded, Driver::SideBySide);
    });
}

}  // namespace

namespace {

// Streams of several windows per scan, lines longer than a window, and ones a
// single window holds; short lines many more than the ring of lines holds.
const Shape kFileShapes[] = {
    {48, 300, Pattern::Noise, 0},   {200, 150, Pattern::NoisyGradient, 3}, {11000, 3, Pattern::Noise, 0},
    {33, 64, Pattern::Flat, 0},     {96, 200, Pattern::NoisyGradient, 0},  {40, 65, Pattern::Stripes, 2},
    {16, 900, Pattern::Noise, 0},
};

// Through fltSave, which takes streams longer than the image (noise).
Bytes EncodeByFile(const Shape &shape) {
    const std::string path = jlstest::TempPath("served-source");
    savetest::Toolkit toolkit;
    toolkit.image = savetest::SaveImage(shape.width, shape.height, 24, shape.pattern, 5);
    EXPECT_EQ(toolkit.Save(path, shape.nearValue, savetest::FormatCode(0)), StatusSuccess);
    Bytes stream = jlstest::ReadFileBytes(path);
    std::remove(path.c_str());
    return stream;
}

TEST(ServedDecode, WholeStreamsAndRefusedLinesMatchTheOneThreadDriver) {
    for (const Shape &shape : kFileShapes) {
        const Bytes stream = EncodeByFile(shape);
        ExpectSameFileDecoding(stream, Name(shape));
        const Decoded whole = DecodeFile(stream, FileDriver::Served);
        EXPECT_EQ(whole.status, StatusSuccess) << Name(shape);
        EXPECT_EQ(whole.rows.size(), static_cast<size_t>(shape.height)) << Name(shape);
        for (const int32_t refuse : {0, shape.height / 2, shape.height - 1})
            ExpectSameFileDecoding(stream, Name(shape) + " refusing row " + std::to_string(refuse), refuse);
    }
}

// Each read failing in turn, to nothing and to half of it, fails the same line
// of the same scan with the same status, after the same reads.
TEST(ServedDecode, EveryFailedReadGivesTheOneThreadOutcome) {
    for (const Shape &shape : kFileShapes) {
        const Bytes stream = EncodeByFile(shape);
        const int32_t reads = DecodeFile(stream, FileDriver::OneThread).reads;
        for (const int32_t shortTo : {0, -1})
            for (int32_t nth = 1; nth <= reads; ++nth)
                ExpectSameFileDecoding(stream, Name(shape) + " read " + std::to_string(nth) + " short to " +
                                       std::to_string(shortTo), -1, nth, shortTo);
    }
}

TEST(ServedDecode, CutAndDamagedStreamsGiveTheSameLinesReadsAndStatus) {
    std::mt19937 rng(29);
    for (const Shape &shape : kFileShapes) {
        const Bytes stream = EncodeByFile(shape);
        ForCutAndDamagedStreams(stream, Name(shape), 13, 16, &rng,
                                [](const Bytes &s, const std::string &what) { ExpectSameFileDecoding(s, what); });
    }
}

TEST(ServedDecode, EveryFailedAllocationIsReportedAndNothingStaysHeld) {
    const Bytes stream = EncodeByFile(kFileShapes[0]);
    for (const FileDriver driver : {FileDriver::OnRecords, FileDriver::Served})
        ExpectEveryFailedAllocationReported([&](int32_t nth) { return DecodeFile(stream, driver, -1, 0, 0, nth); });
}

}  // namespace
