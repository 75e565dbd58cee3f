// Temporary files of the tests, benchmarks and fuzz targets: one place that
// names them, in the folder TMPDIR gives (the system's temporary folder when it
// is not set), under names of this process's own making, removed when done.
#ifndef JLSFILTER_TESTS_SUPPORT_TEMP_DIR_H
#define JLSFILTER_TESTS_SUPPORT_TEMP_DIR_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace jlstest {

// The temporary folder: TMPDIR when it names a folder, else the system's.
inline std::filesystem::path TempFolder() {
    const char *variable = std::getenv("TMPDIR");
    std::error_code ignored;
    if (variable != nullptr && *variable != '\0' && std::filesystem::is_directory(variable, ignored))
        return std::filesystem::path(variable);
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    return ignored ? std::filesystem::path(".") : folder;
}

// A fresh path in the temporary folder; tag and extension go into the name.
inline std::string TempPath(const std::string &tag, const std::string &extension = ".jls") {
    static std::atomic<uint32_t> serial{0};
    static const uint32_t process = std::random_device{}();
    return (TempFolder() / ("jlsfilter-" + tag + "-" + std::to_string(process) + "-" +
                            std::to_string(serial.fetch_add(1)) + extension))
        .string();
}

// File names cross the toolkit boundary as UTF-16; the temporary names are made
// here of ASCII, so widening each byte is enough.
inline std::u16string Utf16Name(const std::string &path) { return std::u16string(path.begin(), path.end()); }

// The whole of a file; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary file, removed when the object goes; optionally written at once.
class TempFile {
public:
    explicit TempFile(const std::string &tag) : path_(TempPath(tag)), name_(Utf16Name(path_)) {}
    TempFile(const std::string &tag, const std::vector<uint8_t> &bytes) : TempFile(tag) { (void)write(bytes); }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &path() const { return path_; }
    // The name as the toolkit passes it.
    const char16_t *name() const { return name_.c_str(); }

    bool write(const uint8_t *bytes, size_t length) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(length));
        return static_cast<bool>(out);
    }
    bool write(const std::vector<uint8_t> &bytes) const { return write(bytes.data(), bytes.size()); }
    std::vector<uint8_t> read() const { return ReadFileBytes(path_); }

private:
    std::string path_;
    std::u16string name_;
};

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_SUPPORT_TEMP_DIR_H
