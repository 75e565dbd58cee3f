// The work of each command on one file: each answers the bytes it read and
// wrote, or throws ToolError naming the file and the reason.
#ifndef JLS_TOOL_COMMANDS_H
#define JLS_TOOL_COMMANDS_H

#include <cstdint>
#include <string>

#include "image_writers.h"
#include "progress.h"

namespace jls {

struct FileResult {
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

struct DecodeOptions {
    bool memory = false;  // fltLoadBuffer instead of fltLoad
    std::string to;       // output format word; empty: from the output's extension
};

struct EncodeOptions {
    int nearValue = 0;
    int ilv = -1;         // -1: not given (colour images default to 1)
    bool memory = false;  // fltSaveBuffer instead of fltSave
    bool quiet = false;   // no notes
};

// rows, when given, follows the rows of the image (one large image on a terminal).
FileResult DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options,
                      Progress *rows);
FileResult EncodeFile(const std::string &input, const std::string &output, const EncodeOptions &options,
                      Progress *rows);

// Decodes without writing anything.
FileResult CheckFile(const std::string &input, Progress *rows);

// What `jls info` prints about a stream: text lines, or one JSON object.
std::string DescribeFile(const std::string &input, bool json);

// The JSON object `jls info --json` prints for a file it cannot describe.
std::string DescribeFailure(const std::string &input, const std::string &reason);

// The output name for input in folder for a batch: the input's stem and the
// extension (".jls" for encoding, the format's for decoding; pnm gives .pgm or
// .ppm by the image, found when decoding).
std::string OutputInFolder(const std::string &folder, const std::string &input, const std::string &extension);

// The extension a batch decode gives the output of input: the --to word's, or
// for pnm (and no --to) .pgm or .ppm by the stream's components.
std::string DecodedExtension(const std::string &input, const std::string &to);

// The format `--to` names, or the output name's extension gives; the word
// "pnm" for standard output, devices and FIFOs. Exit 2 when there is none.
ImageFormat OutputFormat(const std::string &output, const std::string &to);

}  // namespace jls

#endif  // JLS_TOOL_COMMANDS_H
