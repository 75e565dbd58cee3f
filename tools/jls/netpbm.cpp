/*
 * Parses a Netpbm file held in memory into an Image. ReadNetpbm checks the magic number, lets
 * ReadHeader or ReadPamHeader fill a Header, compares the raster's expected size with the bytes
 * left, and only then makes the image and fills it row by row. A single TextReader carries the
 * position through the header and on into a plain raster, while a binary raster is read by
 * pointer. What cannot be accepted ends in Fail with the usage status.
 */
#include "netpbm.h"

#include <cstring>

#include "tool_error.h"

namespace jls {
namespace {

// A fixed list, so that the result does not depend on the locale as isspace does.
bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads fields one by one; comments run from '#' to the end of the line.
struct TextReader {
    std::span<const uint8_t> bytes;
    // Index of the next unread byte. After a header it must rest on the white space before the
    // raster, which ReadNetpbm checks.
    size_t pos;
    const std::string &name;

    void SkipSpaceAndComments() {
        while (pos < bytes.size() && (IsSpace(bytes[pos]) || bytes[pos] == '#')) {
            // The inner loop stops on the line end without taking it; the next turn of the outer
            // loop skips it as white space.
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r') ++pos;
            } else {
                ++pos;
            }
        }
    }

    // A decimal number no larger than limit.
    uint32_t Number(const char *field, uint32_t limit) {
        SkipSpaceAndComments();
        if (pos >= bytes.size()) Fail(ExitUsage, name, std::string("truncated: no ") + field);
        // There is no sign handling, so "-5" is refused here.
        if (bytes[pos] < '0' || bytes[pos] > '9') Fail(ExitUsage, name, std::string("bad file: ") + field + " is not a number");
        // The limit is tested after each digit, so value never passes ten times the limit plus 9
        // and cannot overflow, however long the number. With limit 65535, "99999999" already fails
        // at its fifth digit.
        uint64_t value = 0;
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') {
            value = value * 10 + (bytes[pos] - '0');
            if (value > limit) Fail(ExitUsage, name, std::string(field) + " above " + std::to_string(limit));
            ++pos;
        }
        return uint32_t(value);
    }

    // A word of the PAM header, up to the next white space.
    std::string Word() {
        // The byte after the skip is never white space, so an empty word means that the data has
        // ended. ReadPamHeader relies on this to detect a missing ENDHDR.
        SkipSpaceAndComments();
        const size_t start = pos;
        while (pos < bytes.size() && !IsSpace(bytes[pos])) ++pos;
        return std::string(bytes.begin() + start, bytes.begin() + pos);
    }
};

struct Header {
    // A PAM field that never appears stays 0 and is refused later: the depth in ReadPamHeader, the
    // others in ReadNetpbm.
    uint32_t width = 0, height = 0, components = 0, maxval = 0;
    bool plain = false;  // ASCII samples
};

// WIDTH, HEIGHT, DEPTH, MAXVAL and TUPLTYPE lines up to ENDHDR.
Header ReadPamHeader(TextReader &text, const std::string &name) {
    Header header;
    std::string tupleType;
    // The lines may come in any order, and a repeated one replaces the earlier value.
    for (;;) {
        const std::string word = text.Word();
        if (word.empty()) Fail(ExitUsage, name, "truncated PAM header: no ENDHDR");
        if (word == "ENDHDR") break;
        if (word == "WIDTH") header.width = text.Number("width", uint32_t(MaxDimension));
        else if (word == "HEIGHT") header.height = text.Number("height", uint32_t(MaxDimension));
        else if (word == "DEPTH") header.components = text.Number("depth", 255);
        else if (word == "MAXVAL") header.maxval = text.Number("maxval", 65535);
        else if (word == "TUPLTYPE") tupleType = text.Word();
        else Fail(ExitUsage, name, "bad PAM header: unknown line " + word);
    }
    // ENDHDR ends its line; the raster starts on the next.
    while (text.pos < text.bytes.size() && text.bytes[text.pos] != '\n') ++text.pos;
    // Searching for the substring catches every tuple type with ALPHA in its name, such as
    // RGB_ALPHA, whatever the depth says.
    if (tupleType.find("ALPHA") != std::string::npos || (header.components != 1 && header.components != 3)) {
        Fail(ExitUsage, name, "cannot encode a PAM of " + std::to_string(header.components) + " channels (" +
                                  (tupleType.empty() ? "no tuple type" : tupleType) +
                                  "): grey or RGB without alpha only");
    }
    return header;
}

Header ReadHeader(TextReader &text, uint8_t kind, const std::string &name) {
    if (kind == '7') return ReadPamHeader(text, name);
    Header header;
    // Kinds 2 and 5 are grey. The 3 is right for the rest because LooksLikeNetpbm admits only 3
    // and 6 besides, and 7 has returned above.
    header.components = kind == '2' || kind == '5' ? 1 : 3;
    header.plain = kind == '2' || kind == '3';
    header.width = text.Number("width", uint32_t(MaxDimension));
    header.height = text.Number("height", uint32_t(MaxDimension));
    header.maxval = text.Number("maxval", 65535);
    return header;
}

// The index counts samples, not bytes, from the start of the raster: in an RGB image 4 wide, the
// third sample of the second row is 1 * 12 + 2 = 14.
[[noreturn]] void AboveMaxval(uint32_t value, uint64_t index, uint32_t maxval, const std::string &name) {
    Fail(ExitUsage, name, "sample " + std::to_string(value) + " at offset " + std::to_string(index) +
                              " is above maxval " + std::to_string(maxval));
}

void ReadPlainRaster(TextReader &text, Image &image, const std::string &name) {
    const size_t perRow = size_t(image.width) * image.components;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t *row = image.StartRow(y);
        for (size_t i = 0; i < perRow; ++i) {
            // Read up to 65535 and compared with maxval afterwards, so that the message can give
            // the sample's offset. Line breaks carry no meaning, since Number skips them like
            // other white space.
            const uint32_t value = text.Number("sample", 65535);
            if (value > image.maxval) AboveMaxval(value, uint64_t(y) * perRow + i, image.maxval, name);
            image.Put(row, i, value);
        }
    }
}

// Has no bounds checks of its own: the caller must have made sure that the raster holds all
// samples.
void ReadBinaryRaster(std::span<const uint8_t> raster, Image &image, const std::string &name) {
    const size_t perRow = size_t(image.width) * image.components;
    const bool wide = image.maxval > 255;
    const uint8_t *in = raster.data();
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t *row = image.StartRow(y);
        for (size_t i = 0; i < perRow; ++i, in += wide ? 2 : 1) {
            // Big-endian: bytes 01 02 give 258.
            const uint32_t value = wide ? uint32_t(in[0]) << 8 | in[1] : in[0];
            if (value > image.maxval) AboveMaxval(value, uint64_t(y) * perRow + i, image.maxval, name);
            image.Put(row, i, value);
        }
    }
}

}  // namespace

bool LooksLikeNetpbm(std::span<const uint8_t> bytes) {
    // strchr also finds the terminating null of its string, so a zero byte has to be excluded
    // separately.
    return bytes.size() >= 2 && bytes[0] == 'P' && std::strchr("23567", bytes[1]) != nullptr && bytes[1] != 0;
}

Image ReadNetpbm(std::span<const uint8_t> bytes, const std::string &name) {
    if (!LooksLikeNetpbm(bytes)) Fail(ExitUsage, name, "not a PGM, PPM or PAM image");
    // Starts at 2, just past the magic number.
    TextReader text{bytes, 2, name};
    const Header header = ReadHeader(text, bytes[1], name);
    if (header.width == 0 || header.height == 0) Fail(ExitUsage, name, "the image is empty (width or height 0)");
    if (header.maxval == 0) Fail(ExitUsage, name, "bad header: maxval 0");
    // Exactly one whitespace character separates the header from the raster.
    if (text.pos >= bytes.size() || !IsSpace(bytes[text.pos])) Fail(ExitUsage, name, "truncated: no raster after the header");
    // Only one byte is skipped, because the first sample of a binary raster may itself have the
    // value of a white-space character.
    const size_t rasterStart = text.pos + 1;
    // For a plain raster this factor is divided out again below, leaving the number of samples.
    // The + 1 there allows for the last sample, which needs no separator: "1 2 3" has five
    // characters, and 5 / 2 + 1 = 3.
    const uint64_t sampleBytes = header.maxval > 255 ? 2 : 1;
    // Widened to 64 bits before multiplying; 100 by 50 RGB samples with maxval 1023 need 30000
    // bytes. Bytes beyond that are ignored.
    const uint64_t rasterBytes = uint64_t(header.width) * header.height * header.components * sampleBytes;
    const uint64_t available = bytes.size() - rasterStart;
    if (!header.plain && rasterBytes > available) {
        Fail(ExitUsage, name, "truncated: the raster holds " + std::to_string(available) + " of " +
                                  std::to_string(rasterBytes) + " bytes");
    }
    // A plain raster takes at least two characters a sample.
    if (header.plain && rasterBytes / sampleBytes > available / 2 + 1) Fail(ExitUsage, name, "truncated: too few samples");
    Image image = MakeImage(header.width, header.height, header.components, header.maxval, name);
    // The plain reader goes on from the header's own position, the binary one from rasterStart.
    if (header.plain) {
        ReadPlainRaster(text, image, name);
    } else {
        ReadBinaryRaster(bytes.subspan(rasterStart), image, name);
    }
    return image;
}

}  // namespace jls
