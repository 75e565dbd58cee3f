// An output file that appears only when it is complete: everything is written
// to a fresh temporary file in the target's folder, which is renamed over the
// target on Commit() and removed if the work fails (destructor without Commit).
#ifndef JLS_TOOL_TEMP_OUTPUT_H
#define JLS_TOOL_TEMP_OUTPUT_H

#include <cstdint>
#include <filesystem>
#include <span>

#include "file_io.h"

namespace jls {

class TempOutput {
public:
    // Creates the temporary file (empty, created exclusively so that no existing
    // file is ever opened through it). Exit 2 when the folder is not writable.
    explicit TempOutput(NamedFile target);
    ~TempOutput();
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;

    // The temporary file, for writers that open it by name (the filter's save).
    const NamedFile &Temporary() const { return temporary_; }

    // Replaces the temporary file's contents with bytes.
    void Write(std::span<const uint8_t> bytes);

    // Moves the temporary file onto the target name.
    void Commit();

private:
    NamedFile target_;
    NamedFile temporary_;
    bool committed_ = false;
};

}  // namespace jls

#endif  // JLS_TOOL_TEMP_OUTPUT_H
