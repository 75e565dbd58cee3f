/*
 * Turns decoded rows into PGM, PPM, PAM and BMP bytes as they arrive, and maps format words and
 * file extensions to formats. MakeRowWriter first refuses a format that cannot hold the shape,
 * then builds the writer, whose constructor sends the header to the sink. Each Row() here passes
 * through CheckedSamples, which unpacks the samples and checks them against maxval, and then lays
 * them out in the format's own byte order. Rows must come top first, one call each, because these
 * writers never go back in the output. PNG is handed on to MakePngRowWriter and PngRefusal.
 */
#include "image_writers.h"

#include <algorithm>
#include <cctype>

#include "png_io.h"
#include "tool_error.h"

namespace jls {
namespace {

struct FormatWord {
    const char *word;
    ImageFormat format;
};
// Read in both directions, by FormatName and FormatFromWord. The words must stay lower case, since
// FormatFromWord lowers only the word it is given.
constexpr FormatWord FormatWords[] = {{"pgm", ImageFormat::Pgm}, {"ppm", ImageFormat::Ppm}, {"pnm", ImageFormat::Pnm},
                                      {"pam", ImageFormat::Pam}, {"bmp", ImageFormat::Bmp}, {"png", ImageFormat::Png}};

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Sample i of a decoded row.
inline uint32_t SampleAt(const DecodedShape &shape, const uint8_t *row, uint32_t i) {
    if (shape.packed12) {
        // Each pair of samples shares three bytes, so sample 5 is in the group at 5 / 2 * 3 = 6.
        // The middle byte holds the high four bits of the even sample in its low half and the low
        // four bits of the odd one in its high half: bytes 34 52 67 (hex) give 0x234 and 0x675.
        const uint8_t *group = row + i / 2 * 3;
        return i % 2 == 0 ? (group[0] | uint32_t(group[1] & 0x0F) << 8) : (group[1] >> 4 | uint32_t(group[2]) << 4);
    }
    if (shape.precision <= 8) return row[i];
    return row[2 * i] | uint32_t(row[2 * i + 1]) << 8;
}

// Shared by every writer: the row's samples, checked against maxval.
class SampleRowWriter : public RowWriter {
public:
    SampleRowWriter(const DecodedShape &shape, ByteSink &output, std::string name)
        : shape_(shape), output_(output), name_(std::move(name)) {}

protected:
    void CheckedSamples(const uint8_t *row, std::vector<uint16_t> &samples) {
        const uint32_t count = shape_.width * shape_.components;
        samples.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t value = SampleAt(shape_, row, i);
            // The precision alone allows values past maxval: with 8 bits and maxval 200, a byte of
            // 201 is readable but stops the write here.
            if (value > shape_.maxval) {
                Fail(ExitFailed, name_, "decoded sample " + std::to_string(value) + " in row " + std::to_string(row_) +
                                            " is above the stream's MAXVAL " + std::to_string(shape_.maxval));
            }
            // Nothing is lost in the narrowing, as SampleAt combines two bytes at most.
            samples[i] = uint16_t(value);
        }
        ++row_;
    }

    DecodedShape shape_;
    // Held by reference, so the sink must outlive the writer.
    ByteSink &output_;
    std::string name_;
    // Counts rows from 0 and serves the error message only.
    uint32_t row_ = 0;
    // Both buffers are members so that their memory is reused from row to row.
    std::vector<uint16_t> samples_;
    std::vector<uint8_t> bytes_;
};

// P5/P6/P7: the header, then rows of samples, big-endian above 255.
class NetpbmRowWriter : public SampleRowWriter {
public:
    NetpbmRowWriter(const DecodedShape &shape, ByteSink &output, const std::string &name, bool pam)
        : SampleRowWriter(shape, output, name) {
        const std::string size = std::to_string(shape.width) + " " + std::to_string(shape.height);
        std::string header;
        if (pam) {
            header = "P7\nWIDTH " + std::to_string(shape.width) + "\nHEIGHT " + std::to_string(shape.height) +
                     "\nDEPTH " + std::to_string(shape.components) + "\nMAXVAL " + std::to_string(shape.maxval) +
                     "\nTUPLTYPE " + (shape.components == 1 ? "GRAYSCALE" : "RGB") + "\nENDHDR\n";
        } else {
            header = std::string(shape.components == 1 ? "P5" : "P6") + "\n" + size + "\n" +
                     std::to_string(shape.maxval) + "\n";
        }
        output.Write({reinterpret_cast<const uint8_t *>(header.data()), header.size()});
    }

    void Row(const uint8_t *row) override {
        CheckedSamples(row, samples_);
        // Chosen by maxval, not by precision, because readers of the file know only the maxval in
        // its header. The decoded rows are little-endian, so the bytes change order: 0x0123 is
        // written as 01 23.
        const bool wide = shape_.maxval > 255;
        bytes_.resize(samples_.size() * (wide ? 2 : 1));
        for (size_t i = 0; i < samples_.size(); ++i) {
            if (wide) {
                bytes_[2 * i] = uint8_t(samples_[i] >> 8);
                bytes_[2 * i + 1] = uint8_t(samples_[i]);
            } else {
                bytes_[i] = uint8_t(samples_[i]);
            }
        }
        output_.Write(bytes_);
    }
};

// Least significant byte first, as BMP fields need. Put32 sends its low half first, so 0x12345678
// becomes 78 56 34 12.
void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// 8-bit grey with a grey-ramp palette or 24-bit BGR. The rows are stored top
// first (a negative height), so that each row is written as it arrives.
class BmpRowWriter : public SampleRowWriter {
public:
    BmpRowWriter(const DecodedShape &shape, ByteSink &output, const std::string &name)
        : SampleRowWriter(shape, output, name) {
        const uint32_t bitCount = shape.components == 1 ? 8 : 24;
        const uint32_t paletteBytes = bitCount == 8 ? 1024 : 0;
        // Rows are padded to a multiple of four bytes: five pixels of 24 bits give (120 + 31) / 32
        // * 4 = 16 bytes for 15 bytes of samples. The arithmetic is in 64 bits so that the size
        // check below sees the real total.
        rowBytes_ = (uint64_t(bitCount) * shape.width + 31) / 32 * 4;
        const uint64_t rasterBytes = rowBytes_ * shape.height;
        // File header, info header and palette come before the pixels: 1078 bytes for grey, 54 for
        // colour.
        const uint64_t rasterOffset = 14 + 40 + paletteBytes;
        // The size and offset fields have 32 bits. This is tested before the header is written, so
        // a refused image leaves the sink untouched.
        if (rasterOffset + rasterBytes > UINT32_MAX) Fail(ExitUsage, name, "image too large for a BMP file");
        std::vector<uint8_t> header;
        header.push_back('B');
        header.push_back('M');
        Put32(header, uint32_t(rasterOffset + rasterBytes));
        Put32(header, 0);
        Put32(header, uint32_t(rasterOffset));
        Put32(header, 40);
        Put32(header, shape.width);
        Put32(header, uint32_t(-int32_t(shape.height)));  // negative: rows top first
        Put16(header, 1);
        Put16(header, bitCount);
        Put32(header, 0);  // no compression
        Put32(header, uint32_t(rasterBytes));
        Put32(header, 2835);  // 72 dots per inch
        Put32(header, 2835);
        Put32(header, bitCount == 8 ? 256 : 0);
        Put32(header, 0);
        // Palette entry i is the grey level i (blue, green, red and a zero byte), so a grey sample
        // can be stored directly as its palette index.
        for (uint32_t i = 0; i < paletteBytes / 4; ++i) header.insert(header.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
        output.Write(header);
    }

    void Row(const uint8_t *row) override {
        CheckedSamples(row, samples_);
        // Besides setting the size, this clears the padding at the end of the row.
        bytes_.assign(size_t(rowBytes_), 0);
        if (shape_.components == 1) {
            for (size_t x = 0; x < samples_.size(); ++x) bytes_[x] = uint8_t(samples_[x]);
        } else {
            // Samples arrive as red, green, blue and are stored as blue, green, red.
            for (size_t x = 0; x < samples_.size(); x += 3) {
                bytes_[x] = uint8_t(samples_[x + 2]);
                bytes_[x + 1] = uint8_t(samples_[x + 1]);
                bytes_[x + 2] = uint8_t(samples_[x]);
            }
        }
        output_.Write(bytes_);
    }

private:
    uint64_t rowBytes_ = 0;
};

}  // namespace

const char *FormatName(ImageFormat format) {
    for (const FormatWord &entry : FormatWords) {
        if (entry.format == format) return entry.word;
    }
    return "?";
}

// Leaves format unchanged when no word matches.
bool FormatFromWord(const std::string &word, ImageFormat &format) {
    for (const FormatWord &entry : FormatWords) {
        if (Lower(word) == entry.word) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

bool FormatFromName(const std::string &name, ImageFormat &format) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "a.b/out" has no extension. A name
    // ending in a dot gives an empty word, which matches no entry.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return FormatFromWord(name.substr(dot + 1), format);
}

// Pnm and Pam reach the default case because they take grey and colour at any depth.
std::string FormatRefusal(ImageFormat format, const DecodedShape &shape) {
    switch (format) {
    case ImageFormat::Pgm:
        return shape.components == 1 ? "" : "a colour image cannot be written as PGM; use ppm, pnm or pam";
    case ImageFormat::Ppm:
        return shape.components == 3 ? "" : "a grey image cannot be written as PPM; use pgm, pnm or pam";
    case ImageFormat::Bmp:
        return shape.maxval <= 255 ? ""
                                   : "a BMP holds 8-bit samples only; this image has " + std::to_string(shape.precision) +
                                         "-bit samples: use pgm, ppm, pnm, pam or png";
    case ImageFormat::Png: return PngRefusal(shape);
    default: return "";
    }
}

std::unique_ptr<RowWriter> MakeRowWriter(ImageFormat format, const DecodedShape &shape, ByteSink &output,
                                         const std::string &name) {
    // Checked before a writer exists, so a refused format writes no header.
    const std::string refusal = FormatRefusal(format, shape);
    if (!refusal.empty()) Fail(ExitUsage, name, refusal);
    switch (format) {
    case ImageFormat::Bmp: return std::make_unique<BmpRowWriter>(shape, output, name);
    case ImageFormat::Pam: return std::make_unique<NetpbmRowWriter>(shape, output, name, true);
    case ImageFormat::Png: return MakePngRowWriter(shape, output, name);
    // Pgm, Ppm and Pnm share one writer, which picks P5 or P6 from the component count; the
    // refusal above has already ruled out a count that contradicts Pgm or Ppm.
    default: return std::make_unique<NetpbmRowWriter>(shape, output, name, false);
    }
}

std::vector<uint8_t> WriteImage(const Image &image, ImageFormat format) {
    DecodedShape shape;
    shape.width = image.width;
    shape.height = image.height;
    shape.components = image.components;
    shape.precision = image.precision;
    shape.maxval = image.maxval;
    shape.rowBytes = image.rowBytes;
    MemorySink sink;
    std::unique_ptr<RowWriter> writer = MakeRowWriter(format, shape, sink, "");
    for (uint32_t y = 0; y < image.height; ++y) writer->Row(image.Row(y));
    // Must come before the bytes are taken, so that a writer with something left to write at the
    // end can add it.
    writer->Finish();
    // Bytes() returns a reference, so without the move the whole image would be copied.
    return std::move(sink.Bytes());
}

}  // namespace jls
