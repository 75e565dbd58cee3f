// The binary interface: where the records' fields lie, the packed codec state
// record, and the argument checks the five exports make before anything else.
#include <gtest/gtest.h>
#include <jlsfilter/jlsfilter.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codestream/state.h"
#include "tavkern_controls.h"

namespace {

// Four on a 32-bit target and eight on a 64-bit one. It decides which offsets must be exact, and
// the state record's expected size grows by the difference.
constexpr size_t PointerBytes = sizeof(void *);


struct FieldOffset {
    const char *field;
    size_t actual;
    size_t expected32;  // the toolkit's offset on 32-bit targets
};

// Fields of one record in declaration order. On 32-bit targets each stands at
// the toolkit's offset. On 64-bit targets the pointers widen and the fields keep
// their order at natural alignment, so only the fields before the first pointer
// keep their offsets.
void ExpectRecordLayout(const char *record, std::initializer_list<FieldOffset> fields,
                        size_t firstPointerOffset32) {
    size_t previous = 0;
    bool first = true;
    for (const FieldOffset &f : fields) {
        // On a 64-bit target the exact check applies below the first pointer. With
        // firstPointerOffset32 at 12, a field at 8 is compared and one at 12 is left to the order
        // check. A limit of SIZE_MAX compares every listed field, a limit of 0 none.
        if (PointerBytes == 4 || f.expected32 < firstPointerOffset32) {
            EXPECT_EQ(f.actual, f.expected32) << record << "." << f.field;
        }
        // The first field has no predecessor. A record that starts at offset 0, such as
        // LoadRecord, would fail a strict comparison with the initial 0.
        if (!first) {
            EXPECT_GT(f.actual, previous) << record << "." << f.field << " out of order";
        }
        previous = f.actual;
        first = false;
    }
}

// Takes the text for the message and the measured member from one token, so they can't drift
// apart. offsetof needs the literal member name, which a function could not be given.
#define JLS_OFFSET(record, field, offset32) {#field, offsetof(record, field), offset32}

TEST(AbiRecords, FieldsStandAtTheToolkitsOffsets) {
    constexpr size_t NoPointer = SIZE_MAX;
    ExpectRecordLayout("BitmapRecord",
                       {JLS_OFFSET(BitmapRecord, width, 12), JLS_OFFSET(BitmapRecord, height, 16),
                        JLS_OFFSET(BitmapRecord, bitsPerPixel, 20), JLS_OFFSET(BitmapRecord, bytesPerRow, 24),
                        JLS_OFFSET(BitmapRecord, bitmapFlags, 36), JLS_OFFSET(BitmapRecord, colorCount, 40),
                        JLS_OFFSET(BitmapRecord, storageKind, 48), JLS_OFFSET(BitmapRecord, auxCode, 52)},
                       NoPointer);
    ExpectRecordLayout("FileInfoRecord",
                       {JLS_OFFSET(FileInfoRecord, formatCode, 4), JLS_OFFSET(FileInfoRecord, width, 1032),
                        JLS_OFFSET(FileInfoRecord, height, 1036), JLS_OFFSET(FileInfoRecord, bitsPerPixel, 1040),
                        JLS_OFFSET(FileInfoRecord, imageSize, 1048), JLS_OFFSET(FileInfoRecord, formatName, 1052),
                        JLS_OFFSET(FileInfoRecord, fixedCode, 1092),
                        JLS_OFFSET(FileInfoRecord, componentCode, 1096)},
                       NoPointer);
    // fileInfo stands at the limit of 12 itself, so a 64-bit build pins fileHandle at 8 and checks
    // that fileInfo comes later.
    ExpectRecordLayout("InfoRecord",
                       {JLS_OFFSET(InfoRecord, fileHandle, 8), JLS_OFFSET(InfoRecord, fileInfo, 12)}, 12);
    // fileName at offset 0 is already at the limit, so on 64-bit targets this record and
    // SaveRecord are checked for order alone.
    ExpectRecordLayout("LoadRecord",
                       {JLS_OFFSET(LoadRecord, fileName, 0), JLS_OFFSET(LoadRecord, bitmap, 4),
                        JLS_OFFSET(LoadRecord, rowCallback, 12), JLS_OFFSET(LoadRecord, userValue, 16),
                        JLS_OFFSET(LoadRecord, callbackContext, 56)},
                       0);
    ExpectRecordLayout("SaveRecord",
                       {JLS_OFFSET(SaveRecord, fileName, 0), JLS_OFFSET(SaveRecord, bitmap, 4),
                        JLS_OFFSET(SaveRecord, bitsPerPixel, 8), JLS_OFFSET(SaveRecord, formatCode, 12),
                        JLS_OFFSET(SaveRecord, saveFlags, 16), JLS_OFFSET(SaveRecord, passValue1, 20),
                        JLS_OFFSET(SaveRecord, passValue2, 24), JLS_OFFSET(SaveRecord, quality, 28),
                        JLS_OFFSET(SaveRecord, prepareImage, 880), JLS_OFFSET(SaveRecord, releaseImage, 884),
                        JLS_OFFSET(SaveRecord, getRows, 888)},
                       0);
    // The size must be the same for both pointer widths. It also covers the bytes behind auxCode,
    // which the offsets above don't reach.
    EXPECT_EQ(sizeof(BitmapRecord), 216u);
    // The name's array must end where fixedCode starts: 1052 + 40 = 1092, so it takes 40 bytes
    // with no gap behind it.
    EXPECT_EQ(offsetof(FileInfoRecord, formatName) + sizeof(FileInfoRecord::formatName), 1092u);
}

#undef JLS_OFFSET

// The state record is packed: each field follows the one before it with no gap,
// in this order, whatever its size.
TEST(AbiRecords, StateRecordIsPackedInItsFieldOrder) {
    struct Field { const char *name; size_t offset; size_t bytes; };
    // The order of this list is the order being tested. A member missing from it leaves a gap that
    // the next entry's check reports, so a new member of JlsState must be entered here at its
    // place.
    const Field fields[] = {
#define JLS_FIELD(name) {#name, offsetof(JlsState, name), sizeof(JlsState::name)}
        JLS_FIELD(handle), JLS_FIELD(streamLength), JLS_FIELD(streamPos), JLS_FIELD(bitPos),
        JLS_FIELD(window), JLS_FIELD(windowBits), JLS_FIELD(windowSize), JLS_FIELD(P), JLS_FIELD(X),
        JLS_FIELD(Y), JLS_FIELD(Nf), JLS_FIELD(presetId), JLS_FIELD(presetMaxval), JLS_FIELD(T1),
        JLS_FIELD(T2), JLS_FIELD(T3), JLS_FIELD(presetReset), JLS_FIELD(Ns), JLS_FIELD(scanNear),
        JLS_FIELD(ILV), JLS_FIELD(NEAR), JLS_FIELD(MAXVAL), JLS_FIELD(RANGE), JLS_FIELD(bpp),
        JLS_FIELD(qbpp), JLS_FIELD(LIMIT), JLS_FIELD(RESET), JLS_FIELD(A), JLS_FIELD(B), JLS_FIELD(C),
        JLS_FIELD(N), JLS_FIELD(Nn), JLS_FIELD(J), JLS_FIELD(RUNindex), JLS_FIELD(lineStride),
        JLS_FIELD(lineWidth), JLS_FIELD(pixelBytes), JLS_FIELD(sampleBytes), JLS_FIELD(lineStartRc),
        JLS_FIELD(sampleInterleavedStartRc), JLS_FIELD(endOfData), JLS_FIELD(headerLength),
        JLS_FIELD(outputFlags), JLS_FIELD(inMemory), JLS_FIELD(linePadding), JLS_FIELD(packed12),
        JLS_FIELD(colorTransform),
#undef JLS_FIELD
    };
    // End of the field just checked, and so the offset required of the next one. Starting at 0
    // puts handle at the very front.
    size_t next = 0;
    for (const Field &f : fields) {
        EXPECT_EQ(f.offset, next) << f.name;
        next = f.offset + f.bytes;
    }
    // Catches padding at the end, and a member added behind colorTransform that the list lacks.
    EXPECT_EQ(next, sizeof(JlsState));
    // 6127 bytes with 4-byte pointers and 6131 with 8-byte ones, so a wider target may add the 4
    // bytes of one pointer and nothing else.
    EXPECT_EQ(sizeof(JlsState), 6127u + (PointerBytes - 4));
    // A has two entries more than C. JPEG-LS has 365 regular contexts and two for run
    // interruption, and the latter keep an error sum but no bias correction value.
    EXPECT_EQ(sizeof(JlsState::A) / sizeof(int32_t), 367u);
    EXPECT_EQ(sizeof(JlsState::C) / sizeof(int32_t), 365u);
}

// The argument checks, each with everything else valid, so that only the one
// argument named decides. Nothing may be allocated, opened or written.
TEST(AbiExports, ArgumentChecksRefuseBeforeAnyWork) {
    std::vector<uint8_t> stream(64, 0), pixels(4096, 0), output(4096, 0);
    uint8_t header[40] = {};
    // The header is zeroed and its fields are little endian, so setting the low byte sets the
    // whole value.
    header[4] = 16;   // width 16
    header[8] = 16;   // height 16
    header[14] = 8;   // 8 bits per pixel
    int32_t length = 12345;

    TavkernResetControls();
    // Blocks held before this test began are not its concern, so the end is compared with this
    // count and not with zero.
    const int32_t blocksBefore = TavkernBlocksHeld();
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas can't capture. Buffers, header and length reach
        // them as arguments, and a case leaves unnamed those it doesn't use.
        int32_t (*call)(std::vector<uint8_t> &, std::vector<uint8_t> &, std::vector<uint8_t> &,
                        uint8_t *, int32_t *);
        bool lengthMayChange;
    };
    const Case cases[] = {
        {"fltInfo(null)", [](auto &, auto &, auto &, uint8_t *, int32_t *) { return fltInfo(nullptr); }, false},
        {"fltLoad(null)", [](auto &, auto &, auto &, uint8_t *, int32_t *) { return fltLoad(nullptr); }, false},
        {"fltSave(null)", [](auto &, auto &, auto &, uint8_t *, int32_t *) { return fltSave(nullptr); }, false},
        {"fltLoadBuffer null stream",
         [](auto &, auto &p, auto &, uint8_t *, int32_t *) {
             return fltLoadBuffer(nullptr, 64, p.data(), 0, 0, 0, 8, 0, 0);
         }, false},
        {"fltLoadBuffer length 0",
         [](auto &s, auto &p, auto &, uint8_t *, int32_t *) {
             return fltLoadBuffer(s.data(), 0, p.data(), 0, 0, 0, 8, 0, 0);
         }, false},
        {"fltLoadBuffer null pixels",
         [](auto &s, auto &, auto &, uint8_t *, int32_t *) {
             return fltLoadBuffer(s.data(), 64, nullptr, 0, 0, 0, 8, 0, 0);
         }, false},
        {"fltSaveBuffer null pixels",
         [](auto &, auto &, auto &o, uint8_t *h, int32_t *n) {
             return fltSaveBuffer(nullptr, h, o.data(), n, 0, 0, FormatJlsNonInterleaved, 0, 0);
         }, false},
        {"fltSaveBuffer null header",
         [](auto &, auto &p, auto &o, uint8_t *, int32_t *n) {
             return fltSaveBuffer(p.data(), nullptr, o.data(), n, 0, 0, FormatJlsNonInterleaved, 0, 0);
         }, false},
        {"fltSaveBuffer null output",
         [](auto &, auto &p, auto &, uint8_t *h, int32_t *n) {
             return fltSaveBuffer(p.data(), h, nullptr, n, 0, 0, FormatJlsNonInterleaved, 0, 0);
         }, false},
        {"fltSaveBuffer null length",
         [](auto &, auto &p, auto &o, uint8_t *h, int32_t *) {
             return fltSaveBuffer(p.data(), h, o.data(), nullptr, 0, 0, FormatJlsNonInterleaved, 0, 0);
         }, false},
        {"fltSaveBuffer format 357",
         [](auto &, auto &p, auto &o, uint8_t *h, int32_t *n) {
             return fltSaveBuffer(p.data(), h, o.data(), n, 0, 0, 357, 0, 0);
         }, false},
        {"fltSaveBuffer format 0 with 24 bits",
         [](auto &, auto &p, auto &o, uint8_t *h, int32_t *n) {
             // The header is shared by all cases, so the depth is put back to 8 before returning.
             // A case placed after this one would otherwise run with 24 bits.
             h[14] = 24;
             const int32_t status = fltSaveBuffer(p.data(), h, o.data(), n, 0, 0, 0, 0, 0);
             h[14] = 8;
             return status;
         }, false},
    };
    for (const Case &c : cases) {
        // Set again for each case, so that a change made by one isn't reported against the next.
        length = 12345;
        EXPECT_EQ(c.call(stream, pixels, output, header, &length), StatusInvalidArgument) << c.what;
        EXPECT_EQ(length, 12345) << c.what << ": argument 4 was touched";
        EXPECT_EQ(TavkernAllocationCount(), 0) << c.what;
        EXPECT_EQ(TavkernFilesOpen(), 0) << c.what;
    }
    EXPECT_EQ(TavkernBlocksHeld(), blocksBefore);
    // The buffer started as zeros, so a nonzero byte here was written by a call that should have
    // refused first.
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0; }));
}

TEST(AbiExports, StatusListNamesEveryCode) {
    struct Code { int32_t value; const char *name; };
    // The values are written as numbers and not as the constants, so renumbering a status fails
    // here.
    const Code codes[] = {{1, "StatusSuccess"},        {80, "StatusCannotOpen"},
                          {-1, "StatusNoMemory"},      {-5, "StatusWriteFailed"},
                          {-6, "StatusReadFailed"},    {-7, "StatusScanReadFailed"},
                          {-9, "StatusInvalidStream"}, {-13, "StatusInvalidArgument"},
                          {-16, "StatusUnsupportedComponents"}, {-27, "StatusUnsupportedDepth"},
                          {-62, "StatusNoCodedData"},  {-290, "StatusImageTooSmall"},
                          {-1490, "StatusCannotCreate"}};
    for (const Code &c : codes) {
        ASSERT_NE(JlsStatusName(c.value), nullptr) << c.value;
        EXPECT_STREQ(JlsStatusName(c.value), c.name);
        EXPECT_NE(JlsStatusReason(c.value), nullptr) << c.value;
    }
    // Success is 1 in this interface, so 0 is not a status and has no name.
    EXPECT_EQ(JlsStatusName(0), nullptr);
    EXPECT_EQ(JlsStatusName(7), nullptr);  // a callback's own status is not ours
}

}  // namespace
