#include "netpbm.h"

#include "tool_error.h"

namespace jls {
namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the header fields one by one; comments run from '#' to the end of the line.
struct HeaderReader {
    std::span<const uint8_t> bytes;
    size_t pos;
    const std::string &name;

    void SkipSpaceAndComments() {
        while (pos < bytes.size() && (IsSpace(bytes[pos]) || bytes[pos] == '#')) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r') ++pos;
            } else {
                ++pos;
            }
        }
    }

    // A decimal number no larger than limit.
    int32_t Number(const char *field, int32_t limit) {
        SkipSpaceAndComments();
        if (pos >= bytes.size()) Fail(ExitUsage, name, std::string("truncated header: no ") + field);
        if (bytes[pos] < '0' || bytes[pos] > '9') Fail(ExitUsage, name, std::string("bad header: ") + field + " is not a number");
        int64_t value = 0;
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') {
            value = value * 10 + (bytes[pos] - '0');
            if (value > limit) Fail(ExitUsage, name, std::string(field) + " above " + std::to_string(limit));
            ++pos;
        }
        return static_cast<int32_t>(value);
    }
};

}  // namespace

bool LooksLikeNetpbm(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

Image ReadNetpbm(std::span<const uint8_t> bytes, const std::string &name) {
    if (!LooksLikeNetpbm(bytes)) Fail(ExitUsage, name, "not a binary PGM (P5) or PPM (P6) image");
    Image image;
    image.components = bytes[1] == '5' ? 1 : 3;
    HeaderReader header{bytes, 2, name};
    image.width = header.Number("width", MaxDimension);
    image.height = header.Number("height", MaxDimension);
    image.maxval = header.Number("maxval", 65535);
    if (image.width == 0 || image.height == 0) Fail(ExitUsage, name, "the image is empty (width or height 0)");
    if (image.maxval == 0) Fail(ExitUsage, name, "bad header: maxval 0");
    // Exactly one whitespace character separates maxval from the raster.
    if (header.pos >= bytes.size() || !IsSpace(bytes[header.pos])) Fail(ExitUsage, name, "truncated header: no raster after maxval");
    size_t rasterStart = header.pos + 1;

    const uint64_t sampleBytes = image.maxval > 255 ? 2 : 1;
    const uint64_t count = uint64_t(image.width) * uint64_t(image.height) * uint64_t(image.components);
    const uint64_t rasterBytes = count * sampleBytes;
    const uint64_t available = bytes.size() - rasterStart;
    if (rasterBytes > available) {
        Fail(ExitUsage, name, "truncated: the raster holds " + std::to_string(available) + " of " +
                                  std::to_string(rasterBytes) + " bytes");
    }

    image.samples.resize(static_cast<size_t>(count));
    const uint8_t *raster = bytes.data() + rasterStart;
    for (size_t i = 0; i < image.samples.size(); ++i) {
        uint16_t value = sampleBytes == 2 ? uint16_t(raster[2 * i] << 8 | raster[2 * i + 1]) : raster[i];
        if (value > image.maxval) {
            Fail(ExitUsage, name, "sample " + std::to_string(value) + " at offset " + std::to_string(i) +
                                      " is above maxval " + std::to_string(image.maxval));
        }
        image.samples[i] = value;
    }
    return image;
}

std::vector<uint8_t> WriteNetpbm(const Image &image) {
    std::string header = std::string(image.components == 1 ? "P5" : "P6") + "\n" + std::to_string(image.width) +
                         " " + std::to_string(image.height) + "\n" + std::to_string(image.maxval) + "\n";
    const bool wide = image.maxval > 255;
    std::vector<uint8_t> out(header.begin(), header.end());
    out.reserve(out.size() + image.samples.size() * (wide ? 2 : 1));
    for (uint16_t value : image.samples) {
        if (wide) out.push_back(uint8_t(value >> 8));
        out.push_back(uint8_t(value));
    }
    return out;
}

}  // namespace jls
