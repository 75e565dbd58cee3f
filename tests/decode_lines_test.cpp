// Line decoders: a plain per-sample decoder written here from the one-bit
// reads, step by step, against the decoders of the filter, line by line on the
// conformance streams and on random and hostile streams, with the same
// samples, statuses, positions and context store after every line; plus small
// fixtures for the cases that decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if JLS_HAVE_PEER
#include "peer/peer_codec.h"
#endif

#include "codestream/markers.h"
#include "codestream/parameters.h"
#include "codestream/state.h"
#include "decode/bit_input.h"
#include "decode/line_decoders.h"
#include "host/host.h"
#include "model/context_tables.h"
#include "decode_test_support.h"
#include "support/image.h"
#include "support/pnm.h"

namespace {

using decodetest::Bytes;
using decodetest::ReferenceRegularCode;

// ---- The plain decoder: every read is a one-bit read. ----
// Its model steps are written here from their definitions and share nothing
// with the model the filter's decoders use, so that a fault in either shows.
// Context counters take their sums modulo 2^32, as the filter defines them.

int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Samples as the line buffers hold them: one byte, or two little-endian bytes.
int32_t Sample(const uint8_t *line, int32_t i, int32_t sampleBytes) {
    return sampleBytes == 1 ? line[i] : line[2 * i] + 256 * line[2 * i + 1];
}

void PutSample(uint8_t *line, int32_t i, int32_t value, int32_t sampleBytes) {
    if (sampleBytes == 1) {
        line[i] = static_cast<uint8_t>(value & 0xFF);
    } else {
        line[2 * i] = static_cast<uint8_t>(value & 0xFF);
        line[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    }
}

// Run segment orders, 2^J[RUNindex] samples per 1 bit.
constexpr int32_t kJ[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                            4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A gradient's band: -4 .. 4 by the thresholds, tested from the most negative up.
int32_t Band(const JlsState *s, int32_t D) {
    const int32_t T1 = s->T1, T2 = s->T2, T3 = s->T3, NEAR = s->NEAR;
    if (D <= -T3) return -4;
    if (D <= -T2) return -3;
    if (D <= -T1) return -2;
    if (D < -NEAR) return -1;
    if (D <= NEAR) return 0;
    if (D < T1) return 1;
    if (D < T2) return 2;
    if (D < T3) return 3;
    return 4;
}

// The context of a band triple and its sign: the triple folded so that its
// first non-zero band is positive, numbered as the decoders number it, by its
// 81 Q1 + 9 Q2 + Q3 (1 .. 364).
int32_t ContextOf(int32_t Q1, int32_t Q2, int32_t Q3, int32_t *sign) {
    const int32_t first = Q1 != 0 ? Q1 : Q2 != 0 ? Q2 : Q3;
    *sign = first < 0 ? -1 : 1;
    return *sign * (81 * Q1 + 9 * Q2 + Q3);
}

int32_t GolombK(int32_t n, int32_t a) {
    int32_t k = 0;
    while (k < 31 && (static_cast<int64_t>(n) << k) < a) ++k;
    return k;
}

// Rx = Px + sign Errval (2 NEAR + 1), taken back into -NEAR .. MAXVAL + NEAR by
// one step of RANGE (2 NEAR + 1), then clamped to 0 .. MAXVAL.
int32_t Reconstructed(const JlsState *s, int32_t Px, int32_t sign, int32_t Errval) {
    const int64_t step = 2 * s->NEAR + 1;
    int32_t Rx = Wrap(Px + sign * Wrap(Errval * step));
    if (Rx < -s->NEAR)
        Rx = Wrap(int64_t{Rx} + Wrap(s->RANGE * step));
    else if (Rx > s->MAXVAL + s->NEAR)
        Rx = Wrap(int64_t{Rx} - Wrap(s->RANGE * step));
    return std::clamp(Rx, 0, static_cast<int32_t>(s->MAXVAL));
}

// The regular context update: accumulate, halve at RESET, count, then move the
// bias correction while B lies outside (-N, 0].
void UpdateRegular(JlsState *s, int32_t q, int32_t Errval) {
    int32_t B = Wrap(int64_t{s->B[q]} + Wrap(Errval * (2 * int64_t{s->NEAR} + 1)));
    int32_t A = Wrap(int64_t{s->A[q]} + (Errval < 0 ? -int64_t{Errval} : Errval));
    int32_t N = s->N[q];
    if (N == s->RESET) {
        A = A >> 1;
        B = B >= 0 ? B >> 1 : Wrap(-(int64_t{Wrap(1 - int64_t{B})} >> 1));
        N = N >> 1;
    }
    N = Wrap(int64_t{N} + 1);
    int32_t C = s->C[q];
    if (B <= -int64_t{N}) {
        B = Wrap(int64_t{B} + N);
        if (C > -128) C = C - 1;
        if (B <= -int64_t{N}) B = Wrap(1 - int64_t{N});
    } else if (B > 0) {
        B = Wrap(int64_t{B} - N);
        if (C < 127) C = C + 1;
        if (B > 0) B = 0;
    }
    s->A[q] = A;
    s->B[q] = B;
    s->C[q] = C;
    s->N[q] = N;
}

// One regular sample with its neighbours; false at the end of data.
bool PlainRegular(JlsState *s, int32_t Ra, int32_t Rb, int32_t Rc, int32_t Rd, int32_t *Rx) {
    int32_t sign;
    const int32_t ctx = ContextOf(Band(s, Rd - Rb), Band(s, Rb - Rc), Band(s, Rc - Ra), &sign);
    int32_t Px;
    if (Rc >= std::max(Ra, Rb))
        Px = std::min(Ra, Rb);
    else if (Rc <= std::min(Ra, Rb))
        Px = std::max(Ra, Rb);
    else
        Px = Ra + Rb - Rc;
    Px = std::clamp(Px + sign * s->C[ctx], 0, static_cast<int32_t>(s->MAXVAL));
    const int32_t k = GolombK(s->N[ctx], s->A[ctx]);
    const int32_t MErrval = ReferenceRegularCode(s, k, s->LIMIT, s->qbpp);
    if (s->endOfData != 0) return false;
    int32_t Errval;
    const bool inverted = s->NEAR == 0 && k == 0 && 2 * static_cast<int64_t>(s->B[ctx]) <= -static_cast<int64_t>(s->N[ctx]);
    if (inverted)
        Errval = (MErrval & 1) ? (MErrval - 1) / 2 : -MErrval / 2 - 1;
    else
        Errval = (MErrval & 1) ? -(MErrval + 1) / 2 : MErrval / 2;
    UpdateRegular(s, ctx, Errval);
    *Rx = Reconstructed(s, Px, sign, Errval);
    return true;
}

// Run length; false at the end of data. *endOfLine when the run ends the line.
bool PlainRunLength(JlsState *s, int32_t remaining, int32_t *run, bool *endOfLine) {
    *run = 0;
    *endOfLine = false;
    uint8_t bit = JlsReadBit(s);
    while (bit == 1) {
        const int32_t segment = 1 << kJ[s->RUNindex];
        const int32_t take = std::min(segment, remaining - *run);
        *run += take;
        if (take == segment && s->RUNindex < 31) ++s->RUNindex;
        if (remaining - *run == 0) {
            *endOfLine = true;
            return true;
        }
        bit = JlsReadBit(s);
    }
    *run += JlsReadBits(s, kJ[s->RUNindex]);
    if (s->endOfData != 0) return false;
    *endOfLine = remaining - *run <= 0;
    return true;
}

// A run-interruption value with limit L, written out as the Golomb read.
int32_t PlainInterruptionCode(JlsState *s, int32_t k, int32_t L) {
    const int32_t z = decodetest::CodeZeroCount(s);
    if (z < L - s->qbpp - 1) {
        JlsSkipBits(s, z + 1);
        return static_cast<int32_t>((static_cast<uint32_t>(z) << k) + JlsReadBits(s, k));
    }
    JlsSkipBits(s, L - s->qbpp);
    return JlsReadBits(s, s->qbpp) + 1;
}

// Errval of a run interruption, the context update, and the reconstruction.
int32_t PlainInterruptionSample(JlsState *s, int32_t EMErrval, int32_t RItype, int32_t k, int32_t Px,
                                int32_t sign) {
    const int32_t Q = 365 + RItype;
    const int32_t map = (EMErrval + RItype) & 1;
    const int32_t magnitude = (EMErrval + RItype + map) / 2;
    const bool fewNegatives = 2 * static_cast<int64_t>(s->Nn[RItype]) < s->N[Q];
    const bool negative = (k != 0 && map == 1) || (k == 0 && map == 1 && !fewNegatives) ||
                          (k == 0 && map == 0 && fewNegatives);
    const int32_t Errval = negative ? -magnitude : magnitude;
    if (Errval < 0) s->Nn[RItype] = Wrap(int64_t{s->Nn[RItype]} + 1);
    s->A[Q] = Wrap(int64_t{s->A[Q]} + ((int64_t{EMErrval} + 1 - RItype) >> 1));
    if (s->N[Q] == s->RESET) {
        s->A[Q] >>= 1;
        s->N[Q] >>= 1;
        s->Nn[RItype] >>= 1;
    }
    s->N[Q] = Wrap(int64_t{s->N[Q]} + 1);
    return Reconstructed(s, Px, sign, Errval);
}

// The three samples of pixel i of a sample-interleaved line.
void GetPixel(const uint8_t *line, int32_t i, int32_t sampleBytes, int32_t out[3]) {
    for (int m = 0; m < 3; ++m) out[m] = Sample(line, 3 * i + m, sampleBytes);
}

void PutPixel(uint8_t *line, int32_t i, const int32_t values[3], int32_t sampleBytes) {
    for (int m = 0; m < 3; ++m) PutSample(line, 3 * i + m, values[m], sampleBytes);
}

int32_t PlainComponentLine(JlsState *s, const uint8_t *above, uint8_t *current) {
    const int32_t X = s->X, sb = s->sampleBytes, NEAR = s->NEAR;
    for (int32_t i = 0; i < X;) {
        const int32_t Rb = Sample(above, i, sb);
        int32_t Ra, Rc, Rd;
        if (i == 0) {
            Ra = Rb;
            Rc = s->lineStartRc;
            s->lineStartRc = static_cast<uint16_t>(Rb);
            Rd = X > 1 ? Sample(above, 1, sb) : Rb;
        } else {
            Ra = Sample(current, i - 1, sb);
            Rc = Sample(above, i - 1, sb);
            Rd = i == X - 1 ? Rb : Sample(above, i + 1, sb);
        }
        if (std::abs(Rd - Rb) > NEAR || std::abs(Rb - Rc) > NEAR || std::abs(Rc - Ra) > NEAR) {
            int32_t Rx;
            if (!PlainRegular(s, Ra, Rb, Rc, Rd, &Rx)) return -62;
            PutSample(current, i++, Rx, sb);
            continue;
        }
        int32_t run;
        bool endOfLine;
        if (!PlainRunLength(s, X - i, &run, &endOfLine)) return -62;
        for (int32_t c = 0; c < run && i < X; ++c) PutSample(current, i++, Ra, sb);
        if (endOfLine) return 1;
        const int32_t RbI = Sample(above, i, sb);
        const int32_t RItype = std::abs(Ra - RbI) <= NEAR ? 1 : 0;
        const int32_t Px = RItype ? Ra : RbI;
        const int32_t sign = RItype == 0 && Ra > RbI ? -1 : 1;
        const int32_t TEMP = RItype ? s->A[366] + (s->N[366] >> 1) : s->A[365];
        const int32_t k = GolombK(s->N[365 + RItype], TEMP);
        const int32_t EMErrval = PlainInterruptionCode(s, k, s->LIMIT - kJ[s->RUNindex] - 1);
        if (s->endOfData != 0) return -62;
        if (s->RUNindex > 0) --s->RUNindex;
        PutSample(current, i++, PlainInterruptionSample(s, EMErrval, RItype, k, Px, sign), sb);
    }
    return 1;
}

int32_t PlainSampleInterleavedLine(JlsState *s, const uint8_t *above, uint8_t *current) {
    const int32_t X = s->X, sb = s->sampleBytes, NEAR = s->NEAR;
    for (int32_t i = 0; i < X;) {
        int32_t Ra[3], Rb[3], Rc[3], Rd[3];
        GetPixel(above, i, sb, Rb);
        if (i == 0) {
            for (int m = 0; m < 3; ++m) {
                Ra[m] = Rb[m];
                Rc[m] = s->sampleInterleavedStartRc[m];
                s->sampleInterleavedStartRc[m] = Rb[m];
            }
            if (X > 1)
                GetPixel(above, 1, sb, Rd);
            else
                std::copy(Rb, Rb + 3, Rd);
        } else {
            GetPixel(current, i - 1, sb, Ra);
            GetPixel(above, i - 1, sb, Rc);
            if (i == X - 1)
                std::copy(Rb, Rb + 3, Rd);
            else
                GetPixel(above, i + 1, sb, Rd);
        }
        bool flat = true;
        for (int m = 0; m < 3; ++m)
            flat = flat && std::abs(Rd[m] - Rb[m]) <= NEAR && std::abs(Rb[m] - Rc[m]) <= NEAR &&
                   std::abs(Rc[m] - Ra[m]) <= NEAR;
        int32_t Rx[3];
        if (!flat) {
            for (int m = 0; m < 3; ++m)
                if (!PlainRegular(s, Ra[m], Rb[m], Rc[m], Rd[m], &Rx[m])) return -62;
            PutPixel(current, i++, Rx, sb);
            continue;
        }
        int32_t run;
        bool endOfLine;
        if (!PlainRunLength(s, X - i, &run, &endOfLine)) return -62;
        for (int32_t c = 0; c < run && i < X; ++c) PutPixel(current, i++, Ra, sb);
        if (endOfLine) return 1;
        int32_t RbI[3];
        GetPixel(above, i, sb, RbI);
        for (int m = 0; m < 3; ++m) {
            const int32_t sign = Ra[m] > RbI[m] ? -1 : 1;
            const int32_t k = GolombK(s->N[365], s->A[365]);
            const int32_t EMErrval = PlainInterruptionCode(s, k, s->LIMIT - kJ[s->RUNindex] - 1);
            if (s->endOfData != 0) return -62;
            Rx[m] = PlainInterruptionSample(s, EMErrval, 0, k, RbI[m], sign);
        }
        if (s->RUNindex > 0) --s->RUNindex;
        PutPixel(current, i++, Rx, sb);
    }
    return 1;
}

// ---- Running both over a scan. ----

// A record set up for decoding bytes in memory mode from bitPos on.
JlsState MemoryRecord(const Bytes &bytes, uint32_t bitPos) {
    JlsState s;
    JlsOpenMemoryInput(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    JlsSetInitialPresets(&s);
    s.bitPos = bitPos;
    return s;
}

// Geometry and parameters of a scan, as the decoding set-up gives them.
void SetGeometry(JlsState *s) {
    JlsDeriveParameters(s);
    s->sampleBytes = (s->P + 7) / 8;
    s->lineWidth = s->X;
    s->RUNindex = 0;
    s->endOfData = 0;
}

// How the lines of a scan follow one another.
enum class Layout { Component, LineInterleaved, SampleInterleaved };

struct ScanResult {
    std::vector<Bytes> lines;  // every decoded line (components side by side for line interleaving)
    int32_t status = 1;
};

// Decodes up to Y lines of a scan with the plain decoder on one record and the
// filter's on a copy, comparing the whole record (window fields, context store,
// run state) and the line after every line. Stops at the first failure.
// Records over separate files (file mode) differ in their handle and window
// pointer only; the windows' bytes must match as well.
bool SameRecords(const JlsState &a, const JlsState &b) {
    JlsState left = a, right = b;
    left.window = right.window = nullptr;
    left.handle = right.handle = 0;
    if (std::memcmp(&left, &right, sizeof left) != 0) return false;
    return a.window == b.window || std::memcmp(a.window, b.window, a.windowSize + 1) == 0;
}

// What the component line decoder reports of a decoded line's flat ends holds:
// the samples before flatHead are its first, those from flatTail on its last.
void ExpectFlatEnds(const uint8_t *line, int32_t X, int32_t sampleBytes, const JlsGradientCache &decoded,
                    const std::string &label) {
    ASSERT_GE(decoded.flatHead, 0) << label;
    ASSERT_LE(decoded.flatTail, X) << label;
    const size_t bytes = static_cast<size_t>(sampleBytes);
    for (int32_t i = 0; i < X; ++i) {
        const uint8_t *sample = line + static_cast<size_t>(i) * bytes;
        if (i < decoded.flatHead) {
            ASSERT_EQ(0, std::memcmp(sample, line, bytes)) << label << " sample " << i;
        }
        if (i >= decoded.flatTail) {
            ASSERT_EQ(0, std::memcmp(sample, line + static_cast<size_t>(X - 1) * bytes, bytes)) << label << " sample " << i;
        }
    }
}

ScanResult DecodeBoth(JlsState plain, JlsState fast, Layout layout, int32_t components, const std::string &label) {
    const int32_t X = plain.X, Y = plain.Y, sb = plain.sampleBytes;
    const int32_t perLine = (layout == Layout::SampleInterleaved ? 3 : 1) * X * sb;
    const int32_t lineComponents = layout == Layout::LineInterleaved ? components : 1;
    // Exactly sized heap lines, so that a write past X samples is seen.
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    for (int b = 0; b < 4 * lineComponents; ++b) {
        buffers.emplace_back(new uint8_t[static_cast<size_t>(perLine)]);
        std::memset(buffers.back().get(), 0, static_cast<size_t>(perLine));
    }
    int32_t runIndex[3] = {0, 0, 0};
    uint16_t startRc[3] = {0, 0, 0};
    JlsGradientCache gradients;
    JlsClearGradientCache(&gradients);
    ScanResult result;
    for (int32_t y = 0; y < Y; ++y) {
        Bytes line;
        for (int32_t c = 0; c < lineComponents; ++c) {
            uint8_t *plainAbove = buffers[4 * c + (y & 1)].get(), *plainCurrent = buffers[4 * c + 1 - (y & 1)].get();
            uint8_t *fastAbove = buffers[4 * c + 2 + (y & 1)].get(), *fastCurrent = buffers[4 * c + 3 - (y & 1)].get();
            if (layout == Layout::LineInterleaved) {
                plain.RUNindex = fast.RUNindex = runIndex[c];
                plain.lineStartRc = fast.lineStartRc = startRc[c];
            }
            int32_t plainStatus, fastStatus;
            if (layout == Layout::SampleInterleaved) {
                plainStatus = PlainSampleInterleavedLine(&plain, plainAbove, plainCurrent);
                fastStatus = JlsDecodeSampleInterleavedLine(&fast, fastAbove, fastCurrent);
            } else {
                plainStatus = PlainComponentLine(&plain, plainAbove, plainCurrent);
                fastStatus = JlsDecodeComponentLine(&fast, fastAbove, fastCurrent, &gradients);
                if (fastStatus == 1) ExpectFlatEnds(fastCurrent, X, sb, gradients, label);
            }
            const std::string where = label + " line " + std::to_string(y) + " component " + std::to_string(c);
            EXPECT_EQ(fastStatus, plainStatus) << where;
            EXPECT_TRUE(SameRecords(plain, fast)) << where << ": records differ";
            EXPECT_EQ(0, std::memcmp(plainCurrent, fastCurrent, static_cast<size_t>(perLine))) << where;
            if (::testing::Test::HasFailure() || plainStatus != 1) {
                result.status = plainStatus;
                return result;
            }
            runIndex[c] = plain.RUNindex;
            startRc[c] = plain.lineStartRc;
            line.insert(line.end(), plainCurrent, plainCurrent + perLine);
        }
        result.lines.push_back(std::move(line));
    }
    return result;
}

// ---- Conformance streams. ----

std::string ConformanceDir() {
    std::string dir = JLS_CONFORMANCE_DIR;
    if (dir.empty() && std::getenv("JLS_CONFORMANCE_DIR") != nullptr) dir = std::getenv("JLS_CONFORMANCE_DIR");
    return dir;
}

// The expected picture of a conformance stream; an empty image when it cannot be read.
jlstest::Image ReadPicture(const std::string &path) {
    jlstest::Image picture;
    EXPECT_TRUE(jlstest::ReadPnm(path, &picture)) << path;
    return picture;
}

struct ConformanceCase {
    const char *stream;
    const char *expected;
};

const ConformanceCase kConformanceCases[] = {
    {"t8c0e0.jls", "test8.ppm"},    {"t8c0e3.jls", "t8c0e3.ppm"}, {"t8c1e0.jls", "test8.ppm"},
    {"t8c1e3.jls", "t8c1e3.ppm"},   {"t8c2e0.jls", "test8.ppm"},  {"t8c2e3.jls", "t8c2e3.ppm"},
    {"t8nde0.jls", "test8bs2.pgm"}, {"t8nde3.jls", "t8nde3.pgm"}, {"t16e0.jls", "test16.pgm"},
    {"t16e3.jls", "t16e3.pgm"},
};

Layout LayoutOf(const JlsState &s) {
    return s.ILV == 2 ? Layout::SampleInterleaved : s.ILV == 1 ? Layout::LineInterleaved : Layout::Component;
}

// Samples of the decoded scan that differ from the picture (pixel order, Nf
// samples per pixel; a component scan holds component 0 only).
int32_t CountMismatches(const ScanResult &result, const JlsState &s, const jlstest::Image &picture) {
    const Layout layout = LayoutOf(s);
    const int32_t Nf = s.Nf, X = s.X, sb = s.sampleBytes;
    int32_t mismatches = 0;
    for (size_t y = 0; y < result.lines.size(); ++y) {
        const uint8_t *line = result.lines[y].data();
        for (int32_t x = 0; x < X; ++x)
            for (int32_t m = 0; m < (layout == Layout::Component ? 1 : Nf); ++m) {
                const int32_t got = layout == Layout::SampleInterleaved ? Sample(line, 3 * x + m, sb)
                                                              : Sample(line, m * X + x, sb);
                mismatches += picture.samples.size() != static_cast<size_t>(X) * s.Y * Nf ||
                              got != picture.samples[(y * static_cast<size_t>(X) + x) * Nf + m];
            }
    }
    return mismatches;
}

// The first scan of every stream the filter reads (for ILV 0 that is component
// 0 alone), decoded by both decoders and compared with the expected picture.
TEST(DecodeLinesConformance, FirstScanMatchesExpectedPicture) {
    const std::string dir = ConformanceDir();
    if (dir.empty()) GTEST_SKIP() << "*** JLS_CONFORMANCE_DIR is not set: the conformance lines did NOT run ***";
    for (const ConformanceCase &c : kConformanceCases) {
        const Bytes bytes = jlstest::ReadFileBytes(dir + "/" + c.stream);
        ASSERT_FALSE(bytes.empty()) << c.stream;
        JlsState start = MemoryRecord(bytes, 0);
        ASSERT_EQ(JlsParseHeaders(&start, bytes.data(), static_cast<uint32_t>(bytes.size())), 1) << c.stream;
        SetGeometry(&start);
        start.bitPos = 8 * static_cast<uint32_t>(start.headerLength);
        const ScanResult result = DecodeBoth(start, start, LayoutOf(start), start.Nf, c.stream);
        ASSERT_EQ(result.status, 1) << c.stream;
        ASSERT_EQ(result.lines.size(), size_t{start.Y}) << c.stream;
        EXPECT_EQ(CountMismatches(result, start, ReadPicture(dir + "/" + c.expected)), 0) << c.stream;
    }
}

// The same from files, through windows of 10240 bytes refilled inside lines.
TEST(DecodeLinesConformance, FirstScanFromFiles) {
    const std::string dir = ConformanceDir();
    if (dir.empty()) GTEST_SKIP() << "*** JLS_CONFORMANCE_DIR is not set: the conformance lines did NOT run ***";
    for (const ConformanceCase &c : kConformanceCases) {
        const std::string path = dir + "/" + c.stream;
        const std::u16string name(path.begin(), path.end());
        const int32_t handles[2] = {HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission),
                                    HostOpen(name.c_str(), HostOpenReadFlags, HostOpenReadPermission)};
        JlsState records[2];
        for (int r = 0; r < 2; ++r) {
            ASSERT_GE(handles[r], 0) << c.stream;
            ASSERT_EQ(JlsOpenInput(handles[r], &records[r]), 1) << c.stream;
            JlsSetInitialPresets(&records[r]);
            ASSERT_EQ(JlsParseHeaders(&records[r], records[r].window, records[r].windowSize), 1) << c.stream;
            SetGeometry(&records[r]);
            records[r].bitPos = 8 * static_cast<uint32_t>(records[r].headerLength);
        }
        const ScanResult result = DecodeBoth(records[0], records[1], LayoutOf(records[0]), records[0].Nf, c.stream);
        EXPECT_EQ(result.status, 1) << c.stream;
        EXPECT_EQ(CountMismatches(result, records[0], ReadPicture(dir + "/" + c.expected)), 0) << c.stream;
        for (int r = 0; r < 2; ++r) {
            JlsCloseInput(&records[r]);
            HostClose(handles[r]);
        }
    }
}

// ---- Streams coded by the peer library (a Linux package: NativeOnly). ----
#if JLS_HAVE_PEER

// Pictures with flat areas (runs), edges and noise, so that every mode occurs.
jlstest::Image TestPicture(std::mt19937 &rng, int32_t X, int32_t Y, int32_t P, int32_t Nf) {
    const int32_t maxval = (1 << P) - 1;
    std::uniform_int_distribution<int32_t> noise(-3, 3), any(0, maxval), percent(0, 99);
    const uint32_t flatFrom = static_cast<uint32_t>(X) / 3, flatTo = 2 * static_cast<uint32_t>(X) / 3;
    return jlstest::ImageFrom(static_cast<uint32_t>(X), static_cast<uint32_t>(Y), Nf, P, [&](uint32_t x, uint32_t y, int m) {
        int32_t value = ((static_cast<int32_t>(x) * 7 + static_cast<int32_t>(y) * 3 + m * 50) * maxval) / (7 * X + 3 * Y + 100);
        if (x >= flatFrom && x < flatTo) value = maxval / 3;
        else if (percent(rng) < 5) value = any(rng);
        else value += noise(rng);
        return std::clamp(value, 0, maxval);
    });
}

TEST(DecodeLinesPeerNativeOnly, PeerStreamsDecodeToTheirPictures) {
    std::mt19937 rng(4242);
    struct Shape { int32_t P, Nf, ilv, nearValue; };
    const Shape shapes[] = {{8, 1, 0, 0},  {8, 1, 0, 2},  {16, 1, 0, 0}, {16, 1, 0, 5}, {12, 1, 0, 1},
                            {2, 1, 0, 0},  {5, 1, 0, 1},  {8, 3, 1, 0},  {8, 3, 1, 3},  {16, 3, 1, 0},
                            {8, 3, 2, 0},  {8, 3, 2, 2},  {16, 3, 2, 0}, {10, 3, 2, 4}, {16, 3, 0, 0}};
    for (const Shape &shape : shapes) {
        for (const int32_t X : {1, 2, 37, 300}) {
            const int32_t Y = X == 300 ? 9 : 12;
            const jlstest::Image picture = TestPicture(rng, X, Y, shape.P, shape.Nf);
            jlstest::PeerOptions options;
            options.ilv = shape.ilv;
            options.nearValue = shape.nearValue;
            std::string error;
            const Bytes stream = jlstest::PeerEncode(picture, options, &error);
            const std::string label = "P " + std::to_string(shape.P) + " Nf " + std::to_string(shape.Nf) + " ILV " +
                                      std::to_string(shape.ilv) + " NEAR " + std::to_string(shape.nearValue) +
                                      " X " + std::to_string(X);
            ASSERT_FALSE(stream.empty()) << label << ": " << error;
            JlsState start = MemoryRecord(stream, 0);
            ASSERT_EQ(JlsParseHeaders(&start, stream.data(), static_cast<uint32_t>(stream.size())), 1) << label;
            SetGeometry(&start);
            start.bitPos = 8 * static_cast<uint32_t>(start.headerLength);
            const Layout layout =
                shape.ilv == 2 ? Layout::SampleInterleaved : shape.ilv == 1 ? Layout::LineInterleaved : Layout::Component;
            const ScanResult result = DecodeBoth(start, start, layout, shape.Nf, label);
            ASSERT_EQ(result.status, 1) << label;
            ASSERT_EQ(result.lines.size(), static_cast<size_t>(Y)) << label;
            int32_t worst = 0;
            for (int32_t y = 0; y < Y; ++y)
                for (int32_t x = 0; x < X; ++x)
                    for (int32_t m = 0; m < (layout == Layout::Component ? 1 : shape.Nf); ++m) {
                        const uint8_t *line = result.lines[static_cast<size_t>(y)].data();
                        const int32_t got = layout == Layout::SampleInterleaved ? Sample(line, 3 * x + m, start.sampleBytes)
                                                                      : Sample(line, m * X + x, start.sampleBytes);
                        worst = std::max(worst, std::abs(got - picture.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y), m)));
                    }
            EXPECT_LE(worst, shape.nearValue) << label;
        }
    }
}

#endif  // JLS_HAVE_PEER

// ---- Random and hostile streams. ----

TEST(DecodeLinesDifferential, RandomStreams) {
    std::mt19937 rng(77);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int round = 0; round < 1500; ++round) {
        // Every choice drawn on its own, so that all combinations occur.
        const size_t length = static_cast<size_t>(pick(0, pick(0, 39) == 0 ? 40000 : 2000));
        const Bytes bytes = decodetest::RandomBytes(rng, length, pick(0, decodetest::ProfileCount - 1));
        JlsState start = MemoryRecord(bytes, static_cast<uint32_t>(pick(0, 24)));
        start.P = static_cast<uint8_t>(pick(2, 16));
        start.X = static_cast<uint16_t>(pick(0, 9) == 0 ? 1 : pick(1, 120));
        start.Y = static_cast<uint16_t>(pick(1, 40));
        start.Nf = 3;
        start.scanNear = static_cast<uint8_t>(pick(0, 2) == 0 ? pick(1, 5) : 0);
        if (pick(0, 4) == 0) {  // a preset segment's values, RESET 0 and odd thresholds included
            start.presetMaxval = static_cast<uint16_t>(pick(1, (1 << start.P) - 1));
            start.T1 = static_cast<uint16_t>(pick(0, 10));
            start.T2 = static_cast<uint16_t>(pick(start.T1, 20));
            start.T3 = static_cast<uint16_t>(pick(start.T2, 40));
            start.presetReset = static_cast<uint16_t>(pick(0, 1) == 0 ? 0 : pick(3, 300));
        }
        SetGeometry(&start);
        if (start.NEAR > start.MAXVAL / 2) continue;
        if (pick(0, 6) == 0) start.RUNindex = pick(0, 31);
        const Layout layout = static_cast<Layout>(pick(0, 2));
        (void)DecodeBoth(start, start, layout, 3, "round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

// Flat lines, so that every code is a run code or an interruption: streams of
// 1 bits broken by a few 0 bits, with 0xFF bytes and their stuffed bits, so
// that runs of 1 bits and remainders cross them and codes end on a 0xFF byte's
// last bit, or cross the end of a peek; each cut at its last dozen lengths so
// that the data ends inside runs; and lines ending inside runs of 1 bits.
// Every other round is near-lossless, whose short streams of 64-sample lines
// the component decoder reads through its cache.
TEST(DecodeLinesDifferential, RunCodesOverStuffedBytesAndTheDataEnd) {
    std::mt19937 rng(5);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    const uint8_t pieces[] = {0xFE, 0x7F, 0xBF, 0xF7, 0xEF, 0x80, 0x00};
    for (int round = 0; round < 400; ++round) {
        const int32_t ffPercent = std::array<int32_t, 4>{0, 5, 40, 80}[static_cast<size_t>(round % 4)];
        Bytes whole;
        for (int b = 0; b < 64; ++b) {
            uint8_t piece = pick(0, 99) < ffPercent ? 0xFF : pieces[pick(0, 6)];
            if (pick(0, 5) == 0) piece = static_cast<uint8_t>(pick(0, 254));
            if (!whole.empty() && whole.back() == 0xFF) piece &= 0x7F;
            whole.push_back(piece);
        }
        const int32_t P = pick(0, 1) == 0 ? 8 : 16;
        const int32_t X = std::array<int32_t, 5>{1, 3, 64, 200, 1000}[static_cast<size_t>(pick(0, 4))];
        const int32_t runIndex = pick(0, 31);
        const uint32_t bitPos = static_cast<uint32_t>(pick(0, 7));
        for (size_t cut = whole.size() - 12; cut <= whole.size(); ++cut) {
            const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            for (const Layout layout : {Layout::Component, Layout::SampleInterleaved}) {
                JlsState start = MemoryRecord(bytes, bitPos);
                start.P = static_cast<uint8_t>(P);
                start.X = static_cast<uint16_t>(X);
                start.Y = 6;
                start.Nf = 3;
                start.scanNear = static_cast<uint8_t>(round % 2);
                SetGeometry(&start);
                start.RUNindex = runIndex;
                (void)DecodeBoth(start, start, layout, 3, "round " + std::to_string(round) + " cut " + std::to_string(cut));
                if (HasFailure()) return;
            }
        }
    }
}

// ---- Fixtures. ----

struct LineFixture {
    Bytes bytes;
    JlsState state;
    std::unique_ptr<uint8_t[]> above, current;
    LineFixture(Bytes data, int32_t P, int32_t X, int32_t samplesPerPixel) : bytes(std::move(data)) {
        state = MemoryRecord(bytes, 0);
        state.P = static_cast<uint8_t>(P);
        state.X = static_cast<uint16_t>(X);
        state.Y = 2;
        state.Nf = static_cast<uint8_t>(samplesPerPixel);
        SetGeometry(&state);
        const size_t size = static_cast<size_t>(X * samplesPerPixel * state.sampleBytes);
        above.reset(new uint8_t[size]);
        current.reset(new uint8_t[size]);
        std::memset(above.get(), 0, size);
        std::memset(current.get(), 0xAB, size);
    }
};

// A run whose remainder after a 0 bit is exactly the samples left ends the line;
// the next line's code follows at once.
TEST(DecodeLinesFixtures, RunEndingAtLastSampleAfterZeroBit) {
    LineFixture f({0xB8, 0x00, 0x00}, 8, 3, 1);
    f.state.RUNindex = 4;  // J = 1: a 1 bit stands for two samples
    JlsGradientCache decoded;
    JlsClearGradientCache(&decoded);
    ASSERT_EQ(JlsDecodeComponentLine(&f.state, f.above.get(), f.current.get(), &decoded), 1);  // bits 1, 0, 1
    EXPECT_EQ(+f.state.bitPos, 3u);
    EXPECT_EQ(+f.state.RUNindex, 5);
    EXPECT_EQ(decoded.flatHead, 3);  // one run: flat from either end
    EXPECT_EQ(decoded.flatTail, 0);
    ASSERT_EQ(JlsDecodeComponentLine(&f.state, f.current.get(), f.above.get()), 1);  // bits 1, 1
    EXPECT_EQ(+f.state.bitPos, 5u);
    EXPECT_EQ(+f.state.RUNindex, 6);  // the last 1 bit stands for one sample only: no raise
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.above[static_cast<size_t>(i)], 0);
}

// X = 1: Ra = Rb = above[0], Rc = the carried value, Rd = Rb; a regular code of
// exactly LIMIT bits (LIMIT - qbpp - 1 zeros, the 1, qbpp bits) gives them + 1.
TEST(DecodeLinesFixtures, SingleSampleLineWithCodeOfExactlyLimitBits) {
    LineFixture f({0x00, 0x00, 0x01, 0x05, 0x00, 0x00}, 8, 1, 1);
    f.above[0] = 200;
    ASSERT_EQ(f.state.LIMIT - f.state.qbpp - 1, 23);
    ASSERT_EQ(JlsDecodeComponentLine(&f.state, f.above.get(), f.current.get()), 1);
    EXPECT_EQ(f.current[0], 203);  // Px 200, k 2, MErrval 6, Errval 3
    EXPECT_EQ(+f.state.bitPos, 32u);
    EXPECT_EQ(+f.state.lineStartRc, 200);
}

TEST(DecodeLinesFixtures, EndOfDataOnEntryWritesNothing) {
    for (const bool sampleInterleaved : {false, true}) {
        LineFixture f({0x12, 0x34, 0x56}, 8, 4, sampleInterleaved ? 3 : 1);
        f.above[1] = 90;  // regular first sample
        f.state.endOfData = 1;
        const int32_t status = sampleInterleaved ? JlsDecodeSampleInterleavedLine(&f.state, f.above.get(), f.current.get())
                                       : JlsDecodeComponentLine(&f.state, f.above.get(), f.current.get());
        EXPECT_EQ(status, -62);
        EXPECT_EQ(+f.state.bitPos, 0u);
        for (int i = 0; i < (sampleInterleaved ? 12 : 4); ++i) EXPECT_EQ(f.current[static_cast<size_t>(i)], 0xAB);
    }
}

// A short run filled in place, then the data ends in the interruption's code:
// the run's samples are written and the samples after it, which may share the
// run's words, are left as they were.
TEST(DecodeLinesFixtures, ShortRunBeforeTheDataEndKeepsTheSamplesAfterIt) {
    const struct {
        uint8_t code;
        int32_t runIndex, run;
    } cases[] = {
        {0xE0, 0, 3},    // bits 1 1 1 0: three segments of one sample
        {0xD0, 12, 20},  // bits 1 1 0 100: two segments of 8, then 4
        {0xC0, 12, 16},  // bits 1 1 0 000: two segments of 8 (32 bytes of 16-bit samples)
    };
    for (const auto &c : cases)
        for (const int32_t P : {8, 16}) {
            LineFixture f({c.code}, P, 32, 1);  // zeros follow to the data's end
            f.state.RUNindex = c.runIndex;
            ASSERT_EQ(JlsDecodeComponentLine(&f.state, f.above.get(), f.current.get()), -62) << P;
            const int32_t runBytes = c.run * f.state.sampleBytes;
            for (int32_t i = 0; i < 32 * f.state.sampleBytes; ++i)
                EXPECT_EQ(f.current[static_cast<size_t>(i)], i < runBytes ? 0 : 0xAB)
                    << "run " << c.run << " P " << P << " byte " << i;
        }
}

// Lines of 65535 samples (and pixels) decode: a line of 1 bits is one run.
TEST(DecodeLinesFixtures, LongestLinesDecode) {
    Bytes ones;
    for (int i = 0; i < 40; ++i) ones.insert(ones.end(), {0xFF, 0x7F});
    for (const int32_t components : {1, 3}) {
        for (const int32_t P : {8, 16}) {
            LineFixture f(ones, P, 65535, components);
            const int32_t status = components == 3 ? JlsDecodeSampleInterleavedLine(&f.state, f.above.get(), f.current.get())
                                                   : JlsDecodeComponentLine(&f.state, f.above.get(), f.current.get());
            ASSERT_EQ(status, 1);
            const size_t size = static_cast<size_t>(65535 * components * f.state.sampleBytes);
            for (size_t i = 0; i < size; ++i) ASSERT_EQ(f.current[i], 0) << i;
        }
    }
}

}  // namespace
