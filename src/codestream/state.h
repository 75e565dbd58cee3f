// JlsState: the one record that carries everything the codec knows during one
// call of the filter. Each entry point owns exactly one, as a local of the call;
// every codec operation takes a pointer to it and there are no other codec
// globals.
//
// The record is packed: fields follow one another with no gaps, in native byte
// order. Its 32-bit size is 6127 bytes. Hot loops should not take the address of
// a packed member (the compiler cannot assume alignment); they copy what they need
// into locals or into an aligned working copy.
#ifndef JLSFILTER_CODESTREAM_STATE_H
#define JLSFILTER_CODESTREAM_STATE_H

#include <stdint.h>
#include <string.h>

enum {
    JlsContextCount = 367,        // 365 regular contexts and the two run-interruption contexts
    JlsRegularContextCount = 365,
    JlsRunContext0 = 365,         // run interruption, RItype 0
    JlsRunContext1 = 366,         // run interruption, RItype 1
    JlsFileWindowBytes = 10240    // the largest input window read from a file at once
};

// The line delivery roads of a file load, as outputFlags records them.
enum {
    JlsOutputDirect = 1,     // rows go straight to the row callback
    JlsOutputWorkBitmap = 4  // rows are collected in a work bitmap first
};

#pragma pack(push, 1)
typedef struct JlsState {
    // Window over the input or output.
    int32_t handle;          // kernel file handle of the input or output file
    uint32_t streamLength;   // decoding: input length; encoding: bytes written to the file so far
    int32_t streamPos;       // decoding: stream offset just past the window's last byte
    uint32_t bitPos;         // next bit to read or write, from the MSB of the window's first byte
    uint8_t *window;         // the byte window
    int32_t windowBits;      // decoding: 8 x valid bytes; encoding: capacity in bits (memory), flush point (file)
    uint32_t windowSize;     // capacity of the window in bytes

    // Frame and preset parameters.
    uint8_t P;               // sample precision
    uint16_t X;              // samples per line
    uint16_t Y;              // lines
    uint8_t Nf;              // components in the frame
    uint8_t presetId;        // ID of the last preset-parameters segment read, 0 for none
    uint16_t presetMaxval;   // MAXVAL from the preset segment, 0 for the default
    uint16_t T1;
    uint16_t T2;
    uint16_t T3;
    uint16_t presetReset;    // RESET from the preset segment, or the callers' 64

    // Scan parameters.
    uint8_t Ns;
    uint8_t scanNear;        // NEAR as carried in the scan header
    int32_t ILV;             // 0 non-interleaved, 1 line-interleaved, 2 sample-interleaved

    // Derived coding parameters.
    int32_t NEAR;
    int32_t MAXVAL;
    int32_t RANGE;
    int32_t bpp;
    int32_t qbpp;
    int32_t LIMIT;
    int32_t RESET;

    // Context store.
    int32_t A[JlsContextCount];
    int32_t B[JlsRegularContextCount];
    int32_t C[JlsRegularContextCount];
    int32_t N[JlsContextCount];
    int32_t Nn[2];
    int32_t J[32];

    // Line geometry and run state.
    int32_t RUNindex;
    int32_t lineStride;      // bytes per pixel line, padded to a multiple of 4
    int32_t lineWidth;       // X as a signed number
    int32_t pixelBytes;      // Nf x sampleBytes
    int32_t sampleBytes;     // 1 for P up to 8, else 2
    uint16_t lineStartRc;    // Rc carried into the first sample of a component line
    int32_t sampleInterleavedStartRc[3];

    // Flags and bookkeeping.
    int32_t endOfData;       // set once the reader meets a marker, the end of data or a failed read
    int32_t headerLength;    // decoding: first byte of coded data; encoding: marker bytes before it
    uint8_t outputFlags;     // line delivery road of a file load: JlsOutputDirect or JlsOutputWorkBitmap
    int32_t inMemory;        // 1 when the window is the caller's memory
    int32_t linePadding;     // lineStride - pixelBytes x X
    int32_t packed12;        // 12-bit grey lines are packed: a memory load's output, a save's input
    uint8_t colorTransform;  // colour transform the stream names (APP8 "mrfx"), 0 for none
} JlsState;
#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(JlsState) == 6127, "JlsState is 6127 bytes on 32-bit targets");
#else
static_assert(sizeof(JlsState) == 6131, "JlsState widens only its window pointer on 64-bit targets");
#endif

// The initial thresholds and RESET that every user stores before the headers are
// read or derived from.
inline void JlsSetInitialPresets(JlsState *state) {
    state->T1 = 3;
    state->T2 = 7;
    state->T3 = 21;
    state->presetReset = 64;
}

// True when the decoding window holds the whole stream: a memory input, or a
// file short enough for one window. Nothing is then read past that window.
inline bool JlsWindowHoldsStream(const JlsState *state) {
    return state->inMemory != 0 || (static_cast<uint32_t>(state->streamPos) == state->streamLength &&
                                    static_cast<uint32_t>(state->windowBits) / 8 == state->streamLength);
}

// Clears the whole record to zero bytes.
inline void JlsClearState(JlsState *state) { memset(state, 0, sizeof *state); }

#endif  // JLSFILTER_CODESTREAM_STATE_H
