// Micro-benchmarks of the bit primitives: length-limited Golomb codes written
// by the one-bit writes and by the accumulator writer, and read back by the
// one-bit reads and by the word-wide cursor, on the same codes. Both sides are
// checked to agree before they are timed. items/s counts codes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codestream/state.h"
#include "decode/bit_reader.h"
#include "decode/bit_input.h"
#include "encode/bit_writer.h"
#include "encode/bit_output.h"

namespace {

// Codes as an 8-bit lossless scan has them: LIMIT 32, qbpp 8, k mostly small,
// values mostly below a few times 2^k with a tail that reaches the escape.
struct Code {
    int32_t value;
    int32_t k;
};
constexpr int32_t Limit = 32;
constexpr int32_t Qbpp = 8;
// Each window reserves 8 bytes per code, 524288 in all. A length-limited code takes at most Limit
// bits, or 4 bytes, so even the longest codes fill only half of it.
constexpr size_t CodeCount = 1 << 16;

// Built on the first call and then shared, so the writers, the readers and the checks all walk one
// list in one order. The fixed seed makes the list the same on every run.
const std::vector<Code> &Codes() {
    static const std::vector<Code> codes = [] {
        std::mt19937 random(3);
        std::vector<Code> made(CodeCount);
        for (Code &code : made) {
            code.k = static_cast<int32_t>(random() % 6);
            // About one code in 16 draws from 0 to 254, the others from 0 to 4 * 2^k - 1, whose
            // quotient value >> k is at most 3. The escape starts at quotient 32 - 8 - 1 = 23, so
            // only the wide draw reaches it, and only for k up to 3: 254 >> 3 is 31, but 254 >> 4
            // is 15.
            const uint32_t spread = random() % 16 == 0 ? 255u : (4u << code.k);
            code.value = static_cast<int32_t>(random() % spread);
        }
        return made;
    }();
    return codes;
}

// Clears the whole state first, so the fields have to be set afterwards. The state borrows the
// vector's storage, which must not be resized or freed while writing goes on.
void StartWriting(JlsState *state, std::vector<uint8_t> &window) {
    std::memset(static_cast<void *>(state), 0, sizeof *state);
    std::fill(window.begin(), window.end(), 0);
    state->window = window.data();
    state->windowSize = static_cast<uint32_t>(window.size());
    state->qbpp = Qbpp;
    state->bitPos = 0;
}

// The codes written by the one-bit writes: the reference stream.
std::vector<uint8_t> ReferenceStream(size_t *bits) {
    std::vector<uint8_t> window(CodeCount * 8);
    JlsState state;
    StartWriting(&state, window);
    for (const Code &code : Codes()) JlsWriteGolomb(&state, code.value, code.k, Limit);
    *bits = state.bitPos;
    // Rounds up to whole bytes, so 9 bits keep 2 bytes. The exact count goes out through bits,
    // because the byte size no longer shows where the last code ends.
    window.resize((state.bitPos + 7) / 8);
    return window;
}

void StartReading(JlsState *state, const std::vector<uint8_t> &stream) {
    JlsOpenMemoryInput(state, stream.data(), static_cast<uint32_t>(stream.size()));
    // Set after the opening, so that these two values hold whatever the opening did to the state.
    state->qbpp = Qbpp;
    state->bitPos = 0;
}

void SetCounters(benchmark::State &state, size_t codedBytes) {
    // The product is taken in 64 bits: 65536 iterations of 65536 codes already reach 2^32.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(CodeCount));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(codedBytes));
}

void GolombWriteOneBit(benchmark::State &state) {
    std::vector<uint8_t> window(CodeCount * 8);
    JlsState record;
    for (auto _ : state) {
        // Rewinds the state and zeroes the window inside the timed loop. The accumulator's loop
        // does the same, so both carry this cost.
        StartWriting(&record, window);
        for (const Code &code : Codes()) JlsWriteGolomb(&record, code.value, code.k, Limit);
        benchmark::DoNotOptimize(window.data());
    }
    SetCounters(state, record.bitPos / 8);
}

void GolombWriteAccumulator(benchmark::State &state) {
    size_t bits = 0;
    const std::vector<uint8_t> reference = ReferenceStream(&bits);
    std::vector<uint8_t> window(CodeCount * 8);
    JlsState record;
    StartWriting(&record, window);
    JlsBitWriter writer;
    JlsBitWriterBegin(&writer, &record);
    for (const Code &code : Codes()) JlsBitWriterGolomb(&writer, code.value, code.k, Limit, Qbpp);
    // The writer has to be ended before bitPos and the window are compared; as the first operand,
    // the call runs ahead of both.
    if (JlsBitWriterEnd(&writer, &record) != 1 || record.bitPos != bits ||
        std::memcmp(window.data(), reference.data(), reference.size()) != 0) {
        state.SkipWithError("the accumulator writes other bytes than the one-bit writes");
        return;
    }
    for (auto _ : state) {
        StartWriting(&record, window);
        JlsBitWriterBegin(&writer, &record);
        for (const Code &code : Codes()) JlsBitWriterGolomb(&writer, code.value, code.k, Limit, Qbpp);
        benchmark::DoNotOptimize(JlsBitWriterEnd(&writer, &record));
    }
    SetCounters(state, reference.size());
}

void GolombReadOneBit(benchmark::State &state) {
    size_t bits = 0;
    const std::vector<uint8_t> stream = ReferenceStream(&bits);
    JlsState record;
    for (auto _ : state) {
        StartReading(&record, stream);
        int64_t sum = 0;
        // The stream does not carry k, so each read takes it from the list, in the order of
        // writing.
        for (const Code &code : Codes()) sum += JlsReadGolomb(&record, code.k, Limit, Qbpp);
        benchmark::DoNotOptimize(sum);
    }
    SetCounters(state, stream.size());
}

void GolombReadCursor(benchmark::State &state) {
    size_t bits = 0;
    const std::vector<uint8_t> stream = ReferenceStream(&bits);
    JlsState record;
    StartReading(&record, stream);
    JlsBitCursor cursor;
    JlsZeroRunMemo memo;
    JlsZeroRunMemoClear(&memo);
    JlsCursorLoad(&cursor, &record);
    for (const Code &code : Codes()) {
        if (JlsCursorGolomb(&cursor, &record, &memo, code.k, Limit, Qbpp) != code.value) {
            state.SkipWithError("the cursor reads other values than were written");
            return;
        }
    }
    JlsCursorStore(&cursor, &record);
    // Catches a wrong length in the last code, which no later value would reveal.
    if (record.bitPos != bits) {
        state.SkipWithError("the cursor ends at another position");
        return;
    }
    for (auto _ : state) {
        StartReading(&record, stream);
        // Each pass starts with an empty memo, as the checked pass did, and loads the cursor only
        // after the state is rewound.
        JlsZeroRunMemoClear(&memo);
        JlsCursorLoad(&cursor, &record);
        int64_t sum = 0;
        for (const Code &code : Codes()) sum += JlsCursorGolomb(&cursor, &record, &memo, code.k, Limit, Qbpp);
        JlsCursorStore(&cursor, &record);
        benchmark::DoNotOptimize(sum);
    }
    SetCounters(state, stream.size());
}

// One iteration is a pass over all 65536 codes, so 655.36 microseconds mean 10 ns per code.
BENCHMARK(GolombWriteOneBit)->Name("bits/golomb-write/one-bit")->Unit(benchmark::kMicrosecond);
BENCHMARK(GolombWriteAccumulator)->Name("bits/golomb-write/accumulator")->Unit(benchmark::kMicrosecond);
BENCHMARK(GolombReadOneBit)->Name("bits/golomb-read/one-bit")->Unit(benchmark::kMicrosecond);
BENCHMARK(GolombReadCursor)->Name("bits/golomb-read/cursor")->Unit(benchmark::kMicrosecond);

}  // namespace
