// Two builds of the line coders, chosen at run time: the baseline one, which
// runs on every processor of the target (i686 and x86-64 alike), and one for
// processors with LZCNT, BMI1 and BMI2, whose one-instruction leading-zero
// counts and shifts by a register shorten the chain of every code (about a
// tenth faster on 32-bit builds, somewhat less on 64-bit ones).
//
// Each line coder file (decode/ and encode/ *_line.cpp) is compiled once for
// each build when JLS_CPU_DISPATCH is 1; the second compile defines
// JLS_LINE_CODERS_BMI. JLS_LINE_CODER marks the functions of those files that
// take the instruction set, and JLS_LINE_CODER_NAME gives each build's entry
// point a name of its own (...Baseline, ...Bmi); the line dispatch of each
// direction calls one of the two under the plain name. The encoder's line
// coders are marked JLS_VECTOR_LINE_CODER instead: in the second build they
// also take SSE2 and SSSE3, which the run-time choice requires with BMI2, so
// that the run scans' vector kernels, which 32-bit builds compile for SSE2
// alone (encode/run_scan.h), inline into their loops. Only the marked
// functions carry the instruction set: the shared inline steps the headers
// define are inlined into them, and wherever the compiler keeps one out of
// line it is compiled for the baseline, so whichever copy the linker keeps runs
// on every processor. Both builds give the same results, bit for bit.
#ifndef JLSFILTER_CODESTREAM_LINE_CODERS_H
#define JLSFILTER_CODESTREAM_LINE_CODERS_H

#include <stdint.h>

// Inlined whatever the compiler's size estimate: the line loops' common paths.
#if defined(__GNUC__)
#define JLS_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define JLS_ALWAYS_INLINE inline
#endif

#if JLS_CPU_DISPATCH && JLS_LINE_CODERS_BMI
#define JLS_LINE_CODER __attribute__((target("lzcnt,bmi,bmi2")))
#define JLS_VECTOR_LINE_CODER __attribute__((target("lzcnt,bmi,bmi2,sse2,ssse3")))
#define JLS_LINE_CODER_NAME(name) name##Bmi
#elif JLS_CPU_DISPATCH
#define JLS_LINE_CODER
#define JLS_VECTOR_LINE_CODER
#define JLS_LINE_CODER_NAME(name) name##Baseline
#else
#define JLS_LINE_CODER
#define JLS_VECTOR_LINE_CODER
#define JLS_LINE_CODER_NAME(name) name
#endif

enum JlsLineCoders : int32_t {
    JlsLineCodersBaseline = 0,
    JlsLineCodersBmi = 1,  // LZCNT, BMI1 and BMI2
};

// True when the build has the second line coders and the processor runs them.
[[nodiscard]] bool JlsProcessorRunsBmiLineCoders();

// The build every line coder call uses: the Bmi one where the processor runs
// it, unless the environment variable JLS_LINE_CODERS is "baseline" (read once,
// at the first call) or a test forced a build. Safe from any thread.
[[nodiscard]] JlsLineCoders JlsActiveLineCoders();

// Test control: from now on every line coder call uses `which` (a JlsLineCoders
// value), or the processor's choice again for -1. Refuses (false) a build the
// processor cannot run or the library does not have.
[[nodiscard]] bool JlsForceLineCoders(int32_t which);

// Defines the line coder `name` (state, line above, current line, gradient
// cache) as a call of nameBmi or nameBaseline, whichever JlsActiveLineCoders
// picks: one test per line, against the hundreds of codes a line holds.
#define JLS_DISPATCH_LINE_CODER(name)                                                                      \
    int32_t name(JlsState *state, const uint8_t *lineAbove, uint8_t *current, JlsGradientCache *cache) { \
        if (JlsActiveLineCoders() == JlsLineCodersBmi) return name##Bmi(state, lineAbove, current, cache); \
        return name##Baseline(state, lineAbove, current, cache);                                         \
    }

#endif  // JLSFILTER_CODESTREAM_LINE_CODERS_H
