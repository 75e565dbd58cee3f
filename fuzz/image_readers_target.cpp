// Fuzz target: the command-line tool's image readers (binary PGM/PPM, BMP and,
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
#include "netpbm.h"
#include "png_io.h"
#include "tool_error.h"

#define READER_CHECK(condition, ...)                                                 \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s: ", __FILE__, __LINE__, \
                         #condition);                                                \
            std::fprintf(stderr, __VA_ARGS__);                                       \
            std::fprintf(stderr, "\n");                                              \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace {

using Bytes = std::span<const uint8_t>;
using Reader = jls::Image (*)(Bytes, const std::string &);

// The reader's image, or nothing when it refuses the bytes as the tool must.
bool Read(Reader reader, Bytes bytes, const char *format, jls::Image *image) {
    try {
        *image = reader(bytes, "input");
        return true;
    } catch (const jls::ToolError &error) {
        READER_CHECK(error.exitStatus == jls::ExitUsage || error.exitStatus == jls::ExitFailed,
                     "the %s reader failed with exit status %d: %s", format, error.exitStatus, error.what());
        return false;
    }
}

void CheckWellFormed(const jls::Image &image, const char *format) {
    READER_CHECK(image.width >= 1 && image.width <= jls::MaxDimension && image.height >= 1 &&
                     image.height <= jls::MaxDimension,
                 "the %s reader gave a %dx%d image", format, image.width, image.height);
    READER_CHECK(image.components == 1 || image.components == 3, "the %s reader gave %d components", format,
                 image.components);
    READER_CHECK(image.maxval >= 1 && image.maxval <= 65535, "the %s reader gave maxval %d", format, image.maxval);
    READER_CHECK(image.samples.size() == size_t(image.width) * size_t(image.height) * size_t(image.components),
                 "the %s reader gave %zu samples for %dx%dx%d", format, image.samples.size(), image.width,
                 image.height, image.components);
    for (uint16_t sample : image.samples)
        READER_CHECK(sample <= image.maxval, "the %s reader gave sample %d above maxval %d", format, sample,
                     image.maxval);
}

// Written in the same format and read again, the image keeps its shape and
// samples (and, for PGM/PPM, its maxval).
void CheckRewritten(const jls::Image &image, const std::vector<uint8_t> &written, Reader reader, const char *format,
                    bool sameMaxval) {
    jls::Image again;
    READER_CHECK(Read(reader, written, format, &again), "the %s reader refuses what the tool wrote", format);
    READER_CHECK(again.width == image.width && again.height == image.height && again.components == image.components &&
                     again.samples == image.samples && (!sameMaxval || again.maxval == image.maxval),
                 "a %s image written and read again changed", format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Bytes bytes(data, size);
    jls::Image image;
    if (Read(jls::ReadNetpbm, bytes, "PGM/PPM", &image)) {
        CheckWellFormed(image, "PGM/PPM");
        CheckRewritten(image, jls::WriteNetpbm(image), jls::ReadNetpbm, "PGM/PPM", true);
    }
    if (Read(jls::ReadBmp, bytes, "BMP", &image)) {
        CheckWellFormed(image, "BMP");
        if (jls::BmpCanHold(image.components, image.maxval))
            CheckRewritten(image, jls::WriteBmp(image, "input"), jls::ReadBmp, "BMP", false);
    }
#ifdef JLS_HAVE_SPNG
    if (Read(jls::ReadPng, bytes, "PNG", &image)) CheckWellFormed(image, "PNG");
#endif
    return 0;
}
