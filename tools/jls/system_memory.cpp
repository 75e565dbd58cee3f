#include "system_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace jls {

uint64_t AvailableMemoryBytes() {
    uint64_t available = UINT64_MAX;
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) available = std::min<uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
#else
    // MemAvailable counts the page cache the kernel can give back; the free
    // pages alone would refuse what the machine can in fact hold.
    if (std::FILE *meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kilobytes = 0;
        while (std::fgets(line, sizeof line, meminfo) != nullptr) {
            if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
                available = uint64_t(kilobytes) * 1024;
                break;
            }
        }
        std::fclose(meminfo);
    }
    if (available == UINT64_MAX) {
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) available = uint64_t(pages) * uint64_t(pageSize);
    }
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        available = std::min<uint64_t>(available, uint64_t(limit.rlim_cur));
    }
#endif
    // A 32-bit process cannot address more than about half of its 4 GB in one block.
    if (sizeof(void *) == 4) available = std::min<uint64_t>(available, uint64_t(1) << 31);
    return available;
}

}  // namespace jls
