// File services of the kernel stand-in: UTF-16 names, raw binary I/O on integer
// handles, and the read, write and length faults the tests inject.
#define _FILE_OFFSET_BITS 64
#include <cerrno>
#include <climits>
#include <set>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <jlsfilter/toolkit.h>
#include "host_internal.h"
#include "tavkern_controls.h"

namespace tavkern {
namespace {

std::set<int32_t> openHandles;
int32_t readCount = 0;
int32_t writeCount = 0;
int32_t seekCount = 0;
int32_t transfersCut = 0;
NthCall shortRead;
int32_t shortReadBytes = 0;
NthCall shortWrite;
int32_t shortWriteBytes = 0;
bool hugeLength = false;

// The toolkit's flag bits: the low two bits give the access (0 read only, 1 write
// only, 2 read and write) and 0x100 asks for the file to be created when missing.
// 0x8000 (binary) changes nothing: all I/O here is raw.
constexpr int32_t AccessMask = 3;
constexpr int32_t CreateFlag = 0x100;

#if !defined(_WIN32)
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16 to UTF-8. A lone surrogate has no UTF-8 form: the name is refused
// rather than changed into the name of some other file.
bool Utf8FromUtf16(const char16_t *name, std::string *out) {
    out->clear();
    for (const char16_t *unit = name; *unit != 0; ++unit) {
        uint32_t code = *unit;
        if (IsHighSurrogate(*unit)) {
            if (!IsLowSurrogate(unit[1])) return false;
            code = 0x10000u + ((code - 0xD800u) << 10) + (static_cast<uint32_t>(unit[1]) - 0xDC00u);
            ++unit;
        } else if (IsLowSurrogate(*unit)) {
            return false;
        }
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return true;
}
#endif

// A file opened for writing is always truncated: a stream written over a longer
// old file must not keep the old file's tail.
int OpenNative(const char16_t *name, int32_t flags) {
    const int32_t access = flags & AccessMask;
    const bool writes = access != 0;
#if defined(_WIN32)
    int mode = _O_BINARY | (access == 1 ? _O_WRONLY : access == 2 ? _O_RDWR : _O_RDONLY);
    if (writes) mode |= _O_TRUNC;
    if (flags & CreateFlag) mode |= _O_CREAT;
    return _wopen(reinterpret_cast<const wchar_t *>(name), mode, _S_IREAD | _S_IWRITE);
#else
    std::string utf8;
    if (!Utf8FromUtf16(name, &utf8) || utf8.empty()) return -1;
    int mode = O_CLOEXEC | (access == 1 ? O_WRONLY : access == 2 ? O_RDWR : O_RDONLY);
    if (writes) mode |= O_TRUNC;
    if (flags & CreateFlag) mode |= O_CREAT;
    const int handle = open(utf8.c_str(), mode, 0666);
    // A folder opens for reading here but is no file to read, as on Windows.
    struct stat status;
    if (handle >= 0 && (fstat(handle, &status) != 0 || S_ISDIR(status.st_mode))) {
        close(handle);
        return -1;
    }
    return handle;
#endif
}

bool IsOpen(int32_t handle) { return openHandles.count(handle) != 0; }

// At most the requested faulty count, or half when the count is negative.
uint32_t Shortened(uint32_t count, int32_t faultyCount) {
    if (faultyCount < 0) return count / 2;
    return static_cast<uint32_t>(faultyCount) < count ? static_cast<uint32_t>(faultyCount) : count;
}

// Moves up to count bytes, going on after partial transfers, as a file read or
// write of a disk file does. Answers the bytes moved, or -1 when nothing moved
// because of an error.
template <typename Transfer>
int32_t TransferAll(Transfer transfer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t piece = count - done < 0x40000000u ? count - done : 0x40000000u;
        const long moved = transfer(done, piece);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) return done == 0 ? -1 : static_cast<int32_t>(done);
        if (moved == 0) break;
        done += static_cast<uint32_t>(moved);
    }
    return static_cast<int32_t>(done);
}

// The bytes a read of count bytes would move from the file's position.
uint32_t ReadableBytes(int32_t handle, uint32_t count) {
#if defined(_WIN32)
    struct _stat64 status;
    const long long position = _lseeki64(handle, 0, SEEK_CUR);
    if (_fstat64(handle, &status) != 0 || position < 0) return count;
#else
    struct stat status;
    const off_t position = lseek(handle, 0, SEEK_CUR);
    if (fstat(handle, &status) != 0 || position < 0) return count;
#endif
    const long long left = static_cast<long long>(status.st_size) - static_cast<long long>(position);
    if (left <= 0) return 0;
    return left < static_cast<long long>(count) ? static_cast<uint32_t>(left) : count;
}

// A read or a write: counted, checked, shortened when its fault fires, then moved.
// A fault that leaves the transfer as it would have been (a read near the end of
// the file asking for more than is left) is not counted as cut.
template <typename Transfer>
int32_t CountedTransfer(int32_t handle, const void *buffer, uint32_t count, int32_t *calls,
                        NthCall *fault, int32_t faultyCount, bool reading, Transfer transfer) {
    ++*calls;
    if (!IsOpen(handle) || (buffer == nullptr && count != 0)) return -1;
    if (count > INT32_MAX) count = INT32_MAX;
    if (fault->Fires()) {
        const uint32_t wouldMove = reading ? ReadableBytes(handle, count) : count;
        count = Shortened(count, faultyCount);
        if (count < wouldMove) ++transfersCut;
    }
    return TransferAll(transfer, count);
}

}  // namespace

void ResetFileControls() {
    readCount = writeCount = seekCount = transfersCut = 0;
    shortRead = NthCall{};
    shortWrite = NthCall{};
    shortReadBytes = shortWriteBytes = 0;
    hugeLength = false;
}

}  // namespace tavkern

using namespace tavkern;

extern "C" {

int32_t JLS_STDCALL HostOpen(const char16_t *name, int32_t flags, int32_t) {
    if (name == nullptr) return -1;
    std::lock_guard<std::mutex> guard(Lock());
    const int handle = OpenNative(name, flags);
    if (handle < 0) return -1;
    openHandles.insert(handle);
    return handle;
}

int32_t JLS_STDCALL HostClose(int32_t handle) {
    std::lock_guard<std::mutex> guard(Lock());
    if (!IsOpen(handle)) return -1;
    openHandles.erase(handle);
#if defined(_WIN32)
    return _close(handle) == 0 ? 0 : -1;
#else
    return close(handle) == 0 ? 0 : -1;
#endif
}

int32_t JLS_STDCALL HostRead(int32_t handle, void *buffer, uint32_t count) {
    std::lock_guard<std::mutex> guard(Lock());
    char *bytes = static_cast<char *>(buffer);
    return CountedTransfer(handle, bytes, count, &readCount, &shortRead, shortReadBytes, true,
                           [&](uint32_t offset, uint32_t piece) -> long {
#if defined(_WIN32)
                               return _read(handle, bytes + offset, piece);
#else
                               return static_cast<long>(read(handle, bytes + offset, piece));
#endif
                           });
}

int32_t JLS_STDCALL HostWrite(int32_t handle, const void *buffer, uint32_t count) {
    std::lock_guard<std::mutex> guard(Lock());
    const char *bytes = static_cast<const char *>(buffer);
    return CountedTransfer(handle, bytes, count, &writeCount, &shortWrite, shortWriteBytes, false,
                           [&](uint32_t offset, uint32_t piece) -> long {
#if defined(_WIN32)
                               return _write(handle, bytes + offset, piece);
#else
                               return static_cast<long>(write(handle, bytes + offset, piece));
#endif
                           });
}

// Answers the new position from the start. A position beyond 32 bits answers -1,
// except for a seek to the end, which answers 0x7FFFFFFF: the toolkit's way of
// saying that the length cannot be told.
int32_t JLS_STDCALL HostSeek(int32_t handle, int32_t offset, int32_t origin) {
    std::lock_guard<std::mutex> guard(Lock());
    ++seekCount;
    if (!IsOpen(handle) || origin < 0 || origin > 2) return -1;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
#if defined(_WIN32)
    const long long position = _lseeki64(handle, offset, whence);
#else
    const long long position = lseek(handle, offset, whence);
#endif
    if (position < 0) return -1;
    if (origin == 2 && (hugeLength || position > INT32_MAX)) return INT32_MAX;
    if (position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}

void TavkernShortRead(int32_t nth, int32_t byteCount) {
    std::lock_guard<std::mutex> guard(Lock());
    shortRead.remaining = nth > 0 ? nth : 0;
    shortReadBytes = byteCount;
}

void TavkernShortWrite(int32_t nth, int32_t byteCount) {
    std::lock_guard<std::mutex> guard(Lock());
    shortWrite.remaining = nth > 0 ? nth : 0;
    shortWriteBytes = byteCount;
}

void TavkernHugeLength(int32_t enabled) {
    std::lock_guard<std::mutex> guard(Lock());
    hugeLength = enabled != 0;
}

int32_t TavkernFilesOpen(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return static_cast<int32_t>(openHandles.size());
}

int32_t TavkernReadCount(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return readCount;
}

int32_t TavkernWriteCount(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return writeCount;
}

int32_t TavkernSeekCount(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return seekCount;
}

int32_t TavkernTransfersCut(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return transfersCut;
}

}  // extern "C"
