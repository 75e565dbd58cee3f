// The three commands of `jls`, each answering the program's exit status or
// throwing ToolError.
#ifndef JLS_TOOL_COMMANDS_H
#define JLS_TOOL_COMMANDS_H

#include <string>

namespace jls {

struct InfoOptions {
    std::string input;
    bool json = false;
};

struct DecodeOptions {
    std::string input;
    std::string output;
    bool memory = false;  // fltLoadBuffer instead of fltLoad
    std::string to;       // output format word; empty: from the output's extension
};

struct EncodeOptions {
    std::string input;
    std::string output;
    int nearValue = 0;
    int ilv = -1;  // -1: not given (colour images default to 1)
    bool memory = false;  // fltSaveBuffer instead of fltSave
};

int RunInfo(const InfoOptions &options);
int RunDecode(const DecodeOptions &options);
int RunEncode(const EncodeOptions &options);

}  // namespace jls

#endif  // JLS_TOOL_COMMANDS_H
