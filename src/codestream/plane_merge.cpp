// Plane merge.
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

}  // namespace

void JlsMergePlanes(uint8_t *to, const uint8_t *from, uint32_t n, int32_t nf, int32_t sampleBytes) {
    if (nf <= 1) {
        HostCopy(to, from, n);
        return;
    }
    const uint32_t components = static_cast<uint32_t>(nf);
    const uint32_t samples = n / (components * static_cast<uint32_t>(sampleBytes));
    if (sampleBytes == 1)
        InterleaveBytes(to, from, samples, components);
    else
        InterleavePairs(to, from, samples, components);
}

uint32_t JlsPacked12LineBytes(uint32_t x) { return static_cast<uint32_t>((12ull * x + 31) / 32 * 4); }

