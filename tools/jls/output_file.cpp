/*
 * Writes one output so that a regular file is replaced only by a finished one. The constructor
 * picks the way: standard output and existing special files are opened directly, anything else
 * goes to a temporary file beside the target. Bytes come in through Write(), or from code that
 * opens the name given by NamedTarget(). Commit() then moves the result into place, and without it
 * the destructor discards the temporary file. The temporary file stays registered through slot_
 * until it is removed or renamed, so Disarm must follow those steps.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cleanup_on_signal.h"
#include "tool_error.h"

namespace jls {
namespace {

// Must be called before any other call that could change errno.
std::string ErrnoText() { return std::strerror(errno); }

// u8string() yields char8_t, which does not convert to std::string, so the bytes are copied across
// for use in messages.
NamedFile Named(const std::filesystem::path &path) {
    const std::u8string shown = path.u8string();
    return NamedFile{path, std::string(shown.begin(), shown.end())};
}

#ifdef _WIN32
long WriteSome(int fd, const uint8_t *bytes, size_t count) {
    // _write takes an unsigned count, so a large block is capped here and WriteAll sends the rest
    // in further turns.
    return _write(fd, bytes, unsigned(count < 0x40000000u ? count : 0x40000000u));
}
int CloseFd(int fd) { return _close(fd); }
long ReadSome(int fd, uint8_t *bytes, size_t count) { return _read(fd, bytes, unsigned(count)); }
#else
long WriteSome(int fd, const uint8_t *bytes, size_t count) { return long(::write(fd, bytes, count)); }
int CloseFd(int fd) { return ::close(fd); }
long ReadSome(int fd, uint8_t *bytes, size_t count) { return long(::read(fd, bytes, count)); }
#endif

// Writes all of bytes; false with errno set when a write fails.
bool WriteAll(int fd, const uint8_t *bytes, size_t count) {
    // A write may take only part of the block: if a pipe accepts 4096 of 10000 bytes, the next
    // turn offers the other 5904.
    while (count > 0) {
        const long moved = WriteSome(fd, bytes, count);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) {
            // A return of 0 sets no errno, and the callers' messages need one.
            if (moved == 0) errno = EIO;
            return false;
        }
        bytes += moved;
        count -= size_t(moved);
    }
    return true;
}

// The file a name finally refers to: symbolic links followed one by one, so
// that a link to a file that does not exist yet still names where to write.
std::filesystem::path FollowLinks(const std::filesystem::path &name) {
    std::filesystem::path path = name;
    // The bound ends circles such as a link to b and b back to a.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        // symlink_status looks at the link itself. A missing file is not a link, so its path is
        // returned as the place to create it.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
        const std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error) return path;
        // A relative link counts from the folder that holds it: /out/a.pgm pointing to
        // ../data/b.pgm becomes /out/../data/b.pgm.
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    Fail(ExitUsage, Named(name).display, "too many levels of symbolic links");
}

}  // namespace

OutputFile::OutputFile(const NamedFile &target) : target_(target) {
    if (target_.display == "-") {
        fd_ = 1;
        direct_ = true;
#ifdef _WIN32
        _setmode(1, _O_BINARY);
#endif
        return;
    }
    real_ = Named(FollowLinks(target_.path));
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(real_.path, error);
    if (std::filesystem::is_directory(status)) Fail(ExitUsage, target_.display, "is a folder");
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        OpenDirect();
    } else {
        OpenTemporary();
    }
}

OutputFile::~OutputFile() {
    // Reached without a commit after an error or when the caller gives up. The file is closed
    // before it is removed, since Windows does not remove an open one; descriptors 0 to 2 belong
    // to the process and stay open.
    if (!committed_) {
        if (direct_ && fd_ > 2) CloseFd(fd_);
        if (!direct_ && fd_ >= 0) CloseFd(fd_);
        RemoveTemporary();
    }
}

// Devices, FIFOs and sockets are written as they are: opened for writing, never
// created, truncated or replaced.
void OutputFile::OpenDirect() {
#ifdef _WIN32
    fd_ = _wopen(real_.path.c_str(), _O_WRONLY | _O_BINARY);
#else
    fd_ = ::open(real_.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
#endif
    if (fd_ < 0) Fail(ExitUsage, target_.display, "cannot write: " + ErrnoText());
    direct_ = true;
}

void OutputFile::OpenTemporary() {
#ifndef _WIN32
    struct stat old {};
    // When stat fails, existed_ stays false and the output is treated as a new file.
    if (::stat(real_.path.c_str(), &old) == 0) {
        // Refused like cp refuses it: the existing file must be writable by us,
        // even though it is replaced through a new file.
        const int probe = ::open(real_.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) Fail(ExitUsage, target_.display, "cannot write: " + ErrnoText());
        CloseFd(probe);
        existed_ = true;
        // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
        // 0644.
        mode_ = old.st_mode & 07777;
        owner_ = old.st_uid;
        group_ = old.st_gid;
        links_ = old.st_nlink;
    }
#else
    existed_ = std::filesystem::exists(real_.path);
#endif
    std::filesystem::path folder = real_.path.parent_path();
    // A bare file name has no parent path. The temporary file goes into the target's folder
    // because a rename works only within one file system.
    if (folder.empty()) folder = ".";
    std::filesystem::path created;
    // For out.pgm the name begins with ".out.pgm.tmp-".
    fd_ = CreateArmedFile(folder, u8"." + real_.path.filename().u8string() + u8".tmp-", created, slot_);
    if (fd_ < 0) Fail(ExitUsage, target_.display, "cannot create the output: " + ErrnoText());
    temporary_ = Named(created);
}

// For code that writes by name and not through Write(). A direct output cannot be replaced by
// name, so a spool file stands in and Commit() copies it over; later calls return the same spool
// file.
const NamedFile &OutputFile::NamedTarget() {
    if (!direct_) return temporary_;
    if (!spooled_) {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        if (error) folder = ".";
        std::filesystem::path created;
        const int fd = CreateArmedFile(folder, u8"jls-spool-", created, slot_);
        if (fd < 0) Fail(ExitUsage, target_.display, "cannot create a spool file: " + ErrnoText());
        // Only the name is needed; the caller opens the file itself.
        CloseFd(fd);
        temporary_ = Named(created);
        spooled_ = true;
    }
    return temporary_;
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    if (!WriteAll(fd_, bytes.data(), bytes.size())) {
        Fail(ExitFailed, target_.display, "write failed: " + ErrnoText());
    }
    written_ += bytes.size();
}

// The spool file's bytes to the direct output.
void OutputFile::CopySpool() {
#ifdef _WIN32
    const int in = _wopen(temporary_.path.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int in = ::open(temporary_.path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (in < 0) Fail(ExitFailed, target_.display, "cannot read back the spool file: " + ErrnoText());
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        const long got = ReadSome(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!WriteAll(fd_, chunk.data(), size_t(got))) {
            // Saved first, because CloseFd may change errno.
            const std::string reason = ErrnoText();
            CloseFd(in);
            Fail(ExitFailed, target_.display, "write failed: " + reason);
        }
        written_ += uint64_t(got);
    }
    CloseFd(in);
}

void OutputFile::CloseTarget() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the descriptor again if Fail
    // throws. Standard output is left open.
    fd_ = -1;
    // Some file systems report a failed write only on close, so the result counts as a write
    // error.
    if (fd > 2 && CloseFd(fd) != 0) Fail(ExitFailed, target_.display, "write failed: " + ErrnoText());
}

void OutputFile::RemoveTemporary() {
    // An empty path means there is nothing to remove, which makes a second call harmless.
    if (temporary_.path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(temporary_.path, ignored);
    // Follows the removal, so that a signal arriving between the two still finds the file
    // registered.
    Disarm(slot_);
    slot_ = 0;
    temporary_ = NamedFile{};
}

void OutputFile::Commit() {
    if (direct_) {
        if (spooled_) CopySpool();
        CloseTarget();
        RemoveTemporary();
    } else {
        // Closed before the rename, so that a late write error shows while the old file is still
        // untouched.
        CloseTarget();
        // Taken from the file because bytes written through NamedTarget() never pass Write().
        // CopyIntoTarget uses it to reserve space.
        written_ = std::filesystem::file_size(temporary_.path);
        ReplaceTarget();
    }
    // Set last: if a step above throws, the destructor still removes the temporary file.
    committed_ = true;
}

// The complete temporary file takes the target's place.
void OutputFile::ReplaceTarget() {
    std::error_code error;
#ifndef _WIN32
    // A rename would change this one name only and leave the other links on the old content.
    if (existed_ && links_ > 1) {
        CopyIntoTarget();
        RemoveTemporary();
        return;
    }
    if (existed_) {
        // The new file keeps the old one's permissions and, where we may set
        // it, its owner.
        if (::chmod(temporary_.path.c_str(), mode_) != 0) {
            Fail(ExitFailed, target_.display, "cannot give the output its old mode: " + ErrnoText());
        }
        if (::geteuid() == 0) (void)::chown(temporary_.path.c_str(), owner_, group_);
    }
#endif
    std::filesystem::rename(temporary_.path, real_.path, error);
    if (error) Fail(ExitFailed, target_.display, "cannot replace the output: " + error.message());
    // After the rename the temporary name is gone, so the registration and the path are dropped.
    // If the rename fails, both are kept for the destructor to clean up.
    Disarm(slot_);
    slot_ = 0;
    temporary_ = NamedFile{};
}

#ifndef _WIN32
// A file with further hard links is rewritten in place, so that every link
// sees the new image. Room for the whole output is reserved first: a full disk
// is then found before the old content is touched.
void OutputFile::CopyIntoTarget() {
    // Opened without O_TRUNC, so that the old content survives until the room is reserved.
    const int out = ::open(real_.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out < 0) Fail(ExitFailed, target_.display, "cannot write: " + ErrnoText());
    const int in = ::open(temporary_.path.c_str(), O_RDONLY | O_CLOEXEC);
    // Errors are collected here and not thrown at once, so that both descriptors are closed on
    // every path. An empty text means no failure so far.
    std::string failure;
    if (in < 0) failure = "cannot read back the temporary file: " + ErrnoText();
#ifdef __linux__
    // KEEP_SIZE reserves blocks without changing the visible length. File systems or kernels that
    // do not offer this are let through, and the copy then runs without a reservation.
    if (failure.empty() && written_ > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, off_t(written_)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        failure = "no room for the output: " + ErrnoText();
    }
#endif
    std::vector<uint8_t> chunk(1 << 16);
    // Offset of the next write and, after the loop, the new length of the file.
    off_t at = 0;
    while (failure.empty()) {
        const long got = ReadSome(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failure = "cannot read back the temporary file: " + ErrnoText();
        if (got <= 0) break;
        for (long done = 0; failure.empty() && done < got;) {
            const ssize_t put = ::pwrite(out, chunk.data() + done, size_t(got - done), at);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) failure = "write failed: " + ErrnoText();
            if (put > 0) {
                done += put;
                at += put;
            }
        }
    }
    // Cuts off what is left of a longer old file: 3000 new bytes over 5000 old ones end at 3000.
    if (failure.empty() && ::ftruncate(out, at) != 0) failure = "write failed: " + ErrnoText();
    if (in >= 0) CloseFd(in);
    // Closing may fail too, but an earlier failure keeps its message.
    if (CloseFd(out) != 0 && failure.empty()) failure = "write failed: " + ErrnoText();
    if (!failure.empty()) Fail(ExitFailed, target_.display, failure);
}
#endif

}  // namespace jls
