// The check every fuzz target makes: a broken contract prints where and why,
// then aborts, so that the fuzzer records the input.
#ifndef JLSFILTER_FUZZ_FUZZ_CHECK_H
#define JLSFILTER_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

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

#endif  // JLSFILTER_FUZZ_FUZZ_CHECK_H
