// Images for the interoperability tests, benchmarks and fuzz targets: one plain
// sample array in pixel order, generators for the kinds of content that stress a
// JPEG-LS coder differently, and the conversions to and from the filter's row
// layouts (rows padded to 4 bytes, 16-bit samples little-endian, 12-bit grey
// optionally packed two samples in three bytes).
#ifndef JLSFILTER_TESTS_SUPPORT_IMAGE_H
#define JLSFILTER_TESTS_SUPPORT_IMAGE_H

#include <jlsfilter/jlsfilter.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace jlstest {

// Samples of pixel (x, y), component c, stand at ((y * width) + x) * components + c.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 1;
    int bits = 8;
    std::vector<uint16_t> samples;

    uint16_t &at(uint32_t x, uint32_t y, int c) {
        return samples[(static_cast<size_t>(y) * width + x) * static_cast<size_t>(components) +
                       static_cast<size_t>(c)];
    }
    uint16_t at(uint32_t x, uint32_t y, int c) const {
        return samples[(static_cast<size_t>(y) * width + x) * static_cast<size_t>(components) +
                       static_cast<size_t>(c)];
    }
    int maxval() const { return (1 << bits) - 1; }
    int sampleBytes() const { return bits <= 8 ? 1 : 2; }
    // Bytes of the raw pixels at 1 or 2 bytes per sample, without padding.
    size_t rawBytes() const { return samples.size() * static_cast<size_t>(sampleBytes()); }
};

inline Image BlankImage(uint32_t width, uint32_t height, int components, int bits) {
    Image image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.bits = bits;
    image.samples.assign(static_cast<size_t>(width) * height * static_cast<size_t>(components), 0);
    return image;
}

// An image whose samples come from sample(x, y, component).
template <typename Sample>
Image ImageFrom(uint32_t width, uint32_t height, int components, int bits, Sample sample) {
    Image image = BlankImage(width, height, components, bits);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) image.at(x, y, c) = static_cast<uint16_t>(sample(x, y, c));
    return image;
}

// Content kinds. Noise is incompressible (every code long, no runs); Flat is all
// runs; Gradient exercises the regular mode with small, predictable errors;
// NoisyGradient mixes both and is what photographs look like to the coder;
// Stripes alternates runs and interruptions every few samples.
enum class Pattern { Noise, Flat, Gradient, NoisyGradient, Stripes };

inline const char *PatternName(Pattern pattern) {
    switch (pattern) {
    case Pattern::Noise: return "noise";
    case Pattern::Flat: return "flat";
    case Pattern::Gradient: return "gradient";
    case Pattern::NoisyGradient: return "noisygradient";
    case Pattern::Stripes: return "stripes";
    }
    return "?";
}

// Fills an image of the given shape; the same seed always gives the same image.
// Sample values never exceed limit (defaults to the image's MAXVAL).
inline Image MakeImage(uint32_t width, uint32_t height, int components, int bits, Pattern pattern,
                       uint32_t seed, int limit = -1) {
    Image image = BlankImage(width, height, components, bits);
    const int top = limit < 0 ? image.maxval() : std::min(limit, image.maxval());
    std::mt19937 random(seed);
    auto clampToTop = [top](long value) {
        return static_cast<uint16_t>(std::clamp<long>(value, 0, top));
    };
    const long span = top + 1L;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                long value = 0;
                const long ramp = (static_cast<long>(x) * 3 + static_cast<long>(y) * 2 + c * 17) *
                                  span / (3L * width + 2L * height + 64);
                switch (pattern) {
                case Pattern::Noise: value = static_cast<long>(random() % static_cast<uint32_t>(span)); break;
                case Pattern::Flat: value = (seed + static_cast<uint32_t>(c) * 7) % static_cast<uint32_t>(span); break;
                case Pattern::Gradient: value = ramp; break;
                case Pattern::NoisyGradient: {
                    const long amplitude = std::max<long>(1, span / 64);
                    value = ramp + static_cast<long>(random() % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
                    break;
                }
                case Pattern::Stripes: value = ((x / 5 + y / 3 + static_cast<uint32_t>(c)) % 3) * (top / 2); break;
                }
                image.at(x, y, c) = clampToTop(value);
            }
        }
    }
    return image;
}

// ---- The filter's row layouts. ----

// Bytes of one unpacked row: width x components samples, padded to 4 bytes.
inline size_t FilterStride(uint32_t width, int components, int bits) {
    JlsBufferSizes sizes;
    (void)JlsComputeBufferSizes(width, 1, static_cast<uint32_t>(components), static_cast<uint32_t>(bits), &sizes);
    return sizes.lineStride;
}

// Bytes of one packed 12-bit row: the bits of width samples rounded up to 32.
inline size_t PackedStride(uint32_t width) { return JlsLoadBufferBytes(width, 1, 1, 12, 12); }

inline size_t FilterRowBytes(const Image &image, bool packed12) {
    return packed12 ? PackedStride(image.width) : FilterStride(image.width, image.components, image.bits);
}

// The image as the filter's rows: padding bytes are zero.
inline std::vector<uint8_t> ToFilterRows(const Image &image, bool packed12) {
    const size_t stride = FilterRowBytes(image, packed12);
    std::vector<uint8_t> rows(stride * image.height, 0);
    const size_t perRow = static_cast<size_t>(image.width) * static_cast<size_t>(image.components);
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t *row = rows.data() + stride * y;
        const uint16_t *source = image.samples.data() + perRow * y;
        if (packed12) {
            for (size_t i = 0; i < perRow; i += 2) {
                const uint32_t s0 = source[i] & 0xFFFu;
                const uint32_t s1 = i + 1 < perRow ? source[i + 1] & 0xFFFu : 0;
                const uint32_t both = s0 | (s1 << 12);
                uint8_t *group = row + i / 2 * 3;
                group[0] = static_cast<uint8_t>(both);
                group[1] = static_cast<uint8_t>(both >> 8);
                if (i + 1 < perRow) group[2] = static_cast<uint8_t>(both >> 16);
            }
        } else if (image.bits <= 8) {
            for (size_t i = 0; i < perRow; ++i) row[i] = static_cast<uint8_t>(source[i]);
        } else {
            for (size_t i = 0; i < perRow; ++i) {
                row[2 * i] = static_cast<uint8_t>(source[i]);
                row[2 * i + 1] = static_cast<uint8_t>(source[i] >> 8);
            }
        }
    }
    return rows;
}

// Reads rows in the filter's layout back into an image of the given shape.
inline Image FromFilterRows(const uint8_t *rows, uint32_t width, uint32_t height, int components,
                            int bits, bool packed12) {
    Image image = BlankImage(width, height, components, bits);
    const size_t stride = FilterRowBytes(image, packed12);
    const size_t perRow = static_cast<size_t>(width) * static_cast<size_t>(components);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = rows + stride * y;
        uint16_t *target = image.samples.data() + perRow * y;
        for (size_t i = 0; i < perRow; ++i) {
            if (packed12) {
                const uint8_t *group = row + i / 2 * 3;
                target[i] = (i % 2 == 0) ? static_cast<uint16_t>(group[0] | ((group[1] & 0x0F) << 8))
                                         : static_cast<uint16_t>((group[1] >> 4) | (group[2] << 4));
            } else if (bits <= 8) {
                target[i] = row[i];
            } else {
                target[i] = static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8));
            }
        }
    }
    return image;
}

// Largest difference between two images of the same shape, or -1 when the shapes differ.
inline int MaxDifference(const Image &a, const Image &b) {
    if (a.width != b.width || a.height != b.height || a.components != b.components ||
        a.samples.size() != b.samples.size())
        return -1;
    int largest = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        largest = std::max(largest, std::abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i])));
    return largest;
}

// Where two images first differ, for failure messages.
inline std::string FirstDifference(const Image &a, const Image &b) {
    if (a.width != b.width || a.height != b.height || a.components != b.components)
        return "shape " + std::to_string(a.width) + "x" + std::to_string(a.height) + "x" +
               std::to_string(a.components) + " vs " + std::to_string(b.width) + "x" +
               std::to_string(b.height) + "x" + std::to_string(b.components);
    for (size_t i = 0; i < a.samples.size(); ++i) {
        if (a.samples[i] != b.samples[i]) {
            const size_t pixel = i / static_cast<size_t>(a.components);
            return "first at x=" + std::to_string(pixel % a.width) + " y=" + std::to_string(pixel / a.width) +
                   " c=" + std::to_string(i % static_cast<size_t>(a.components)) + ": " +
                   std::to_string(a.samples[i]) + " vs " + std::to_string(b.samples[i]);
        }
    }
    return "none";
}

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_SUPPORT_IMAGE_H
