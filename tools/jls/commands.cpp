#include "commands.h"

#include <jlsfilter/jlsfilter.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>

#include "bmp.h"
#include "cleanup_on_signal.h"
#include "file_io.h"
#include "host_bridge.h"
#include "image.h"
#include "netpbm.h"
#include "pixel_rows.h"
#include "stream_headers.h"
#include "image_writers.h"
#include "output_file.h"
#include "system_memory.h"
#include "tool_error.h"

namespace jls {
namespace {

// The filter finds its scan header within the first 10240 bytes; the tool reads
// a little more than that for its own look at the headers.
constexpr uint64_t HeaderBytesRead = 65536;

std::string DescribeStatus(int32_t status) {
    const char *name = JlsStatusName(status);
    if (name != nullptr) return std::string(name) + " (" + std::to_string(status) + "): " + JlsStatusReason(status);
    return "status " + std::to_string(status) + " (not one of the filter's own: a callback's or a kernel service's answer)";
}

[[noreturn]] void FailFilter(const std::string &name, const char *operation, const FilterOutcome &outcome) {
    std::string message;
    if (outcome.detail.empty()) {
        message = DescribeStatus(outcome.status);
    } else if (outcome.status == ToolCallbackStopped) {
        message = std::string(operation) + " stopped by the tool's callback (status " +
                  std::to_string(ToolCallbackStopped) + "): " + outcome.detail;
    } else if (outcome.status == StatusSuccess) {
        message = outcome.detail;
    } else {
        message = DescribeStatus(outcome.status) + "; " + outcome.detail;
    }
    Fail(ExitFilterFailed, name, message);
}

const char *FormatCodeName(int32_t code) {
    switch (code) {
    case FormatJlsNonInterleaved: return "FormatJlsNonInterleaved";
    case FormatJlsLineInterleaved: return "FormatJlsLineInterleaved";
    case FormatJlsSampleInterleaved: return "FormatJlsSampleInterleaved";
    default: return "unknown";
    }
}

std::string FormatNameText(const FileInfoRecord &info) {
    std::string text;
    for (char16_t unit : info.formatName) {
        if (unit == 0) break;
        text.push_back(unit < 0x80 ? char(unit) : '?');
    }
    return text;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// What both the info and the decode command learn about a stream first.
struct StreamFacts {
    FileInfoRecord info{};
    StreamHeaders headers;
};

StreamFacts ExamineStream(const NamedFile &input) {
    StreamFacts facts;
    bool opened = false;
    FilterOutcome outcome = QueryFileInfo(HostName(input), facts.info, opened);
    if (!opened) Fail(ExitUsage, input.display, "cannot open the file");
    if (!outcome.ok()) FailFilter(input.display, "the query", outcome);
    std::string reason;
    if (!ParseStreamHeaders(ReadFileBytes(input, UINT64_MAX, HeaderBytesRead), facts.headers, reason)) {
        Fail(ExitFilterFailed, input.display, "the filter accepted the headers but the tool cannot read them: " + reason);
    }
    return facts;
}

// Rows of the layout must fit in memory on this build.
void CheckAddressable(const RowLayout &layout, const std::string &name) {
    if (layout.imageBytes == 0 || layout.imageBytes > SIZE_MAX / 4) Fail(ExitUsage, name, "image too large for this build of the tool");
}

void Note(const std::string &text) { std::fprintf(stderr, "jls: note: %s\n", text.c_str()); }

}  // namespace

int RunInfo(const InfoOptions &options) {
    const InputFile inputFile(options.input);
    const NamedFile &input = inputFile.File();
    const StreamFacts facts = ExamineStream(input);
    const FileInfoRecord &info = facts.info;
    const StreamHeaders &h = facts.headers;
    if (options.json) {
        std::printf("{\"file\": %s, \"width\": %d, \"height\": %d, \"bitsPerPixel\": %d, \"imageSize\": %u, "
                    "\"formatCode\": %d, \"formatCodeName\": \"%s\", \"formatName\": %s, \"componentCode\": %d, "
                    "\"P\": %d, \"components\": %d, \"ILV\": %d, \"NEAR\": %d, \"MAXVAL\": %d, "
                    "\"T1\": %d, \"T2\": %d, \"T3\": %d, \"RESET\": %d, \"presetParameters\": %s}\n",
                    JsonString(input.display).c_str(), info.width, info.height, info.bitsPerPixel,
                    uint32_t(info.imageSize), info.formatCode, FormatCodeName(info.formatCode),
                    JsonString(FormatNameText(info)).c_str(), info.componentCode, h.P, h.Nf, h.ILV, h.NEAR,
                    h.MAXVAL, h.T1, h.T2, h.T3, h.RESET, h.hasPreset ? "true" : "false");
        return ExitSuccess;
    }
    std::printf("file:              %s\n", input.display.c_str());
    std::printf("width:             %d\n", info.width);
    std::printf("height:            %d\n", info.height);
    std::printf("bits per pixel:    %d\n", info.bitsPerPixel);
    std::printf("image size:        %u bytes\n", uint32_t(info.imageSize));
    std::printf("format code:       %d (%s)\n", info.formatCode, FormatCodeName(info.formatCode));
    std::printf("format name:       %s\n", FormatNameText(info).c_str());
    std::printf("component code:    %d\n", info.componentCode);
    std::printf("precision P:       %d\n", h.P);
    std::printf("components:        %d\n", h.Nf);
    std::printf("interleave ILV:    %d\n", h.ILV);
    std::printf("NEAR:              %d\n", h.NEAR);
    std::printf("MAXVAL:            %d\n", h.MAXVAL);
    std::printf("thresholds:        T1 %d, T2 %d, T3 %d\n", h.T1, h.T2, h.T3);
    std::printf("RESET:             %d\n", h.RESET);
    std::printf("preset parameters: %s\n", h.hasPreset ? "from the stream" : "none (defaults)");
    return ExitSuccess;
}

// The output format: --to, else the output name's extension.
ImageFormat OutputFormat(const DecodeOptions &options) {
    ImageFormat format = ImageFormat::Pnm;
    if (!options.to.empty()) {
        if (!FormatFromWord(options.to, format)) Fail(ExitUsage, "", "--to takes pgm, ppm, pnm, pam, png or bmp, not " + options.to);
        return format;
    }
    if (FormatFromName(options.output, format)) return format;
    // Standard output, devices and FIFOs carry no extension: PNM, as filters do.
    std::error_code error;
    const auto status = std::filesystem::status(NameFromArgument(options.output).path, error);
    if (options.output == "-" || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                                  !std::filesystem::is_directory(status))) {
        return ImageFormat::Pnm;
    }
    Fail(ExitUsage, options.output, "unknown output type: name it .pgm, .ppm, .pnm, .pam, .png or .bmp, or give --to");
}

// The memory road holds the whole image: refuse, with the size it needs, an
// image larger than this machine can give.
void CheckMemoryFor(uint64_t bytes, const std::string &name) {
    const uint64_t available = AvailableMemoryBytes();
    if (bytes == 0 || bytes > available) {
        Fail(ExitFailed, name, "--memory needs " + std::to_string(bytes == 0 ? 0 : bytes) +
                                   " bytes for the image, more than the " + std::to_string(available) +
                                   " bytes this machine can give; decode without --memory, which holds a few rows");
    }
}

int RunDecode(const DecodeOptions &options) {
    const InputFile inputFile(options.input);
    const NamedFile &input = inputFile.File();
    const ImageFormat format = OutputFormat(options);
    const StreamFacts facts = ExamineStream(input);
    const StreamHeaders &h = facts.headers;

    if (h.X == 0 || h.Y == 0) Fail(ExitUsage, input.display, "the frame is empty (width or height 0)");
    if (facts.info.width != h.X || facts.info.height != h.Y) {
        Fail(ExitFilterFailed, input.display, "the filter reports a size other than the frame header's");
    }
    // 12-bit grey arrives packed; 12-bit colour arrives as 16-bit samples.
    const int32_t expectedBits = h.P == 12 && h.Nf == 1 ? 12 : (h.P + 7) / 8 * h.Nf * 8;
    if (facts.info.bitsPerPixel != expectedBits) {
        Fail(ExitFilterFailed, input.display, "the filter reports " + std::to_string(facts.info.bitsPerPixel) +
                                                  " bits per pixel for a frame of " + std::to_string(h.Nf) +
                                                  " component(s) of " + std::to_string(h.P) + " bits");
    }
    const RowLayout layout = MakeRowLayout(expectedBits, h.X, h.Y);
    DecodedShape shape;
    shape.width = uint32_t(h.X);
    shape.height = uint32_t(h.Y);
    shape.components = uint32_t(h.Nf);
    shape.precision = uint32_t(h.P);
    shape.maxval = uint32_t(h.MAXVAL);
    shape.packed12 = expectedBits == 12;
    shape.rowBytes = layout.rowBytes;
    const std::string refusal = FormatRefusal(format, shape);
    if (!refusal.empty()) Fail(ExitUsage, options.output, refusal);

    std::unique_ptr<uint8_t[]> rows;
    if (options.memory) {
        CheckMemoryFor(JlsLoadBufferBytes(shape.width, shape.height, shape.components, shape.precision, expectedBits),
                       input.display);
        const std::vector<uint8_t> stream = ReadFileBytes(input, UINT32_MAX);
        const FilterOutcome outcome = LoadThroughMemory(stream, layout, rows);
        if (!outcome.ok()) FailFilter(input.display, "the load", outcome);
    }
    OutputFile output(NameFromArgument(options.output));
    std::unique_ptr<RowWriter> writer = MakeRowWriter(format, shape, output, options.output);
    if (options.memory) {
        for (uint32_t y = 0; y < shape.height; ++y) writer->Row(rows.get() + size_t(y) * layout.rowBytes);
    } else {
        const FilterOutcome outcome =
            LoadThroughFile(HostName(input), layout, [&](const uint8_t *row, int32_t) { writer->Row(row); });
        if (!outcome.ok()) FailFilter(input.display, "the load", outcome);
    }
    writer->Finish();
    output.Commit();
    return ExitSuccess;
}

int RunEncode(const EncodeOptions &options) {
    const InputFile inputFile(options.input);
    const NamedFile &input = inputFile.File();
    const NamedFile output = NameFromArgument(options.output);
    // The largest image the codestream can carry, with room for any header.
    const uint64_t inputLimit = uint64_t(MaxDimension) * MaxDimension * 6 + (1u << 20);
    const std::vector<uint8_t> bytes = ReadFileBytes(input, inputLimit);
    Image image;
    if (LooksLikeNetpbm(bytes)) {
        image = ReadNetpbm(bytes, input.display);
    } else if (LooksLikeBmp(bytes)) {
        image = ReadBmp(bytes, input.display);
    } else {
        Fail(ExitUsage, input.display, "not a binary PGM (P5), PPM (P6) or BMP image");
    }

    int32_t bitsPerPixel = 0;
    int32_t codedMaxval = 0;
    if (image.components == 3) {
        if (image.maxval > 255) {
            Fail(ExitUsage, input.display, "cannot encode colour with 16-bit samples (maxval " +
                                               std::to_string(image.maxval) + "): the filter writes 8-bit colour only");
        }
        bitsPerPixel = 24;
        codedMaxval = 255;
    } else if (image.maxval <= 255) {
        bitsPerPixel = 8;
        codedMaxval = 255;
    } else if (image.maxval == 4095) {
        bitsPerPixel = 12;
        codedMaxval = 4095;
    } else {
        bitsPerPixel = 16;
        codedMaxval = 65535;
    }
    if (image.maxval != codedMaxval) {
        Note("maxval " + std::to_string(image.maxval) + " is coded as " + std::to_string(bitsPerPixel == 24 ? 8 : bitsPerPixel) +
             "-bit samples: the samples keep their values, but the decoded file will say maxval " +
             std::to_string(codedMaxval));
    }

    int32_t ilv = 0;
    if (image.components == 3) {
        ilv = options.ilv < 0 ? 1 : options.ilv;
    } else if (options.ilv > 0) {
        Note("--ilv " + std::to_string(options.ilv) + " ignored: a grey image has one component and is coded with ILV 0");
    }
    // NEAR may not exceed half of MAXVAL, or other decoders refuse the stream.
    const int32_t nearLimit = std::min(255, codedMaxval / 2);
    if (options.nearValue > nearLimit) {
        Fail(ExitUsage, input.display, "--near " + std::to_string(options.nearValue) + " is above " +
                                           std::to_string(nearLimit) + ", the largest NEAR for this sample depth");
    }
    const int32_t formatCode = ilv == 2   ? FormatJlsSampleInterleaved
                               : ilv == 1 ? FormatJlsLineInterleaved
                                          : FormatJlsNonInterleaved;

    const RowLayout layout = MakeRowLayout(bitsPerPixel, image.width, image.height);
    CheckAddressable(layout, input.display);
    std::vector<uint8_t> rows = ImageToRows(image, layout);
    image = Image{};
    OutputFile target(output);
    FilterOutcome outcome;
    if (options.memory) {
        std::vector<uint8_t> stream;
        outcome = SaveThroughMemory(rows, layout, options.nearValue, formatCode, stream);
        if (outcome.status == StatusNoCodedData && outcome.detail.empty()) {
            outcome.detail = "the coded stream does not fit in the " + std::to_string(layout.imageBytes) +
                             " bytes fltSaveBuffer allows (the image's padded size); encode without --memory";
        }
        if (!outcome.ok()) FailFilter(input.display, "the save", outcome);
        target.Write(stream);
    } else {
        outcome = SaveThroughFile(HostName(target.NamedTarget()), layout, rows, options.nearValue, formatCode);
        if (!outcome.ok()) FailFilter(input.display, "the save", outcome);
    }
    target.Commit();
    return ExitSuccess;
}

}  // namespace jls
