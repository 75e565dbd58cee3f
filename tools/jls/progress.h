// A progress bar on the terminal for long work: units done of a total (files
// of a batch, or rows of one large image), the rate in MB/s and the time left.
// It shows nothing unless enabled, which the caller does only when standard
// error is a terminal and --quiet was not given; lines printed through Print()
// appear above the bar.
#ifndef JLS_TOOL_PROGRESS_H
#define JLS_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace jls {

class Progress {
public:
    explicit Progress(bool enabled);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Starts counting toward total units of the given name ("files", "rows").
    void Start(uint64_t total, const char *unit);
    // Units done so far; bytes, when given, are the input bytes they stand for.
    void Set(uint64_t done, uint64_t bytes = 0);
    void Add(uint64_t units, uint64_t bytes);
    // A line for standard error, printed above the bar.
    void Print(const std::string &line);
    // Removes the bar.
    void Clear();

    // Whether standard error is a terminal.
    static bool StderrIsTerminal();

private:
    void DrawLocked(bool force);

    bool enabled_;
    std::mutex lock_;
    uint64_t total_ = 0, done_ = 0, bytes_ = 0;
    std::string unit_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    bool shown_ = false;
};

}  // namespace jls

#endif  // JLS_TOOL_PROGRESS_H
