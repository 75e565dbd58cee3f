// What the kernel stand-in's source files share: the one lock over all of its
// bookkeeping, and the hooks the reset control calls in each of them.
#ifndef JLSFILTER_HOST_HOST_INTERNAL_H
#define JLSFILTER_HOST_HOST_INTERNAL_H

#include <cstdint>
#include <mutex>

namespace tavkern {

// Every service may be called from any thread; one lock keeps the counts exact.
std::mutex &Lock();

// Arms a fault that fires on the nth call from now (1 = the next call).
struct NthCall {
    int32_t remaining = 0;  // calls until the fault fires; 0 = off
    bool Fires() {
        if (remaining == 0) return false;
        return --remaining == 0;
    }
};

void ResetMemoryControls();
void ResetFileControls();

// Allocation and release under the lock already held by the caller.
void *AllocateLocked(uint32_t count, uint32_t elementSize, int32_t sourceLine,
                     const char16_t *sourceFile);
void FreeLocked(void *block, int32_t sourceLine, const char16_t *sourceFile);

}  // namespace tavkern

#endif  // JLSFILTER_HOST_HOST_INTERNAL_H
