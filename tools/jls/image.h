// The image as the tool holds it between an image file and the codec: one
// copy, already in the pixel layout the codec and the filter take.
#ifndef JLS_TOOL_IMAGE_H
#define JLS_TOOL_IMAGE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace jls {

// Largest width or height the codestream can carry (16-bit fields).
inline constexpr int32_t MaxDimension = 65535;

// An allocator that leaves bytes as they come: the rows of a large image take
// up memory only as a reader fills them, so that a small file declaring a huge
// image fails on its short data before it has touched that memory.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
    template <typename U>
    void construct(U *place) noexcept {
        ::new (static_cast<void *>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U *place, Arguments &&...arguments) {
        ::new (static_cast<void *>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

using RowStorage = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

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
    RowStorage rows;  // filled by the readers row by row, each starting with StartRow

    uint8_t *Row(uint32_t y) { return rows.data() + size_t(y) * rowBytes; }
    // Row y for a reader to fill: its padding cleared.
    uint8_t *StartRow(uint32_t y) {
        uint8_t *row = Row(y);
        const size_t used = size_t(width) * components * (precision <= 8 ? 1 : 2);
        std::memset(row + used, 0, rowBytes - used);
        return row;
    }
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

// An image of that shape with rows not yet filled, sized by the public buffer-size
// helper. Exit 2 naming the file when the shape is out of range; a shape this
// build cannot hold in memory fails with exit 1.
Image MakeImage(uint32_t width, uint32_t height, uint32_t components, uint32_t maxval, const std::string &name);

}  // namespace jls

#endif  // JLS_TOOL_IMAGE_H
