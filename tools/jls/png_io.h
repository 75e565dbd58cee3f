// PNG images through libspng: 8 and 16-bit grey and RGB, read and written.
// Images with an alpha channel, transparency or a palette are refused, as are
// grey images below 8 bits. A build without libspng refuses PNG altogether.
#ifndef JLS_TOOL_PNG_IO_H
#define JLS_TOOL_PNG_IO_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "image.h"
#include "image_writers.h"

namespace jls {

bool LooksLikePng(std::span<const uint8_t> bytes);

// Decodes a whole PNG held in memory (exit 2 naming the file when it is not one
// the tool takes, with the reason).
Image ReadPng(std::span<const uint8_t> bytes, const std::string &name);

// Why PNG cannot hold an image of that shape ("" when it can).
std::string PngRefusal(const DecodedShape &shape);

// A row writer of PNG into output: 8-bit samples for maxval up to 255, 16-bit
// above. PNG has no maxval of its own: a maxval other than 255 or 65535 is
// refused by PngRefusal.
std::unique_ptr<RowWriter> MakePngRowWriter(const DecodedShape &shape, ByteSink &output, const std::string &name);

}  // namespace jls

#endif  // JLS_TOOL_PNG_IO_H
