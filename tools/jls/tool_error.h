// How the tool reports what went wrong: one error type carrying the exit status
// and the whole message, thrown by the readers, writers and commands and turned
// into a line on stderr by main().
#ifndef JLS_TOOL_TOOL_ERROR_H
#define JLS_TOOL_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace jls {

// Exit statuses of the program.
enum ExitStatus {
    ExitSuccess = 0,
    ExitFailed = 1,        // the filter or codec answered a failure, a write failed, or memory ran out
    ExitFilterFailed = 1,  // the same status, where the filter's answer is meant
    ExitUsage = 2          // bad command line, or a file the tool cannot read, open or handle
};

struct ToolError : std::runtime_error {
    ToolError(int status, const std::string &message) : std::runtime_error(message), exitStatus(status) {}
    int exitStatus;
};

// "NAME: message", thrown with the given exit status.
[[noreturn]] inline void Fail(int exitStatus, const std::string &name, const std::string &message) {
    throw ToolError(exitStatus, name.empty() ? message : name + ": " + message);
}

}  // namespace jls

#endif  // JLS_TOOL_TOOL_ERROR_H
