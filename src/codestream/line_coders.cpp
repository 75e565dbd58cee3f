// The run-time choice between the line coder builds (contract in line_coders.h).
#include "codestream/line_coders.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// The build a test asked for, or -1. An atomic, so that a test may switch it
// while other threads code lines; nothing else in the library writes it.
std::atomic<int32_t> forcedLineCoders{-1};

[[nodiscard]] bool BaselineRequested() {
    const char *value = getenv("JLS_LINE_CODERS");
    return value != nullptr && strcmp(value, "baseline") == 0;
}

#if JLS_CPU_DISPATCH
// SSE2 and SSSE3 as well, for the encoder's run scans (encode/run_scan.h) and
// the plane shuffles (codestream/plane_shuffles.h) that 32-bit builds run with
// this build: every processor with BMI2 has them.
[[nodiscard]] bool ProcessorHasBmi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
}
#endif

}  // namespace

bool JlsProcessorRunsBmiLineCoders() {
#if JLS_CPU_DISPATCH
    // Asked once: the answer cannot change, and the initialisation of a
    // function-local static is safe from concurrent first calls.
    static const bool runs = ProcessorHasBmi();
    return runs;
#else
    return false;
#endif
}

JlsLineCoders JlsActiveLineCoders() {
    const int32_t forced = forcedLineCoders.load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<JlsLineCoders>(forced);
    static const JlsLineCoders chosen =
        JlsProcessorRunsBmiLineCoders() && !BaselineRequested() ? JlsLineCodersBmi : JlsLineCodersBaseline;
    return chosen;
}

bool JlsForceLineCoders(int32_t which) {
    if (which < -1 || which > JlsLineCodersBmi) return false;
    if (which == JlsLineCodersBmi && !JlsProcessorRunsBmiLineCoders()) return false;
    forcedLineCoders.store(which, std::memory_order_relaxed);
    return true;
}
