// Save exports: the request checks and their order, the toolkit callbacks, the
// file and buffer outputs at their limits, and every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "save_toolkit.h"
#include "tavkern_controls.h"

namespace {

using savetest::BlankSaveImage;
using savetest::Image;
using savetest::Pattern;
using savetest::SaveImage;
using savetest::Toolkit;

// Offsets in the written headers: the scan header's NEAR and ILV bytes follow
// its component list (one component for ILV 0, else all).
size_t ScanNearOffset(const std::vector<uint8_t> &stream) {
    for (size_t i = 2; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return i + 5 + 2 * stream[i + 4];
    return 0;
}

int32_t CountScanHeaders(const std::vector<uint8_t> &stream) {
    int32_t scans = 0;
    for (size_t i = 0; i + 1 < stream.size(); ++i) scans += stream[i] == 0xFF && stream[i + 1] == 0xDA;
    return scans;
}

bool EndsWithEndOfImage(const std::vector<uint8_t> &stream) {
    return stream.size() >= 2 && stream[stream.size() - 2] == 0xFF && stream.back() == 0xD9;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavkernResetControls();
        blocksBefore_ = TavkernBlocksHeld();
        filesBefore_ = TavkernFilesOpen();
        path_ = jlstest::TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::remove(path_.c_str());
    }
    void TearDown() override {
        TavkernResetControls();
        EXPECT_EQ(TavkernBlocksHeld(), blocksBefore_) << "blocks leaked";
        EXPECT_EQ(TavkernFilesOpen(), filesBefore_) << "files left open";
        std::remove(path_.c_str());
    }
    bool FileExists() const {
        std::FILE *file = std::fopen(path_.c_str(), "rb");
        if (file != nullptr) std::fclose(file);
        return file != nullptr;
    }

    std::string path_;
    int32_t blocksBefore_ = 0, filesBefore_ = 0;
};

// The request checks of both exports, in their order: depth first, then the
// dimensions and NEAR. fltSave refuses before any callback is called.
TEST_F(SaveTest, RequestChecksAndTheirOrder) {
    struct Case {
        int32_t width, height, bits, nearValue, status;
    };
    const Case cases[] = {
        {16, 16, 32, 0, StatusUnsupportedDepth},  {0, 16, 32, 0, StatusUnsupportedDepth},
        {16, 16, 4, -1, StatusUnsupportedDepth},  {0, 16, 8, 0, StatusInvalidArgument},
        {16, 0, 8, 0, StatusInvalidArgument},     {65536, 16, 8, 0, StatusInvalidArgument},
        {16, 65536, 8, 0, StatusInvalidArgument}, {-5, 16, 8, 0, StatusInvalidArgument},
        {16, 16, 8, -1, StatusInvalidArgument},   {16, 16, 24, -300, StatusInvalidArgument},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " bits " << c.bits << " near " << c.nearValue);
        Toolkit toolkit;
        toolkit.image = BlankSaveImage(4, 4, 8);
        toolkit.declaredWidth = c.width;
        toolkit.declaredHeight = c.height;
        EXPECT_EQ(toolkit.Save(path_, c.nearValue, FormatJlsNonInterleaved, c.bits), c.status);
        EXPECT_EQ(toolkit.prepareCalls, 0);
        EXPECT_EQ(toolkit.releaseCalls, 0);
        EXPECT_FALSE(FileExists());

        std::vector<uint8_t> pixels(64, 0), output(64, 0xEE);
        const std::vector<uint8_t> header = jlstest::BitmapInfoHeader(c.width, c.height, static_cast<uint16_t>(c.bits));
        int32_t length = -1;
        EXPECT_EQ(fltSaveBuffer(pixels.data(), header.data(), output.data(), &length, c.nearValue, 0,
                                FormatJlsNonInterleaved, 0, 0),
                  c.status);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(output, std::vector<uint8_t>(64, 0xEE));
    }
}

TEST_F(SaveTest, BufferSizesAtTheLimits) {
    std::vector<uint8_t> stream;
    // 4 x 9 grey takes 36 bytes; 4 x 10 takes 40, all of them filled by the headers.
    EXPECT_EQ(savetest::SaveToBuffer(BlankSaveImage(4, 9, 8), 0, 0, &stream), StatusImageTooSmall);
    EXPECT_EQ(savetest::SaveToBuffer(BlankSaveImage(4, 10, 8), 0, 0, &stream), StatusNoCodedData);
    // A colour image of 40 bytes cannot even take its 46 header bytes: they are
    // not written (the guard band after the capacity is checked by SaveToBuffer).
    EXPECT_EQ(savetest::SaveToBuffer(BlankSaveImage(1, 10, 24), 0, 0, &stream), StatusNoCodedData);
    EXPECT_EQ(savetest::SaveToBuffer(BlankSaveImage(1, 10, 24), 0, 2, &stream), StatusNoCodedData);
    // Noise codes larger than the raw image: the stream stops at the capacity.
    // (12-bit noise fits: the capacity counts two bytes per 12-bit sample.)
    for (int32_t bits : {8, 16, 24})
        EXPECT_EQ(savetest::SaveToBuffer(SaveImage(61, 40, bits, Pattern::Noise), 0, bits == 24 ? 1 : 0, &stream),
                  StatusNoCodedData)
            << bits;
    // A flat image fits; its length is headers + coded bytes, ending in EOI.
    ASSERT_EQ(savetest::SaveToBuffer(SaveImage(8, 10, 8, Pattern::Flat), 0, 0, &stream), StatusSuccess);
    EXPECT_TRUE(EndsWithEndOfImage(stream));
}

TEST_F(SaveTest, NearAboveWhatTheStreamMayCarryCodesWithTheLargestValidNear) {
    // 16 bits: NEAR is capped at 255, the byte of the scan header.
    const Image wide = SaveImage(20, 20, 16, Pattern::Gradient);
    std::vector<uint8_t> wide255, wide300;
    ASSERT_EQ(savetest::SaveToBuffer(wide, 255, 0, &wide255), StatusSuccess);
    ASSERT_EQ(savetest::SaveToBuffer(wide, 300, 0, &wide300), StatusSuccess);
    EXPECT_EQ(wide300[ScanNearOffset(wide300)], 255);
    EXPECT_EQ(wide300, wide255);

    // 8 bits: NEAR is capped at MAXVAL / 2 = 127, as decoders require.
    const Image image = SaveImage(20, 20, 8, Pattern::Gradient);
    std::vector<uint8_t> stream127, stream255, stream300;
    ASSERT_EQ(savetest::SaveToBuffer(image, 127, 0, &stream127), StatusSuccess);
    ASSERT_EQ(savetest::SaveToBuffer(image, 255, 0, &stream255), StatusSuccess);
    ASSERT_EQ(savetest::SaveToBuffer(image, 300, 0, &stream300), StatusSuccess);
    EXPECT_EQ(stream255[ScanNearOffset(stream255)], 127);
    EXPECT_EQ(stream300, stream127);
    EXPECT_EQ(stream255, stream127);

    Toolkit toolkit;
    toolkit.image = image;
    ASSERT_EQ(toolkit.Save(path_, 300, FormatJlsNonInterleaved), StatusSuccess);
    EXPECT_EQ(jlstest::ReadFileBytes(path_), stream127);
}

TEST_F(SaveTest, NegativeHeaderHeightCodesTheRowsInMemoryOrder) {
    const Image image = SaveImage(40, 30, 24, Pattern::Gradient);
    std::vector<uint8_t> up, down;
    ASSERT_EQ(savetest::SaveToBuffer(image, 0, 2, &up), StatusSuccess);
    ASSERT_EQ(savetest::SaveToBuffer(image, 0, 2, &down, -30), StatusSuccess);
    EXPECT_EQ(up, down);
}

TEST_F(SaveTest, FormatCodeChoosesTheInterleaveOfColourImages) {
    const Image image = SaveImage(10, 6, 24, Pattern::Gradient);
    struct Case {
        int32_t formatCode, ilv, scans;
    };
    for (const Case c : {Case{999, 0, 3}, Case{FormatJlsNonInterleaved, 0, 3}, Case{FormatJlsLineInterleaved, 1, 1},
                         Case{FormatJlsSampleInterleaved, 2, 1}}) {
        Toolkit toolkit;
        toolkit.image = image;
        ASSERT_EQ(toolkit.Save(path_, 0, c.formatCode), StatusSuccess);
        const std::vector<uint8_t> file = jlstest::ReadFileBytes(path_);
        EXPECT_EQ(file[ScanNearOffset(file) + 1], c.ilv) << c.formatCode;
        EXPECT_EQ(CountScanHeaders(file), c.scans) << c.formatCode;
        EXPECT_TRUE(EndsWithEndOfImage(file));
        std::vector<uint8_t> fromBuffer;
        ASSERT_EQ(savetest::SaveToBuffer(image, 0, c.ilv, &fromBuffer), StatusSuccess);
        EXPECT_EQ(file, fromBuffer) << "both exports write the same stream";
    }
}

TEST_F(SaveTest, CallbacksSeeTheRequestAndRowsComeBottomUpForKinds3And4) {
    const Image image = SaveImage(5, 3, 16, Pattern::Gradient);
    for (int32_t kind : {3, 4}) {
        Toolkit toolkit;
        toolkit.image = image;
        toolkit.storageKind = kind;
        ASSERT_EQ(toolkit.Save(path_, 0, FormatJlsNonInterleaved), StatusSuccess);
        EXPECT_EQ(toolkit.rowsAsked, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {1, 1}, {0, 1}}));
        EXPECT_TRUE(toolkit.extraSeen);
        EXPECT_EQ(toolkit.flagsSeen & SaveFlagWideSamples, uint32_t{SaveFlagWideSamples});
        EXPECT_EQ(toolkit.releaseCalls, 1);

        // The block's first row is the toolkit's last: the stream codes the
        // image upside down, exactly as a one-call save of the flipped rows.
        const std::vector<uint8_t> file = jlstest::ReadFileBytes(path_);
        Toolkit flipped;
        flipped.image = jlstest::ImageFrom(image.width, image.height, image.components, image.bits,
                                           [&image](uint32_t x, uint32_t y, int c) { return image.at(x, 2 - y, c); });
        ASSERT_EQ(flipped.Save(path_, 0, FormatJlsNonInterleaved), StatusSuccess);
        EXPECT_EQ(file, jlstest::ReadFileBytes(path_));
    }
    Toolkit whole;
    whole.image = SaveImage(5, 3, 8, Pattern::Gradient);
    ASSERT_EQ(whole.Save(path_, 0, FormatJlsNonInterleaved), StatusSuccess);
    EXPECT_EQ(whole.rowsAsked, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}}));
    EXPECT_EQ(whole.flagsSeen & SaveFlagWideSamples, 0u);
}

TEST_F(SaveTest, CallbackFailuresReleaseOnce) {
    Toolkit refused;
    refused.image = SaveImage(8, 8, 8, Pattern::Flat);
    refused.prepareAnswer = 7;
    EXPECT_EQ(refused.Save(path_, 0, FormatJlsNonInterleaved), 7);
    EXPECT_EQ(refused.releaseCalls, 1);
    EXPECT_FALSE(FileExists()) << "no file is opened when prepareImage fails";

    Toolkit rowsFail;
    rowsFail.image = SaveImage(8, 8, 8, Pattern::Flat);
    rowsFail.storageKind = 3;
    rowsFail.failGetRowsCall = 2;
    EXPECT_EQ(rowsFail.Save(path_, 0, FormatJlsNonInterleaved), 9);
    EXPECT_EQ(rowsFail.rowsAsked.size(), 2u);
    EXPECT_EQ(rowsFail.releaseCalls, 1);

    // A block too small for the image's lines is refused before any file is
    // opened: the encoder would read past it.
    std::remove(path_.c_str());
    Toolkit shortRows;
    shortRows.image = SaveImage(8, 8, 24, Pattern::Flat);
    shortRows.bytesPerRow = 20;
    EXPECT_EQ(shortRows.Save(path_, 0, FormatJlsNonInterleaved), StatusInvalidArgument);
    EXPECT_EQ(shortRows.releaseCalls, 1);
    EXPECT_FALSE(FileExists());

    // A file that cannot be created.
    Toolkit noFile;
    noFile.image = SaveImage(8, 8, 8, Pattern::Flat);
    EXPECT_EQ(noFile.Save((jlstest::TempFolder() / "no" / "such" / "x.jls").string(), 0, FormatJlsNonInterleaved), StatusCannotCreate);
    EXPECT_EQ(noFile.releaseCalls, 1);
}

// The coded lines are gathered and written in pieces of 64 KiB or more (one
// write for the headers, one for each full piece, one after the EOI), and a
// window that holds a piece and a worst line never drops a byte: noise (about
// the worst lines, several pieces when wide) and a noisy gradient at NEAR 3
// (which the buffer save takes too when not one sample wide, and writes the
// same bytes) at every depth and interleave mode, in files of one
// piece and of several.
TEST_F(SaveTest, FileWrittenInLargePiecesAtEveryDepth) {
    constexpr size_t PieceBytes = 65536;
    struct Case {
        int32_t bits, formatCode, ilv;
    };
    for (const Case c : {Case{8, FormatJlsNonInterleaved, 0}, Case{12, FormatJlsNonInterleaved, 0},
                         Case{16, FormatJlsNonInterleaved, 0}, Case{24, FormatJlsNonInterleaved, 0},
                         Case{24, FormatJlsLineInterleaved, 1}, Case{24, FormatJlsSampleInterleaved, 2}}) {
        for (const Pattern pattern : {Pattern::Noise, Pattern::NoisyGradient}) {
            for (const int32_t width : {1, 77, 700}) {
                SCOPED_TRACE(::testing::Message() << c.bits << " bits ilv " << c.ilv << " width " << width << " "
                                                  << jlstest::PatternName(pattern));
                const bool several = width == 700;
                const int32_t nearValue = pattern == Pattern::Noise ? 0 : 3;
                Toolkit toolkit;
                toolkit.image = SaveImage(width, several ? 400 : 16, c.bits, pattern, static_cast<uint32_t>(width));
                TavkernResetControls();
                ASSERT_EQ(toolkit.Save(path_, nearValue, c.formatCode), StatusSuccess);
                const int32_t writes = TavkernWriteCount();
                const std::vector<uint8_t> file = jlstest::ReadFileBytes(path_);
                EXPECT_TRUE(EndsWithEndOfImage(file));
                EXPECT_GE(writes, 2);
                EXPECT_LE(static_cast<size_t>(writes - 2), file.size() / PieceBytes);
                if (several && pattern == Pattern::Noise) {
                    EXPECT_GT(writes, 2) << "no piece was written before the end";
                }
                if (pattern == Pattern::NoisyGradient && width > 1) {
                    std::vector<uint8_t> buffered;
                    ASSERT_EQ(savetest::SaveToBuffer(toolkit.image, nearValue, c.ilv, &buffered), StatusSuccess);
                    EXPECT_EQ(file, buffered);
                }
            }
        }
    }
}

TEST_F(SaveTest, SavingOverALongerFileLeavesNoOldTail) {
    {
        std::FILE *old = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        const std::vector<uint8_t> junk(100000, 0x5A);
        std::fwrite(junk.data(), 1, junk.size(), old);
        std::fclose(old);
    }
    Toolkit toolkit;
    toolkit.image = SaveImage(16, 16, 8, Pattern::Flat);
    ASSERT_EQ(toolkit.Save(path_, 0, FormatJlsNonInterleaved), StatusSuccess);
    const std::vector<uint8_t> file = jlstest::ReadFileBytes(path_);
    EXPECT_LT(file.size(), 100u);
    EXPECT_TRUE(EndsWithEndOfImage(file));
}

TEST_F(SaveTest, ShortWritesGiveWriteFailed) {
    struct Case {
        int32_t height, nthWrite;  // 1: the headers; 3 lines: 2 follows the EOI; 200 lines: 2 and 3 are pieces before it
    };
    for (const Case c : {Case{3, 1}, Case{3, 2}, Case{200, 2}, Case{200, 3}}) {
        SCOPED_TRACE(::testing::Message() << "height " << c.height << " write " << c.nthWrite);
        Toolkit toolkit;
        toolkit.image = SaveImage(700, c.height, 8, Pattern::Noise);
        TavkernResetControls();
        TavkernShortWrite(c.nthWrite, 1);
        EXPECT_EQ(toolkit.Save(path_, 0, FormatJlsNonInterleaved), StatusWriteFailed) << c.nthWrite;
        EXPECT_EQ(toolkit.releaseCalls, 1);
    }
}

// Every allocation made by a save fails in turn: the save answers -1, frees
// what it took, closes its file and releases the toolkit's image once.
TEST_F(SaveTest, EveryAllocationFailingInTurn) {
    struct Case {
        int32_t bits, ilv;
    };
    for (const Case c : {Case{8, 0}, Case{12, 0}, Case{16, 0}, Case{24, 0}, Case{24, 1}, Case{24, 2}}) {
        const Image image = SaveImage(7, 4, c.bits, Pattern::Stripes);
        TavkernResetControls();
        Toolkit clean;
        clean.image = image;
        ASSERT_EQ(clean.Save(path_, 1, savetest::FormatCode(c.ilv)), StatusSuccess);
        const int32_t fileAllocations = TavkernAllocationCount();
        ASSERT_GT(fileAllocations, 0);
        for (int32_t nth = 1; nth <= fileAllocations; ++nth) {
            Toolkit toolkit;
            toolkit.image = image;
            TavkernResetControls();
            TavkernFailAllocation(nth, 0);
            EXPECT_EQ(toolkit.Save(path_, 1, savetest::FormatCode(c.ilv)), StatusNoMemory) << c.bits << "/" << c.ilv << " allocation " << nth;
            EXPECT_EQ(toolkit.releaseCalls, 1);
            EXPECT_EQ(TavkernBlocksHeld(), blocksBefore_);
            EXPECT_EQ(TavkernFilesOpen(), filesBefore_);
        }

        std::vector<uint8_t> stream;
        TavkernResetControls();
        const Image large = SaveImage(7, 40, c.bits, Pattern::Flat);
        ASSERT_EQ(savetest::SaveToBuffer(large, 1, c.ilv, &stream), StatusSuccess);
        const int32_t bufferAllocations = TavkernAllocationCount();
        for (int32_t nth = 1; nth <= bufferAllocations; ++nth) {
            TavkernResetControls();
            TavkernFailAllocation(nth, 0);
            EXPECT_EQ(savetest::SaveToBuffer(large, 1, c.ilv, &stream), StatusNoMemory) << "buffer allocation " << nth;
            EXPECT_EQ(TavkernBlocksHeld(), blocksBefore_);
        }
    }
}

}  // namespace
