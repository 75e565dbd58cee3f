// Netpbm images in: PGM and PPM, binary (P5, P6) and plain ASCII (P2, P3), and
// PAM (P7) of one or three components (GRAYSCALE, BLACKANDWHITE, RGB). Binary
// samples take one byte for maxval up to 255 and two big-endian bytes above.
#ifndef JLS_TOOL_NETPBM_H
#define JLS_TOOL_NETPBM_H

#include <cstdint>
#include <span>
#include <string>

#include "image.h"

namespace jls {

// True when the bytes start like one of the files above.
bool LooksLikeNetpbm(std::span<const uint8_t> bytes);

// Parses the file's bytes. Every header field and the raster length are checked
// before anything is allocated; a bad or truncated file, a sample above maxval,
// or a PAM with an alpha channel fails with exit 2 naming the file.
Image ReadNetpbm(std::span<const uint8_t> bytes, const std::string &name);

}  // namespace jls

#endif  // JLS_TOOL_NETPBM_H
