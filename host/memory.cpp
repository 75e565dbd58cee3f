// Memory services of the kernel stand-in: tagged, tracked blocks with
// overflow-checked sizes, plus the allocation fault control and the leak counts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jlsfilter/toolkit.h>
#include "host_internal.h"
#include "tavkern_controls.h"

namespace tavkern {
namespace {

constexpr uint32_t BlockMagic = 0x4B4C4254u;  // marks a live block
constexpr uint32_t FreedMagic = 0x44454546u;  // marks a released one, to catch double frees

// Every block is preceded by its header; the headers form a list of held blocks.
struct BlockHeader {
    uint32_t magic;
    uint32_t size;
    int32_t sourceLine;
    const char16_t *sourceFile;  // the callers pass string literals, which outlive the block
    BlockHeader *previous;
    BlockHeader *next;
};

// The header takes a multiple of 16 bytes, so a block keeps the alignment that
// the C library's allocation has.
constexpr size_t HeaderBytes = (sizeof(BlockHeader) + 15) / 16 * 16;

BlockHeader *heldBlocks = nullptr;
int32_t heldCount = 0;
int32_t allocationCount = 0;
NthCall failAllocation;
bool failEveryAfter = false;
bool failingAll = false;

BlockHeader *HeaderOf(void *block) {
    return reinterpret_cast<BlockHeader *>(static_cast<unsigned char *>(block) - HeaderBytes);
}

bool NextAllocationFails() {
    if (failingAll) return true;
    if (!failAllocation.Fires()) return false;
    failingAll = failEveryAfter;
    return true;
}

// The subsystem names are ASCII; anything else is shown as '?'.
void AppendSourceName(const char16_t *name, char *out, size_t capacity) {
    size_t used = std::strlen(out);
    for (; name != nullptr && *name != 0 && used + 1 < capacity; ++name, ++used)
        out[used] = *name < 0x80 ? static_cast<char>(*name) : '?';
    out[used] = 0;
}

}  // namespace

std::mutex &Lock() {
    static std::mutex lock;
    return lock;
}

void ResetMemoryControls() {
    allocationCount = 0;
    failAllocation = NthCall{};
    failEveryAfter = false;
    failingAll = false;
}

void *AllocateLocked(uint32_t count, uint32_t elementSize, int32_t sourceLine,
                     const char16_t *sourceFile) {
    ++allocationCount;
    if (NextAllocationFails()) return nullptr;
    // The toolkit's sizes are 32-bit: a product that does not fit is refused.
    const uint64_t size = static_cast<uint64_t>(count) * elementSize;
    if (size > UINT32_MAX) return nullptr;
    void *raw = std::calloc(1, HeaderBytes + static_cast<size_t>(size));
    if (raw == nullptr) return nullptr;
    BlockHeader *header = static_cast<BlockHeader *>(raw);
    header->magic = BlockMagic;
    header->size = static_cast<uint32_t>(size);
    header->sourceLine = sourceLine;
    header->sourceFile = sourceFile;
    header->previous = nullptr;
    header->next = heldBlocks;
    if (heldBlocks != nullptr) heldBlocks->previous = header;
    heldBlocks = header;
    ++heldCount;
    return static_cast<unsigned char *>(raw) + HeaderBytes;
}

void FreeLocked(void *block, int32_t sourceLine, const char16_t *sourceFile) {
    if (block == nullptr) return;
    BlockHeader *header = HeaderOf(block);
    if (header->magic != BlockMagic) {
        // Releasing something that is not a live block corrupts memory: stop here,
        // where the caller can still be seen, rather than later.
        char where[128] = "";
        AppendSourceName(sourceFile, where, sizeof where);
        std::fprintf(stderr, "Tavkern: HostFree of %s block from %s:%d\n",
                     header->magic == FreedMagic ? "an already released" : "an unknown", where,
                     static_cast<int>(sourceLine));
        std::abort();
    }
    header->magic = FreedMagic;
    if (header->previous != nullptr) header->previous->next = header->next;
    else heldBlocks = header->next;
    if (header->next != nullptr) header->next->previous = header->previous;
    --heldCount;
    std::free(header);
}

}  // namespace tavkern

using namespace tavkern;

extern "C" {

void *JLS_STDCALL HostAlloc(uint32_t count, uint32_t elementSize, int32_t sourceLine,
                            const char16_t *sourceFile) {
    std::lock_guard<std::mutex> guard(Lock());
    return AllocateLocked(count, elementSize, sourceLine, sourceFile);
}

void JLS_STDCALL HostFree(void *block, int32_t sourceLine, const char16_t *sourceFile) {
    std::lock_guard<std::mutex> guard(Lock());
    FreeLocked(block, sourceLine, sourceFile);
}

void JLS_STDCALL HostCopy(void *destination, const void *source, uint32_t byteCount) {
    if (byteCount != 0) std::memmove(destination, source, byteCount);
}

void JLS_STDCALL HostFill(void *destination, int32_t byteValue, uint32_t byteCount) {
    if (byteCount != 0) std::memset(destination, byteValue, byteCount);
}

void TavkernFailAllocation(int32_t nth, int32_t andEveryAfter) {
    std::lock_guard<std::mutex> guard(Lock());
    failAllocation.remaining = nth > 0 ? nth : 0;
    failEveryAfter = nth > 0 && andEveryAfter != 0;
    failingAll = false;
}

int32_t TavkernBlocksHeld(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return heldCount;
}

int32_t TavkernAllocationCount(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return allocationCount;
}

int32_t TavkernDescribeHeldBlocks(char *text, int32_t capacity) {
    std::lock_guard<std::mutex> guard(Lock());
    const size_t room = text != nullptr && capacity > 0 ? static_cast<size_t>(capacity) : 0;
    if (room > 0) text[0] = 0;
    for (const BlockHeader *header = heldBlocks; header != nullptr && room > 0; header = header->next) {
        char line[160] = "";
        AppendSourceName(header->sourceFile, line, sizeof line);
        const size_t nameLength = std::strlen(line);
        std::snprintf(line + nameLength, sizeof line - nameLength, ":%d %u bytes\n",
                      static_cast<int>(header->sourceLine), static_cast<unsigned>(header->size));
        const size_t used = std::strlen(text);
        std::snprintf(text + used, room - used, "%s", line);
    }
    return heldCount;
}

}  // extern "C"
