/*
 * Converts between an Image, whose samples are held as 16-bit values, and the byte rows that the
 * filter exchanges. MakeRowLayout comes first: the stride and total size it computes are what both
 * conversions use to find each row. ImageToRows and RowsToImage mirror each other case by case, so
 * a change to the byte order or packing in one has to be made in the other. They share no state
 * beyond the layout passed in.
 */
#include "pixel_rows.h"

#include <cstring>

#include <jlsfilter/jlsfilter.h>

namespace jls {
namespace {

int32_t ComponentsOf(int32_t bitsPerPixel) { return bitsPerPixel == 24 || bitsPerPixel == 48 ? 3 : 1; }

}  // namespace

RowLayout MakeRowLayout(int32_t bitsPerPixel, int32_t width, int32_t height) {
    RowLayout layout;
    layout.bitsPerPixel = bitsPerPixel;
    layout.width = width;
    layout.height = height;
    layout.components = ComponentsOf(bitsPerPixel);
    // The total depth is split evenly over the components: 48 / 3 gives 16, 24 / 3 gives 8, and 12
    // / 1 stays 12.
    layout.precision = bitsPerPixel / layout.components;
    // Sizes beyond 32 bits come back as zero; the image then cannot be handed
    // to the filter, which the callers check through imageBytes.
    JlsBufferSizes sizes;
    (void)JlsComputeBufferSizes(uint32_t(width), uint32_t(height), uint32_t(layout.components),
                                uint32_t(layout.precision), &sizes);
    const bool packed = bitsPerPixel == 12;
    layout.rowBytes = packed ? sizes.packedRowBytes : sizes.lineStride;
    layout.imageBytes = packed ? sizes.packedImageBytes : sizes.imageBytes;
    return layout;
}

// The image must have the layout's width, height and component count: samples are stepped by the
// image's own row length, output by the layout's stride, and nothing here compares them. The
// buffer starts zeroed, so padding bytes are zero.
std::vector<uint8_t> ImageToRows(const Image &image, const RowLayout &layout) {
    std::vector<uint8_t> rows(static_cast<size_t>(layout.imageBytes), 0);
    const size_t perRow = size_t(image.width) * size_t(image.components);
    for (int32_t y = 0; y < layout.height; ++y) {
        const uint16_t *in = image.samples.data() + perRow * size_t(y);
        uint8_t *out = rows.data() + size_t(layout.rowBytes) * size_t(y);
        switch (layout.bitsPerPixel) {
        case 8:
        case 24:
            for (size_t i = 0; i < perRow; ++i) out[i] = uint8_t(in[i]);
            break;
        case 12:
            for (size_t i = 0; i < perRow; i += 2) {
                const uint32_t s0 = in[i] & 0xFFFu;
                const uint32_t s1 = i + 1 < perRow ? in[i + 1] & 0xFFFu : 0;
                // The first sample takes the low 12 bits: 0x123 and 0xABC give 0xABC123, stored as
                // the bytes 23 C1 AB.
                const uint32_t pair = s0 | s1 << 12;
                uint8_t *group = out + i / 2 * 3;
                group[0] = uint8_t(pair);
                group[1] = uint8_t(pair >> 8);
                // In a row of odd width the last sample has no partner and fills two bytes; a
                // third could fall outside the row.
                if (i + 1 < perRow) group[2] = uint8_t(pair >> 16);
            }
            break;
        default:  // 16 and 48: little-endian samples
            for (size_t i = 0; i < perRow; ++i) {
                out[2 * i] = uint8_t(in[i]);
                out[2 * i + 1] = uint8_t(in[i] >> 8);
            }
            break;
        }
    }
    return rows;
}

// The rows must hold at least rowBytes * height bytes, which is not checked here.
Image RowsToImage(std::span<const uint8_t> rows, const RowLayout &layout, int32_t maxval) {
    Image image;
    image.width = layout.width;
    image.height = layout.height;
    image.components = ComponentsOf(layout.bitsPerPixel);
    image.maxval = maxval;
    const size_t perRow = size_t(image.width) * size_t(image.components);
    image.samples.resize(perRow * size_t(image.height));
    for (int32_t y = 0; y < layout.height; ++y) {
        const uint8_t *in = rows.data() + size_t(layout.rowBytes) * size_t(y);
        uint16_t *out = image.samples.data() + perRow * size_t(y);
        switch (layout.bitsPerPixel) {
        case 8:
        case 24:
            for (size_t i = 0; i < perRow; ++i) out[i] = in[i];
            break;
        case 12:
            for (size_t i = 0; i < perRow; i += 2) {
                const uint8_t *group = in + i / 2 * 3;
                const uint32_t pair = uint32_t(group[0]) | uint32_t(group[1]) << 8 |
                                      (i + 1 < perRow ? uint32_t(group[2]) << 16 : 0);
                out[i] = uint16_t(pair & 0xFFF);
                if (i + 1 < perRow) out[i + 1] = uint16_t(pair >> 12);
            }
            break;
        default:
            for (size_t i = 0; i < perRow; ++i) out[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
            break;
        }
    }
    // A sample above maxval would make an invalid image file; the declared
    // maxval grows to hold it rather than the sample being changed.
    for (uint16_t value : image.samples) {
        if (value > image.maxval) image.maxval = value;
    }
    return image;
}

}  // namespace jls
