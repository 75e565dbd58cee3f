// The filter's pixel rows: each row padded to a multiple of 4 bytes; 8-bit
// samples as bytes, wider samples as 16-bit little-endian values, and 12-bit
// grey packed two samples in three bytes (the 24-bit little-endian value
// s0 + 4096 * s1).
#ifndef JLS_TOOL_PIXEL_ROWS_H
#define JLS_TOOL_PIXEL_ROWS_H

#include <cstdint>
#include <span>
#include <vector>

#include "image.h"

namespace jls {

// Bits per pixel the filter exchanges: 8, 12 (packed grey), 16 (grey), 24 (three
// 8-bit samples) or 48 (three 16-bit samples).
struct RowLayout {
    int32_t bitsPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;   // 3 for 24 and 48 bits, else 1
    int32_t precision = 0;    // bits of a sample: 8, 12 or 16
    uint32_t rowBytes = 0;    // the filter's stride: packed rows at 12 bits, else 4-byte padded rows
    uint64_t imageBytes = 0;  // rowBytes * height
};

// Geometry of rows of the given depth, from the filter's public size helper;
// width and height must be 1 ... 65535.
RowLayout MakeRowLayout(int32_t bitsPerPixel, int32_t width, int32_t height);

// The image's samples as rows of the layout (samples keep their values; only
// their low 12 bits are packed at 12 bits).
std::vector<uint8_t> ImageToRows(const Image &image, const RowLayout &layout);

// The samples of rows of the layout; components follow from the depth.
Image RowsToImage(std::span<const uint8_t> rows, const RowLayout &layout, int32_t maxval);

}  // namespace jls

#endif  // JLS_TOOL_PIXEL_ROWS_H
