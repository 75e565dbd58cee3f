// Binary PGM (P5) and PPM (P6) images: 8-bit samples for maxval up to 255,
// 16-bit big-endian samples above.
#ifndef JLS_TOOL_NETPBM_H
#define JLS_TOOL_NETPBM_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image.h"

namespace jls {

// True when the bytes start like a binary PGM or PPM.
bool LooksLikeNetpbm(std::span<const uint8_t> bytes);

// Parses the file's bytes. Every header field and the raster length are checked
// before anything is allocated; a bad or truncated file, or a sample above
// maxval, fails with exit 2 naming the file.
Image ReadNetpbm(std::span<const uint8_t> bytes, const std::string &name);

// P5 for one component, P6 for three; maxval and sample width from the image.
std::vector<uint8_t> WriteNetpbm(const Image &image);

}  // namespace jls

#endif  // JLS_TOOL_NETPBM_H
