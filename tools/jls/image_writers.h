// Writers that turn decoded rows, as the filter and the codec deliver them,
// into image files one row at a time: PGM/PPM (P5/P6), PAM (P7) and BMP.
// Nothing but the current row is held, whatever the image's height.
#ifndef JLS_TOOL_IMAGE_WRITERS_H
#define JLS_TOOL_IMAGE_WRITERS_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image.h"

namespace jls {

enum class ImageFormat { Pgm, Ppm, Pnm, Pam, Bmp, Png };

// Name of a format as --to takes it.
const char *FormatName(ImageFormat format);

// The format an output name's extension asks for; false when it has none we write.
bool FormatFromName(const std::string &name, ImageFormat &format);

// The format --to names; false for a word it does not know.
bool FormatFromWord(const std::string &word, ImageFormat &format);

// The shape of decoded rows: one or three components of precision bits, one
// byte a sample up to 8 bits and two little-endian bytes above, or 12-bit grey
// packed two samples in three bytes; rowBytes from the row start to the next.
struct DecodedShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
    uint32_t precision = 0;
    uint32_t maxval = 0;
    bool packed12 = false;
    uint32_t rowBytes = 0;
};

// Where a writer puts its bytes: an output file, or memory.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::span<const uint8_t> bytes) = 0;
};

// Bytes kept in memory.
class MemorySink : public ByteSink {
public:
    void Write(std::span<const uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    std::vector<uint8_t> &Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Receives the rows top first; Finish() after the last.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void Row(const uint8_t *row) = 0;
    virtual void Finish() {}
};

// Why the format cannot hold the image ("" when it can).
std::string FormatRefusal(ImageFormat format, const DecodedShape &shape);

// A writer of the format into output; its header is written at once.
// Refuses (exit 2) a format that cannot hold the image. A row holding a sample
// above shape.maxval fails the write (exit 1): the file would be invalid.
std::unique_ptr<RowWriter> MakeRowWriter(ImageFormat format, const DecodedShape &shape, ByteSink &output,
                                         const std::string &name);

// A whole image held by the tool written in the format, in memory (exit 2 when
// the format cannot hold it).
std::vector<uint8_t> WriteImage(const Image &image, ImageFormat format);

}  // namespace jls

#endif  // JLS_TOOL_IMAGE_WRITERS_H
