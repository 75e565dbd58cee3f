// Bit output: the one-bit reference writes on their own, and the word-wide
// writer of the line encoders checked against them byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codestream/state.h"
#include "encode/bit_writer.h"
#include "encode/bit_output.h"
#include "host/host.h"
#include "support/temp_dir.h"
#include "tavkern_controls.h"

namespace {

// A copy of a field of the packed record: the test macros take their arguments
// by reference, which a packed member cannot bind to.
template <typename T>
T Value(T field) {
    return field;
}

// One code as the line encoders emit it.
struct Code {
    enum Kind { Zero, One, Bits, Golomb } kind;
    int32_t value;
    int32_t n;  // bit count (Bits) or k (Golomb)
    int32_t L;  // length limit (Golomb)
};

void WriteReference(JlsState *state, const Code &code) {
    switch (code.kind) {
    case Code::Zero: JlsWriteZero(state); break;
    case Code::One: JlsWriteOne(state); break;
    case Code::Bits: JlsWriteBits(state, code.value, static_cast<uint16_t>(code.n)); break;
    case Code::Golomb: JlsWriteGolomb(state, code.value, code.n, code.L); break;
    }
}

void WriteFast(JlsBitWriter *w, const JlsState *state, const Code &code) {
    switch (code.kind) {
    case Code::Zero: JlsBitWriterPut(w, 0, 1); break;
    case Code::One: JlsBitWriterPut(w, 1, 1); break;
    case Code::Bits: JlsBitWriterBits(w, static_cast<uint32_t>(code.value), static_cast<uint32_t>(code.n)); break;
    case Code::Golomb: {
        // Both forms of the Golomb write: the general one and the line loops'
        // one with the single-field bounds worked out beforehand.
        if (code.value % 2 == 0) {
            JlsBitWriterGolomb(w, code.value, code.n, code.L, state->qbpp);
            break;
        }
        JlsGolombFields fields;
        JlsGolombFieldsFor(&fields, code.L, state->qbpp);
        JlsBitWriterGolombWith(w, code.value, code.n, code.L, state->qbpp, &fields);
        break;
    }
    }
}

// A record over its own window, in memory mode.
struct Output {
    JlsState state{};
    std::vector<uint8_t> window;

    explicit Output(size_t bytes, uint8_t fill = 0, int32_t qbpp = 8) : window(bytes, fill) {
        state.window = window.data();
        state.windowSize = static_cast<uint32_t>(bytes);
        state.qbpp = qbpp;
    }
};

// The bits from bit 0 up to bitPos as text, stuffed bits included.
std::string BitString(const Output &out) {
    std::string bits;
    for (uint32_t p = 0; p < out.state.bitPos; ++p)
        bits += (out.window[p >> 3] & (0x80 >> (p & 7))) ? '1' : '0';
    return bits;
}

// Writes codes into out either with the one-bit writes or through the word-wide
// writer (begun and ended around the whole sequence, as one line).
void WriteAll(Output *out, const std::vector<Code> &codes, bool fast) {
    if (!fast) {
        for (const Code &code : codes) WriteReference(&out->state, code);
        return;
    }
    JlsBitWriter w;
    JlsBitWriterBegin(&w, &out->state);
    for (const Code &code : codes) WriteFast(&w, &out->state, code);
    ASSERT_EQ(JlsBitWriterEnd(&w, &out->state), StatusSuccess);
}

std::vector<Code> Ones(int count) { return std::vector<Code>(count, Code{Code::One, 0, 0, 0}); }

class EncodeBitsExamples : public ::testing::TestWithParam<bool> {};

TEST_P(EncodeBitsExamples, StuffingAfterAnFFByte) {
    Output out(4, 0x5A);
    WriteAll(&out, Ones(8), GetParam());
    EXPECT_EQ(out.window[0], 0xFF);
    EXPECT_EQ(out.window[1], 0x00);
    EXPECT_EQ(Value(out.state.bitPos), 9u);
    WriteAll(&out, Ones(1), GetParam());  // lands in the second bit of byte 1
    EXPECT_EQ(out.window[1], 0x7F);
    EXPECT_EQ(Value(out.state.bitPos), 10u);

    Output noStuffing(4, 0x5A);
    std::vector<Code> codes = Ones(7);
    codes.push_back({Code::Zero, 0, 0, 0});
    WriteAll(&noStuffing, codes, GetParam());
    EXPECT_EQ(noStuffing.window[0], 0xFE);
    EXPECT_EQ(noStuffing.window[1], 0x5A);
    EXPECT_EQ(Value(noStuffing.state.bitPos), 8u);
}

TEST_P(EncodeBitsExamples, WriteRuleKeepsEarlierBitsAndFillsTheRest) {
    Output out(2, 0xA5);
    out.state.bitPos = 3;
    WriteAll(&out, Ones(1), GetParam());
    EXPECT_EQ(out.window[0], 0xBF);
    WriteAll(&out, {{Code::Zero, 0, 0, 0}}, GetParam());
    EXPECT_EQ(out.window[0], 0xB0);
    EXPECT_EQ(out.window[1], 0xA5);
    EXPECT_EQ(Value(out.state.bitPos), 5u);
}

TEST_P(EncodeBitsExamples, FieldsAndGolombCodes) {
    struct Case {
        Code code;
        int32_t qbpp;
        const char *bits;
    };
    const Case cases[] = {
        {{Code::Bits, 0x1D, 0, 0}, 8, ""},
        {{Code::Bits, 0x1D, 3, 0}, 8, "101"},
        {{Code::Bits, 0xABCD, 20, 0}, 8, "00001010101111001101"},
        {{Code::Bits, 0x7ABCD, 20, 0}, 8, "00001010101111001101"},  // only 16 value bits count
        {{Code::Golomb, 5, 1, 1000}, 8, "0011"},
        {{Code::Golomb, 0, 0, 32}, 8, "1"},
        // q = 23 reaches L - qbpp - 1 = 23: escape, L = 32 bits in all.
        {{Code::Golomb, 23, 0, 32}, 8, "00000000000000000000000100010110"},
        // L - qbpp - 1 <= 0: no zeros at all, the 1 and value - 1 in qbpp bits.
        {{Code::Golomb, 0, 0, 4}, 4, "11111"},
    };
    for (const Case &c : cases) {
        Output out(16, 0x33, c.qbpp);
        WriteAll(&out, {c.code}, GetParam());
        EXPECT_EQ(BitString(out), c.bits) << "value " << c.code.value << " n/k " << c.code.n;
    }
}

INSTANTIATE_TEST_SUITE_P(ReferenceAndFast, EncodeBitsExamples, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) { return param.param ? "Fast" : "Reference"; });

// A temporary output file opened for writing through the kernel stand-in.
struct OutputFile {
    jlstest::TempFile file;
    int32_t handle = -1;

    explicit OutputFile(const char *tag) : file(std::string("encode-bits-") + tag) {
        handle = HostOpen(file.name(), HostOpenWriteFlags, HostOpenWritePermission);
    }
    ~OutputFile() {
        if (handle != -1) HostClose(handle);
    }
    std::vector<uint8_t> Contents() const { return file.read(); }
};

TEST(EncodeBitsFlush, WritesCompletedBytesAndKeepsThePartialOne) {
    struct Case {
        uint32_t bitPos;
        uint32_t written;
        uint8_t byte0;
    };
    for (const Case c : {Case{19, 2, 0x33}, Case{16, 2, 0x00}, Case{0, 0, 0x00}, Case{5, 0, 0x11}}) {
        OutputFile file("flush");
        ASSERT_NE(file.handle, -1);
        Output out(8);
        out.window = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0};
        out.state.handle = file.handle;
        out.state.bitPos = c.bitPos;
        out.state.streamPos = 40;
        out.state.streamLength = 40;
        ASSERT_EQ(JlsFlushOutput(&out.state), StatusSuccess);
        EXPECT_EQ(Value(out.state.bitPos), c.bitPos % 8);
        EXPECT_EQ(Value(out.state.streamPos), static_cast<int32_t>(40 + c.written));
        EXPECT_EQ(Value(out.state.streamLength), 40 + c.written);
        std::vector<uint8_t> expectedWindow(8, 0);
        expectedWindow[0] = c.byte0;
        EXPECT_EQ(out.window, expectedWindow) << "bitPos " << c.bitPos;
        const std::vector<uint8_t> head = {0x11, 0x22};
        EXPECT_EQ(file.Contents(), std::vector<uint8_t>(head.begin(), head.begin() + c.written));
    }
}

TEST(EncodeBitsFlush, StuffedBitSurvivesAFlushRightAfterAnFFByte) {
    OutputFile file("stuffed");
    Output out(8);
    out.state.handle = file.handle;
    WriteAll(&out, Ones(8), true);  // a line ending in 0xFF
    ASSERT_EQ(Value(out.state.bitPos), 9u);
    ASSERT_EQ(JlsFlushOutput(&out.state), StatusSuccess);
    EXPECT_EQ(Value(out.state.bitPos), 1u);
    EXPECT_EQ(out.window[0], 0x00);
    WriteAll(&out, Ones(7), true);  // 0x7F: the stuffed 0 and seven 1s, no new stuffing
    EXPECT_EQ(out.window[0], 0x7F);
    EXPECT_EQ(out.window[1], 0x00);
    EXPECT_EQ(Value(out.state.bitPos), 8u);
    EXPECT_EQ(file.Contents(), std::vector<uint8_t>{0xFF});
}

TEST(EncodeBitsFlush, ShortWriteChangesNothing) {
    OutputFile file("short");
    Output out(4);
    out.window = {0xAB, 0xCD, 0xE0, 0};
    out.state.handle = file.handle;
    out.state.bitPos = 19;
    out.state.streamPos = 7;
    out.state.streamLength = 7;
    TavkernResetControls();
    TavkernShortWrite(1, 1);
    EXPECT_EQ(JlsFlushOutput(&out.state), StatusWriteFailed);
    TavkernResetControls();
    EXPECT_EQ(Value(out.state.bitPos), 19u);
    EXPECT_EQ(Value(out.state.streamPos), 7);
    EXPECT_EQ(Value(out.state.streamLength), 7u);
    EXPECT_EQ(out.window, (std::vector<uint8_t>{0xAB, 0xCD, 0xE0, 0}));
}

// Random code sequences, biased towards 1 bits so that 0xFF bytes (and with them
// stuffing at every position, line ends included) are frequent.
Code RandomCode(std::mt19937 &rng, int32_t qbpp) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    switch (pick(0, 9)) {
    case 0: return {Code::Zero, 0, 0, 0};
    case 1:
    case 2: return {Code::One, 0, 0, 0};
    case 3: return {Code::Bits, pick(0, 1) ? 0xFFFF : pick(0, 0x7FFFF), pick(0, 40), 0};
    case 4: return {Code::Bits, pick(0, 0xFFFF), pick(0, 16), 0};
    default: {
        const int32_t k = pick(0, 1) ? pick(0, 4) : pick(0, 24);
        const int32_t L = pick(0, 3) ? pick(qbpp + 2, 70) : pick(0, qbpp + 2);
        const int32_t value = pick(0, 2) ? pick(0, 300) : pick(0, 0x3FFFFFFF);
        return {Code::Golomb, value, k, L};
    }
    }
}

// One differential run. Lines of random codes are written into two records, one
// with the one-bit writes and one with the word-wide writer; after every line the
// file-mode run flushes both, and some lines close a scan (the padding 0 bit).
// Every byte of both windows, bitPos and the stream counts must agree at each of
// these points, and the two files must end up equal.
void CompareOnRandomLines(uint32_t seed, bool fileMode, uint8_t garbage) {
    std::mt19937 rng(seed);
    const int32_t qbpp = std::uniform_int_distribution<int>(1, 16)(rng);
    const size_t windowBytes = fileMode ? 4096 : 1 << 18;
    Output ref(windowBytes, fileMode ? 0 : garbage, qbpp), fast(windowBytes, fileMode ? 0 : garbage, qbpp);
    OutputFile refFile("ref"), fastFile("fast");
    ref.state.handle = refFile.handle;
    fast.state.handle = fastFile.handle;

    const int lines = fileMode ? 200 : 60;
    for (int line = 0; line < lines; ++line) {
        const int count = std::uniform_int_distribution<int>(0, 40)(rng);
        JlsBitWriter w;
        JlsBitWriterBegin(&w, &fast.state);
        for (int i = 0; i < count; ++i) {
            const Code code = RandomCode(rng, qbpp);
            WriteReference(&ref.state, code);
            WriteFast(&w, &fast.state, code);
        }
        ASSERT_EQ(JlsBitWriterEnd(&w, &fast.state), StatusSuccess);
        if (std::uniform_int_distribution<int>(0, 4)(rng) == 0) {
            for (Output *out : {&ref, &fast}) {
                if (out->state.bitPos % 8 != 0) JlsWriteZero(&out->state);
            }
        }
        ASSERT_EQ(Value(fast.state.bitPos), Value(ref.state.bitPos)) << "seed " << seed << " line " << line;
        ASSERT_EQ(fast.window, ref.window) << "seed " << seed << " line " << line;
        if (fileMode) {
            ASSERT_EQ(JlsFlushOutput(&ref.state), StatusSuccess);
            ASSERT_EQ(JlsFlushOutput(&fast.state), StatusSuccess);
            ASSERT_EQ(Value(fast.state.bitPos), Value(ref.state.bitPos));
            ASSERT_EQ(Value(fast.state.streamLength), Value(ref.state.streamLength));
            ASSERT_EQ(Value(fast.state.streamPos), Value(ref.state.streamPos));
            ASSERT_EQ(fast.window, ref.window);
        }
    }
    if (fileMode) {
        ASSERT_EQ(fastFile.Contents(), refFile.Contents()) << "seed " << seed;
    }
}

TEST(EncodeBitsDifferential, FileModeWithAFlushAfterEveryLine) {
    for (uint32_t seed = 1; seed <= 40; ++seed) CompareOnRandomLines(seed, true, 0);
}

TEST(EncodeBitsDifferential, MemoryModeOverArbitraryBytes) {
    for (uint32_t seed = 100; seed < 130; ++seed) CompareOnRandomLines(seed, false, static_cast<uint8_t>(seed * 37));
}

TEST(EncodeBitsDifferential, ArbitraryWindowContentsDoNotChangeTheStream) {
    std::mt19937 rng(7);
    std::vector<Code> codes;
    for (int i = 0; i < 500; ++i) codes.push_back(RandomCode(rng, 8));
    Output clean(1 << 16, 0x00), dirty(1 << 16, 0xFF);
    WriteAll(&clean, codes, true);
    WriteAll(&dirty, codes, true);
    ASSERT_EQ(Value(clean.state.bitPos), Value(dirty.state.bitPos));
    const size_t used = (clean.state.bitPos + 7) / 8;
    EXPECT_TRUE(std::equal(clean.window.begin(), clean.window.begin() + used, dirty.window.begin()));
}

// The word-wide writer stores whole chunks of bytes only when none is 0xFF and
// the window holds them all: an 0xFF at each byte of a chunk, after every start
// position in the partial byte, against every window end around it, must give
// the reference's bytes below the end, nothing at or past it, and the overflow
// exactly when the reference's bytes pass it.
TEST(EncodeBitsDifferential, FFBytesAndWindowEndsAtEveryChunkPosition) {
    constexpr size_t Bytes = 24;
    for (uint32_t startBit = 0; startBit < 8; ++startBit) {
        for (int ffAt = 0; ffAt < 10; ++ffAt) {
            for (uint32_t limit = 0; limit <= 14; ++limit) {
                // 8-bit fields as 3 + 5 bits, one of them 0xFF, and a Golomb
                // code of 20 bits that carries the chunk across its boundary.
                std::vector<Code> codes;
                for (int byte = 0; byte < 12; ++byte) {
                    const int32_t value = byte == ffAt ? 0xFF : 0x5A + byte;
                    codes.push_back({Code::Bits, value >> 5, 3, 0});
                    codes.push_back({Code::Bits, value & 31, 5, 0});
                    if (byte == 6) codes.push_back({Code::Golomb, 0x3F, 4, 64});
                }
                Output ref(Bytes, 0xC3), fast(Bytes, 0xC3);
                ref.state.bitPos = fast.state.bitPos = startBit;
                fast.state.windowSize = limit;
                WriteAll(&ref, codes, false);
                JlsBitWriter w;
                JlsBitWriterBegin(&w, &fast.state);
                for (const Code &code : codes) WriteFast(&w, &fast.state, code);
                const int32_t status = JlsBitWriterEnd(&w, &fast.state);
                const uint32_t used = (ref.state.bitPos + 7) / 8;
                const std::string where = "start " + std::to_string(startBit) + " 0xFF at " +
                                          std::to_string(ffAt) + " limit " + std::to_string(limit);
                ASSERT_EQ(status, used <= limit ? StatusSuccess : StatusNoCodedData) << where;
                if (status == StatusSuccess) {
                    ASSERT_EQ(Value(fast.state.bitPos), Value(ref.state.bitPos)) << where;
                }
                for (size_t i = 0; i < Bytes; ++i)
                    ASSERT_EQ(fast.window[i], i < limit ? ref.window[i] : 0xC3) << where << " byte " << i;
            }
        }
    }
}

// The fast writer never stores at or past its limit; it reports the overflow
// once, when the line ends.
TEST(EncodeBitsCapacity, StopsAtTheWindowLimit) {
    for (uint32_t limit : {0u, 1u, 5u}) {
        Output out(16, 0x77);
        out.state.windowSize = limit;
        JlsBitWriter w;
        JlsBitWriterBegin(&w, &out.state);
        for (int i = 0; i < 10; ++i) JlsBitWriterBits(&w, 0xA5A5, 16);
        EXPECT_EQ(JlsBitWriterEnd(&w, &out.state), StatusNoCodedData);
        for (size_t i = limit; i < out.window.size(); ++i) ASSERT_EQ(out.window[i], 0x77) << i;
    }
    Output exact(16, 0x77);
    exact.state.windowSize = 2;
    JlsBitWriter w;
    JlsBitWriterBegin(&w, &exact.state);
    JlsBitWriterBits(&w, 0x1234, 16);
    EXPECT_EQ(JlsBitWriterEnd(&w, &exact.state), StatusSuccess);  // exactly full is fine
    EXPECT_EQ(exact.window[0], 0x12);
    EXPECT_EQ(exact.window[1], 0x34);
}

}  // namespace
