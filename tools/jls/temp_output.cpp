/*
 * Builds an output under a temporary name beside its target and renames it into place once the
 * work is done. The constructor reserves the name by creating an empty file, Write fills it, and
 * Commit renames it. Until Commit succeeds, the destructor deletes the temporary file, so a thrown
 * error leaves the target as it was.
 */
#include "temp_output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "tool_error.h"

namespace jls {
namespace {

// Creates path only if nothing of that name exists; false with errno set otherwise.
bool CreateExclusively(const std::filesystem::path &path) {
#ifdef _WIN32
    int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
#else
    // O_EXCL makes the existence test and the creation one step, so two processes that pick the
    // same name cannot both get it.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
#endif
    return true;
}

}  // namespace

TempOutput::TempOutput(NamedFile target) : target_(std::move(target)) {
    std::error_code error;
    if (std::filesystem::is_directory(target_.path, error)) Fail(ExitUsage, target_.display, "is a folder");
    std::random_device entropy;
    // Staying in the target's own folder keeps the later rename from crossing file systems.
    std::filesystem::path folder = target_.path.parent_path();
    std::u8string base = u8"." + target_.path.filename().u8string() + u8".tmp-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = std::to_string(entropy() % 100000000u);
        std::filesystem::path candidate = folder / (base + std::u8string(suffix.begin(), suffix.end()));
        if (CreateExclusively(candidate)) {
            std::u8string shown = candidate.u8string();
            temporary_ = NamedFile{candidate, std::string(shown.begin(), shown.end())};
            return;
        }
        // Only a name already taken is worth another random suffix; any other error would recur,
        // and errno still holds it for the message below.
        if (errno != EEXIST) break;
    }
    Fail(ExitUsage, target_.display, std::string("cannot create the output: ") + std::strerror(errno));
}

TempOutput::~TempOutput() {
    if (!committed_ && !temporary_.path.empty()) {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters while another
        // exception is unwinding.
        std::filesystem::remove(temporary_.path, ignored);
    }
}

void TempOutput::Write(std::span<const uint8_t> bytes) {
    std::FILE *stream = OpenFile(temporary_.path, "wb");
    if (stream == nullptr) Fail(ExitUsage, target_.display, std::string("cannot write: ") + std::strerror(errno));
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    // fclose comes first so that it runs even after a short write; it also flushes the buffer, so
    // a full disk may show up only here.
    written = (std::fclose(stream) == 0) && written;
    if (!written) Fail(ExitUsage, target_.display, "write failed (disk full?)");
}

void TempOutput::Commit() {
    std::error_code error;
    std::filesystem::rename(temporary_.path, target_.path, error);
    if (error) Fail(ExitUsage, target_.display, "cannot replace the output: " + error.message());
    // Set only after the rename has succeeded, so a failed one still leaves the destructor to
    // remove the temporary file.
    committed_ = true;
}

}  // namespace jls
