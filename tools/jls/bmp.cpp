#include "bmp.h"

#include "tool_error.h"

namespace jls {
namespace {

constexpr size_t FileHeaderBytes = 14;
constexpr size_t InfoHeaderBytes = 40;

uint32_t Read16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t Read32(std::span<const uint8_t> b, size_t at) { return Read16(b, at) | Read16(b, at + 2) << 16; }

void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

uint64_t RowBytes(uint64_t bitCount, uint64_t width) { return (bitCount * width + 31) / 32 * 4; }

}  // namespace

bool LooksLikeBmp(std::span<const uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

bool BmpCanHold(int32_t components, int32_t maxval) { return (components == 1 || components == 3) && maxval <= 255; }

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
    if (width <= 0 || signedHeight == 0 || signedHeight == INT32_MIN) Fail(ExitUsage, name, "bad BMP size");
    const bool topDown = signedHeight < 0;
    const int32_t height = topDown ? -signedHeight : signedHeight;
    if (width > MaxDimension || height > MaxDimension) {
        Fail(ExitUsage, name, "image larger than " + std::to_string(MaxDimension) + " pixels in a direction");
    }

    std::vector<uint8_t> grey(256, 0);
    if (bitCount == 8) {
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

    const uint64_t rowBytes = RowBytes(bitCount, uint64_t(width));
    if (uint64_t(rasterOffset) + rowBytes * uint64_t(height) > bytes.size()) {
        Fail(ExitUsage, name, "truncated: the BMP raster does not fit in the file");
    }

    Image image;
    image.width = width;
    image.height = height;
    image.components = bitCount == 8 ? 1 : 3;
    image.maxval = 255;
    image.samples.resize(size_t(width) * size_t(height) * size_t(image.components));
    uint16_t *out = image.samples.data();
    for (int32_t y = 0; y < height; ++y) {
        const int32_t storedRow = topDown ? y : height - 1 - y;
        const uint8_t *row = bytes.data() + rasterOffset + rowBytes * uint64_t(storedRow);
        if (bitCount == 8) {
            for (int32_t x = 0; x < width; ++x) {
                if (row[x] >= paletteCount) {
                    Fail(ExitUsage, name, "pixel " + std::to_string(x) + "," + std::to_string(y) +
                                              " refers past the palette");
                }
                *out++ = grey[row[x]];
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                *out++ = row[3 * x + 2];
                *out++ = row[3 * x + 1];
                *out++ = row[3 * x];
            }
        }
    }
    return image;
}

std::vector<uint8_t> WriteBmp(const Image &image, const std::string &name) {
    if (!BmpCanHold(image.components, image.maxval)) {
        Fail(ExitUsage, name, "a BMP holds 8-bit grey or 8-bit colour only; write .pgm/.ppm/.pnm instead");
    }
    const uint32_t bitCount = image.components == 1 ? 8 : 24;
    const uint32_t paletteBytes = bitCount == 8 ? 1024 : 0;
    const uint64_t rowBytes = RowBytes(bitCount, uint64_t(image.width));
    const uint64_t rasterBytes = rowBytes * uint64_t(image.height);
    const uint64_t rasterOffset = FileHeaderBytes + InfoHeaderBytes + paletteBytes;
    if (rasterOffset + rasterBytes > UINT32_MAX) Fail(ExitUsage, name, "image too large for a BMP file");

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(rasterOffset + rasterBytes));
    out.push_back('B');
    out.push_back('M');
    Put32(out, uint32_t(rasterOffset + rasterBytes));
    Put32(out, 0);
    Put32(out, uint32_t(rasterOffset));
    Put32(out, InfoHeaderBytes);
    Put32(out, uint32_t(image.width));
    Put32(out, uint32_t(image.height));  // positive: rows bottom-up
    Put16(out, 1);
    Put16(out, bitCount);
    Put32(out, 0);  // no compression
    Put32(out, uint32_t(rasterBytes));
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, bitCount == 8 ? 256 : 0);
    Put32(out, 0);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) {
        out.insert(out.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
    const size_t samplesPerRow = size_t(image.width) * size_t(image.components);
    for (int32_t y = image.height - 1; y >= 0; --y) {
        const uint16_t *row = image.samples.data() + samplesPerRow * size_t(y);
        if (bitCount == 8) {
            for (size_t x = 0; x < samplesPerRow; ++x) out.push_back(uint8_t(row[x]));
        } else {
            for (size_t x = 0; x < samplesPerRow; x += 3) out.insert(out.end(), {uint8_t(row[x + 2]), uint8_t(row[x + 1]), uint8_t(row[x])});
        }
        out.resize(out.size() + static_cast<size_t>(rowBytes - samplesPerRow), 0);
    }
    return out;
}

}  // namespace jls
