// Fuzz target: the command-line tool's image readers (PGM/PPM/PAM, BMP and,
// in builds with PNG support, PNG) on arbitrary bytes, each reader on every
// input whatever it starts with.
// Checks: no crash, out-of-bounds access or allocation beyond the fuzzer's
// limit; a refusal is the tool's error with the exit status of a file it cannot
// read (2) or of memory running out (1); an image read is well formed (sides of
// 1 to 65535, 1 or 3 components, every sample within maxval) and comes back
// the same when written in the reader's own format and read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bmp.h"
#include "image.h"
#include "image_writers.h"
#include "netpbm.h"
#include "png_io.h"
#include "tool_error.h"

#include "fuzz_check.h"


namespace {

using Bytes = std::span<const uint8_t>;
using Reader = jls::Image (*)(Bytes, const std::string &);

// The reader's image, or nothing when it refuses the bytes as the tool must.
bool Read(Reader reader, Bytes bytes, const char *format, jls::Image *image) {
    try {
        *image = reader(bytes, "input");
        return true;
    } catch (const jls::ToolError &error) {
        FUZZ_CHECK(error.exitStatus == jls::ExitUsage || error.exitStatus == jls::ExitFailed,
                     "the %s reader failed with exit status %d: %s", format, error.exitStatus, error.what());
        return false;
    }
}

uint32_t SampleAt(const jls::Image &image, uint32_t y, size_t i) {
    const uint8_t *row = image.Row(y);
    return image.precision <= 8 ? row[i] : row[2 * i] | uint32_t(row[2 * i + 1]) << 8;
}

void CheckWellFormed(const jls::Image &image, const char *format) {
    FUZZ_CHECK(image.width >= 1 && image.width <= uint32_t(jls::MaxDimension) && image.height >= 1 &&
                     image.height <= uint32_t(jls::MaxDimension),
                 "the %s reader gave a %ux%u image", format, image.width, image.height);
    FUZZ_CHECK(image.components == 1 || image.components == 3, "the %s reader gave %u components", format,
                 image.components);
    FUZZ_CHECK(image.maxval >= 1 && image.maxval <= 65535 && image.precision == jls::PrecisionOf(image.maxval),
                 "the %s reader gave maxval %u at precision %u", format, image.maxval, image.precision);
    FUZZ_CHECK(image.rows.size() == size_t(image.rowBytes) * image.height &&
                     image.rowBytes >= image.width * image.components * (image.precision <= 8 ? 1 : 2),
                 "the %s reader gave %zu bytes of rows for %ux%ux%u", format, image.rows.size(), image.width,
                 image.height, image.components);
    for (uint32_t y = 0; y < image.height; ++y)
        for (size_t i = 0; i < size_t(image.width) * image.components; ++i)
            FUZZ_CHECK(SampleAt(image, y, i) <= image.maxval, "the %s reader gave sample %u above maxval %u",
                         format, SampleAt(image, y, i), image.maxval);
}

// Written in the same format and read again, the image keeps its shape and
// samples (and, for PGM/PPM, its maxval).
void CheckRewritten(const jls::Image &image, const std::vector<uint8_t> &written, Reader reader, const char *format,
                    bool sameMaxval) {
    jls::Image again;
    FUZZ_CHECK(Read(reader, written, format, &again), "the %s reader refuses what the tool wrote", format);
    FUZZ_CHECK(again.width == image.width && again.height == image.height && again.components == image.components &&
                     (!sameMaxval || (again.maxval == image.maxval && again.rows == image.rows)),
                 "a %s image written and read again changed", format);
    for (uint32_t y = 0; y < image.height; ++y)
        for (size_t i = 0; i < size_t(image.width) * image.components; ++i)
            FUZZ_CHECK(SampleAt(again, y, i) == SampleAt(image, y, i), "a %s image written and read again changed",
                         format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Bytes bytes(data, size);
    jls::Image image;
    if (Read(jls::ReadNetpbm, bytes, "PGM/PPM", &image)) {
        CheckWellFormed(image, "PGM/PPM");
        CheckRewritten(image, jls::WriteImage(image, jls::ImageFormat::Pnm), jls::ReadNetpbm, "PGM/PPM", true);
    }
    if (Read(jls::ReadBmp, bytes, "BMP", &image)) {
        CheckWellFormed(image, "BMP");
        if (image.maxval <= 255)
            CheckRewritten(image, jls::WriteImage(image, jls::ImageFormat::Bmp), jls::ReadBmp, "BMP", false);
    }
#ifdef JLS_HAVE_SPNG
    if (Read(jls::ReadPng, bytes, "PNG", &image)) CheckWellFormed(image, "PNG");
#endif
    return 0;
}
