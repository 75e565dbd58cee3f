// What the fuzz targets share: a check that stops the run with a message (so
// libFuzzer and the corpus replay both see it as a crash), the leak check made
// after every input, the process's one scratch file, and the size bound.
#ifndef JLSFILTER_FUZZ_FUZZ_SUPPORT_H
#define JLSFILTER_FUZZ_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>

#include "filter_roads.h"
#include "tavkern_controls.h"

#define FUZZ_CHECK(condition, ...)                                                   \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s: ", __FILE__, __LINE__, \
                         #condition);                                                \
            std::fprintf(stderr, __VA_ARGS__);                                       \
            std::fprintf(stderr, "\n");                                              \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace jlsfuzz {

// Images above this many pixels are not decoded: the bound keeps every input
// fast and the output buffers small, and says nothing about the filter's limits.
constexpr uint64_t MaxPixels = 4u << 20;

inline bool WithinBound(const jlstest::StreamShape &shape) {
    return static_cast<uint64_t>(shape.width) * shape.height <= MaxPixels;
}

// Every call of the filter releases what it took: memory blocks, bitmaps (the
// filter's work bitmap included) and files.
inline void CheckNothingHeld(const char *after) {
    FUZZ_CHECK(TavkernBlocksHeld() == 0, "%s left %d blocks held", after, TavkernBlocksHeld());
    FUZZ_CHECK(TavkernBitmapsHeld() == 0, "%s left %d bitmaps held", after, TavkernBitmapsHeld());
    FUZZ_CHECK(TavkernFilesOpen() == 0, "%s left %d files open", after, TavkernFilesOpen());
}

// Statuses the filter itself may answer (callbacks of its caller aside).
inline bool IsFilterStatus(int32_t status) { return JlsStatusName(status) != nullptr; }

// The scratch file of this process, rewritten for every input.
inline const jlstest::TempFile &ScratchFile() {
    static const jlstest::TempFile file("fuzz");
    return file;
}

// Writes the input to the scratch file and asks fltInfo what it holds, as the
// toolkit does before loading. True when the answer is a shape within the bound
// whose decoded layout the harness knows; *status gets fltInfo's answer.
inline bool ShapeOfInput(const uint8_t *data, size_t size, jlstest::StreamShape *shape, int32_t *status) {
    *status = 0;
    if (size == 0 || size > UINT32_MAX || !ScratchFile().write(data, size)) return false;
    const jlstest::InfoResult info = jlstest::QueryInfo(ScratchFile().path());
    CheckNothingHeld("fltInfo");
    *status = info.status;
    return info.status == StatusSuccess && jlstest::ShapeFromInfo(info.info, shape) && WithinBound(*shape);
}

}  // namespace jlsfuzz

#endif  // JLSFILTER_FUZZ_FUZZ_SUPPORT_H
