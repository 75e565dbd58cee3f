// Plane merge and 12-bit packing.
#include "codestream/plane_merge.h"

#include <jlsfilter/jlsfilter.h>

#include "host/host.h"

namespace {

// The sample moves for each sample width, kept apart so that each inner loop is
// a plain byte or 16-bit copy.
void InterleaveBytes(uint8_t *to, const uint8_t *from, uint32_t samples, uint32_t nf) {
    if (nf == 3) {
        // The common case in one pass, so each output pixel is written once.
        const uint8_t *p0 = from, *p1 = from + samples, *p2 = from + 2 * samples;
        for (uint32_t j = 0; j < samples; ++j, to += 3) {
            to[0] = p0[j];
            to[1] = p1[j];
            to[2] = p2[j];
        }
        return;
    }
    for (uint32_t c = 0; c < nf; ++c) {
        const uint8_t *plane = from + c * samples;
        for (uint32_t j = 0; j < samples; ++j) to[j * nf + c] = plane[j];
    }
}

void InterleavePairs(uint8_t *to, const uint8_t *from, uint32_t samples, uint32_t nf) {
    for (uint32_t c = 0; c < nf; ++c) {
        const uint8_t *plane = from + 2 * c * samples;
        for (uint32_t j = 0; j < samples; ++j) {
            to[2 * (j * nf + c)] = plane[2 * j];
            to[2 * (j * nf + c) + 1] = plane[2 * j + 1];
        }
    }
}

uint32_t Sample16(const uint8_t *line, uint32_t i) {
    return (line[2 * i] | (static_cast<uint32_t>(line[2 * i + 1]) << 8)) & 0xFFF;
}

}  // namespace

int32_t JlsMergePlanes(uint8_t *buffer, uint32_t n, int32_t nf, int32_t sampleBytes) {
    if (nf <= 1) return StatusSuccess;
    uint8_t *scratch = static_cast<uint8_t *>(JLS_ALLOC(n, 1, JLS_SOURCE_SHARED));
    if (scratch == nullptr) return StatusNoMemory;
    HostFill(scratch, 0, n);
    const uint32_t components = static_cast<uint32_t>(nf);
    const uint32_t samples = n / (components * static_cast<uint32_t>(sampleBytes));
    if (sampleBytes == 1)
        InterleaveBytes(scratch, buffer, samples, components);
    else
        InterleavePairs(scratch, buffer, samples, components);
    HostCopy(buffer, scratch, n);
    JLS_FREE(scratch, JLS_SOURCE_SHARED);
    return StatusSuccess;
}

uint32_t JlsPacked12LineBytes(uint32_t x) { return static_cast<uint32_t>((12ull * x + 31) / 32 * 4); }

void JlsPack12Line(const JlsState *state, const uint8_t *source, uint8_t *destination, uint32_t size) {
    HostFill(destination, 0, size);
    const uint32_t x = state->X;
    uint8_t *out = destination;
    uint32_t i = 0;
    for (; i + 1 < x; i += 2, out += 3) {
        const uint32_t pair = Sample16(source, i) | (Sample16(source, i + 1) << 12);
        out[0] = static_cast<uint8_t>(pair);
        out[1] = static_cast<uint8_t>(pair >> 8);
        out[2] = static_cast<uint8_t>(pair >> 16);
    }
    if (i < x) {
        const uint32_t last = Sample16(source, i);
        out[0] = static_cast<uint8_t>(last);
        out[1] = static_cast<uint8_t>(last >> 8);
    }
}
