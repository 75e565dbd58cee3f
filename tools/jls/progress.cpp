/*
 * Draws a one-line progress bar on standard error and redraws it in place. Start sets the total
 * and the clock, Set and Add update the counts and ask for a redraw, and DrawLocked decides
 * whether it is due. One mutex guards the counters and the terminal line, so threads can report at
 * once; DrawLocked expects its caller to hold it.
 */
#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace jls {

bool Progress::StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

// start_ is declared before lastDraw_, so it already has its value when copied.
Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

Progress::~Progress() { Clear(); }

void Progress::Start(uint64_t total, const char *unit) {
    std::lock_guard<std::mutex> guard(lock_);
    total_ = total;
    done_ = 0;
    bytes_ = 0;
    unit_ = unit;
    start_ = std::chrono::steady_clock::now();
}

void Progress::Set(uint64_t done, uint64_t bytes) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> guard(lock_);
    done_ = done;
    // Zero means that no byte count was given, so the earlier one stays.
    if (bytes != 0) bytes_ = bytes;
    DrawLocked(false);
}

void Progress::Add(uint64_t units, uint64_t bytes) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> guard(lock_);
    done_ += units;
    bytes_ += bytes;
    DrawLocked(false);
}

void Progress::Print(const std::string &line) {
    std::lock_guard<std::mutex> guard(lock_);
    // Returns to the first column and erases the bar, which is drawn again below the line.
    if (shown_) std::fputs("\r\033[K", stderr);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    if (shown_) DrawLocked(true);
}

void Progress::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

// At most ten redraws a second; the first after half a second, so that quick
// work shows no bar at all.
void Progress::DrawLocked(bool force) {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (!force && (elapsed < 0.5 || now - lastDraw_ < std::chrono::milliseconds(100))) return;
    lastDraw_ = now;
    const double fraction = total_ == 0 ? 0.0 : double(done_) / double(total_);
    constexpr int Width = 30;
    // Rounded to the nearest cell: 1 of 4 gives 7.5 + 0.5, so 8 cells.
    const int filled = int(fraction * Width + 0.5);
    char bar[Width + 1];
    for (int i = 0; i < Width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[Width] = 0;
    const double rate = elapsed > 0 ? double(bytes_) / 1e6 / elapsed : 0;
    // Assumes the pace so far continues: a quarter done after 30 s leaves 30 * 0.75 / 0.25 = 90 s,
    // shown as 1:30.
    const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0;
    std::fprintf(stderr, "\r[%s] %llu/%llu %s", bar, static_cast<unsigned long long>(done_),
                 static_cast<unsigned long long>(total_), unit_.c_str());
    if (bytes_ > 0) std::fprintf(stderr, "  %.1f MB/s", rate);
    if (fraction > 0) std::fprintf(stderr, "  %d:%02d left", int(left) / 60, int(left) % 60);
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace jls
