/*
 * Turns a command-line argument into bytes, or into a name that can be opened more than once.
 * InputFile comes first: it leaves regular files where they are and copies standard input, FIFOs
 * and devices into a temporary file. Its File() can then go to HostName for the filter, or to
 * ReadFileBytes and MappedInput for the contents. MappedInput maps the file if it can and
 * otherwise falls back on ReadFileBytes. Failures go to Fail, which does not return, so a caller
 * never sees a partial result.
 */
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "cleanup_on_signal.h"
#include "tool_error.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jls {

// The bytes pass through a u8string so that path takes them as UTF-8; a plain string would be read
// in the system's narrow encoding, which on Windows need not be UTF-8.
NamedFile NameFromArgument(const std::string &argument) {
    std::u8string utf8(argument.begin(), argument.end());
    return NamedFile{std::filesystem::path(utf8), argument};
}

std::u16string HostName(const NamedFile &file) {
    try {
        return file.path.u16string();
    } catch (const std::exception &) {
        Fail(ExitUsage, file.display, "the name cannot be given to the filter (not valid UTF-8)");
    }
}

std::FILE *OpenFile(const std::filesystem::path &path, const char *mode) {
#ifdef _WIN32
    std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::vector<uint8_t> ReadFileBytes(const NamedFile &file, uint64_t limit, uint64_t maxBytes) {
    std::error_code error;
    if (std::filesystem::is_directory(file.path, error)) Fail(ExitUsage, file.display, "is a folder, not a file");
    std::FILE *stream = OpenFile(file.path, "rb");
    if (stream == nullptr) Fail(ExitUsage, file.display, std::string("cannot open: ") + std::strerror(errno));
    std::vector<uint8_t> bytes;
    // Reserving what the file says it holds saves the copies of growing; the
    // reads below still decide how much there really is.
    const uint64_t expected = std::filesystem::file_size(file.path, error);
    // A size that cannot be told, as for a FIFO, only means that nothing is reserved. The minimum
    // keeps a huge reported size from reserving more than the loop below could keep.
    if (!error) bytes.reserve(static_cast<size_t>(std::min({expected, limit, maxBytes, uint64_t(SIZE_MAX / 2)})));
    uint8_t chunk[65536];
    bool tooLarge = false;
    // maxBytes ends the read quietly, while passing limit is an error. With maxBytes 70000 the
    // first read asks for 65536 bytes and the second for at most 4464.
    while (bytes.size() < maxBytes) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, maxBytes - bytes.size()));
        size_t got = std::fread(chunk, 1, want, stream);
        if (got == 0) break;
        if (bytes.size() + got > limit) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Both outcomes wait in flags until the stream is closed, because Fail leaves the function at
    // once.
    bool readError = std::ferror(stream) != 0;
    std::fclose(stream);
    if (readError) Fail(ExitUsage, file.display, "read error");
    if (tooLarge) Fail(ExitUsage, file.display, "file too large (more than " + std::to_string(limit) + " bytes)");
    return bytes;
}

MappedInput::MappedInput(const NamedFile &file) {
#ifndef _WIN32
    std::error_code error;
    if (std::filesystem::is_directory(file.path, error)) Fail(ExitUsage, file.display, "is a folder, not a file");
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(ExitUsage, file.display, std::string("cannot open: ") + std::strerror(errno));
    struct stat status {};
    // mmap refuses a length of 0, so an empty file takes the reading path below and ends with size
    // 0. A failed fstat or mmap is not an error either: it leads to the same path.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        uint64_t(status.st_size) <= SIZE_MAX) {
        void *map = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            data_ = static_cast<const uint8_t *>(map);
            size_ = size_t(status.st_size);
            mapped_ = true;
        }
    }
    ::close(fd);
    // The mapping stays valid after its descriptor is closed; the destructor undoes it.
    if (mapped_) return;
#endif
    copy_ = ReadFileBytes(file, UINT64_MAX);
    data_ = copy_.data();
    size_ = copy_.size();
}

MappedInput::~MappedInput() {
#ifndef _WIN32
    if (mapped_) ::munmap(const_cast<uint8_t *>(data_), size_);
#endif
}

InputFile::InputFile(const std::string &argument) : display_(argument == "-" ? "(standard input)" : argument) {
    std::FILE *source = stdin;
    if (argument != "-") {
        file_ = NameFromArgument(argument);
        // A FIFO or a device can be read only once: it is spooled like
        // standard input. Regular files are read where they are.
        std::error_code error;
        const auto status = std::filesystem::status(file_.path, error);
        // A missing name is accepted here and fails only when a reader opens it.
        if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
            std::filesystem::is_directory(status)) {
            return;
        }
        source = OpenFile(file_.path, "rb");
        if (source == nullptr) Fail(ExitUsage, display_, std::string("cannot open: ") + std::strerror(errno));
    } else {
#ifdef _WIN32
        // Text mode would translate line ends and stop at a Ctrl-Z byte, which would corrupt
        // binary input.
        _setmode(0, _O_BINARY);
#endif
    }
    Spool(source);
    if (source != stdin) std::fclose(source);
}

void InputFile::Spool(std::FILE *source) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = ".";
    std::filesystem::path created;
    const int fd = CreateArmedFile(folder, u8"jls-input-", created, slot_);
#ifdef _WIN32
    std::FILE *spool = fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    std::FILE *spool = fd < 0 ? nullptr : fdopen(fd, "wb");
#endif
    if (spool == nullptr) Fail(ExitUsage, display_, std::string("cannot spool the input: ") + std::strerror(errno));
    file_ = NamedFile{created, display_};
    spooled_ = true;
    std::vector<uint8_t> chunk(1 << 16);
    bool failed = false;
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), source);
        if (got == 0) break;
        if (std::fwrite(chunk.data(), 1, got, spool) != got) failed = true;
    }
    failed = std::ferror(source) != 0 || std::fclose(spool) != 0 || failed;
    file_.display = display_;
    if (failed) {
        // Spool runs inside the constructor, so once Fail throws the destructor will not run: the
        // file and its slot have to be given back here.
        std::filesystem::remove(file_.path, error);
        Disarm(slot_);
        Fail(ExitUsage, display_, "cannot read the input into a spool file");
    }
}

InputFile::~InputFile() {
    if (!spooled_) return;
    std::error_code ignored;
    std::filesystem::remove(file_.path, ignored);
    Disarm(slot_);
}

}  // namespace jls
