// The decoding window and its one-bit reads (contract in bit_input.h).
#include "decode/bit_input.h"

#include <stddef.h>

#include <type_traits>

#include <jlsfilter/jlsfilter.h>

#include "host/host.h"

namespace {

// A file whose length query answers this value is measured by reading it.
constexpr uint32_t UntrustedLength = 0x7FFFFFFFu;

// Measures the file by reading it through in window-sized pieces, the way the
// toolkit's own readers do when it cannot tell a file's length.
[[nodiscard]] int32_t MeasureByReading(JlsState *state) {
    uint8_t *scratch = static_cast<uint8_t *>(JLS_ALLOC(JlsFileWindowBytes, 1, JLS_SOURCE_DECODE));
    if (scratch == nullptr) return StatusNoMemory;
    state->streamLength = 0;
    for (;;) {
        const int32_t got = HostRead(state->handle, scratch, JlsFileWindowBytes);
        // A failed read (negative) ends the measurement like a short one.
        if (got > 0) state->streamLength += static_cast<uint32_t>(got);
        if (got != JlsFileWindowBytes) break;
    }
    JLS_FREE(scratch, JLS_SOURCE_DECODE);
    HostSeek(state->handle, 0, 0);
    return StatusSuccess;
}

// The byte after window byte `index`, as the marker test sees it: zero when it
// lies beyond the valid bytes (the window's extra zero byte in file mode; in
// memory mode a 0xFF that ends the buffer counts as followed by a zero byte).
uint8_t FollowingByte(const JlsState *state, uint32_t index) {
    return index + 1 < JlsWindowValidBytes(state) ? state->window[index + 1] : 0;
}

}  // namespace

int32_t JlsOpenInput(int32_t handle, JlsState *state) {
    JlsClearState(state);
    state->handle = handle;

    HostSeek(handle, 0, 0);
    state->streamLength = static_cast<uint32_t>(HostSeek(handle, 0, 2));
    HostSeek(handle, 0, 0);
    if (state->streamLength == UntrustedLength) {
        const int32_t status = MeasureByReading(state);
        if (status != StatusSuccess) return status;
    }

    state->windowSize = state->streamLength >= static_cast<uint32_t>(JlsFileWindowBytes)
                            ? static_cast<uint32_t>(JlsFileWindowBytes)
                            : state->streamLength;
    state->window = static_cast<uint8_t *>(JLS_ALLOC(state->windowSize + 1, 1, JLS_SOURCE_DECODE));
    if (state->window == nullptr) return StatusNoMemory;
    state->window[state->windowSize] = 0;  // read by the marker test, never written

    const int32_t status = JlsRefillWindow(state);
    if (status != StatusSuccess) {
        JLS_FREE(state->window, JLS_SOURCE_DECODE);
        state->window = nullptr;
        return status;
    }
    return StatusSuccess;
}

static_assert(std::is_standard_layout_v<JlsServedInput> && offsetof(JlsServedInput, state) == 0,
              "a served record is found from its state");

int32_t JlsReadWindowAt(JlsState *state, uint64_t streamBit) {
    if (state->handle == JlsServedReadsHandle) {
        JlsServedInput *input = reinterpret_cast<JlsServedInput *>(state);
        return input->serveRead(input, streamBit);
    }
    return JlsReadWindowFrom(state, state->handle, streamBit);
}

int32_t JlsReadWindowFrom(JlsState *state, int32_t handle, uint64_t streamBit) {
    // A start past the stream (a position pushed past the data) cannot be read;
    // the read there would fall short all the same.
    const uint64_t start = streamBit / 8;
    if (start > state->streamLength) return StatusReadFailed;
    uint32_t count = state->windowSize;
    const uint32_t left = state->streamLength - static_cast<uint32_t>(start);
    if (left < count) count = left;

    HostSeek(handle, static_cast<int32_t>(start), 0);
    HostFill(state->window, 0, state->windowSize);
    if (HostRead(handle, state->window, count) != static_cast<int32_t>(count)) return StatusReadFailed;

    state->streamPos = HostSeek(handle, 0, 1);
    state->bitPos = static_cast<uint32_t>(streamBit & 7u);
    state->windowBits = static_cast<int32_t>(8 * count);
    return StatusSuccess;
}

int32_t JlsRefillWindow(JlsState *state) {
    const int64_t start = state->streamPos == 0
                              ? 0
                              : static_cast<int64_t>(state->streamPos) + (state->bitPos >> 3) -
                                    static_cast<int64_t>(state->windowSize);
    if (start < 0) return StatusReadFailed;
    return JlsReadWindowAt(state, 8 * static_cast<uint64_t>(start) + (state->bitPos & 7u));
}

namespace {

// The stream offset of the window's first byte.
int64_t WindowStart(const JlsState *state) {
    return static_cast<int64_t>(state->streamPos) - JlsWindowValidBytes(state);
}

}  // namespace

void JlsOpenMemoryInput(JlsState *state, const uint8_t *stream, uint32_t length) {
    JlsClearState(state);
    state->inMemory = 1;
    state->window = const_cast<uint8_t *>(stream);  // only ever read
    state->windowSize = length;
    state->streamLength = length;
    state->streamPos = static_cast<int32_t>(length);
    state->windowBits = static_cast<int32_t>(8 * length);
}

void JlsCloseInput(JlsState *state) {
    if (state->inMemory == 0 && state->window != nullptr) JLS_FREE(state->window, JLS_SOURCE_DECODE);
    state->window = nullptr;
}

int32_t JlsPositionInput(JlsState *state, uint64_t bit) {
    const uint64_t byte = bit / 8;
    if (byte >= state->streamLength) return StatusNoCodedData;
    if (state->inMemory) {
        if (bit > UINT32_MAX) return StatusNoCodedData;  // beyond what bitPos can address
        state->bitPos = static_cast<uint32_t>(bit);
        return StatusSuccess;
    }
    const uint32_t validBytes = JlsWindowValidBytes(state);
    const int64_t windowStart = WindowStart(state);
    if (windowStart >= 0 && byte >= static_cast<uint64_t>(windowStart) &&
        byte < static_cast<uint64_t>(windowStart) + validBytes) {
        state->bitPos = static_cast<uint32_t>(bit - 8 * static_cast<uint64_t>(windowStart));
        return StatusSuccess;
    }
    return JlsReadWindowAt(state, bit);
}

const uint8_t *JlsInputBytesAt(JlsState *state, uint64_t offset, uint32_t n) {
    if (offset + n > state->streamLength) return nullptr;
    if (state->inMemory) return state->window + offset;
    const int64_t windowStart = WindowStart(state);
    if (windowStart >= 0 && offset >= static_cast<uint64_t>(windowStart) &&
        offset + n <= static_cast<uint64_t>(windowStart) + JlsWindowValidBytes(state))
        return state->window + (offset - static_cast<uint64_t>(windowStart));
    if (n > state->windowSize) return nullptr;
    if (JlsReadWindowAt(state, 8 * offset) != StatusSuccess) return nullptr;
    return state->window;
}

namespace {

const uint8_t *InputBytesAt(void *context, uint64_t offset, uint32_t n) {
    return JlsInputBytesAt(static_cast<JlsState *>(context), offset, n);
}

}  // namespace

JlsHeaderSource JlsInputHeaderSource(JlsState *state) {
    return JlsHeaderSource{InputBytesAt, state, state->streamLength};
}

uint8_t JlsReadBit(JlsState *state) {
    if (state->endOfData != 0) return 0;
    if (JlsWindowNeedsRefill(state, JlsRefillMarginBit) && JlsRefillWindow(state) != StatusSuccess) {
        state->endOfData = 1;
        return 0;
    }

    const uint32_t validBits = static_cast<uint32_t>(state->windowBits);
    const uint32_t bitPos = state->bitPos;
    if (bitPos >= validBits) {
        // Past the valid data (a position set beyond it): the zero bits there
        // end the data at once, as the zero fill of a window would.
        state->bitPos = bitPos == UINT32_MAX ? bitPos : bitPos + 1;
        state->endOfData = 1;
        return 0;
    }

    const uint32_t index = bitPos >> 3;
    const uint32_t offset = bitPos & 7u;
    const uint8_t byte = state->window[index];
    if (byte == 0xFF && FollowingByte(state, index) >= 0x80) {
        state->endOfData = 1;  // a marker: nothing of this byte is data
        return 0;
    }

    const uint8_t bit = static_cast<uint8_t>((byte >> (7 - offset)) & 1u);
    const bool stuffedNext = byte == 0xFF && offset == 7;
    state->bitPos = bitPos + 1 + (stuffedNext ? 1 : 0);
    if (state->bitPos >= validBits) {
        state->endOfData = 1;
        return 0;
    }
    return bit;
}

uint16_t JlsReadBits(JlsState *state, int32_t n) {
    uint32_t value = 0;
    for (int32_t r = n; r > 0; --r) {
        // Shifting the accumulator keeps exactly the low 16 bits that adding
        // 2^(r-1) per 1 bit would keep.
        value = (value << 1) | JlsReadBit(state);
        if (state->endOfData != 0) return 0;
    }
    return static_cast<uint16_t>(value);
}

void JlsSkipBits(JlsState *state, int32_t n) {
    for (int32_t r = n; r > 0 && state->endOfData == 0; --r) (void)JlsReadBit(state);
}

int32_t JlsCountZeroBits(JlsState *state) {
    if (JlsWindowNeedsRefill(state, JlsRefillMarginCount) && JlsRefillWindow(state) != StatusSuccess) {
        state->endOfData = 1;
        return 0;
    }
    const int32_t startStreamPos = state->streamPos;
    const uint64_t startBit = JlsStreamBitPosition(state);
    const int64_t zeros = JlsReadZeroRun(state);
    if (zeros < 0 || !JlsReturnToCountStart(state, startStreamPos, startBit)) return 0;
    return zeros < INT32_MAX ? static_cast<int32_t>(zeros) : INT32_MAX;
}

bool JlsReturnToCountStart(JlsState *state, int32_t startStreamPos, uint64_t startBit) {
    if (state->streamPos == startStreamPos) {
        state->bitPos = static_cast<uint32_t>(startBit - (JlsStreamBitPosition(state) - state->bitPos));
        return true;
    }
    if (JlsReadWindowAt(state, startBit) == StatusSuccess) return true;
    state->endOfData = 1;
    return false;
}

int64_t JlsReadZeroRun(JlsState *state) {
    int64_t zeros = 0;
    for (;;) {
        const uint8_t bit = JlsReadBit(state);
        if (state->endOfData != 0) return -1;
        if (bit != 0) return zeros;
        ++zeros;
    }
}

int32_t JlsReadGolomb(JlsState *state, int32_t k, int32_t L, int32_t qbpp) {
    const int32_t z = JlsCountZeroBits(state);
    if (z < L - qbpp - 1) {
        JlsSkipBits(state, z + 1);
        return static_cast<int32_t>((static_cast<uint32_t>(z) << k) + JlsReadBits(state, k));
    }
    JlsSkipBits(state, L - qbpp);
    return JlsReadBits(state, qbpp) + 1;
}
