// The public buffer-size helpers: the sizes callers give fltLoadBuffer and
// fltSaveBuffer, and the refusals at the edge of 32 bits.
#include <gtest/gtest.h>

#include <jlsfilter/jlsfilter.h>

namespace {

// The first four are the input, then come the expected status and the four results, which are zero
// for a refused request.
struct SizeCase {
    uint32_t width, height, components, precision;
    int32_t status;
    uint32_t lineStride, packedRowBytes, imageBytes, packedImageBytes;
};

TEST(BufferSizes, StridesPackedRowsAndTheEdgeOf32Bits) {
    // Rows are padded to 4 bytes: five two-byte samples take 10, so 12, and four rows 48. Packed
    // rows count 12 bits a pixel whatever the components: 7 pixels take 84 bits, 11 bytes, so 12.
    // At 65535 x 65535, P 12 would need 131072 * 65535 bytes, past 32 bits.
    const SizeCase cases[] = {
        {1, 1, 1, 2, StatusSuccess, 4, 4, 4, 4},
        {5, 4, 1, 12, StatusSuccess, 12, 8, 48, 32},
        {7, 3, 3, 8, StatusSuccess, 24, 12, 72, 36},
        {3, 2, 3, 16, StatusSuccess, 20, 8, 40, 16},
        {65535, 65535, 1, 12, StatusInvalidArgument, 0, 0, 0, 0},
        {65535, 65535, 3, 8, StatusInvalidArgument, 0, 0, 0, 0},
        {0, 1, 1, 8, StatusInvalidArgument, 0, 0, 0, 0},
        {1, 65536, 1, 8, StatusInvalidArgument, 0, 0, 0, 0},
        {1, 1, 0, 8, StatusInvalidArgument, 0, 0, 0, 0},
        {1, 1, 1, 1, StatusInvalidArgument, 0, 0, 0, 0},
        {1, 1, 1, 17, StatusInvalidArgument, 0, 0, 0, 0},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << ", " << c.components << " x P " << c.precision);
        // Left unset, so the zeros expected after a refusal must have been written by the call.
        JlsBufferSizes sizes;
        EXPECT_EQ(JlsComputeBufferSizes(c.width, c.height, c.components, c.precision, &sizes), c.status);
        EXPECT_EQ(sizes.lineStride, c.lineStride);
        EXPECT_EQ(sizes.packedRowBytes, c.packedRowBytes);
        EXPECT_EQ(sizes.imageBytes, c.imageBytes);
        EXPECT_EQ(sizes.packedImageBytes, c.packedImageBytes);
    }
}

TEST(BufferSizes, WhatEachMemoryExportTakes) {
    // 12-bit grey: packed rows in, two bytes a sample of capacity out.
    EXPECT_EQ(JlsSaveBufferPixelBytes(5, 4, 12), 32u);
    EXPECT_EQ(JlsSaveBufferOutputBytes(5, 4, 12), 48u);
    EXPECT_EQ(JlsLoadBufferBytes(5, 4, 1, 12, 12), 32u);
    // With 16 bits asked for, a row is five two-byte samples, 10 bytes padded to 12, times 4 rows.
    EXPECT_EQ(JlsLoadBufferBytes(5, 4, 1, 12, 16), 48u);
    EXPECT_EQ(JlsLoadBufferBytes(5, 4, 1, 8, 12), 32u);  // only 12-bit grey is packed
    EXPECT_EQ(JlsSaveBufferPixelBytes(7, 3, 24), 72u);
    EXPECT_EQ(JlsSaveBufferOutputBytes(7, 3, 24), 72u);
    // The sum tests both helpers at once: a bit count they don't take gives 0 from each.
    for (const int32_t bitCount : {0, 1, 10, 32})
        EXPECT_EQ(JlsSaveBufferPixelBytes(4, 4, bitCount) + JlsSaveBufferOutputBytes(4, 4, bitCount), 0u) << bitCount;
    // Rows of 196608 bytes times 65535 don't fit 32 bits, which the helper reports as 0.
    EXPECT_EQ(JlsLoadBufferBytes(65535, 65535, 3, 8, 8), 0u);
}

}  // namespace
