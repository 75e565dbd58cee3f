// The commands over their files: one file, or many with -o DIR on -j workers,
// each failure reported on a line of its own while the others go on, and a
// summary line at the end.
#ifndef JLS_TOOL_BATCH_H
#define JLS_TOOL_BATCH_H

#include <string>
#include <vector>

#include "commands.h"

namespace jls {

struct BatchSettings {
    std::vector<std::string> files;
    std::string folder;  // -o DIR: every file is an input
    unsigned workers = 1;
    bool quiet = false;
    bool verbose = false;
};

// Each answers the program's exit status.
int RunInfo(const BatchSettings &settings, bool json);
int RunCheck(const BatchSettings &settings);
int RunDecode(const BatchSettings &settings, const DecodeOptions &options);
int RunEncode(const BatchSettings &settings, const EncodeOptions &options);

}  // namespace jls

#endif  // JLS_TOOL_BATCH_H
