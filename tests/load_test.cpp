// Load drivers and decoding scan drivers, end to end through fltLoad and
// fltLoadBuffer: every road and layout, the statuses of each failure, streams
// the drivers refuse to hold, and what a failed or refused load leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codestream/markers.h"
#include "load_support.h"

using namespace loadtest;

namespace {

// Bytes a memory load of the stream writes, from its own headers (at least 64).
size_t DecodedBytes(const Bytes &stream) {
    JlsState state;
    JlsClearState(&state);
    if (JlsParseHeaders(&state, stream.data(), static_cast<uint32_t>(stream.size())) != StatusSuccess) return 64;
    const size_t lines = static_cast<size_t>(state.Y) * LineBytes(state.X, state.Nf, state.P);
    return lines < 64 ? 64 : lines;
}

uint32_t Pattern(uint32_t x, uint32_t y, uint32_t c, uint32_t mask) {
    return (x * 3 + y * 5 + c * 40 + (x * y) % 7) & mask;
}

// A grey or colour image together with the stream that codes it.
struct Coded {
    uint32_t width, height, components, bits;
    Bytes rows;    // decoded layout: whole bytes per sample, lines padded to 4
    Bytes stream;
};

Coded CodeImage(uint32_t width, uint32_t height, uint32_t components, uint32_t bits,
                int32_t formatCode = FormatJlsNonInterleaved, int32_t nearValue = 0) {
    Coded coded{width, height, components, bits, {}, {}};
    const uint32_t mask = (1u << bits) - 1;
    coded.rows = MakeRows(width, height, components, bits,
                          [mask](uint32_t x, uint32_t y, uint32_t c) { return Pattern(x, y, c, mask); });
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    if (bits == 12)
        coded.stream = Encode(PackRows12(coded.rows, width, height), w, h, 12, nearValue);
    else
        coded.stream = Encode(coded.rows, w, h, static_cast<uint16_t>(components == 3 ? 24 : bits), nearValue,
                              formatCode);
    return coded;
}

// A three-component 16-bit (or 12-bit) non-interleaved image: three grey scans
// coded alike, stitched behind one frame header.
Coded CodeColourPlanes(uint32_t width, uint32_t height, uint32_t bits) {
    Coded planes[3];
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t mask = (1u << bits) - 1;
        planes[c].rows = MakeRows(width, height, 1, bits, [c, mask](uint32_t x, uint32_t y, uint32_t) {
            return Pattern(x, y, c, mask) * 37 & mask;
        });
        const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
        planes[c].stream = bits == 12 ? Encode(PackRows12(planes[c].rows, width, height), w, h, 12)
                                      : Encode(planes[c].rows, w, h, 16);
    }
    Coded coded{width, height, 3, bits, {}, StitchComponents(planes[0].stream, planes[1].stream, planes[2].stream)};
    coded.rows = MakeRows(width, height, 3, bits, [&](uint32_t x, uint32_t y, uint32_t c) {
        const uint8_t *at = &planes[c].rows[y * LineBytes(width, 1, bits) + 2 * x];
        return static_cast<uint32_t>(at[0] | at[1] << 8);
    });
    return coded;
}

// Three-component 8-bit rows of 6-bit noise (so that the coded stream fits the
// save's output) and their non-interleaved stream, about two thirds the size of
// the rows.
struct NoisyPlanes {
    Bytes rows;
    Bytes stream;
};

NoisyPlanes CodeNoisyPlanes(int32_t width, int32_t height) {
    std::mt19937 rng(9);
    NoisyPlanes planes;
    planes.rows = MakeRows(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 3, 8,
                           [&rng](uint32_t, uint32_t, uint32_t) { return static_cast<uint32_t>(rng() & 63); });
    planes.stream = Encode(planes.rows, width, height, 24);
    return planes;
}

// The samples of each row, without the padding whose contents carry no meaning.
void ExpectSameSamples(const Bytes &got, uint32_t gotStride, const Coded &coded, const char *road) {
    const uint32_t stride = LineBytes(coded.width, coded.components, coded.bits);
    const uint32_t used = coded.width * coded.components * (coded.bits <= 8 ? 1 : 2);
    ASSERT_GE(got.size(), static_cast<size_t>(gotStride) * coded.height) << road;
    for (uint32_t y = 0; y < coded.height; ++y)
        ASSERT_EQ(0, std::memcmp(&got[y * gotStride], &coded.rows[y * stride], used)) << road << ", row " << y;
}

class LoadTest : public testing::Test {
protected:
    void SetUp() override { TavkernResetControls(); }
    void TearDown() override {
        TavkernResetControls();
        ExpectNothingHeld();
    }
};

}  // namespace

TEST_F(LoadTest, EveryLayoutDecodesOnEveryRoad) {
    const Coded images[] = {
        CodeImage(17, 8, 1, 8),
        CodeImage(15, 6, 1, 16),
        CodeImage(9, 7, 3, 8, FormatJlsNonInterleaved),
        CodeImage(9, 7, 3, 8, FormatJlsLineInterleaved),
        CodeImage(9, 7, 3, 8, FormatJlsSampleInterleaved),
        CodeColourPlanes(13, 8, 16),
        CodeImage(1, 64, 1, 8),
    };
    for (const Coded &coded : images) {
        SCOPED_TRACE(testing::Message() << coded.components << " x " << coded.bits << " bits, " << coded.width << " x "
                                        << coded.height);
        const uint32_t stride = LineBytes(coded.width, coded.components, coded.bits);
        const MemoryLoad memory = LoadMemory(coded.stream, static_cast<size_t>(stride) * coded.height);
        ASSERT_EQ(memory.status, StatusSuccess);
        EXPECT_TRUE(memory.guardIntact);
        ExpectSameSamples(memory.pixels, stride, coded, "memory");

        // 24 bits takes the direct road; the work-bitmap road gets a bitmap whose
        // own rows hold the line (32 bits for 8-bit colour).
        const int32_t sampleBits = coded.bits <= 8 ? 8 : 16;
        const int32_t workBits = coded.components == 3 ? (sampleBits == 8 ? 32 : 48) : sampleBits;
        for (const int32_t bitmapBits : {24, workBits}) {
            const FileLoad file = LoadFile(coded.stream, bitmapBits, static_cast<int32_t>(coded.width),
                                           static_cast<int32_t>(coded.height), static_cast<int32_t>(stride));
            ASSERT_EQ(file.status, StatusSuccess) << bitmapBits << " bits";
            ExpectSameSamples(file.rows, stride, coded, bitmapBits == 24 ? "direct" : "work bitmap");
            ASSERT_EQ(file.order.size(), coded.height);
            EXPECT_EQ(file.flags.front(), coded.height == 1 ? 15 : 7);
            EXPECT_EQ(file.flags.back(), 11);
        }
    }
}

// Component lines merge straight into the caller's rows: only the pixels are
// written there, and the padding after them keeps what the caller had in it,
// as the copy of a merged line always left it (with 16 pixels and more the
// vector merge runs, with its tail).
TEST_F(LoadTest, MemoryLoadsOfComponentLinesWriteThePixelsOfEachRowOnly) {
    const Coded images[] = {
        CodeImage(9, 5, 3, 8, FormatJlsNonInterleaved),
        CodeImage(21, 5, 3, 8, FormatJlsNonInterleaved),
        CodeImage(21, 5, 3, 8, FormatJlsLineInterleaved),
        CodeColourPlanes(13, 4, 16),
    };
    for (const Coded &coded : images) {
        SCOPED_TRACE(testing::Message() << coded.bits << " bits, " << coded.width << " wide");
        const uint32_t stride = LineBytes(coded.width, coded.components, coded.bits);
        const uint32_t used = coded.width * coded.components * (coded.bits <= 8 ? 1 : 2);
        ASSERT_LT(used, stride);
        const MemoryLoad memory = LoadMemory(coded.stream, static_cast<size_t>(stride) * coded.height);
        ASSERT_EQ(memory.status, StatusSuccess);
        ExpectSameSamples(memory.pixels, stride, coded, "memory");
        for (uint32_t y = 0; y < coded.height; ++y)
            for (uint32_t i = used; i < stride; ++i) EXPECT_EQ(memory.pixels[y * stride + i], 0xA5) << "row " << y;
    }
}

TEST_F(LoadTest, HeadersLongerThanTheFirstWindowDecodeOnEveryExport) {
    // Three 60000-byte comments before the frame header: the header parse
    // reads on past the first window (file) and over the whole buffer (memory).
    Bytes comment = {0xFF, 0xFE, 0xEA, 0x62};
    comment.resize(2 + 0xEA62, 'A');  // the marker, then the length it gives
    for (const Coded &plain : {CodeImage(17, 8, 1, 8), CodeImage(9, 7, 3, 8, FormatJlsNonInterleaved),
                               CodeImage(9, 7, 3, 8, FormatJlsSampleInterleaved)}) {
        SCOPED_TRACE(testing::Message() << plain.components << " components");
        Coded coded = plain;
        for (int i = 0; i < 3; ++i) coded.stream.insert(coded.stream.begin() + 2, comment.begin(), comment.end());

        const jlstest::TempFile file("long-headers", coded.stream);
        const int32_t handle = HostOpen(file.name(), HostOpenReadFlags, HostOpenReadPermission);
        FileInfoRecord info{};
        InfoRecord query{};
        query.fileHandle = handle;
        query.fileInfo = &info;
        EXPECT_EQ(fltInfo(&query), StatusSuccess);
        HostClose(handle);
        EXPECT_EQ(info.width, static_cast<int32_t>(coded.width));
        EXPECT_EQ(info.height, static_cast<int32_t>(coded.height));

        const uint32_t stride = LineBytes(coded.width, coded.components, coded.bits);
        const MemoryLoad memory = LoadMemory(coded.stream, static_cast<size_t>(stride) * coded.height);
        ASSERT_EQ(memory.status, StatusSuccess);
        ExpectSameSamples(memory.pixels, stride, coded, "memory");
        const FileLoad load = LoadFile(coded.stream, 24, static_cast<int32_t>(coded.width),
                                       static_cast<int32_t>(coded.height), static_cast<int32_t>(stride));
        ASSERT_EQ(load.status, StatusSuccess);
        ExpectSameSamples(load.rows, stride, coded, "file");
    }
}

TEST_F(LoadTest, RowsReachTheToolkitByTheRoadTheBitmapChooses) {
    const Coded grey = CodeImage(16, 8, 1, 8);
    // 8 bits: the grey ramp is in place before the first row, which comes through the work bitmap.
    const FileLoad eight = LoadFile(grey.stream, 8, 16, 8);
    ASSERT_EQ(eight.status, StatusSuccess);
    ASSERT_EQ(eight.paletteEntriesAtFirstRow, 256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        ASSERT_EQ(0, std::memcmp(&eight.paletteAtFirstRow[4 * i], entry, 4)) << i;
    }
    EXPECT_EQ(eight.bitmapsHeldDuringCallback, 1);
    // 24 bits: no palette, no work bitmap.
    const FileLoad direct = LoadFile(grey.stream, 24, 16, 8);
    ASSERT_EQ(direct.status, StatusSuccess);
    EXPECT_EQ(direct.paletteEntriesAtFirstRow, 0);
    EXPECT_EQ(direct.bitmapsHeldDuringCallback, 0);
    // 16 bits: no palette, rows through the work bitmap.
    const Coded wide = CodeImage(16, 8, 1, 16);
    const FileLoad sixteen = LoadFile(wide.stream, 16, 16, 8);
    ASSERT_EQ(sixteen.status, StatusSuccess);
    EXPECT_EQ(sixteen.paletteEntriesAtFirstRow, 0);
    EXPECT_EQ(sixteen.bitmapsHeldDuringCallback, 1);
    ExpectSameSamples(sixteen.rows, 32, wide, "16-bit work bitmap");
}

TEST_F(LoadTest, TwelveBitGreyIsPacked) {
    // Memory loads pack when asked for 12 bits; X = 3 gives 8 bytes a line.
    constexpr uint32_t kRows = 12;
    Bytes rows = MakeRows(3, kRows, 1, 16, [](uint32_t x, uint32_t y, uint32_t) {
        const uint32_t values[3] = {0x123, 0x456, 0x789};
        return values[x] + y;
    });
    const Bytes stream = Encode(PackRows12(rows, 3, kRows), 3, kRows, 12);
    const MemoryLoad packed = LoadMemory(stream, 8 * kRows, 12);
    ASSERT_EQ(packed.status, StatusSuccess);
    EXPECT_TRUE(packed.guardIntact);
    EXPECT_EQ(Bytes(packed.pixels.begin(), packed.pixels.begin() + 16),
              (Bytes{0x23, 0x61, 0x45, 0x89, 0x07, 0, 0, 0, 0x24, 0x71, 0x45, 0x8A, 0x07, 0, 0, 0}));
    EXPECT_EQ(packed.pixels, PackRows12(rows, 3, kRows));
    // Any other request gives 16-bit samples (the line padding is not written).
    const MemoryLoad wide = LoadMemory(stream, 8 * kRows, 16);
    ASSERT_EQ(wide.status, StatusSuccess);
    EXPECT_EQ(Bytes(wide.pixels.begin(), wide.pixels.begin() + 16),
              (Bytes{0x23, 0x01, 0x56, 0x04, 0x89, 0x07, 0xA5, 0xA5, 0x24, 0x01, 0x57, 0x04, 0x8A, 0x07, 0xA5, 0xA5}));
    // A file load always delivers the packed line.
    const FileLoad file = LoadFile(stream, 12, 3, kRows);
    ASSERT_EQ(file.status, StatusSuccess);
    EXPECT_EQ(file.rows, packed.pixels);
    // An 8-bit stream is never packed.
    const Coded eight = CodeImage(16, 8, 1, 8);
    const MemoryLoad notPacked = LoadMemory(eight.stream, 16 * 8, 12);
    ASSERT_EQ(notPacked.status, StatusSuccess);
    ExpectSameSamples(notPacked.pixels, 16, eight, "8-bit, 12 asked");
}

TEST_F(LoadTest, TwelveBitColourKeepsEverySampleAtSixteenBits) {
    const Coded colour = CodeColourPlanes(13, 8, 12);
    const uint32_t stride = LineBytes(13, 3, 12);
    const MemoryLoad memory = LoadMemory(colour.stream, stride * 8, 12);
    ASSERT_EQ(memory.status, StatusSuccess);
    EXPECT_TRUE(memory.guardIntact);
    ExpectSameSamples(memory.pixels, stride, colour, "memory, 12 asked");
    const FileLoad file = LoadFile(colour.stream, 48, 13, 8);
    ASSERT_EQ(file.status, StatusSuccess);
    ExpectSameSamples(file.rows, stride, colour, "file");
}

TEST_F(LoadTest, BitmapRowsLongerThanTheLineReadNothingPastIt) {
    // 9 colour pixels take 28 bytes a line; the bitmaps' rows are longer. The
    // row callback reads whole bitmap rows, so a short line would be caught.
    // Component lines are merged straight into the delivered line.
    for (const int32_t format : {FormatJlsSampleInterleaved, FormatJlsNonInterleaved, FormatJlsLineInterleaved}) {
        const Coded colour = CodeImage(9, 7, 3, 8, format);
        for (const int32_t bitmapBits : {24, 64}) {
            const FileLoad file = LoadFile(colour.stream, bitmapBits, 9, 7, 72);
            ASSERT_EQ(file.status, StatusSuccess) << format << " " << bitmapBits;
            ExpectSameSamples(file.rows, 72, colour, "long rows");
            for (uint32_t y = 0; y < 7; ++y)
                for (uint32_t i = 27; i < 72; ++i)
                    ASSERT_EQ(file.rows[y * 72 + i], 0) << format << " " << bitmapBits << " row " << y;
        }
    }
}

TEST_F(LoadTest, FullWidthLinesDecode) {
    const Coded wide = CodeImage(65535, 2, 1, 8);
    const uint32_t stride = LineBytes(65535, 1, 8);
    const MemoryLoad memory = LoadMemory(wide.stream, stride * 2);
    ASSERT_EQ(memory.status, StatusSuccess);
    ExpectSameSamples(memory.pixels, stride, wide, "memory");
    const FileLoad file = LoadFile(wide.stream, 8, 65535, 2);
    ASSERT_EQ(file.status, StatusSuccess);
    ExpectSameSamples(file.rows, stride, wide, "file");
}

TEST_F(LoadTest, LinesLongerThanTheFileWindowResumeWhereTheyEnded) {
    // Noisy 16-bit lines of 8000 samples code to more than 10240 bytes each, so
    // each line's window is refilled inside the line; three such components in
    // one non-interleaved stream move the window between scans on every line.
    uint32_t seed = 12345;
    auto noise = [&seed](uint32_t, uint32_t, uint32_t) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) & 0x3FFF;
    };
    Coded planes[3];
    for (Coded &plane : planes) {
        plane = Coded{8000, 3, 1, 16, MakeRows(8000, 3, 1, 16, noise), {}};
        plane.stream = Encode(plane.rows, 8000, 3, 16);
        ASSERT_GT(plane.stream.size(), 3u * 10240);
    }
    const FileLoad grey = LoadFile(planes[0].stream, 16, 8000, 3);
    ASSERT_EQ(grey.status, StatusSuccess);
    ExpectSameSamples(grey.rows, 16000, planes[0], "grey");

    Coded colour{8000, 3, 3, 16, {}, StitchComponents(planes[0].stream, planes[1].stream, planes[2].stream)};
    colour.rows = MakeRows(8000, 3, 3, 16, [&](uint32_t x, uint32_t y, uint32_t c) {
        return static_cast<uint32_t>(planes[c].rows[y * 16000 + 2 * x] | planes[c].rows[y * 16000 + 2 * x + 1] << 8);
    });
    const FileLoad file = LoadFile(colour.stream, 48, 8000, 3);
    ASSERT_EQ(file.status, StatusSuccess);
    ExpectSameSamples(file.rows, 48000, colour, "three scans");
}

TEST_F(LoadTest, StatusesOfBothExports) {
    const Coded grey = CodeImage(16, 8, 1, 8);
    const size_t frame = FrameAt(grey.stream);

    // Nothing but headers: no coded byte follows them.
    const Bytes headersOnly(grey.stream.begin(), grey.stream.begin() + static_cast<long>(ScanAt(grey.stream) + 10));
    EXPECT_EQ(LoadMemory(headersOnly, 128).status, StatusNoCodedData);
    EXPECT_EQ(LoadFile(headersOnly, 8, 16, 8).status, StatusNoCodedData);

    // P = 4 with the preset segment's MAXVAL 255: the memory load refuses the
    // precision, the file load decodes it with 1-byte samples.
    Bytes four = grey.stream;
    four[frame] = 4;
    EXPECT_EQ(LoadMemory(four, 128).status, StatusInvalidStream);
    const FileLoad fourFile = LoadFile(four, 8, 16, 8);
    ASSERT_EQ(fourFile.status, StatusSuccess);
    ExpectSameSamples(fourFile.rows, 16, grey, "P = 4");

    // An interleave mode above 2: both loads refuse it, and no row reaches the
    // toolkit (a file load that decoded nothing must not answer success).
    Bytes ilv3 = grey.stream;
    ilv3[ScanAt(ilv3) + 8] = 3;
    EXPECT_EQ(LoadMemory(ilv3, 128).status, StatusInvalidStream);
    const FileLoad ilv3File = LoadFile(ilv3, 8, 16, 8);
    EXPECT_EQ(ilv3File.status, StatusInvalidStream);
    EXPECT_TRUE(ilv3File.order.empty());

    // A file that does not exist.
    LoadRecord missing{};
    const std::u16string name = u"/nonexistent/folder/x.jls";
    BitmapRecord target{};
    missing.fileName = name.c_str();
    missing.bitmap = &target;
    EXPECT_EQ(fltLoad(&missing), StatusCannotOpen);
}

TEST_F(LoadTest, StreamsTheDriversCannotHoldAreRefusedBeforeDecoding) {
    // The file load makes none of the memory load's checks; these streams would
    // make a driver reach outside its buffers.
    const Coded colour = CodeImage(16, 8, 3, 8, FormatJlsLineInterleaved);
    const Coded sample = CodeImage(16, 8, 3, 8, FormatJlsSampleInterleaved);
    const Coded planes = CodeImage(16, 8, 3, 8, FormatJlsNonInterleaved);
    struct Case {
        const char *name;
        const Coded *coded;
        size_t offset;  // from the frame header's parameters
        uint8_t value;
        int32_t status;
    };
    const Case cases[] = {
        {"ILV 1 with two components", &colour, 5, 2, StatusUnsupportedComponents},
        {"ILV 1 with four components", &colour, 5, 4, StatusUnsupportedComponents},
        {"ILV 1 with one component", &colour, 5, 1, StatusInvalidStream},
        {"ILV 2 with two components", &sample, 5, 2, StatusUnsupportedComponents},
        {"ILV 2 with one component", &sample, 5, 1, StatusInvalidStream},
        {"ILV 0 with four components", &planes, 5, 4, StatusUnsupportedComponents},
        {"no components", &planes, 5, 0, StatusUnsupportedComponents},
        {"P of 0", &planes, 0, 0, StatusInvalidStream},
        {"P of 17", &planes, 0, 17, StatusInvalidStream},
        {"X of 0", &planes, 3, 0, StatusInvalidStream},  // with the high byte already 0
    };
    for (const Case &c : cases) {
        Bytes stream = c.coded->stream;
        stream[FrameAt(stream) + c.offset] = c.value;
        if (c.offset == 3) stream[FrameAt(stream) + 4] = 0;
        TavkernResetControls();
        const FileLoad file = LoadFile(stream, 24, 16, 8);
        EXPECT_EQ(file.status, c.status) << c.name;
        EXPECT_TRUE(file.order.empty()) << c.name;
        // Only the file window and nothing of the drivers was allocated.
        EXPECT_EQ(TavkernAllocationCount(), 1) << c.name;
        ExpectNothingHeld();
    }
    // Two non-interleaved components are within what the driver holds.
    Bytes two = planes.stream;
    two[FrameAt(two) + 5] = 2;
    EXPECT_EQ(LoadFile(two, 16, 16, 8).status, StatusSuccess);
}

TEST_F(LoadTest, ScanOffsetsPastTheStreamEndAsEndOfData) {
    // The third scan header's length points far past the end of the stream.
    Coded planes = CodeImage(16, 8, 3, 8, FormatJlsNonInterleaved);
    const size_t third = ScanAt(planes.stream, ScanAt(planes.stream, ScanAt(planes.stream) + 2) + 2);
    ASSERT_LT(third, planes.stream.size());
    planes.stream[third + 2] = 0xFF;
    planes.stream[third + 3] = 0xF0;
    EXPECT_EQ(LoadMemory(planes.stream, 48 * 8).status, StatusNoCodedData);
    const FileLoad file = LoadFile(planes.stream, 24, 16, 8);
    EXPECT_EQ(file.status, StatusNoCodedData);
    EXPECT_TRUE(file.order.empty());
}

TEST_F(LoadTest, FailuresInsideTheImage) {
    const Coded grey = CodeImage(16, 8, 1, 8);
    // The stream ends inside line 5 (found by decoding prefixes): lines 0 to 4
    // reached memory, and on the work-bitmap road no row reached the toolkit.
    size_t cut = grey.stream.size();
    for (size_t n = ScanAt(grey.stream) + 11; n < grey.stream.size(); ++n) {
        Bytes prefix(grey.stream.begin(), grey.stream.begin() + static_cast<long>(n));
        const MemoryLoad memory = LoadMemory(prefix, 128);
        if (memory.status == StatusNoCodedData &&
            std::memcmp(memory.pixels.data(), grey.rows.data(), 5 * 16) == 0) {
            cut = n;
            break;
        }
    }
    ASSERT_LT(cut, grey.stream.size());
    const Bytes truncated(grey.stream.begin(), grey.stream.begin() + static_cast<long>(cut));
    const FileLoad work = LoadFile(truncated, 8, 16, 8);
    EXPECT_EQ(work.status, StatusNoCodedData);
    EXPECT_TRUE(work.order.empty());
    ExpectNothingHeld();
    const FileLoad direct = LoadFile(truncated, 24, 16, 8);
    EXPECT_EQ(direct.status, StatusNoCodedData);
    EXPECT_GE(direct.order.size(), 5u);

    // A row callback answering 0 for row 1 on the work-bitmap road.
    const FileLoad refused = LoadFile(grey.stream, 8, 16, 8, 0, 1);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.order, (std::vector<int32_t>{0, 1}));
}

TEST_F(LoadTest, ImageShorterThanTheBitmapLeavesNothingHeld) {
    // The bitmap's last row never arrives, so the work bitmap delivers nothing;
    // its collected rows are released when the load ends (TearDown checks).
    const Coded grey = CodeImage(16, 8, 1, 8);
    const FileLoad file = LoadFile(grey.stream, 8, 16, 10);
    EXPECT_EQ(file.status, StatusSuccess);
    EXPECT_TRUE(file.order.empty());
}

TEST_F(LoadTest, HostFailuresReleaseEverything) {
    const Coded planes = CodeImage(16, 8, 3, 8, FormatJlsNonInterleaved);

    // The first read of the window falls short.
    TavkernShortRead(1, 10);
    EXPECT_EQ(LoadFile(planes.stream, 24, 16, 8).status, StatusReadFailed);
    ExpectNothingHeld();
    // A stream the first window holds whole is read that once: the scans are
    // located and decoded in that window.
    TavkernResetControls();
    EXPECT_EQ(LoadFile(planes.stream, 24, 16, 8).status, StatusSuccess);
    EXPECT_EQ(TavkernReadCount(), 1);
    // A read while locating the scans of a longer stream falls short.
    const NoisyPlanes noisy = CodeNoisyPlanes(64, 64);
    ASSERT_GT(noisy.stream.size(), size_t{JlsFileWindowBytes});
    TavkernResetControls();
    TavkernShortRead(2, 10);
    EXPECT_EQ(LoadFile(noisy.stream, 24, 64, 64).status, StatusScanReadFailed);
    ExpectNothingHeld();

    // Every allocation failing in turn, on every road and driver.
    const Coded others[] = {planes, CodeImage(16, 8, 3, 8, FormatJlsLineInterleaved),
                            CodeImage(16, 8, 3, 8, FormatJlsSampleInterleaved), CodeImage(16, 8, 1, 12)};
    for (const Coded &coded : others) {
        const uint32_t stride = coded.bits == 12 ? 24 : LineBytes(16, 3, 8);
        for (const int32_t bitmapBits : {8, 24}) {
            int32_t status = StatusNoMemory;
            for (int32_t nth = 1; status == StatusNoMemory && nth < 100; ++nth) {
                TavkernResetControls();
                TavkernFailAllocation(nth, 0);
                status = LoadFile(coded.stream, bitmapBits, static_cast<int32_t>(coded.width),
                                  static_cast<int32_t>(coded.height))
                             .status;
                ASSERT_TRUE(status == StatusNoMemory || status == StatusSuccess) << status;
                ExpectNothingHeld();
            }
            EXPECT_EQ(status, StatusSuccess);
        }
        for (int32_t nth = 1; nth < 100; ++nth) {
            TavkernResetControls();
            TavkernFailAllocation(nth, 0);
            const int32_t status = LoadMemory(coded.stream, stride * coded.height, 12).status;
            ASSERT_TRUE(status == StatusNoMemory || status == StatusSuccess) << status;
            ExpectNothingHeld();
            if (status == StatusSuccess) break;
        }
    }
}

TEST_F(LoadTest, ShortReadWhileDecodingPlanesIsAFailure) {
    // A noise image whose three planes each code to several windows. Each
    // plane reads on through a window of its own, so the load reads the file
    // about once besides locating the scans, not once per line and plane.
    // Every read of the load, falling short to 0 or 1 bytes in turn, ends in a
    // failure status: the scan search's reads (which bring the first windows of
    // the first two planes) give the scan read failure, the first read of the
    // last plane's window the read failure.
    const NoisyPlanes noisy = CodeNoisyPlanes(128, 256);
    const Bytes &rows = noisy.rows;
    const Bytes &stream = noisy.stream;
    const size_t windows = stream.size() / JlsFileWindowBytes;
    ASSERT_GT(windows, 6u);

    TavkernResetControls();
    const FileLoad clean = LoadFile(stream, 24, 128, 256);
    ASSERT_EQ(clean.status, StatusSuccess);
    ASSERT_EQ(clean.rows, rows);
    const int32_t reads = TavkernReadCount();
    // The scan search reads up to the third scan, the decoding once through.
    EXPECT_LE(static_cast<size_t>(reads), 2 * windows + 8);

    int32_t readFailures = 0, scanReadFailures = 0;
    for (const int32_t bytes : {0, 1})
        for (int32_t nth = 1; nth <= reads; ++nth) {
            TavkernResetControls();
            TavkernShortRead(nth, bytes);
            const int32_t status = LoadFile(stream, 24, 128, 256).status;
            ASSERT_NE(status, StatusSuccess) << "read " << nth << " short to " << bytes;
            ASSERT_TRUE(status == StatusReadFailed || status == StatusScanReadFailed || status == StatusNoCodedData)
                << status;
            readFailures += status == StatusReadFailed;
            scanReadFailures += status == StatusScanReadFailed;
            ExpectNothingHeld();
        }
    EXPECT_GE(readFailures, 2);
    EXPECT_GE(scanReadFailures, 2 * 3);
}

TEST_F(LoadTest, ZeroRunsAcrossTheWindowDecodeAlikeOnBothRoads) {
    // Corrupt grey streams with a long run of zero bytes over the first
    // window's end: counting that run makes the file road re-read its window,
    // which the memory road never does. Both must read the same bits: the
    // same status, and the rows the file road hands over are the memory road's.
    for (const char *name : {"zero-run-across-window-pixels.jls", "zero-run-across-window-status.jls"}) {
        SCOPED_TRACE(name);
        const Bytes stream = jlstest::ReadFileBytes(std::string(JLS_TEST_DATA_DIR) + "/" + name);
        ASSERT_GT(stream.size(), static_cast<size_t>(JlsFileWindowBytes));
        JlsState header;
        JlsClearState(&header);
        ASSERT_EQ(JlsParseHeaders(&header, stream.data(), static_cast<uint32_t>(stream.size())), StatusSuccess);
        const uint32_t width = header.X, height = header.Y, stride = LineBytes(width, 1, 8);
        const MemoryLoad memory = LoadMemory(stream, static_cast<size_t>(stride) * height);
        const FileLoad file = LoadFile(stream, 24, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                       static_cast<int32_t>(stride));
        EXPECT_EQ(file.status, memory.status);
        const size_t delivered = file.order.size() * stride;
        ASSERT_LE(delivered, memory.pixels.size());
        if (memory.status == StatusSuccess) {
            EXPECT_EQ(file.order.size(), height);
        }
        EXPECT_EQ(0, std::memcmp(file.rows.data(), memory.pixels.data(), delivered));
    }
}

// The stream with an APP8 segment of the given length field and parameters
// right after the start of image.
Bytes WithApp8(const Bytes &stream, uint16_t length, const Bytes &parameters) {
    Bytes segment = {0xFF, 0xE8, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    segment.insert(segment.end(), parameters.begin(), parameters.end());
    Bytes out(stream);
    out.insert(out.begin() + 2, segment.begin(), segment.end());
    return out;
}

Bytes NamingTransform(uint8_t id) { return {'m', 'r', 'f', 'x', id}; }

TEST_F(LoadTest, ColourTransformsTheDecoderCannotUndoAreRefusedOthersLeaveSamplesAlone) {
    // Undoing known transforms is checked against the peer's streams; here are
    // the segments that must not change the samples, and those that must be
    // refused by all three decode exports rather than delivered as RGB.
    const Coded pixels = CodeImage(9, 7, 3, 8, FormatJlsSampleInterleaved);
    const Coded planes = CodeImage(9, 7, 3, 8, FormatJlsNonInterleaved);
    const Coded grey = CodeImage(9, 7, 1, 8);
    Bytes twelveBits = WithApp8(pixels.stream, 7, NamingTransform(1));
    twelveBits[FrameAt(twelveBits)] = 12;
    Bytes lastNamesNone = WithApp8(WithApp8(pixels.stream, 7, NamingTransform(0)), 7, NamingTransform(2));
    struct Case {
        const char *name;
        Bytes stream;
        const Coded *source;  // the samples a successful load delivers
        int32_t status;
    } cases[] = {
        {"unknown ID", WithApp8(pixels.stream, 7, NamingTransform(4)), nullptr, StatusInvalidStream},
        {"unknown ID 255", WithApp8(pixels.stream, 7, NamingTransform(255)), nullptr, StatusInvalidStream},
        {"unknown ID on grey", WithApp8(grey.stream, 7, NamingTransform(4)), nullptr, StatusInvalidStream},
        {"transform of 12-bit samples", twelveBits, nullptr, StatusInvalidStream},
        {"ID 0", WithApp8(pixels.stream, 7, NamingTransform(0)), &pixels, StatusSuccess},
        {"the last naming segment counts", lastNamesNone, &pixels, StatusSuccess},
        {"longer segment names nothing", WithApp8(pixels.stream, 8, {'m', 'r', 'f', 'x', 1, 0}), &pixels,
         StatusSuccess},
        {"grey", WithApp8(grey.stream, 7, NamingTransform(2)), &grey, StatusSuccess},
        {"non-interleaved planes", WithApp8(planes.stream, 7, NamingTransform(3)), &planes, StatusSuccess},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t components = c.source != nullptr ? c.source->components : 3;
        const uint32_t stride = LineBytes(9, components, 8);
        FileInfoRecord info{};
        EXPECT_EQ(QueryInfo(c.stream, &info), c.status);
        const MemoryLoad memory = LoadMemory(c.stream, static_cast<size_t>(stride) * 7);
        EXPECT_EQ(memory.status, c.status);
        const FileLoad file = LoadFile(c.stream, components == 3 ? 24 : 8, 9, 7, static_cast<int32_t>(stride));
        EXPECT_EQ(file.status, c.status);
        if (c.source == nullptr) continue;
        FileInfoRecord plain{};
        EXPECT_EQ(QueryInfo(c.source->stream, &plain), StatusSuccess);
        EXPECT_EQ(0, std::memcmp(&info, &plain, sizeof info)) << "fltInfo reports the image as delivered";
        ExpectSameSamples(memory.pixels, stride, *c.source, "memory");
        ExpectSameSamples(file.rows, stride, *c.source, "file");
    }
}

TEST_F(LoadTest, TruncatedAndCorruptedStreamsEndInAStatus) {
    // Every prefix and every single-byte change of small streams of each driver:
    // a status, no stray access (under the sanitizers), nothing held.
    const Coded images[] = {CodeImage(16, 8, 3, 8, FormatJlsNonInterleaved),
                            CodeImage(16, 8, 3, 8, FormatJlsLineInterleaved),
                            CodeImage(16, 8, 3, 8, FormatJlsSampleInterleaved), CodeImage(16, 8, 1, 12)};
    for (const Coded &coded : images) {
        const size_t pixels = DecodedBytes(coded.stream);
        for (size_t n = 1; n < coded.stream.size(); ++n) {
            const Bytes prefix(coded.stream.begin(), coded.stream.begin() + static_cast<long>(n));
            const MemoryLoad memory = LoadMemory(prefix, pixels, 12);
            ASSERT_TRUE(memory.guardIntact) << n;
            if (n % 3 == 0) (void)LoadFile(prefix, n % 2 ? 24 : 8, 16, 8);
            ExpectNothingHeld();
        }
        for (size_t i = 0; i < coded.stream.size(); ++i) {
            for (const int flip : {0x01, 0x80, 0xFF}) {
                Bytes changed = coded.stream;
                changed[i] = static_cast<uint8_t>(changed[i] ^ flip);
                // The caller's memory must hold the image the headers describe.
                const size_t needed = DecodedBytes(changed);
                if (needed > (size_t{1} << 24)) continue;
                const MemoryLoad memory = LoadMemory(changed, needed, 12);
                ASSERT_TRUE(memory.guardIntact) << i;
                if (flip == 0xFF) (void)LoadFile(changed, 24, 16, 8);
                ExpectNothingHeld();
            }
        }
    }
}
