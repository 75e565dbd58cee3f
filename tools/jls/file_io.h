// Whole-file reads for the tool's inputs, with the size checked before anything
// is allocated, and the conversion of names to the filter's UTF-16.
#ifndef JLS_TOOL_FILE_IO_H
#define JLS_TOOL_FILE_IO_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace jls {

// A file named on the command line: the path to open and the text to show.
struct NamedFile {
    std::filesystem::path path;
    std::string display;
};

// The argument as given (UTF-8) turned into a path.
NamedFile NameFromArgument(const std::string &argument);

// UTF-16 name for the host's HostOpen; refuses (exit 2) a name that has no
// UTF-16 form, such as one with invalid UTF-8 bytes.
std::u16string HostName(const NamedFile &file);

// Opens with the C library in the given mode, wide on Windows; null on failure.
std::FILE *OpenFile(const std::filesystem::path &path, const char *mode);

// Reads the file, at most maxBytes of it (the rest is not read). Exit 2 when the
// file cannot be opened or read, or when it is larger than limit bytes.
std::vector<uint8_t> ReadFileBytes(const NamedFile &file, uint64_t limit,
                                   uint64_t maxBytes = UINT64_MAX);

// A whole input file as bytes: mapped into memory where the system can (the
// pages are the file's own, so an image read from it is held once), read
// otherwise. Exit 2 when it cannot be opened or read.
class MappedInput {
public:
    explicit MappedInput(const NamedFile &file);
    ~MappedInput();
    MappedInput(const MappedInput &) = delete;
    MappedInput &operator=(const MappedInput &) = delete;

    std::span<const uint8_t> Bytes() const { return {data_, size_}; }

private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    std::vector<uint8_t> copy_;
};

// An input named on the command line. "-" is standard input, read once into a
// spool file in the system's temporary folder (removed when the object goes,
// and on a signal), so that readers that open or seek by name can take it; a
// FIFO or device named as input is spooled the same way.
class InputFile {
public:
    explicit InputFile(const std::string &argument);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // The file to read: the named one or the spool file.
    const NamedFile &File() const { return file_; }
    // The name to show in messages.
    const std::string &Display() const { return display_; }

private:
    void Spool(std::FILE *source);

    NamedFile file_;
    std::string display_;
    int slot_ = 0;
    bool spooled_ = false;
};

}  // namespace jls

#endif  // JLS_TOOL_FILE_IO_H
