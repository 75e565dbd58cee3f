// Bit input: the one-bit reads at their edges, and the word-wide reader of the
// line decoders run side by side with them on random and hostile bytes, in
// memory mode and over real files, compared after every operation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "codestream/state.h"
#include "decode/bit_reader.h"
#include "decode/bit_input.h"
#include "host/host.h"
#include "support/temp_dir.h"
#include "decode_test_support.h"
#include "tavkern_controls.h"

namespace {

using decodetest::Bytes;
using decodetest::RandomBytes;
using decodetest::ReferenceRegularCode;

// A memory-mode window over an exactly sized heap copy, so that the sanitizer
// sees any read past the caller's buffer.
struct MemoryInput {
    std::unique_ptr<uint8_t[]> bytes;
    JlsState state;

    explicit MemoryInput(const Bytes &data, uint32_t bitPos = 0) {
        if (!data.empty()) {
            bytes.reset(new uint8_t[data.size()]);
            std::copy(data.begin(), data.end(), bytes.get());
        }
        JlsOpenMemoryInput(&state, bytes.get(), static_cast<uint32_t>(data.size()));
        state.bitPos = bitPos;
    }
};

// A temporary file opened through the host services.
// A file-mode window opened with JlsOpenInput; closes and frees on exit.
struct FileInput {
    int32_t handle = -1;
    int32_t openStatus = 0;
    JlsState state;
    explicit FileInput(const jlstest::TempFile &file) {
        handle = HostOpen(file.name(), HostOpenReadFlags, HostOpenReadPermission);
        openStatus = JlsOpenInput(handle, &state);
    }
    ~FileInput() {
        JlsCloseInput(&state);
        if (handle >= 0) HostClose(handle);
    }
};

// ---- Operations, as the line decoders use them. ----

struct Op {
    enum Kind { Bit, Bits, Skip, Count, Golomb, Regular, Reload } kind;
    int32_t n;      // bits (Bits, Skip) or k (Golomb, Regular)
    int32_t limit;  // L (Golomb) or LIMIT (Regular)
    int32_t qbpp;
};

int32_t RunReference(JlsState *s, const Op &op) {
    switch (op.kind) {
    case Op::Bit: return JlsReadBit(s);
    case Op::Bits: return JlsReadBits(s, op.n);
    case Op::Skip: JlsSkipBits(s, op.n); return 0;
    case Op::Count: return JlsCountZeroBits(s);
    case Op::Golomb: return JlsReadGolomb(s, op.n, op.limit, op.qbpp);
    case Op::Regular: return ReferenceRegularCode(s, op.n, op.limit, op.qbpp);
    case Op::Reload: return 0;
    }
    return 0;
}

// The word-wide reads of the differential tests: those of near-lossless
// lines, which keep a cache of the bits ahead on 64-bit targets, or those of
// lossless lines, which read at bitPos (each test runs with both).
bool gCachedReads = true;

// The word-wide side keeps its cursor and memo across operations, as a line
// decoder does within a line; Reload stands for a line boundary.
struct FastReader {
    JlsState *state;
    JlsBitCursor cursor;
    JlsZeroRunMemo memo;
    explicit FastReader(JlsState *s) : state(s) {
        JlsCursorLoad(&cursor, s);
        JlsZeroRunMemoClear(&memo);
    }
    int32_t Run(const Op &op) { return gCachedReads ? RunWith<true>(op) : RunWith<false>(op); }
    template <bool Cached>
    int32_t RunWith(const Op &op) {
        int32_t value = 0;
        switch (op.kind) {
        case Op::Bit: value = JlsCursorReadBit<Cached>(&cursor, state); break;
        case Op::Bits: value = static_cast<int32_t>(JlsCursorReadBits<Cached>(&cursor, state, op.n)); break;
        case Op::Skip: JlsCursorSkipBits(&cursor, state, op.n); break;
        case Op::Count: value = JlsCursorCountZeros(&cursor, state, &memo); break;
        case Op::Golomb: value = JlsCursorGolomb<Cached>(&cursor, state, &memo, op.n, op.limit, op.qbpp); break;
        case Op::Regular: {
            const bool decoded = JlsCursorRegularCode<Cached>(&cursor, state, &memo, op.n, op.limit, op.qbpp,
                                                              JlsCommonZeros(op.limit, op.qbpp),
                                                              JlsShortZeros(JlsCommonZeros(op.limit, op.qbpp)), &value);
            EXPECT_EQ(decoded, state->endOfData == 0) << "a regular code reports exactly the end of data";
            break;
        }
        case Op::Reload:
            JlsCursorStore(&cursor, state);
            JlsCursorLoad(&cursor, state);
            JlsZeroRunMemoClear(&memo);
            break;
        }
        JlsCursorStore(&cursor, state);
        return value;
    }
};

class DecodeBitsDifferential : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { gCachedReads = GetParam(); }
};

std::string ReadsName(const ::testing::TestParamInfo<bool> &reads) { return reads.param ? "Cached" : "AtBitPos"; }

INSTANTIATE_TEST_SUITE_P(Reads, DecodeBitsDifferential, ::testing::Values(true, false), ReadsName);

Op RandomOp(std::mt19937 &rng) {
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    const int32_t bpp = pick(2, 16);
    const int32_t qbpp = pick(2, bpp);
    const int32_t LIMIT = 2 * (bpp + (bpp > 8 ? bpp : 8));
    switch (pick(0, 15)) {
    case 0: return {Op::Bit, 0, 0, 0};
    case 1: case 2: return {Op::Bit, 0, 0, 0};
    case 3: return {Op::Bits, pick(-1, 20), 0, 0};
    case 4: return {Op::Skip, pick(-1, 70), 0, 0};
    case 5: return {Op::Skip, pick(0, 2500), 0, 0};
    case 6: return {Op::Count, 0, 0, 0};
    case 7: case 8: return {Op::Golomb, pick(0, 16), LIMIT - pick(0, 15) - 1, qbpp};
    case 9: return {Op::Regular, pick(0, 31), LIMIT, qbpp};
    case 10: return {Op::Reload, 0, 0, 0};
    default: return {Op::Regular, pick(0, 12), LIMIT, qbpp};
    }
}

const char *KindName(Op::Kind kind) {
    static const char *const names[] = {"Bit", "Bits", "Skip", "Count", "Golomb", "Regular", "Reload"};
    return names[kind];
}

// The window fields the two readers must agree on, copied out of the packed
// record.
struct WindowPosition {
    uint32_t bitPos;
    int32_t streamPos, windowBits, endOfData;
    bool operator==(const WindowPosition &) const = default;
};

std::ostream &operator<<(std::ostream &out, const WindowPosition &p) {
    return out << "bitPos " << p.bitPos << " streamPos " << p.streamPos << " windowBits " << p.windowBits
               << " endOfData " << p.endOfData;
}

WindowPosition Position(const JlsState *s) { return {s->bitPos, s->streamPos, s->windowBits, s->endOfData}; }

// Runs the same operations on two windows over the same bytes and demands the
// same values and window fields after every one. With `memoryRoad` (a memory
// window over the same bytes from the same stream position), the one-bit reads
// there must give the same values and, until the data ends, the same stream
// position: a file window reads exactly the bits a memory window reads. Stops
// at the first mismatch.
void RunSideBySide(JlsState *reference, JlsState *fast, std::mt19937 &rng, int32_t maxOps,
                   const std::string &label, JlsState *memoryRoad = nullptr, Op (*pick)(std::mt19937 &) = RandomOp) {
    FastReader reader(fast);
    for (int32_t i = 0; i < maxOps; ++i) {
        const Op op = pick(rng);
        const int32_t expected = RunReference(reference, op);
        const int32_t got = reader.Run(op);
        const std::string where = label + " op " + std::to_string(i) + " " + KindName(op.kind) + "(" +
                                  std::to_string(op.n) + "," + std::to_string(op.limit) + "," +
                                  std::to_string(op.qbpp) + ")";
        ASSERT_EQ(got, expected) << where;
        ASSERT_EQ(Position(fast), Position(reference)) << where;
        if (memoryRoad != nullptr) {
            ASSERT_EQ(RunReference(memoryRoad, op), expected) << where << " (memory road)";
            ASSERT_EQ(+memoryRoad->endOfData, +reference->endOfData) << where << " (memory road)";
            if (reference->endOfData == 0) {
                ASSERT_EQ(JlsStreamBitPosition(memoryRoad), JlsStreamBitPosition(reference)) << where << " (memory road)";
            }
        }
        if (reference->endOfData != 0 && i % 8 == 7) return;  // nothing more can happen
    }
}

TEST_P(DecodeBitsDifferential, MemoryRandomStreams) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 600; ++round) {
        const int profile = round % decodetest::ProfileCount;
        const size_t length = std::uniform_int_distribution<size_t>(0, round % 50 == 0 ? 6000 : 300)(rng);
        const Bytes bytes = RandomBytes(rng, length, profile);
        const uint32_t start = std::uniform_int_distribution<uint32_t>(0, static_cast<uint32_t>(8 * length + 24))(rng);
        MemoryInput reference(bytes, start), fast(bytes, start);
        RunSideBySide(&reference.state, &fast.state, rng, 4000, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST_P(DecodeBitsDifferential, MemoryEveryTruncation) {
    std::mt19937 rng(99);
    Bytes base = RandomBytes(rng, 120, decodetest::RareFF);
    base[40] = 0xFF;
    base[41] = 0x12;
    base[77] = 0xFF;
    base[78] = 0x00;
    for (size_t length = 0; length <= base.size(); ++length) {
        const Bytes bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(length));
        for (uint32_t seed = 0; seed < 6; ++seed) {
            std::mt19937 ops(seed);
            MemoryInput reference(bytes), fast(bytes);
            RunSideBySide(&reference.state, &fast.state, ops, 400, "length " + std::to_string(length));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(DecodeBitsDifferential, MemoryFFFollowedByEveryValueAndMarkersAtEveryOffset) {
    std::mt19937 rng(7);
    for (int follower = 0; follower < 256; ++follower) {
        for (size_t at = 0; at < 24; ++at) {
            Bytes bytes = RandomBytes(rng, 24, decodetest::RareFF);
            bytes[at] = 0xFF;
            if (at + 1 < bytes.size()) bytes[at + 1] = static_cast<uint8_t>(follower);
            for (uint32_t start = 0; start < 16; start += 3) {
                MemoryInput reference(bytes, 8 * static_cast<uint32_t>(at > 2 ? at - 2 : 0) + start),
                    fast(bytes, 8 * static_cast<uint32_t>(at > 2 ? at - 2 : 0) + start);
                RunSideBySide(&reference.state, &fast.state, rng, 60,
                              "FF " + std::to_string(follower) + " at " + std::to_string(at));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Codes of one to a few bits, as textured near-lossless lines are made of:
// the word-wide reader takes many of them from one load.
Op ShortOp(std::mt19937 &rng) {
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    switch (pick(0, 5)) {
    case 0: return {Op::Bit, 0, 0, 0};
    case 1: return {Op::Bits, pick(1, 3), 0, 0};
    case 2: return {Op::Golomb, pick(0, 1), 30, 8};
    default: return {Op::Regular, pick(0, 2), 32, 8};
    }
}

// Runs of short codes over 0xFF bytes planted at every byte of a load's reach
// (a stuffed one, chains of them, a marker's) from every bit offset, in
// streams that go on and in streams that end right after the planted bytes.
TEST_P(DecodeBitsDifferential, ShortCodesOverFFBytesAtEveryPositionOfALoad) {
    const Bytes plants[] = {{0xFF, 0x00}, {0xFF, 0x7F}, {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x00}, {0xFF, 0x90},
                            {0xFF, 0xFF}};
    std::mt19937 rng(17);
    std::uniform_int_distribution<int32_t> plain(0, 0xFE);
    for (const Bytes &plant : plants)
        for (size_t at = 0; at < 18; ++at)
            for (uint32_t start = 0; start < 16; ++start)
                for (const bool endsAfter : {false, true}) {
                    Bytes bytes(endsAfter ? at + plant.size() : 40);
                    for (uint8_t &b : bytes) b = static_cast<uint8_t>(plain(rng));
                    std::copy(plant.begin(), plant.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
                    MemoryInput reference(bytes, start), fast(bytes, start);
                    RunSideBySide(&reference.state, &fast.state, rng, 80,
                                  "plant at " + std::to_string(at) + " start " + std::to_string(start) +
                                      (endsAfter ? " (ends after it)" : ""),
                                  nullptr, ShortOp);
                    if (HasFatalFailure()) return;
                }
}

// The word-wide reader looks ahead for the next 0xFF over a bounded stretch
// and again once it has passed one: two stuffed 0xFF bytes planted at every
// distance around the ends of those stretches, in data that has no other.
TEST_P(DecodeBitsDifferential, MemoryFFAtEveryDistanceOfTheLookAhead) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> plain(0, 0xFE), follower(0, 0x7F);
    for (size_t first = 40; first < 90; ++first) {
        for (size_t gap = 2; gap < 80; ++gap) {
            Bytes bytes(400);
            for (uint8_t &b : bytes) b = static_cast<uint8_t>(plain(rng));
            for (const size_t at : {first, first + gap}) {
                bytes[at] = 0xFF;
                bytes[at + 1] = static_cast<uint8_t>(follower(rng));
            }
            MemoryInput reference(bytes), fast(bytes);
            RunSideBySide(&reference.state, &fast.state, rng, 150,
                          "FF at " + std::to_string(first) + " and " + std::to_string(first + gap));
            if (HasFatalFailure()) return;
        }
    }
}

// Files longer than one window, so that refills move the window, also across
// 0xFF bytes and zero runs, and end inside the last window.
// Regular codes on both sides of the short codes' bounds (zeros 7 | 8, value
// bits 15 | 16, the escape count of 8 and 16-bit samples) at every bit offset
// within a byte. A read of the bits before the code comes first, so that the
// code finds the cursor's clear bytes known and takes the common read.
TEST_P(DecodeBitsDifferential, RegularCodesAroundTheShortCodeBoundsAtEveryOffset) {
    struct Limits {
        int32_t LIMIT, qbpp;
    };
    for (const Limits limits : {Limits{32, 8}, Limits{64, 16}, Limits{18, 8}})
        for (int32_t offset = 0; offset < 8; ++offset)
            for (int32_t zeros = 0; zeros <= 10; ++zeros)
                for (int32_t k = 12; k <= 17; ++k) {
                    // 8 + offset 0 bits, the code (zeros, a 1, k bits of 1100...),
                    // then 0x5A bytes: no 0xFF byte anywhere.
                    std::vector<bool> bits(static_cast<size_t>(8 + offset), false);
                    bits.insert(bits.end(), static_cast<size_t>(zeros), false);
                    bits.push_back(true);
                    for (int32_t b = 0; b < k; ++b) bits.push_back((b & 2) == 0);
                    Bytes bytes((bits.size() + 7) / 8 + 16, 0x5A);
                    for (size_t b = 0; b < bits.size(); ++b) {
                        const uint8_t mask = static_cast<uint8_t>(0x80u >> (b & 7));
                        bytes[b / 8] = static_cast<uint8_t>(bits[b] ? bytes[b / 8] | mask : bytes[b / 8] & ~mask);
                    }
                    MemoryInput reference(bytes), fast(bytes);
                    FastReader reader(&fast.state);
                    const std::string where = "LIMIT " + std::to_string(limits.LIMIT) + " offset " +
                                              std::to_string(offset) + " zeros " + std::to_string(zeros) +
                                              " k " + std::to_string(k);
                    for (const Op op : {Op{Op::Bits, 8 + offset, 0, 0}, Op{Op::Regular, k, limits.LIMIT, limits.qbpp}}) {
                        ASSERT_EQ(reader.Run(op), RunReference(&reference.state, op)) << where;
                        ASSERT_EQ(Position(&fast.state), Position(&reference.state)) << where;
                    }
                }
}

// Codes that start in the 8 bytes before a 0xFF (a stuffed one, or a
// marker's) and end before it, on its last bit (where the stuffed bit is
// passed over), or past it, with zero counts and value bits on both sides of
// the short codes' bounds and at every bit offset. A skip before the code
// comes first, so that the cursor knows where the 0xFF lies.
TEST_P(DecodeBitsDifferential, CodesEndingAroundAnFFByteAtEveryStart) {
    constexpr size_t ffAt = 4;
    for (const uint8_t follower : {uint8_t{0x35}, uint8_t{0x90}})
        for (const Op::Kind kind : {Op::Regular, Op::Golomb})
            for (int32_t start = 1; start < 8 * static_cast<int32_t>(ffAt) + 8; ++start)
                for (const int32_t zeros : {0, 1, 3, 7, 8})
                    for (const int32_t k : {0, 1, 4, 15, 16}) {
                        // 0x5A filler, the code (zeros, a 1, k one bits) at `start`, then the 0xFF.
                        Bytes bytes(32, 0x5A);
                        for (int32_t b = 0; b < zeros + 1 + k; ++b) {
                            const size_t at = static_cast<size_t>(start + b);
                            const uint8_t mask = static_cast<uint8_t>(0x80u >> (at & 7));
                            bytes[at / 8] = static_cast<uint8_t>(b < zeros ? bytes[at / 8] & ~mask : bytes[at / 8] | mask);
                        }
                        bytes[ffAt] = 0xFF;
                        bytes[ffAt + 1] = follower;
                        MemoryInput reference(bytes), fast(bytes);
                        FastReader reader(&fast.state);
                        const std::string where = "follower " + std::to_string(follower) + " " + KindName(kind) +
                                                  " start " + std::to_string(start) + " zeros " +
                                                  std::to_string(zeros) + " k " + std::to_string(k);
                        const int32_t limit = kind == Op::Regular ? 32 : 31;
                        for (const Op op : {Op{Op::Skip, start, 0, 0}, Op{kind, k, limit, 8}, Op{Op::Regular, 2, 32, 8}}) {
                            ASSERT_EQ(reader.Run(op), RunReference(&reference.state, op)) << where;
                            ASSERT_EQ(Position(&fast.state), Position(&reference.state)) << where;
                        }
                    }
}

TEST_P(DecodeBitsDifferential, FileStreamsAcrossRefills) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 24; ++round) {
        const int profile = 1 + round % (decodetest::ProfileCount - 1);  // no markers but the planted one
        const size_t length = std::uniform_int_distribution<size_t>(10241, 36000)(rng);
        Bytes bytes = RandomBytes(rng, length, profile);
        // 0xFF bytes (one stuffed, one marker late in the file) around the first
        // window's end, where the refill happens.
        bytes[10238] = 0xFF;
        bytes[10239] = 0x01;
        if (round % 4 == 0) bytes[length - 100] = 0xFF, bytes[length - 99] = 0x90;
        const jlstest::TempFile file("decode-bits", bytes);
        FileInput reference(file), fast(file);
        ASSERT_EQ(reference.openStatus, 1);
        ASSERT_EQ(fast.openStatus, 1);
        const uint32_t start = std::uniform_int_distribution<uint32_t>(0, 8 * 10240 + 40)(rng);
        reference.state.bitPos = fast.state.bitPos = start;
        MemoryInput memory(bytes, start);
        RunSideBySide(&reference.state, &fast.state, rng, 200000, "file round " + std::to_string(round),
                      &memory.state);
        if (HasFatalFailure()) return;
        EXPECT_EQ(0, std::memcmp(reference.state.window, fast.state.window, reference.state.windowSize + 1));
    }
}

// Every start position around the first window's end, where the refill margins
// of single bits (16) and of zero counts (72) decide.
TEST_P(DecodeBitsDifferential, FileEveryStartNearWindowEnd) {
    std::mt19937 rng(31);
    Bytes dense = RandomBytes(rng, 10240 + 3000, decodetest::RareFF);
    dense[10236] = 0xFF;
    dense[10237] = 0x00;
    Bytes zeroRun = dense;  // a zero run reaching into the window's last bytes
    std::fill(zeroRun.begin() + 10180, zeroRun.begin() + 10234, 0);
    zeroRun[10234] = 0x01;
    // Zero runs over the window's end, so that counting them re-reads the
    // window: one ending in the next window, one ending on its first refill
    // bit, and one reaching past the next window. That last one's 1 is also
    // the refill bit of a window re-read from byte 10200, where the counts of
    // some starts begin; those starts all run, of the others every 31st (the
    // one-bit count crosses the whole run each time).
    Bytes acrossRefill = dense;
    std::fill(acrossRefill.begin() + 10150, acrossRefill.begin() + 10400, 0);
    acrossRefill[10400] = 0x20;
    Bytes oneAtRefillPoint = acrossRefill;
    oneAtRefillPoint[10238] = 0x80;
    Bytes pastNextWindow(10240 * 3, 0);
    std::copy(dense.begin(), dense.begin() + 10150, pastNextWindow.begin());
    pastNextWindow[10200 + 10240 - 2] = 0x80;
    const Bytes *const inputs[] = {&dense, &zeroRun, &acrossRefill, &oneAtRefillPoint, &pastNextWindow};
    for (const Bytes *input : inputs) {
    const Bytes &bytes = *input;
    const jlstest::TempFile file("decode-bits", bytes);
    for (uint32_t start = 8 * 10240 - 440; start < 8 * 10240 + 8; ++start) {
        if (input == &pastNextWindow && start % 31 != 0 && start / 8 != 10200) continue;
        // The last pass runs short codes, many of which one load of the
        // word-wide reader serves, up to and over the refill margins.
        for (int32_t seed = 0; seed < 4; ++seed) {
            FileInput reference(file), fast(file);
            ASSERT_EQ(reference.openStatus, 1);
            ASSERT_EQ(fast.openStatus, 1);
            reference.state.bitPos = fast.state.bitPos = start;
            MemoryInput memory(bytes, start);
            RunSideBySide(&reference.state, &fast.state, rng, seed < 3 ? 12 : 40, "start " + std::to_string(start),
                          &memory.state, seed < 3 ? RandomOp : ShortOp);
            if (HasFatalFailure()) return;
        }
    }
    }
}

// ---- The one-bit reads at their edges. ----

struct EdgeStep {
    enum Kind { Bit, Bits, Count } kind;
    int32_t n;
    int32_t value;     // expected result
    uint32_t bitPos;   // expected position afterwards
    int32_t endOfData; // expected flag afterwards
};

struct EdgeCase {
    const char *name;
    Bytes bytes;
    uint32_t start;
    std::vector<EdgeStep> steps;
};

TEST(DecodeBitsEdges, MemoryTable) {
    const std::vector<EdgeCase> cases = {
        {"stuffed bit after 0xFF is passed over", {0xFF, 0x7F, 0x00}, 0,
         {{EdgeStep::Bits, 8, 0xFF, 9, 0}, {EdgeStep::Bits, 7, 0x7F, 16, 0}}},
        {"marker: no bit of its 0xFF", {0x80, 0xFF, 0x80}, 0,
         {{EdgeStep::Bits, 1, 1, 1, 0}, {EdgeStep::Bits, 7, 0, 8, 0}, {EdgeStep::Bit, 0, 0, 8, 1},
          {EdgeStep::Bit, 0, 0, 8, 1}}},
        {"0xFF ending the buffer counts as followed by zero", {0x00, 0xFF}, 0,
         {{EdgeStep::Bits, 15, 0x7F, 15, 0}, {EdgeStep::Bit, 0, 0, 17, 1}}},
        {"the last bit of the source is not delivered", {0xA5}, 0,
         {{EdgeStep::Bits, 7, 0x52, 7, 0}, {EdgeStep::Bit, 0, 0, 8, 1}}},
        {"n = 0 and the zero count consume nothing", {0x08, 0x00}, 0,
         {{EdgeStep::Bits, 0, 0, 0, 0}, {EdgeStep::Count, 0, 4, 0, 0}, {EdgeStep::Bits, 5, 1, 5, 0}}},
        {"zero count running into the end", {0x00, 0x00}, 3, {{EdgeStep::Count, 0, 0, 16, 1}}},
        {"position past the data is the end", {0x12, 0x34}, 100,
         {{EdgeStep::Bit, 0, 0, 101, 1}, {EdgeStep::Count, 0, 0, 101, 1}}},
        {"empty input", {}, 0, {{EdgeStep::Bit, 0, 0, 1, 1}, {EdgeStep::Bits, 3, 0, 1, 1}}},
    };
    for (const EdgeCase &c : cases) {
        MemoryInput input(c.bytes, c.start);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const EdgeStep &step = c.steps[i];
            int32_t value = 0;
            switch (step.kind) {
            case EdgeStep::Bit: value = JlsReadBit(&input.state); break;
            case EdgeStep::Bits: value = JlsReadBits(&input.state, step.n); break;
            case EdgeStep::Count: value = JlsCountZeroBits(&input.state); break;
            }
            EXPECT_EQ(value, step.value) << c.name << " step " << i;
            EXPECT_EQ(+input.state.bitPos, step.bitPos) << c.name << " step " << i;
            EXPECT_EQ(+input.state.endOfData, step.endOfData) << c.name << " step " << i;
        }
    }
}

TEST(DecodeBitsEdges, MemoryModeNeverSeeksOrReads) {
    std::mt19937 rng(5);
    const Bytes bytes = RandomBytes(rng, 20000, decodetest::RareFF);
    MemoryInput input(bytes);
    TavkernResetControls();
    while (input.state.endOfData == 0) (void)JlsReadGolomb(&input.state, 3, 31, 8);
    EXPECT_EQ(TavkernSeekCount(), 0);
    EXPECT_EQ(TavkernReadCount(), 0);
}

TEST(DecodeBitsEdges, OpenShortFileReadsItOnce) {
    const jlstest::TempFile file("decode-bits", Bytes{0x12, 0x34, 0xFF, 0x00, 0x56});
    TavkernResetControls();
    FileInput input(file);
    ASSERT_EQ(input.openStatus, 1);
    EXPECT_EQ(+input.state.streamLength, 5u);
    EXPECT_EQ(+input.state.windowSize, 5u);
    EXPECT_EQ(+input.state.windowBits, 40);
    EXPECT_EQ(+input.state.streamPos, 5);
    EXPECT_EQ(+input.state.handle, input.handle);
    EXPECT_EQ(+input.state.window[5], 0);
    const int32_t reads = TavkernReadCount();
    EXPECT_EQ(JlsReadBits(&input.state, 16), 0x1234);
    EXPECT_EQ(JlsReadBits(&input.state, 15), 0x7F80);  // 0xFF, then 7 bits of 0x00
    EXPECT_EQ(JlsReadBits(&input.state, 7), 0x2B);     // 0x56 up to its last bit
    EXPECT_EQ(+input.state.endOfData, 0);
    EXPECT_EQ(JlsReadBit(&input.state), 0);  // its last bit is the source's last
    EXPECT_EQ(+input.state.endOfData, 1);
    EXPECT_EQ(TavkernReadCount(), reads);
}

TEST(DecodeBitsEdges, OpenEmptyFileEndsAtOnce) {
    const jlstest::TempFile file("decode-bits", Bytes{});
    FileInput input(file);
    ASSERT_EQ(input.openStatus, 1);
    EXPECT_EQ(+input.state.windowSize, 0u);
    EXPECT_EQ(JlsCountZeroBits(&input.state), 0);
    EXPECT_EQ(+input.state.endOfData, 1);
}

TEST(DecodeBitsEdges, UntrustedLengthIsMeasuredByReading) {
    for (const size_t length : {size_t{20480}, size_t{15000}}) {
        const jlstest::TempFile file("decode-bits", Bytes(length, 0x11));
        TavkernResetControls();
        TavkernHugeLength(1);
        FileInput input(file);
        TavkernHugeLength(0);
        ASSERT_EQ(input.openStatus, 1);
        EXPECT_EQ(+input.state.streamLength, length);
        EXPECT_EQ(+input.state.windowSize, 10240u);
        // 20480 bytes: two full reads and a final one returning 0; then the window.
        EXPECT_EQ(TavkernReadCount(), length == 20480 ? 4 : 3);
    }
}

TEST(DecodeBitsEdges, OpenFailuresReleaseEverything) {
    const jlstest::TempFile file("decode-bits", Bytes(3000, 0x42));
    const int32_t held = TavkernBlocksHeld();
    TavkernResetControls();
    TavkernFailAllocation(1, 0);
    {
        FileInput input(file);
        EXPECT_EQ(input.openStatus, -1);
        EXPECT_EQ(+input.state.window, nullptr);
    }
    TavkernResetControls();
    TavkernShortRead(1, 100);
    {
        FileInput input(file);
        EXPECT_EQ(input.openStatus, -6);
        EXPECT_EQ(+input.state.window, nullptr);
    }
    TavkernResetControls();
    EXPECT_EQ(TavkernBlocksHeld(), held);
}

// A refill inside a 0xFF byte keeps the bit offset; the stuffed bit is still
// passed over, and a failed refill ends the data.
TEST(DecodeBitsEdges, RefillInsideFFByte) {
    Bytes bytes(12000, 0x00);
    bytes[10232] = 0xFF;
    bytes[10233] = 0x7F;
    const jlstest::TempFile file("decode-bits", bytes);
    FileInput input(file);
    ASSERT_EQ(input.openStatus, 1);
    input.state.bitPos = 8 * 10232 + 3;  // inside the 72-bit margin, outside the 16-bit one
    EXPECT_EQ(JlsReadBit(&input.state), 1);
    EXPECT_EQ(+input.state.streamPos, 10240);
    input.state.bitPos = 8 * 10232 + 3;
    EXPECT_EQ(JlsCountZeroBits(&input.state), 0);  // a zero count refills first
    EXPECT_EQ(+input.state.streamPos, 12000);
    EXPECT_EQ(+input.state.windowBits, 8 * (12000 - 10232));
    EXPECT_EQ(+input.state.bitPos, 3u);
    EXPECT_EQ(JlsReadBits(&input.state, 5), 0x1F);
    EXPECT_EQ(+input.state.bitPos, 9u);  // stuffed bit passed over
    EXPECT_EQ(JlsReadBits(&input.state, 7), 0x7F);

    FileInput failing(file);
    ASSERT_EQ(failing.openStatus, 1);
    failing.state.bitPos = 8 * 10239;
    TavkernResetControls();
    TavkernShortRead(1, 10);
    EXPECT_EQ(JlsReadBit(&failing.state), 0);
    EXPECT_EQ(+failing.state.endOfData, 1);
    EXPECT_EQ(+failing.state.bitPos, 8u * 10239);
    TavkernResetControls();
}

}  // namespace
