// The image as the tool holds it between an image file and the codec: one
// copy, already in the pixel layout the codec and the filter take.
#ifndef JLS_TOOL_IMAGE_H
#define JLS_TOOL_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace jls {

// Largest width or height the codestream can carry (16-bit fields).
inline constexpr int32_t MaxDimension = 65535;

// Rows top first, each rowBytes long (padded with zeros to a multiple of 4);
// pixels left to right, components side by side (R, G, B for colour); a sample
// takes one byte when precision <= 8 and two little-endian bytes otherwise.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;  // 1 grey, 3 colour
    uint32_t maxval = 0;      // largest value a sample may take
    uint32_t precision = 0;   // bits maxval needs, at least 2
    uint32_t rowBytes = 0;
    std::vector<uint8_t> rows;

    uint8_t *Row(uint32_t y) { return rows.data() + size_t(y) * rowBytes; }
    const uint8_t *Row(uint32_t y) const { return rows.data() + size_t(y) * rowBytes; }
    void Put(uint8_t *row, size_t i, uint32_t value) const {
        if (precision <= 8) {
            row[i] = uint8_t(value);
        } else {
            row[2 * i] = uint8_t(value);
            row[2 * i + 1] = uint8_t(value >> 8);
        }
    }
};

// Bits a sample of that maxval needs: 2 .. 16.
uint32_t PrecisionOf(uint32_t maxval);

// An image of that shape with zeroed rows, sized by the public buffer-size
// helper. Exit 2 naming the file when the shape is out of range; a shape this
// build cannot hold in memory fails with exit 1.
Image MakeImage(uint32_t width, uint32_t height, uint32_t components, uint32_t maxval, const std::string &name);

}  // namespace jls

#endif  // JLS_TOOL_IMAGE_H
