// Image sizes on the public buffer-size helper.
#include "codestream/sizes.h"

#include <jlsfilter/jlsfilter.h>

namespace {

uint32_t WindowBytes(const JlsState *state, uint32_t pixelBytes) {
    const uint64_t rawLines = 2ull * pixelBytes * state->X;
    const uint64_t limit = state->LIMIT > 0 ? static_cast<uint64_t>(state->LIMIT) : 0;
    const uint64_t worstBits = static_cast<uint64_t>(state->Nf) * state->X * limit;
    // A 0xFF byte costs one stuffed bit, so B coded bytes carry at least 7 B - 8
    // code bits; 16 bytes more hold the carried partial byte, the byte a final
    // stuffing step starts, a scan header and the end of image.
    const uint64_t worstBytes = (worstBits + 8) / 7 + 16;
    uint64_t bytes = rawLines > 1024 ? rawLines : 1024;
    if (worstBytes > bytes) bytes = worstBytes;
    return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

}  // namespace

int32_t JlsSizesFor(const JlsState *state, JlsImageSizes *sizes) {
    *sizes = JlsImageSizes{};
    // One line always fits the public helper's 32-bit sizes; Y lines are counted here in 64 bits.
    JlsBufferSizes line;
    const int32_t status = JlsComputeBufferSizes(state->X, 1, state->Nf, state->P, &line);
    if (status != StatusSuccess) return status;
    sizes->sampleBytes = line.sampleBytes;
    sizes->pixelBytes = line.pixelBytes;
    sizes->lineStride = line.lineStride;
    sizes->packedRowBytes = line.packedRowBytes;
    sizes->imageBytes = static_cast<uint64_t>(state->Y) * line.lineStride;
    // The encoder reads packed rows only when asked to, and only for 12-bit grey.
    const bool packed12 = state->packed12 != 0 && state->P == 12 && state->Nf == 1;
    sizes->blockBytes = packed12 ? static_cast<uint64_t>(state->Y) * line.packedRowBytes : sizes->imageBytes;
    sizes->windowBytes = WindowBytes(state, line.pixelBytes);
    return StatusSuccess;
}
