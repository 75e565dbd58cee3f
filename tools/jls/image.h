// The image as the tool holds it between an image file and the filter.
#ifndef JLS_TOOL_IMAGE_H
#define JLS_TOOL_IMAGE_H

#include <cstdint>
#include <vector>

namespace jls {

// Samples in pixel order (the components of a pixel side by side: R, G, B for
// colour), rows top first, one uint16_t per sample whatever the depth.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;  // 1 grey, 3 colour
    int32_t maxval = 0;      // largest value a sample may take
    std::vector<uint16_t> samples;
};

// Largest width or height the codestream can carry (16-bit fields).
inline constexpr int32_t MaxDimension = 65535;

}  // namespace jls

#endif  // JLS_TOOL_IMAGE_H
