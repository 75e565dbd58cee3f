/*
 * Builds the empty image that a reader then fills: MakeImage checks the shape, derives the
 * precision from maxval, and takes row stride and total size from the filter library's size
 * helper. The rows are allocated but not cleared.
 */
#include "image.h"

#include <jlsfilter/jlsfilter.h>

#include <new>

#include "tool_error.h"

namespace jls {

// Counts up from 2 until maxval fits: 1 gives 2, 255 gives 8, 256 gives 9 and 65535 gives 16.
uint32_t PrecisionOf(uint32_t maxval) {
    uint32_t bits = 2;
    while (bits < 16 && (maxval >> bits) != 0) ++bits;
    return bits;
}

Image MakeImage(uint32_t width, uint32_t height, uint32_t components, uint32_t maxval, const std::string &name) {
    if (width == 0 || height == 0) Fail(ExitUsage, name, "the image is empty (width or height 0)");
    if (width > uint32_t(MaxDimension) || height > uint32_t(MaxDimension)) {
        Fail(ExitUsage, name, "image larger than " + std::to_string(MaxDimension) + " pixels in a direction");
    }
    if (maxval == 0 || maxval > 65535) Fail(ExitUsage, name, "maxval " + std::to_string(maxval) + " out of range");
    Image image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.maxval = maxval;
    image.precision = PrecisionOf(maxval);
    JlsBufferSizes sizes;
    // This comes after the range checks, so a bad shape is a usage error and only one too big to
    // hold is ExitFailed.
    if (JlsComputeBufferSizes(width, height, components, image.precision, &sizes) != StatusSuccess) {
        Fail(ExitFailed, name, "the image is too large to be held in memory (more than 4 GB)");
    }
    image.rowBytes = sizes.lineStride;
    try {
        image.rows.resize(sizes.imageBytes);
    } catch (const std::bad_alloc &) {
        Fail(ExitFailed, name, "out of memory: the image needs " + std::to_string(sizes.imageBytes) + " bytes");
    }
    return image;
}

}  // namespace jls
