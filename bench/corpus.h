// The benchmark corpus: every binary PGM (P5) and PPM (P6) file of a folder,
// read into Images. The precision of an image is the bit width of its maxval
// (1023 gives 10 bits); samples above 255 are 16-bit big-endian in the file.
#ifndef JLSFILTER_BENCH_CORPUS_H
#define JLSFILTER_BENCH_CORPUS_H

#include <algorithm>
#include <bit>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../tests/support/image.h"

namespace jlsbench {

struct CorpusImage {
    std::string name;  // the file name without its folder and extension
    jlstest::Image image;
};

namespace detail {

// Reads the next header number, passing over white space and comments.
inline std::optional<uint32_t> HeaderNumber(const std::vector<uint8_t> &bytes, size_t *at) {
    while (*at < bytes.size()) {
        if (bytes[*at] == '#') {
            while (*at < bytes.size() && bytes[*at] != '\n') ++*at;
        } else if (std::isspace(bytes[*at])) {
            ++*at;
        } else {
            break;
        }
    }
    uint64_t value = 0;
    size_t digits = 0;
    while (*at < bytes.size() && std::isdigit(bytes[*at]) && digits < 9) {
        value = value * 10 + static_cast<uint64_t>(bytes[*at] - '0');
        ++*at;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace detail

// The image of a PGM or PPM file, or nothing when it is not one this reads.
inline std::optional<jlstest::Image> ReadNetpbm(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
    const int components = bytes[1] == '5' ? 1 : 3;
    size_t at = 2;
    const auto width = detail::HeaderNumber(bytes, &at);
    const auto height = detail::HeaderNumber(bytes, &at);
    const auto maxval = detail::HeaderNumber(bytes, &at);
    if (!width || !height || !maxval || *width == 0 || *height == 0 || *maxval == 0 || *maxval > 65535 ||
        *width > 65535 || *height > 65535 || at >= bytes.size())
        return std::nullopt;
    ++at;  // the single white-space byte before the raster
    const int bits = std::max(8, static_cast<int>(std::bit_width(*maxval)));
    jlstest::Image image = jlstest::BlankImage(*width, *height, components, bits);
    const size_t sampleBytes = *maxval > 255 ? 2 : 1;
    if (bytes.size() - at < image.samples.size() * sampleBytes) return std::nullopt;
    for (size_t i = 0; i < image.samples.size(); ++i) {
        const uint8_t *sample = bytes.data() + at + i * sampleBytes;
        image.samples[i] = static_cast<uint16_t>(sampleBytes == 2 ? (sample[0] << 8) | sample[1] : sample[0]);
    }
    return image;
}

// Every PGM and PPM image of the folder, sorted by name.
inline std::vector<CorpusImage> ReadCorpus(const std::filesystem::path &folder) {
    std::vector<CorpusImage> corpus;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".pgm" && extension != ".ppm")) continue;
        if (auto image = ReadNetpbm(entry.path())) corpus.push_back({entry.path().stem().string(), std::move(*image)});
    }
    std::sort(corpus.begin(), corpus.end(),
              [](const CorpusImage &a, const CorpusImage &b) { return a.name < b.name; });
    return corpus;
}

}  // namespace jlsbench

#endif  // JLSFILTER_BENCH_CORPUS_H
