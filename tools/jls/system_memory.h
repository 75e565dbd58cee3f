// How much memory the tool may still take: what the system reports available,
// bounded by the process's address-space limit and, on 32-bit builds, by the
// address space itself.
#ifndef JLS_TOOL_SYSTEM_MEMORY_H
#define JLS_TOOL_SYSTEM_MEMORY_H

#include <cstdint>

namespace jls {

uint64_t AvailableMemoryBytes();

}  // namespace jls

#endif  // JLS_TOOL_SYSTEM_MEMORY_H
