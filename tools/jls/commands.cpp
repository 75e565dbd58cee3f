/*
 * Carries out each command on a single file: encode, decode, check or describe. A decode examines
 * the stream first, then pushes its rows one by one into a sink, which writes them or merely
 * counts them. An encode reads the whole image and then picks its road. Both directions use the
 * filter's exports where these accept the format and the codec calls otherwise, and --memory swaps
 * the row or file transfer for one buffer. Failures travel as exceptions, so a command that fails
 * never reaches the Commit of its output.
 */
#include "commands.h"

#include <jlsfilter/codec.h>
#include <jlsfilter/jlsfilter.h>

#include <algorithm>
#include <exception>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bmp.h"
#include "file_io.h"
#include "host_bridge.h"
#include "image.h"
#include "netpbm.h"
#include "output_file.h"
#include "png_io.h"
#include "stream_facts.h"
#include "system_memory.h"
#include "tool_error.h"

namespace jls {
namespace {

// Builds the message from whichever of status and detail is present. A success status can still
// arrive here with a detail, when the call succeeded but the outcome as a whole did not; the
// detail then stands alone, since describing the status would contradict it.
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
    Fail(ExitFailed, name, message);
}

void Note(const std::string &text) { std::fprintf(stderr, "jls: note: %s\n", text.c_str()); }

// The memory road holds the whole image: refuse, with the size it needs, an
// image larger than this machine can give.
void CheckMemoryFor(const StreamFacts &facts, uint32_t bufferBytes, const std::string &name) {
    // The need is taken from the stream's facts, in 64 bits, so the message can name a size that
    // bufferBytes cannot hold.
    const uint64_t needed = facts.imageBytes;
    const uint64_t available = AvailableMemoryBytes();
    // Zero from the buffer size export means it has no size to offer. The codec road passes its
    // size clamped to UINT32_MAX instead, so there an image past 4 GB is judged by the available
    // memory alone.
    if (bufferBytes == 0) {
        Fail(ExitFailed, name, "--memory would need " + std::to_string(needed) +
                                   " bytes for the image, more than the memory export takes (4 GB); "
                                   "decode without --memory, which holds a few rows");
    }
    if (needed > available) {
        Fail(ExitFailed, name, "--memory would need " + std::to_string(needed) + " bytes for the image, more than the " +
                                   std::to_string(available) + " bytes this machine can give; "
                                   "decode without --memory, which holds a few rows");
    }
}

// What the codec's row callback needs, passed through its void pointer: the sink to call, and a
// place to keep an exception until the codec has returned.
struct CodecRowSink {
    const RowSink *sink;
    std::exception_ptr error;
};

// A sink may throw, for instance when a write fails, and the exception must not unwind through the
// codec's own frames. It is stored here, the stop status ends the decode, and
// DecodeRowsThroughCodec throws it again.
int32_t HandCodecRow(void *context, const uint8_t *row, uint32_t index) {
    CodecRowSink *rows = static_cast<CodecRowSink *>(context);
    try {
        (*rows->sink)(row, int32_t(index));
    } catch (...) {
        rows->error = std::current_exception();
        return ToolCallbackStopped;
    }
    return StatusSuccess;
}

// Streams the filter's loads do not take go through the codec calls, from the
// stream held in memory: row by row, or (memory) into one buffer.
void DecodeRowsThroughCodec(const NamedFile &input, const StreamFacts &facts, bool memory, const RowSink &sink) {
    const std::vector<uint8_t> stream = ReadFileBytes(input, JLS_CODEC_MAX_STREAM_BYTES);
    JlsCodecParameters parameters{};
    const uint32_t rowBytes = facts.Shape().rowBytes;
    if (memory) {
        CheckMemoryFor(facts, uint32_t(std::min<uint64_t>(facts.imageBytes, UINT32_MAX)), input.display);
        // Allocated after CheckMemoryFor, so that an image too large is refused with a clear
        // message before this is tried.
        std::vector<uint8_t> rows(size_t(facts.imageBytes));
        const int32_t status = JlsCodecDecode(stream.data(), stream.size(), rows.data(), rows.size(), &parameters);
        if (status != StatusSuccess) Fail(ExitFailed, input.display, DescribeStatus(status));
        for (uint32_t y = 0; y < facts.parameters.height; ++y) sink(rows.data() + size_t(y) * rowBytes, int32_t(y));
        return;
    }
    CodecRowSink rows{&sink, nullptr};
    const int32_t status = JlsCodecDecodeRows(stream.data(), stream.size(), HandCodecRow, &rows, &parameters);
    // The stored exception goes first: it names the real cause, while the status would just say
    // that the callback stopped.
    if (rows.error) std::rethrow_exception(rows.error);
    if (status != StatusSuccess) Fail(ExitFailed, input.display, DescribeStatus(status));
}

// The rows of the stream, one at a time, through the road asked for.
void DecodeRows(const NamedFile &input, const StreamFacts &facts, bool memory, const RowSink &sink) {
    // The two roads give the sink the same thing, rows in order from 0, so the callers need not
    // know which one ran.
    if (!facts.filterReads) return DecodeRowsThroughCodec(input, facts, memory, sink);
    const FilterRows shape = facts.FilterShape();
    if (memory) {
        const uint32_t bufferBytes = JlsLoadBufferBytes(facts.parameters.width, facts.parameters.height,
                                                        facts.parameters.components, facts.parameters.precision,
                                                        shape.bitsPerPixel);
        CheckMemoryFor(facts, bufferBytes, input.display);
        std::unique_ptr<uint8_t[]> rows;
        const std::vector<uint8_t> stream = ReadFileBytes(input, UINT32_MAX);
        // The whole image is loaded before the first row is handed on, so a failed load gives the
        // sink no rows at all.
        const FilterOutcome outcome = LoadThroughMemory(stream, bufferBytes, shape.bitsPerPixel, rows);
        if (!outcome.ok()) FailFilter(input.display, "the load", outcome);
        for (int32_t y = 0; y < shape.height; ++y) sink(rows.get() + size_t(y) * shape.rowBytes, y);
        return;
    }
    // Here the filter gets the file's name and opens it itself, and the sink is called while the
    // load is running.
    const FilterOutcome outcome = LoadThroughFile(HostName(input), shape, sink);
    if (!outcome.ok()) FailFilter(input.display, "the load", outcome);
}

// The size serves the reports alone, so a failure to get it, as with a pipe, gives 0 and does not
// stop the command.
uint64_t FileSize(const NamedFile &file) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(file.path, error);
    return error ? 0 : size;
}

// ---- Encoding. ----

Image ReadImage(const NamedFile &input) {
    // The type is judged by the leading bytes, not by the file's name. The mapping must outlive
    // the reader, which works on a view of it; the Image is returned after the pixels have been
    // read.
    const MappedInput bytes(input);
    if (LooksLikeNetpbm(bytes.Bytes())) return ReadNetpbm(bytes.Bytes(), input.display);
    if (LooksLikeBmp(bytes.Bytes())) return ReadBmp(bytes.Bytes(), input.display);
    if (LooksLikePng(bytes.Bytes())) return ReadPng(bytes.Bytes(), input.display);
    Fail(ExitUsage, input.display, "not a PGM, PPM, PAM, PNG or BMP image");
}

// The filter's exports take 8, 12 and 16-bit grey and 8-bit colour, each with
// the full range of its precision; every other image goes through the codec
// calls, which carry any precision and MAXVAL.
int32_t FilterBitsFor(const Image &image) {
    // Answers the bits per pixel for the exports, or 0 for the codec road. A 12-bit grey image
    // with maxval 4095 gives 12, but with maxval 4000 it gives 0, because the range is not full.
    // 8-bit colour gives 24, three components of 8 bits.
    if (image.maxval != (1u << image.precision) - 1) return 0;
    if (image.components == 3) return image.precision == 8 ? 24 : 0;
    return image.precision == 8 || image.precision == 12 || image.precision == 16 ? int32_t(image.precision) : 0;
}

// 12-bit grey rows packed in place, two samples in three bytes: the filter's
// layout for 12 bits. Each packed row is shorter than the row it comes from,
// so working forward never overwrites a sample not yet read.
uint32_t PackRows12(Image &image) {
    const uint32_t packedRowBytes = JlsSaveBufferPixelBytes(image.width, 1, 12);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *in = image.Row(y);
        uint8_t *out = image.rows.data() + size_t(y) * packedRowBytes;
        uint8_t packed[4] = {};
        for (uint32_t x = 0; x < image.width; x += 2) {
            const uint32_t s0 = (in[2 * x] | in[2 * x + 1] << 8) & 0xFFFu;
            // An odd width leaves the last pair without a second sample; 0 takes its place, and
            // nothing is read past the row.
            const uint32_t s1 = x + 1 < image.width ? (in[2 * x + 2] | in[2 * x + 3] << 8) & 0xFFFu : 0;
            // The first sample takes the low 12 bits. Samples 0xABC and 0x123 make 0x123ABC,
            // stored as the bytes BC, 3A, 12.
            const uint32_t pair = s0 | s1 << 12;
            packed[0] = uint8_t(pair);
            packed[1] = uint8_t(pair >> 8);
            packed[2] = uint8_t(pair >> 16);
            std::copy(packed, packed + 3, out + x / 2 * 3);
        }
        // Where the export's row size exceeds the packed samples, the remainder is zeroed so that
        // no old sample bytes stay in it. A width of 3 uses two pairs, 6 bytes.
        const uint32_t used = (image.width + 1) / 2 * 3;
        std::fill(out + std::min(used, packedRowBytes), out + packedRowBytes, uint8_t(0));
    }
    return packedRowBytes;
}

// Takes the image by non-const reference because 12-bit rows are packed in place. After that
// image.rowBytes no longer describes the rows, and shape.rowBytes must be used instead.
void EncodeThroughFilter(Image &image, int32_t bitsPerPixel, int32_t ilv, const EncodeOptions &options,
                         OutputFile &output, const std::string &name, Progress *rows) {
    FilterRows shape{bitsPerPixel, int32_t(image.width), int32_t(image.height), image.rowBytes};
    if (bitsPerPixel == 12) shape.rowBytes = PackRows12(image);
    const int32_t formatCode = ilv == 2   ? FormatJlsSampleInterleaved
                               : ilv == 1 ? FormatJlsLineInterleaved
                                          : FormatJlsNonInterleaved;
    // Built after the packing, so that it spans the packed rows and not the larger buffer they
    // came from.
    std::span<uint8_t> pixels(image.rows.data(), size_t(shape.rowBytes) * image.height);
    if (options.memory) {
        std::vector<uint8_t> stream;
        FilterOutcome outcome = SaveThroughMemory(pixels, shape, options.nearValue, formatCode, stream);
        // The bare status would not tell the user what to do. The detail is filled in before
        // FailFilter builds the message, and one already given is kept.
        if (outcome.status == StatusNoCodedData && outcome.detail.empty()) {
            outcome.detail = "the coded stream does not fit in the " +
                             std::to_string(JlsSaveBufferOutputBytes(image.width, image.height, bitsPerPixel)) +
                             " bytes fltSaveBuffer allows (the image's size); encode without --memory";
        }
        if (!outcome.ok()) FailFilter(name, "the save", outcome);
        output.Write(stream);
        return;
    }
    // Progress is shown on the file road, where the save fetches rows one after another; the
    // memory road is a single call with nothing to count. The save writes to the target by its
    // name, so no output.Write follows.
    if (rows != nullptr) rows->Start(image.height, "rows");
    const FilterOutcome outcome =
        SaveThroughFile(HostName(output.NamedTarget()), shape, pixels, options.nearValue, formatCode,
                        [rows](int32_t fetched) {
                            if (rows != nullptr) rows->Set(uint64_t(fetched));
                        });
    if (!outcome.ok()) FailFilter(name, "the save", outcome);
}

void EncodeThroughCodec(const Image &image, int32_t ilv, const EncodeOptions &options, OutputFile &output,
                        const std::string &name) {
    JlsCodecParameters parameters{};
    parameters.width = image.width;
    parameters.height = image.height;
    parameters.components = image.components;
    parameters.precision = image.precision;
    parameters.interleave = uint32_t(ilv);
    parameters.nearLossless = uint32_t(options.nearValue);
    parameters.maxval = image.maxval;
    // The bound is the largest size the stream may need for these parameters, and 0 means the
    // codec rejects them. The buffer is sized by it up front because the encode call cannot
    // enlarge it.
    const size_t bound = JlsCodecEncodeBound(&parameters);
    if (bound == 0) Fail(ExitFailed, name, "the codec refuses to encode this image");
    std::vector<uint8_t> stream;
    try {
        stream.resize(bound);
    } catch (const std::bad_alloc &) {
        Fail(ExitFailed, name, "out of memory: the coded stream may need " + std::to_string(bound) + " bytes");
    }
    size_t written = 0;
    const int32_t status = JlsCodecEncode(&parameters, image.rows.data(), image.rows.size(), stream.data(),
                                          stream.size(), &written);
    if (status != StatusSuccess) Fail(ExitFailed, name, DescribeStatus(status));
    // Only the part the codec filled is written; the rest of the buffer is spare room from the
    // bound.
    output.Write({stream.data(), written});
}

// A negative ilv means none was asked for, and colour then gets line interleave, 1. Grey is always
// coded with 0, and a request for another value is dropped with a note instead of failing, unless
// quiet is set.
int32_t ChooseIlv(const Image &image, const EncodeOptions &options) {
    if (image.components == 3) return options.ilv < 0 ? 1 : options.ilv;
    if (options.ilv > 0 && !options.quiet) {
        Note("--ilv " + std::to_string(options.ilv) + " ignored: a grey image has one component and is coded with ILV 0");
    }
    return 0;
}

}  // namespace

// The input is read and the options are checked before the OutputFile is made, so an unreadable
// image or a NEAR out of range is refused before any output is involved.
FileResult EncodeFile(const std::string &inputName, const std::string &outputName, const EncodeOptions &options,
                      Progress *rows) {
    const InputFile inputFile(inputName);
    const NamedFile &input = inputFile.File();
    FileResult result;
    result.bytesIn = FileSize(input);
    Image image = ReadImage(input);
    const int32_t ilv = ChooseIlv(image, options);
    // NEAR may not exceed half of MAXVAL, or other decoders refuse the stream.
    const int32_t nearLimit = std::min<int32_t>(255, int32_t(image.maxval / 2));
    // For maxval 255 the limit is 127; for 4095 half would be 2047, so the cap of 255 applies.
    // With maxval 1 the limit is 0, which leaves lossless coding alone.
    if (options.nearValue > nearLimit) {
        Fail(ExitUsage, input.display, "--near " + std::to_string(options.nearValue) + " is above " +
                                           std::to_string(nearLimit) + ", the largest NEAR for maxval " +
                                           std::to_string(image.maxval));
    }
    OutputFile output(NameFromArgument(outputName));
    const int32_t filterBits = FilterBitsFor(image);
    if (filterBits != 0) {
        EncodeThroughFilter(image, filterBits, ilv, options, output, input.display, rows);
    } else {
        EncodeThroughCodec(image, ilv, options, output, input.display);
    }
    // Reached once the encoder has returned without throwing. On failure the stack unwinds past
    // this line, and the output is destroyed uncommitted.
    output.Commit();
    result.bytesOut = output.BytesWritten();
    return result;
}

// Format and stream are matched before the output is made: a picture the chosen format cannot hold
// is refused with the usage status, before any row is decoded.
FileResult DecodeFile(const std::string &inputName, const std::string &outputName, const DecodeOptions &options,
                      Progress *rows) {
    const InputFile inputFile(inputName);
    const NamedFile &input = inputFile.File();
    const ImageFormat format = OutputFormat(outputName, options.to);
    const StreamFacts facts = ExamineStream(input);
    const DecodedShape shape = facts.Shape();
    const std::string refusal = FormatRefusal(format, shape);
    if (!refusal.empty()) Fail(ExitUsage, outputName, refusal);

    OutputFile output(NameFromArgument(outputName));
    std::unique_ptr<RowWriter> writer = MakeRowWriter(format, shape, output, outputName);
    if (rows != nullptr) rows->Start(shape.height, "rows");
    // The writer takes rows in the order they come and is given no index, so it depends on
    // DecodeRows to deliver them from the top. Indexes start at 0, hence y + 1 rows done.
    DecodeRows(input, facts, options.memory, [&](const uint8_t *row, int32_t y) {
        writer->Row(row);
        if (rows != nullptr) rows->Set(uint64_t(y) + 1);
    });
    // Finish completes the format's data and may still write, so it must precede Commit.
    writer->Finish();
    output.Commit();
    return FileResult{FileSize(input), output.BytesWritten()};
}

// Runs the same decode as DecodeFile with a sink that drops the pixels, so a stream that fails
// there by its content fails here too. It uses the row road, without a whole-image buffer, and
// reports 0 bytes out.
FileResult CheckFile(const std::string &inputName, Progress *rows) {
    const InputFile inputFile(inputName);
    const NamedFile &input = inputFile.File();
    const StreamFacts facts = ExamineStream(input);
    if (rows != nullptr) rows->Start(facts.parameters.height, "rows");
    DecodeRows(input, facts, false, [&](const uint8_t *, int32_t y) {
        if (rows != nullptr) rows->Set(uint64_t(y) + 1);
    });
    return FileResult{FileSize(input), 0};
}

std::string DescribeFile(const std::string &inputName, bool json) {
    const InputFile inputFile(inputName);
    const NamedFile &input = inputFile.File();
    const StreamFacts facts = ExamineStream(input);
    return json ? facts.Json(inputName, FileSize(input)) : facts.Text(inputName, FileSize(input));
}

// The JSON counterpart of an error line: an object with the file and the reason, both passed
// through JsonString so that quotes in a name or message cannot break it.
std::string DescribeFailure(const std::string &input, const std::string &reason) {
    return "{\"file\": " + JsonString(input) + ", \"error\": " + JsonString(reason) + "}";
}

// Keeps the input's stem and drops its folder and last extension: "scans/a.jls" with ".pgm" goes
// to "a.pgm" in the given folder. The joining is done in UTF-8, so names outside ASCII survive.
// Standard input has no name, so "stdin" is used.
std::string OutputInFolder(const std::string &folder, const std::string &input, const std::string &extension) {
    const std::filesystem::path in = NameFromArgument(input).path;
    std::u8string stem = in.stem().u8string();
    if (input == "-" || stem.empty()) stem = u8"stdin";
    const std::filesystem::path out = NameFromArgument(folder).path / (stem + std::u8string(extension.begin(), extension.end()));
    const std::u8string text = out.u8string();
    return std::string(text.begin(), text.end());
}

// Picks a file name's ending and never fails for a bad input or word: an unknown word falls
// through to the header, and OutputFormat is what rejects it. With pnm or no word, the component
// count decides between .pgm and .ppm.
std::string DecodedExtension(const std::string &input, const std::string &to) {
    ImageFormat format = ImageFormat::Pnm;
    if (!to.empty() && FormatFromWord(to, format) && format != ImageFormat::Pnm) return std::string(".") + FormatName(format);
    if (input == "-") return ".pnm";
    JlsCodecParameters parameters{};
    try {
        // The header is near the start, so 65536 bytes are asked for, not the whole stream. If it
        // cannot be read from them, the neutral .pnm is used.
        const std::vector<uint8_t> head = ReadFileBytes(NameFromArgument(input), UINT64_MAX, 65536);
        if (JlsCodecReadHeader(head.data(), head.size(), &parameters) != StatusSuccess) return ".pnm";
    } catch (const ToolError &) {
        return ".pnm";  // the decode itself reports why the input cannot be read
    }
    return parameters.components == 1 ? ".pgm" : ".ppm";
}

// An explicit word wins over the output's extension, and the extension over the kind of file. So
// "--to png" with "x.bmp" writes PNG.
ImageFormat OutputFormat(const std::string &output, const std::string &to) {
    ImageFormat format = ImageFormat::Pnm;
    if (!to.empty()) {
        if (!FormatFromWord(to, format)) Fail(ExitUsage, "", "--to takes pgm, ppm, pnm, pam, png or bmp, not " + to);
        return format;
    }
    if (FormatFromName(output, format)) return format;
    // Standard output, devices and FIFOs carry no extension: PNM, as filters do.
    std::error_code error;
    const auto status = std::filesystem::status(NameFromArgument(output).path, error);
    // A regular file, a directory or a name that does not exist yet falls through to the failure,
    // since PNM would be a mere guess there. The error_code form of status does not throw on a
    // missing path.
    if (output == "-" || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                          !std::filesystem::is_directory(status))) {
        return ImageFormat::Pnm;
    }
    Fail(ExitUsage, output, "unknown output type: name it .pgm, .ppm, .pnm, .pam, .png or .bmp, or give --to");
}

}  // namespace jls
