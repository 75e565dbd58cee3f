// Windows bitmap files the filter can take: 8-bit images whose palette is all
// grey, and 24-bit BGR images, bottom-up or top-down, uncompressed.
#ifndef JLS_TOOL_BMP_H
#define JLS_TOOL_BMP_H

#include <cstdint>
#include <span>
#include <string>

#include "image.h"

namespace jls {

bool LooksLikeBmp(std::span<const uint8_t> bytes);

// Rows come back top first and colour as R, G, B. An 8-bit pixel becomes the
// grey level of its palette entry. A palette with a colour, another bit count,
// compression, or a header or raster outside the file fails with exit 2.
Image ReadBmp(std::span<const uint8_t> bytes, const std::string &name);

}  // namespace jls

#endif  // JLS_TOOL_BMP_H
