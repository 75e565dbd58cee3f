/*
 * Turns the bytes of an uncompressed BMP into an Image with rows top first and colour as R, G, B.
 * ReadBmp settles every header question before it makes the image: signature, header length, pixel
 * format, size, palette, and at last whether the raster fits in the file. That order matters,
 * because the row loop reads through bare pointers and relies on those checks. What is refused
 * leaves through Fail with the usage status and the file's name.
 */
#include "bmp.h"

#include "tool_error.h"

namespace jls {
namespace {

constexpr size_t FileHeaderBytes = 14;
constexpr size_t InfoHeaderBytes = 40;

// BMP fields are little-endian and may sit at odd offsets, so they are built byte by byte. Neither
// reader checks bounds: the caller must have tested the size first.
uint32_t Read16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t Read32(std::span<const uint8_t> b, size_t at) { return Read16(b, at) | Read16(b, at + 2) << 16; }

// Stored rows are padded to a multiple of four bytes. A 24-bit row 5 pixels wide has 120 bits:
// (120 + 31) / 32 = 4 words, so 16 bytes, of which 15 hold pixels.
uint64_t RowBytes(uint64_t bitCount, uint64_t width) { return (bitCount * width + 31) / 32 * 4; }

}  // namespace

bool LooksLikeBmp(std::span<const uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

Image ReadBmp(std::span<const uint8_t> bytes, const std::string &name) {
    if (!LooksLikeBmp(bytes)) Fail(ExitUsage, name, "not a BMP file");
    if (bytes.size() < FileHeaderBytes + InfoHeaderBytes) Fail(ExitUsage, name, "truncated BMP header");
    const uint32_t rasterOffset = Read32(bytes, 10);
    const uint32_t infoBytes = Read32(bytes, 14);
    // 40 is the plain information header; 52, 56, 108 and 124 extend it and
    // start with the same fields.
    if (infoBytes != 40 && infoBytes != 52 && infoBytes != 56 && infoBytes != 108 && infoBytes != 124) {
        Fail(ExitUsage, name, "unsupported BMP header of " + std::to_string(infoBytes) + " bytes");
    }
    // The earlier test covered 54 bytes; the longer headers reach further, so the size is tested
    // again with the length now known.
    if (bytes.size() < FileHeaderBytes + infoBytes) Fail(ExitUsage, name, "truncated BMP header");
    const int32_t width = static_cast<int32_t>(Read32(bytes, 18));
    const int32_t signedHeight = static_cast<int32_t>(Read32(bytes, 22));
    const uint32_t planes = Read16(bytes, 26);
    const uint32_t bitCount = Read16(bytes, 28);
    const uint32_t compression = Read32(bytes, 30);
    uint32_t paletteCount = Read32(bytes, 46);

    if (planes != 1) Fail(ExitUsage, name, "bad BMP header: " + std::to_string(planes) + " planes");
    if (bitCount != 8 && bitCount != 24) {
        Fail(ExitUsage, name, "cannot encode a " + std::to_string(bitCount) + "-bit BMP (8-bit grey and 24-bit only)");
    }
    if (compression != 0) Fail(ExitUsage, name, "cannot encode a compressed BMP");
    // INT32_MIN has no positive counterpart, so negating it below would overflow.
    if (width <= 0 || signedHeight == 0 || signedHeight == INT32_MIN) Fail(ExitUsage, name, "bad BMP size");
    const bool topDown = signedHeight < 0;
    const int32_t height = topDown ? -signedHeight : signedHeight;
    if (width > MaxDimension || height > MaxDimension) {
        Fail(ExitUsage, name, "image larger than " + std::to_string(MaxDimension) + " pixels in a direction");
    }

    std::vector<uint8_t> grey(256, 0);
    if (bitCount == 8) {
        // A count of zero stands for the full 256 entries.
        if (paletteCount == 0) paletteCount = 256;
        if (paletteCount > 256) Fail(ExitUsage, name, "bad BMP palette of " + std::to_string(paletteCount) + " entries");
        const uint64_t paletteStart = FileHeaderBytes + infoBytes;
        if (paletteStart + 4 * uint64_t(paletteCount) > bytes.size()) Fail(ExitUsage, name, "truncated BMP palette");
        for (uint32_t i = 0; i < paletteCount; ++i) {
            const uint8_t *entry = bytes.data() + paletteStart + 4 * i;  // B, G, R, reserved
            if (entry[0] != entry[1] || entry[1] != entry[2]) {
                Fail(ExitUsage, name, "cannot encode a palette BMP with colours (entry " + std::to_string(i) +
                                          " is not grey); only grey 8-bit and 24-bit BMPs can be encoded");
            }
            grey[i] = entry[0];
        }
    }

    // The sum is done in 64 bits so that large sizes cannot wrap, and this one test covers each
    // row read below.
    const uint64_t rowBytes = RowBytes(bitCount, uint64_t(width));
    if (uint64_t(rasterOffset) + rowBytes * uint64_t(height) > bytes.size()) {
        Fail(ExitUsage, name, "truncated: the BMP raster does not fit in the file");
    }

    Image image = MakeImage(uint32_t(width), uint32_t(height), bitCount == 8 ? 1 : 3, 255, name);
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with height 3, y = 0 reads stored row 2.
        const int32_t storedRow = topDown ? y : height - 1 - y;
        const uint8_t *row = bytes.data() + rasterOffset + rowBytes * uint64_t(storedRow);
        uint8_t *out = image.StartRow(uint32_t(y));
        if (bitCount == 8) {
            for (int32_t x = 0; x < width; ++x) {
                // A short palette leaves the rest of the table at 0, so an index past it is
                // refused here instead of turning black.
                if (row[x] >= paletteCount) {
                    Fail(ExitUsage, name, "pixel " + std::to_string(x) + "," + std::to_string(y) +
                                              " refers past the palette");
                }
                out[x] = grey[row[x]];
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        }
    }
    return image;
}

}  // namespace jls
