/*
 * Reads and writes PNG through libspng, or refuses it in a build without that library. Reading
 * checks the header first, then that the file is long enough for the image it declares, and only
 * then allocates and decodes, turning PNG's big-endian samples into the Image's own. Writing goes
 * the other way, one decoded row at a time, with the encoded bytes passed on to a ByteSink as
 * libspng produces them. Failures end in Fail with the file's name and, where libspng gave a
 * status, its text.
 */
#include "png_io.h"

#include <cstring>
#include <vector>

#ifdef JLS_HAVE_SPNG
#include <spng.h>
#endif

#include "tool_error.h"

namespace jls {

bool LooksLikePng(std::span<const uint8_t> bytes) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0;
}

#ifdef JLS_HAVE_SPNG
namespace {

// Owns one libspng context and frees it when the holder goes. The context is null when libspng
// could not create it, so both users test it before any other call.
struct SpngContext {
    spng_ctx *ctx;
    explicit SpngContext(int flags) : ctx(spng_ctx_new(flags)) {}
    ~SpngContext() { spng_ctx_free(ctx); }
};

[[noreturn]] void FailSpng(int status, const std::string &name, const char *what) {
    Fail(ExitUsage, name, std::string(what) + ": " + spng_strerror(status));
}

// The image's shape from its header; refuses what the tool does not take.
void CheckPngHeader(spng_ctx *ctx, const spng_ihdr &header, const std::string &name) {
    // The colour type is judged before the depth, so that a 4-bit palette image is refused for its
    // palette and not for its bits.
    if (header.color_type == SPNG_COLOR_TYPE_INDEXED) Fail(ExitUsage, name, "cannot encode a palette PNG");
    if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
        Fail(ExitUsage, name, "cannot encode a PNG with an alpha channel (grey or RGB without alpha only)");
    }
    if (header.bit_depth != 8 && header.bit_depth != 16) {
        Fail(ExitUsage, name, "cannot encode a " + std::to_string(header.bit_depth) + "-bit PNG (8 or 16 bits only)");
    }
    spng_trns transparency;
    // A zero status means that a transparency chunk is present. A nonzero one, which is also the
    // answer for a missing chunk, lets the image through.
    if (spng_get_trns(ctx, &transparency) == 0) Fail(ExitUsage, name, "cannot encode a PNG with transparency");
    if (header.width > uint32_t(MaxDimension) || header.height > uint32_t(MaxDimension)) {
        Fail(ExitUsage, name, "image larger than " + std::to_string(MaxDimension) + " pixels in a direction");
    }
}

// Deflate gives at most 1032 bytes for each byte it reads (a 258-byte match in
// two 1-bit codes), so a PNG of `fileBytes` cannot hold more filtered rows than
// that: a header declaring more is refused before the image is allocated, as a
// few bytes must not make the tool claim gigabytes.
void CheckPngHoldsItsRows(const spng_ihdr &header, size_t fileBytes, const std::string &name) {
    // CheckPngHeader has already refused palette and alpha images, so whatever is not grey here
    // has three channels.
    const uint64_t channels = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : 3;
    // Each filtered row starts with one byte naming its filter. A 1000 x 1000 RGB image of 8 bits
    // has rows of 3001 bytes, 3001000 in all; divided by 1032 that is 2907, so a file of 2906
    // bytes is refused and one of 2907 goes on to the decoder.
    const uint64_t rowBytes = 1 + uint64_t{header.width} * channels * (header.bit_depth / 8);
    const uint64_t filteredBytes = rowBytes * header.height;
    if (filteredBytes / 1032 > fileBytes) {
        Fail(ExitUsage, name, "bad PNG: " + std::to_string(fileBytes) + " bytes cannot hold a " +
                                  std::to_string(header.width) + " x " + std::to_string(header.height) + " image");
    }
}

// Write() returns nothing that could be passed on, so libspng is told of success whenever the call
// comes back.
int WriteToOutput(spng_ctx *, void *user, void *bytes, size_t length) {
    static_cast<ByteSink *>(user)->Write({static_cast<const uint8_t *>(bytes), length});
    return 0;
}

// Encodes rows as they arrive and holds only one converted row. libspng keeps the address of the
// output, so the sink must outlive the writer; rows must come from top to bottom, one call for
// each.
class PngRowWriter : public RowWriter {
public:
    PngRowWriter(const DecodedShape &shape, ByteSink &output, const std::string &name)
        : shape_(shape), name_(name), context_(SPNG_CTX_ENCODER) {
        if (context_.ctx == nullptr) Fail(ExitFailed, name, "out of memory for the PNG encoder");
        spng_ihdr header{};
        header.width = shape.width;
        header.height = shape.height;
        header.bit_depth = uint8_t(shape.maxval > 255 ? 16 : 8);
        header.color_type = uint8_t(shape.components == 1 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR);
        int status = spng_set_png_stream(context_.ctx, WriteToOutput, &output);
        if (status == 0) status = spng_set_ihdr(context_.ctx, &header);
        if (status == 0) {
            // No pixels are given yet: this only starts a row-by-row encoding. The finalize flag
            // makes the last row also write the end of the PNG, so no closing call is needed.
            status = spng_encode_image(context_.ctx, nullptr, 0, SPNG_FMT_RAW,
                                       SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        }
        if (status != 0) FailSpng(status, name, "cannot start the PNG");
    }

    void Row(const uint8_t *row) override {
        const uint32_t count = shape_.width * shape_.components;
        // The output width follows maxval, while the input width follows precision, and the two
        // can differ: a 12-bit stream with maxval 255 has two bytes a sample coming in and one
        // going out.
        const bool wide = shape_.maxval > 255;
        bytes_.resize(size_t(count) * (wide ? 2 : 1));
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t value = shape_.precision <= 8 ? row[i] : row[2 * i] | uint32_t(row[2 * i + 1]) << 8;
            // Checked before storing, since a larger value would lose its high byte in an 8-bit
            // PNG.
            if (value > shape_.maxval) Fail(ExitFailed, name_, "decoded sample above the stream's MAXVAL");
            if (wide) {
                bytes_[2 * i] = uint8_t(value >> 8);  // PNG samples are big-endian
                bytes_[2 * i + 1] = uint8_t(value);
            } else {
                bytes_[i] = uint8_t(value);
            }
        }
        const int status = spng_encode_row(context_.ctx, bytes_.data(), bytes_.size());
        // SPNG_EOI is the normal answer to the last row, not an error.
        if (status != 0 && status != SPNG_EOI) FailSpng(status, name_, "PNG row not written");
    }

private:
    DecodedShape shape_;
    std::string name_;
    SpngContext context_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

// The steps depend on their order: limits and buffer are set before the header is read, and both
// header checks run before MakeImage allocates. A first failing status is carried along and skips
// the later calls that test it.
Image ReadPng(std::span<const uint8_t> bytes, const std::string &name) {
    SpngContext context(0);
    if (context.ctx == nullptr) Fail(ExitFailed, name, "out of memory for the PNG decoder");
    spng_set_image_limits(context.ctx, uint32_t(MaxDimension), uint32_t(MaxDimension));
    // At most 64 MiB for a single chunk, and the same for all chunks libspng keeps in memory.
    spng_set_chunk_limits(context.ctx, 1u << 26, 1u << 26);
    int status = spng_set_png_buffer(context.ctx, bytes.data(), bytes.size());
    spng_ihdr header{};
    if (status == 0) status = spng_get_ihdr(context.ctx, &header);
    if (status != 0) FailSpng(status, name, "not a PNG the tool can read");
    CheckPngHeader(context.ctx, header, name);
    CheckPngHoldsItsRows(header, bytes.size(), name);
    Image image = MakeImage(header.width, header.height, header.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : 3,
                            header.bit_depth == 16 ? 65535 : 255, name);
    const size_t perRow = size_t(image.width) * image.components;
    const size_t pngRowBytes = perRow * (header.bit_depth / 8);
    // Used by both decoding paths. PNG stores the high byte first, so the bytes 12 34 become
    // 0x1234.
    auto convert = [&](const uint8_t *in, uint32_t y) {
        uint8_t *out = image.StartRow(y);
        for (size_t i = 0; i < perRow; ++i) {
            image.Put(out, i, header.bit_depth == 16 ? uint32_t(in[2 * i]) << 8 | in[2 * i + 1] : in[i]);
        }
    };
    if (header.interlace_method == SPNG_INTERLACE_NONE) {
        // Row by row: only one PNG row is held beside the image.
        std::vector<uint8_t> row(pngRowBytes);
        status = spng_decode_image(context.ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
        for (uint32_t y = 0; status == 0 && y < image.height; ++y) {
            status = spng_decode_row(context.ctx, row.data(), row.size());
            // The last row arrives together with SPNG_EOI and still holds pixels, so it is
            // converted too. Only there does SPNG_EOI count as success; on an earlier row it stays
            // in status, ends the loop and is reported as a bad PNG.
            if (status == 0 || status == SPNG_EOI) convert(row.data(), y);
            if (status == SPNG_EOI && y + 1 == image.height) status = 0;
        }
    } else {
        // The rows of an interlaced image are spread over several passes, so the whole raster is
        // decoded before the first row is converted.
        size_t length = 0;
        status = spng_decoded_image_size(context.ctx, SPNG_FMT_RAW, &length);
        std::vector<uint8_t> raster;
        // If libspng's size is smaller than the rows read below, the raster stays empty and the
        // decode call fails on it, so convert never runs past its end.
        if (status == 0 && length >= pngRowBytes * image.height) raster.resize(length);
        if (status == 0) status = spng_decode_image(context.ctx, raster.data(), raster.size(), SPNG_FMT_RAW, 0);
        for (uint32_t y = 0; status == 0 && y < image.height; ++y) convert(raster.data() + pngRowBytes * y, y);
    }
    if (status != 0) FailSpng(status, name, "bad PNG");
    return image;
}

std::string PngRefusal(const DecodedShape &shape) {
    if (shape.maxval != 255 && shape.maxval != 65535) {
        return "PNG holds samples of 8 or 16 full bits only; this image has maxval " + std::to_string(shape.maxval) +
               ": use pgm, ppm, pnm or pam";
    }
    return "";
}

std::unique_ptr<RowWriter> MakePngRowWriter(const DecodedShape &shape, ByteSink &output, const std::string &name) {
    return std::make_unique<PngRowWriter>(shape, output, name);
}

#else  // no libspng in this build

// The same functions exist in this build, so callers need no conditional code of their own;
// LooksLikePng is compiled either way.
Image ReadPng(std::span<const uint8_t>, const std::string &name) {
    Fail(ExitUsage, name, "this build of jls has no PNG support");
}

std::string PngRefusal(const DecodedShape &) { return "this build of jls has no PNG support"; }

std::unique_ptr<RowWriter> MakePngRowWriter(const DecodedShape &, ByteSink &, const std::string &name) {
    Fail(ExitUsage, name, "this build of jls has no PNG support");
}

#endif

}  // namespace jls
