// Bitmap services of the kernel stand-in: pixel memory behind a BitmapRecord,
// palettes, and row transfer bounded by both the bitmap's row and the caller's.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <jlsfilter/toolkit.h>
#include "host_internal.h"
#include "tavkern_controls.h"

namespace tavkern {
namespace {

constexpr int32_t BitmapRecordBytes = 216;
constexpr size_t StorePointerOffset = 56;  // in the record's toolkit-reserved bytes
constexpr uint8_t HoldsMemoryFlag = 1;
constexpr int32_t MaxPaletteEntries = 256;

// Heads the pixel memory of every bitmap; the record keeps a pointer to it. The
// shape is kept here too, so a caller that changes the record's fields cannot
// make a row transfer reach outside the pixel memory.
struct BitmapStore {
    const BitmapRecord *owner;
    uint32_t rows;
    uint32_t bytesPerRow;
};
// The pixels follow the store at a multiple of 16 bytes.
constexpr size_t StoreBytes = (sizeof(BitmapStore) + 15) / 16 * 16;

std::set<const BitmapStore *> liveStores;
std::map<const BitmapRecord *, std::vector<uint8_t>> palettes;

uint8_t *PixelsOf(BitmapStore *store) { return reinterpret_cast<uint8_t *>(store) + StoreBytes; }

void RememberStore(BitmapRecord *bitmap, BitmapStore *store) {
    std::memcpy(reinterpret_cast<uint8_t *>(bitmap) + StorePointerOffset, &store, sizeof store);
}

// The record's pixel memory, or null when it holds none of ours. A copy of a
// record is not its owner and gets null, so it cannot release the memory twice.
BitmapStore *StoreOf(const BitmapRecord *bitmap) {
    if (bitmap == nullptr || (bitmap->bitmapFlags & HoldsMemoryFlag) == 0) return nullptr;
    BitmapStore *store = nullptr;
    std::memcpy(&store, reinterpret_cast<const uint8_t *>(bitmap) + StorePointerOffset, sizeof store);
    if (liveStores.count(store) == 0 || store->owner != bitmap) return nullptr;
    return store;
}

void ReleaseStore(BitmapRecord *bitmap, BitmapStore *store) {
    liveStores.erase(store);
    FreeLocked(store, __LINE__, u"Tavkern\\bitmap");
    bitmap->bitmapFlags = static_cast<uint8_t>(bitmap->bitmapFlags & ~HoldsMemoryFlag);
    RememberStore(bitmap, nullptr);
}

// Row transfers: the row must exist; min(byteCount, bytesPerRow) bytes move.
uint8_t *RowAddress(const BitmapRecord *bitmap, int32_t row, int32_t byteCount, size_t *bytes) {
    BitmapStore *store = StoreOf(bitmap);
    if (store == nullptr || row < 0 || static_cast<uint32_t>(row) >= store->rows || byteCount < 0)
        return nullptr;
    *bytes = static_cast<uint32_t>(byteCount) < store->bytesPerRow ? static_cast<uint32_t>(byteCount)
                                                                   : store->bytesPerRow;
    return PixelsOf(store) + static_cast<size_t>(row) * store->bytesPerRow;
}

}  // namespace
}  // namespace tavkern

using namespace tavkern;

extern "C" {

// Stores up to 256 entries of 4 bytes for the record, whether or not it holds
// pixel memory (the load driver gives the toolkit's target bitmap its palette).
int32_t JLS_STDCALL HostSetPalette(BitmapRecord *bitmap, const uint8_t *entries, int32_t count) {
    if (bitmap == nullptr || count < 0 || (entries == nullptr && count > 0)) return StatusInvalidArgument;
    std::lock_guard<std::mutex> guard(Lock());
    const int32_t kept = count < MaxPaletteEntries ? count : MaxPaletteEntries;
    palettes[bitmap].assign(entries, entries + static_cast<size_t>(kept) * 4);
    return 1;
}

// Gives the record pixel memory of bytesPerRow x height bytes, zeroed, with
// bytesPerRow = ((bitsPerPixel x width + 31) / 32) x 4. Answers 1, -13 for a shape
// that cannot be, or -1 when the memory cannot be had (also for a size beyond 32
// bits). Memory the record already held is released first.
int32_t JLS_STDCALL HostCreateBitmap(BitmapRecord *bitmap, int32_t recordSize, int32_t,
                                     int32_t width, int32_t height, int32_t bitsPerPixel,
                                     int32_t auxCode, int32_t, int32_t storageKind, int32_t,
                                     int32_t) {
    if (bitmap == nullptr || recordSize != BitmapRecordBytes || width <= 0 || height <= 0 ||
        bitsPerPixel <= 0 || bitsPerPixel > 64)
        return StatusInvalidArgument;
    const uint64_t bytesPerRow = (static_cast<uint64_t>(bitsPerPixel) * static_cast<uint64_t>(width) + 31) / 32 * 4;
    const uint64_t total = StoreBytes + bytesPerRow * static_cast<uint64_t>(height);
    if (bytesPerRow > INT32_MAX || total > UINT32_MAX) return StatusNoMemory;

    std::lock_guard<std::mutex> guard(Lock());
    if (BitmapStore *old = StoreOf(bitmap)) ReleaseStore(bitmap, old);
    auto *store = static_cast<BitmapStore *>(
        AllocateLocked(1, static_cast<uint32_t>(total), __LINE__, u"Tavkern\\bitmap"));
    if (store == nullptr) return StatusNoMemory;
    store->owner = bitmap;
    store->rows = static_cast<uint32_t>(height);
    store->bytesPerRow = static_cast<uint32_t>(bytesPerRow);
    liveStores.insert(store);

    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerRow = static_cast<int32_t>(bytesPerRow);
    bitmap->auxCode = auxCode;
    bitmap->storageKind = storageKind;
    bitmap->bitmapFlags = static_cast<uint8_t>(bitmap->bitmapFlags | HoldsMemoryFlag);
    RememberStore(bitmap, store);
    return 1;
}

// Releases the pixel memory and the palette; a record without memory is left as
// it is. Answers 1.
int32_t JLS_STDCALL HostFreeBitmap(BitmapRecord *bitmap) {
    if (bitmap == nullptr) return StatusInvalidArgument;
    std::lock_guard<std::mutex> guard(Lock());
    if (BitmapStore *store = StoreOf(bitmap)) ReleaseStore(bitmap, store);
    palettes.erase(bitmap);
    return 1;
}

int32_t JLS_STDCALL HostBeginAccess(BitmapRecord *bitmap, int32_t) {
    std::lock_guard<std::mutex> guard(Lock());
    return StoreOf(bitmap) != nullptr ? 1 : StatusInvalidArgument;
}

void JLS_STDCALL HostEndAccess(BitmapRecord *, int32_t, int32_t) {}

int32_t JLS_STDCALL HostPutRow(BitmapRecord *bitmap, const void *source, int32_t row,
                               int32_t byteCount) {
    std::lock_guard<std::mutex> guard(Lock());
    size_t bytes = 0;
    uint8_t *target = RowAddress(bitmap, row, byteCount, &bytes);
    if (target == nullptr || (source == nullptr && bytes != 0)) return StatusInvalidArgument;
    if (bytes != 0) std::memcpy(target, source, bytes);
    return 1;
}

int32_t JLS_STDCALL HostGetRow(BitmapRecord *bitmap, void *destination, int32_t row,
                               int32_t byteCount) {
    std::lock_guard<std::mutex> guard(Lock());
    size_t bytes = 0;
    const uint8_t *origin = RowAddress(bitmap, row, byteCount, &bytes);
    if (origin == nullptr || (destination == nullptr && bytes != 0)) return StatusInvalidArgument;
    if (bytes != 0) std::memcpy(destination, origin, bytes);
    return 1;
}

int32_t TavkernBitmapsHeld(void) {
    std::lock_guard<std::mutex> guard(Lock());
    return static_cast<int32_t>(liveStores.size());
}

uint8_t *TavkernBitmapPixels(const BitmapRecord *bitmap) {
    std::lock_guard<std::mutex> guard(Lock());
    BitmapStore *store = StoreOf(bitmap);
    return store != nullptr ? PixelsOf(store) : nullptr;
}

int32_t TavkernBitmapPalette(const BitmapRecord *bitmap, uint8_t *entries) {
    std::lock_guard<std::mutex> guard(Lock());
    const auto found = palettes.find(bitmap);
    if (found == palettes.end()) return 0;
    if (entries != nullptr && !found->second.empty())
        std::memcpy(entries, found->second.data(), found->second.size());
    return static_cast<int32_t>(found->second.size() / 4);
}

// Clears every fault setting and call counter of the stand-in.
void TavkernResetControls(void) {
    std::lock_guard<std::mutex> guard(Lock());
    ResetMemoryControls();
    ResetFileControls();
}

}  // extern "C"
