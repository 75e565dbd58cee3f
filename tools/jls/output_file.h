// An output that is never left damaged.
//
// What the name refers to decides how it is written:
//  - "-" is standard output, written directly;
//  - an existing device, FIFO or socket (after following symbolic links) is
//    opened and written directly: it is never replaced by a plain file;
//  - a regular file, existing or not, is written to a temporary file in the
//    folder of the real file (a symbolic link is followed to its target), and
//    only a complete output takes the target's place on Commit(): renamed over
//    it, with the old file's mode (and owner, where permitted), or, when the old
//    file has further hard links, copied into it in place after room for the
//    whole output has been reserved, so that every link sees the new content.
// An existing file the user may not write is refused before any work, as cp
// refuses it. Temporary files are removed when the work fails, when the object
// goes without Commit(), and on every signal that can be caught.
#ifndef JLS_TOOL_OUTPUT_FILE_H
#define JLS_TOOL_OUTPUT_FILE_H

#include <cstdint>
#include <span>
#include <string>

#include "file_io.h"
#include "image_writers.h"

namespace jls {

class OutputFile : public ByteSink {
public:
    // Opens the output (exit 2 when it cannot be written at all).
    explicit OutputFile(const NamedFile &target);
    ~OutputFile() override;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // A file of its own, for writers that open their output by name (the
    // filter's save): the temporary file, or, for outputs written directly, a
    // spool file in the system's temporary folder copied out on Commit().
    // Everything written there replaces what Write() gave.
    const NamedFile &NamedTarget();

    // Appends bytes (exit 1 when the write fails, e.g. a full disk).
    void Write(std::span<const uint8_t> bytes) override;

    // Completes the output; exit 1 when that fails, leaving the target as it was
    // (a regular file) and no temporary file behind.
    void Commit();

    // Bytes the output holds so far.
    uint64_t BytesWritten() const { return written_; }

private:
    void OpenDirect();
    void OpenTemporary();
    void CopySpool();
    void ReplaceTarget();
    void CopyIntoTarget();
    void CloseTarget();
    void RemoveTemporary();

    NamedFile target_;       // as given
    NamedFile real_;         // after following symbolic links
    NamedFile temporary_;    // the temporary or spool file, when there is one
    int fd_ = -1;            // where Write() goes
    int slot_ = 0;           // signal-cleanup slot of temporary_
    bool direct_ = false;    // written straight into the target
    bool existed_ = false;   // a regular target file existed when opened
    bool spooled_ = false;   // NamedTarget() gave a spool file for a direct output
    uint32_t mode_ = 0;      // the existing file's permission bits
    uint32_t owner_ = 0, group_ = 0;
    uint64_t links_ = 1;     // hard links of the existing file
    uint64_t written_ = 0;
    bool committed_ = false;
};

}  // namespace jls

#endif  // JLS_TOOL_OUTPUT_FILE_H
