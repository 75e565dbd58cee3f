// The kernel and colour stand-ins: their services and the test controls the
// other tests rely on (fault injection, leak counts, call counters).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/temp_dir.h"
#include "tavkern_controls.h"

namespace {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavkernResetControls();
        // A baseline instead of an assumed zero, so blocks already held when the test starts are
        // not counted against it.
        blocksBefore = TavkernBlocksHeld();
        filesBefore = TavkernFilesOpen();
        // The test's own name is part of the folder name, which keeps two tests from meeting in
        // one folder.
        directory = jlstest::TempFolder() /
                    ("jls_host_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        // Disarms any fault a test left set, also when an ASSERT ended it early, so that it cannot
        // fire in the next test.
        TavkernResetControls();
        EXPECT_EQ(TavkernBlocksHeld(), blocksBefore);
        EXPECT_EQ(TavkernFilesOpen(), filesBefore);
        std::filesystem::remove_all(directory);
    }
    // The UTF-16 name of a file in the test's folder.
    std::u16string NameOf(const std::u16string &leaf) const {
        const std::u16string folder = directory.u16string();
        return folder + u"/" + leaf;
    }
    std::filesystem::path directory;
    int32_t blocksBefore = 0;
    int32_t filesBefore = 0;
};

// Reads through the standard library and not through HostRead, so checking a file neither moves
// the read counter nor uses up an armed short read.
std::string ReadWholeFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(HostTest, MemoryBlocksAreTrackedAndTagged) {
    void *first = JLS_ALLOC(10, 4, JLS_SOURCE_DECODE);
    void *second = JLS_ALLOC(0, 8, JLS_SOURCE_ENCODE);  // an empty block is still a block
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TavkernBlocksHeld(), blocksBefore + 2);
    // Calls are counted from the reset in SetUp, hence an exact 2, whereas held blocks are
    // compared with the baseline.
    EXPECT_EQ(TavkernAllocationCount(), 2);
    // 10 elements of 4 bytes make 40 bytes, and a new block is expected to be zero-filled.
    const std::vector<uint8_t> zeros(40, 0);
    EXPECT_EQ(std::memcmp(first, zeros.data(), 40), 0);

    char report[512];
    EXPECT_EQ(TavkernDescribeHeldBlocks(report, sizeof report), blocksBefore + 2);
    EXPECT_NE(std::strstr(report, "Common\\JlsDecode:"), nullptr) << report;
    EXPECT_NE(std::strstr(report, " 40 bytes"), nullptr) << report;

    JLS_FREE(first, JLS_SOURCE_DECODE);
    JLS_FREE(second, JLS_SOURCE_ENCODE);
    JLS_FREE(nullptr, JLS_SOURCE_FILTER);  // harmless
    EXPECT_EQ(TavkernBlocksHeld(), blocksBefore);
}

TEST_F(HostTest, SizesBeyond32BitsAreRefused) {
    // The product is 2^32, which would wrap to 0 in 32 bits and look like an empty block, a size
    // that is otherwise granted.
    EXPECT_EQ(HostAlloc(0x10000, 0x10000, 1, JLS_SOURCE_FILTER), nullptr);
    // Here the product 0x1FFFFFFFE would wrap to 0xFFFFFFFE.
    EXPECT_EQ(HostAlloc(0xFFFFFFFFu, 2, 1, JLS_SOURCE_FILTER), nullptr);
    EXPECT_EQ(TavkernBlocksHeld(), blocksBefore);
}

TEST_F(HostTest, AllocationFaultsFireOnTheNthCall) {
    struct Case { int32_t nth; int32_t everyAfter; const char *expected; };  // 'o' ok, 'x' null
    // With everyAfter 0 only call nth fails; with 1 every later call fails too, so {2, 1} gives
    // "oxxx". An nth of 0 arms nothing, whatever everyAfter says.
    for (const Case &c : {Case{1, 0, "xooo"}, Case{3, 0, "ooxo"}, Case{2, 1, "oxxx"}, Case{0, 1, "oooo"}}) {
        TavkernFailAllocation(c.nth, c.everyAfter);
        std::string seen;
        for (int i = 0; i < 4; ++i) {
            void *block = JLS_ALLOC(1, 16, JLS_SOURCE_FILTER);
            seen += block != nullptr ? 'o' : 'x';
            JLS_FREE(block, JLS_SOURCE_FILTER);
        }
        EXPECT_EQ(seen, c.expected) << "nth " << c.nth << " everyAfter " << c.everyAfter;
        TavkernResetControls();
    }
}

TEST_F(HostTest, FilesReadWriteSeekAndCount) {
    const std::u16string name = NameOf(u"\u00e9t\u00e9 \U0001F600.jls");  // non-ASCII, with a surrogate pair
    EXPECT_EQ(HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission), -1);  // missing
    EXPECT_EQ(HostOpen(directory.u16string().c_str(), HostOpenReadFlags, HostOpenReadPermission), -1);

    const int32_t out = HostOpen(name.c_str(), HostOpenWriteFlags, HostOpenWritePermission);
    ASSERT_GE(out, 0);
    EXPECT_EQ(TavkernFilesOpen(), filesBefore + 1);
    EXPECT_EQ(HostWrite(out, "0123456789", 10), 10);
    // Origin 1 is the current position, so a move of 0 reports where the write ended. Below,
    // origin 2 is the end of the file and 0 its start.
    EXPECT_EQ(HostSeek(out, 0, 1), 10);
    EXPECT_EQ(HostClose(out), 0);
    EXPECT_EQ(HostClose(out), -1);  // no longer open
    EXPECT_TRUE(std::filesystem::exists(directory / std::filesystem::path(u"\u00e9t\u00e9 \U0001F600.jls")));

    const int32_t in = HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission);
    ASSERT_GE(in, 0);
    char bytes[16] = {};
    EXPECT_EQ(HostSeek(in, 0, 2), 10);
    EXPECT_EQ(HostSeek(in, 4, 0), 4);
    // 16 bytes are asked for at position 4 of 10, so the 6 that remain are delivered.
    EXPECT_EQ(HostRead(in, bytes, 16), 6);
    EXPECT_EQ(std::string(bytes, 6), "456789");
    EXPECT_EQ(HostRead(in, bytes, 16), 0);  // at the end
    EXPECT_EQ(HostWrite(in, "x", 1), -1);   // read only
    EXPECT_EQ(HostSeek(in, -1, 0), -1);
    EXPECT_EQ(HostClose(in), 0);

    // Refused calls count as well: the second write is the one on the read-only handle, and the
    // fourth seek is the one to -1.
    EXPECT_EQ(TavkernWriteCount(), 2);
    EXPECT_EQ(TavkernReadCount(), 2);
    EXPECT_EQ(TavkernSeekCount(), 4);
    EXPECT_EQ(HostRead(in, bytes, 1), -1);  // closed handles are refused
}

TEST_F(HostTest, LoneSurrogateNamesAreRefused) {
    const std::u16string name = NameOf(u"bad") + char16_t(0xD800) + u".jls";
    // Opened for writing, because a read would answer -1 for a missing file anyway and prove
    // nothing about the name.
    EXPECT_EQ(HostOpen(name.c_str(), HostOpenWriteFlags, HostOpenWritePermission), -1);
}

TEST_F(HostTest, WritingOverALongerFileTruncatesIt) {
    const std::u16string name = NameOf(u"over.jls");
    { std::ofstream(directory / "over.jls", std::ios::binary) << std::string(100, 'o'); }
    const int32_t out = HostOpen(name.c_str(), HostOpenWriteFlags, HostOpenWritePermission);
    ASSERT_GE(out, 0);
    EXPECT_EQ(HostWrite(out, "new", 3), 3);
    EXPECT_EQ(HostClose(out), 0);
    // Without truncation the 3 new bytes would be followed by 97 old ones.
    EXPECT_EQ(ReadWholeFile(directory / "over.jls"), "new");
}

TEST_F(HostTest, ShortReadsWritesAndTheUntrustedLength) {
    const std::u16string name = NameOf(u"short.bin");
    const int32_t out = HostOpen(name.c_str(), HostOpenWriteFlags, HostOpenWritePermission);
    ASSERT_GE(out, 0);
    TavkernShortWrite(2, 3);
    EXPECT_EQ(HostWrite(out, "abcdefgh", 8), 8);
    EXPECT_EQ(HostWrite(out, "ABCDEFGH", 8), 3);  // the second write falls short
    // The count starts again when a fault is armed, so 1 means the next write, although two have
    // already been made.
    TavkernShortWrite(1, -1);
    EXPECT_EQ(HostWrite(out, "12345678", 8), 4);  // half
    EXPECT_EQ(HostClose(out), 0);
    EXPECT_EQ(ReadWholeFile(directory / "short.bin"), "abcdefghABC1234");

    const int32_t in = HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission);
    ASSERT_GE(in, 0);
    TavkernHugeLength(1);
    EXPECT_EQ(HostSeek(in, 0, 2), 0x7FFFFFFF);
    // Also puts the position back to the start for the reads below, which take 5, 2 and 8 of the
    // file's 15 bytes.
    EXPECT_EQ(HostSeek(in, 0, 0), 0);  // other seeks answer the truth
    TavkernHugeLength(0);
    char bytes[16] = {};
    TavkernShortRead(1, -1);
    EXPECT_EQ(HostRead(in, bytes, 10), 5);
    TavkernShortRead(1, 2);
    EXPECT_EQ(HostRead(in, bytes, 10), 2);
    EXPECT_EQ(std::string(bytes, 2), "fg");  // the position moved only by what was read
    EXPECT_EQ(HostRead(in, bytes, 16), 8);
    EXPECT_EQ(HostClose(in), 0);
}

TEST_F(HostTest, BitmapsHoldRowsOfTheirShape) {
    struct Shape { int32_t width; int32_t bpp; int32_t bytesPerRow; };
    // Rows are rounded up to a multiple of 4 bytes: 3 pixels of 12 bits are 36 bits, so 5 bytes,
    // stored as 8; 9 pixels of 16 bits are 18 bytes, stored as 20.
    for (const Shape &s : {Shape{1, 8, 4}, Shape{5, 24, 16}, Shape{3, 12, 8}, Shape{7, 1, 4}, Shape{9, 16, 20}}) {
        BitmapRecord bitmap{};
        ASSERT_EQ(HostCreateBitmap(&bitmap, 216, 1, s.width, 3, s.bpp, 77, 0, 2, 0, 0), 1);
        EXPECT_EQ(bitmap.width, s.width);
        EXPECT_EQ(bitmap.height, 3);
        EXPECT_EQ(bitmap.bitsPerPixel, s.bpp);
        EXPECT_EQ(bitmap.bytesPerRow, s.bytesPerRow) << s.width << "x" << s.bpp;
        EXPECT_EQ(bitmap.auxCode, 77);
        EXPECT_EQ(bitmap.storageKind, 2);
        // Bit 0 of bitmapFlags tells whether the record holds pixel memory; freeing clears it.
        EXPECT_EQ(bitmap.bitmapFlags & 1, 1);
        EXPECT_EQ(TavkernBitmapsHeld(), 1);
        EXPECT_EQ(HostFreeBitmap(&bitmap), 1);
        EXPECT_EQ(bitmap.bitmapFlags & 1, 0);
        EXPECT_EQ(TavkernBitmapsHeld(), 0);
    }
}

TEST_F(HostTest, RowTransfersStayWithinTheRowAndTheCallersLine) {
    BitmapRecord bitmap{};
    ASSERT_EQ(HostCreateBitmap(&bitmap, 216, 1, 3, 2, 8, 0, 0, 0, 0, 0), 1);  // rows of 4 bytes
    const uint8_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(HostBeginAccess(&bitmap, 0), 1);
    EXPECT_GT(HostPutRow(&bitmap, line, 1, 8), 0);  // only 4 bytes fit the row
    // Only two bytes are written to row 0; the other two stay 0 as created, which the expected
    // pixels below show.
    EXPECT_GT(HostPutRow(&bitmap, line + 4, 0, 2), 0);
    HostEndAccess(&bitmap, 1, 1);
    const uint8_t expected[8] = {5, 6, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(TavkernBitmapPixels(&bitmap), expected, 8), 0);

    uint8_t back[8];
    // The filler makes any byte written past the 3 requested visible.
    std::memset(back, 0xEE, sizeof back);
    EXPECT_GT(HostGetRow(&bitmap, back, 1, 3), 0);  // never more than the caller's line holds
    const uint8_t expectedBack[8] = {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(back, expectedBack, 8), 0);
    // The nearest rows outside the valid range 0 to 1.
    for (int32_t row : {-1, 2}) {
        EXPECT_LE(HostPutRow(&bitmap, line, row, 4), 0) << row;
        EXPECT_LE(HostGetRow(&bitmap, back, row, 4), 0) << row;
    }

    // The copy has the same field values, flag bit included, yet gets no pixels, so ownership does
    // not follow from the record's contents.
    BitmapRecord copy = bitmap;  // a copy does not own the memory
    EXPECT_EQ(TavkernBitmapPixels(&copy), nullptr);
    EXPECT_EQ(HostFreeBitmap(&bitmap), 1);
    for (BitmapRecord *empty : {&bitmap, &copy}) {
        EXPECT_LE(HostBeginAccess(empty, 0), 0);
        EXPECT_LE(HostPutRow(empty, line, 0, 4), 0);
        EXPECT_LE(HostGetRow(empty, back, 0, 4), 0);
    }
}

TEST_F(HostTest, BitmapCreationFailures) {
    BitmapRecord bitmap{};
    EXPECT_EQ(HostCreateBitmap(&bitmap, 216, 1, 0, 5, 8, 0, 0, 0, 0, 0), StatusInvalidArgument);
    EXPECT_EQ(HostCreateBitmap(&bitmap, 100, 1, 5, 5, 8, 0, 0, 0, 0, 0), StatusInvalidArgument);
    // A row takes 393212 bytes, and 65535 of them come to about 25.8 billion, far beyond 32 bits.
    // The shape itself is valid, so the answer is a lack of memory and not a bad argument.
    EXPECT_EQ(HostCreateBitmap(&bitmap, 216, 1, 65535, 65535, 48, 0, 0, 0, 0, 0), StatusNoMemory);
    TavkernFailAllocation(1, 0);
    EXPECT_EQ(HostCreateBitmap(&bitmap, 216, 1, 5, 5, 8, 0, 0, 0, 0, 0), StatusNoMemory);
    EXPECT_EQ(bitmap.bitmapFlags & 1, 0);
    EXPECT_EQ(TavkernBitmapsHeld(), 0);

    // Creating again over a bitmap that holds memory releases the old memory.
    ASSERT_EQ(HostCreateBitmap(&bitmap, 216, 1, 5, 5, 8, 0, 0, 0, 0, 0), 1);
    ASSERT_EQ(HostCreateBitmap(&bitmap, 216, 1, 6, 6, 8, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(TavkernBitmapsHeld(), 1);
    // A bitmap's pixels also count as one memory block, so a leaked old bitmap would show in both
    // counters.
    EXPECT_EQ(TavkernBlocksHeld(), blocksBefore + 1);
    EXPECT_EQ(HostFreeBitmap(&bitmap), 1);
}

TEST_F(HostTest, PalettesAndTheColourOperation) {
    BitmapRecord bitmap{};
    std::vector<uint8_t> grey(300 * 4);
    // Entry n holds n in all four of its bytes; from entry 256 on the values wrap to 0 again.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i / 4);
    EXPECT_EQ(HostSetPalette(&bitmap, grey.data(), 300), 1);  // a bitmap without memory keeps one too
    std::vector<uint8_t> kept(1024);
    // Of the 300 entries given, the 256 that 8-bit pixels can address are kept, which is 1024
    // bytes.
    EXPECT_EQ(TavkernBitmapPalette(&bitmap, kept.data()), 256);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), grey.begin()));

    ASSERT_EQ(HostCreateBitmap(&bitmap, 216, 1, 2, 1, 8, 0, 0, 0, 0, 0), 1);
    const uint8_t row[4] = {9, 8, 7, 6};
    EXPECT_GT(HostPutRow(&bitmap, row, 0, 4), 0);
    EXPECT_EQ(ColorApply(&bitmap, 0, 50, 50, 1), 1);
    EXPECT_EQ(std::memcmp(TavkernBitmapPixels(&bitmap), row, 4), 0);  // pixels unchanged
    EXPECT_EQ(HostFreeBitmap(&bitmap), 1);
    // Freeing drops the palette along with the pixels.
    EXPECT_EQ(TavkernBitmapPalette(&bitmap, kept.data()), 0);
}

}  // namespace
