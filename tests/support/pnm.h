// Binary PGM (P5) and PPM (P6) pictures, as the conformance set holds its
// expected images: read into the one test image type. Samples of pictures whose
// maxval exceeds 255 are two bytes, most significant first; the image's
// precision is the bit width of maxval (255 gives 8, 4095 gives 12).
#ifndef JLSFILTER_TESTS_SUPPORT_PNM_H
#define JLSFILTER_TESTS_SUPPORT_PNM_H

#include <bit>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "temp_dir.h"

namespace jlstest {

// False when the file is not a whole binary PGM or PPM.
inline bool ReadPnm(const std::string &path, Image *image) {
    const std::vector<uint8_t> file = ReadFileBytes(path);
    size_t at = 2;
    auto number = [&](uint32_t *value) {
        while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n') ++at;
            else
                ++at;
        }
        if (at >= file.size() || !std::isdigit(file[at])) return false;
        *value = 0;
        while (at < file.size() && std::isdigit(file[at]) && *value < 100000)
            *value = *value * 10 + static_cast<uint32_t>(file[at++] - '0');
        return true;
    };
    if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return false;
    uint32_t width = 0, height = 0, maxval = 0;
    if (!number(&width) || !number(&height) || !number(&maxval) || maxval == 0 || maxval > 65535) return false;
    ++at;  // the one white-space byte before the samples
    const int components = file[1] == '5' ? 1 : 3;
    const size_t bytes = maxval > 255 ? 2 : 1;
    *image = BlankImage(width, height, components, std::bit_width(maxval));
    if (file.size() < at + image->samples.size() * bytes) return false;
    for (size_t i = 0; i < image->samples.size(); ++i)
        image->samples[i] = static_cast<uint16_t>(bytes == 1 ? file[at + i] : file[at + 2 * i] << 8 | file[at + 2 * i + 1]);
    return true;
}

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_SUPPORT_PNM_H
