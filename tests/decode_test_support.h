// What the bit-input and line-decoder tests share: the byte strings that
// exercise the reader, and the regular-mode code read written out from the
// one-bit reads.
#ifndef JLSFILTER_TESTS_DECODE_TEST_SUPPORT_H
#define JLSFILTER_TESTS_DECODE_TEST_SUPPORT_H

#include <random>
#include <vector>

#include "codestream/state.h"
#include "decode/bit_input.h"

namespace decodetest {

using Bytes = std::vector<uint8_t>;

enum Profile {
    Noise,        // uniform bytes: many 0xFF bytes and markers
    ZeroRuns,     // sparse single 1 bits: long zero runs
    FFRuns,       // 0xFF bytes (stuffing) among small bytes
    RareFF,       // plain data with a rare 0xFF
    ManyOnes,     // long runs of 1 bits
    ProfileCount
};

// Random bytes of one profile. Only Noise holds markers: elsewhere a byte after
// 0xFF is kept below 0x80.
inline Bytes RandomBytes(std::mt19937 &rng, size_t length, int profile) {
    Bytes bytes(length);
    std::uniform_int_distribution<int> byte(0, 255), percent(0, 99);
    for (auto &b : bytes) {
        const int r = byte(rng);
        switch (profile) {
        case Noise: b = static_cast<uint8_t>(r); break;
        case ZeroRuns: b = static_cast<uint8_t>(percent(rng) < 3 ? 1u << (r & 7) : 0u); break;
        case FFRuns: b = static_cast<uint8_t>(percent(rng) < 30 ? 0xFF : r & 0x7F); break;
        case RareFF: b = static_cast<uint8_t>(percent(rng) == 0 ? 0xFF : r); break;
        default: b = static_cast<uint8_t>(percent(rng) < 50 ? r | 0xF0 : r); break;
        }
    }
    if (profile != Noise)
        for (size_t i = 1; i < length; ++i)
            if (bytes[i - 1] == 0xFF) bytes[i] &= 0x7F;
    return bytes;
}

// The zero count that starts every code read of the line decoders: the refill
// test with the 72-bit margin (a failed refill ends the data and counts as no
// zeros), then JlsCountZeroBits.
inline int32_t CodeZeroCount(JlsState *s) {
    if (static_cast<int64_t>(s->bitPos) >= static_cast<int64_t>(s->windowBits) - 72 &&
        static_cast<uint32_t>(s->streamPos) != s->streamLength && JlsRefillWindow(s) != 1) {
        s->endOfData = 1;
        return 0;
    }
    return JlsCountZeroBits(s);
}

// A regular-mode code with length limit LIMIT: the count, then k bits, or the
// escape of qbpp bits plus 1, or, for a longer zero run, 0 with nothing read.
inline int32_t ReferenceRegularCode(JlsState *s, int32_t k, int32_t LIMIT, int32_t qbpp) {
    const int32_t z = CodeZeroCount(s);
    if (z < LIMIT - qbpp - 1) {
        JlsSkipBits(s, z + 1);
        return static_cast<int32_t>((static_cast<uint32_t>(z) << k) + JlsReadBits(s, k));
    }
    if (z == LIMIT - qbpp - 1) {
        JlsSkipBits(s, z + 1);
        return JlsReadBits(s, qbpp) + 1;
    }
    return 0;
}

}  // namespace decodetest

#endif  // JLSFILTER_TESTS_DECODE_TEST_SUPPORT_H
